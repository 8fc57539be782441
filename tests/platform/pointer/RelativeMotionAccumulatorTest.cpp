/*
 * Checks, in one table-driven test, the deltas RelativeMotionAccumulator should give for sequences
 * of evdev events. Within a report, X and Y events add up. A SYN_REPORT yields the sum only when
 * it is nonzero. Wheel, key and misc events add nothing. A SYN_DROPPED discards everything up to
 * the next SYN_REPORT.
 */
#include "platform/pointer/RelativeMotionAccumulator.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <vector>

namespace korvel::relative_motion_accumulator_test {
namespace {

// The three fields of an evdev event that add() takes.
struct Event {
    uint16_t type;
    uint16_t code;
    int32_t value;
};

constexpr Event report{EV_SYN, SYN_REPORT, 0};
constexpr Event dropped{EV_SYN, SYN_DROPPED, 0};

TEST(RelativeMotionAccumulatorTest, GivesEachReportsMotionAtItsEnd) {
    using Delta = RelativeMotionAccumulator::Delta;
    const struct {
        const char* name;
        std::vector<Event> events;
        std::vector<Delta> expected;
    } cases[] = {
        {"x and y in one report", {{EV_REL, REL_X, 3}, {EV_REL, REL_Y, -4}, report}, {{3, -4}}},
        {"several events of one axis add up", {{EV_REL, REL_X, 2}, {EV_REL, REL_X, 5}, report}, {{7, 0}}},
        {"each report on its own", {{EV_REL, REL_X, 1}, report, {EV_REL, REL_Y, 2}, report}, {{1, 0}, {0, 2}}},
        {"wheel, buttons and other events are not motion",
         {{EV_REL, REL_WHEEL, 1}, {EV_REL, REL_HWHEEL, -1}, {EV_KEY, BTN_LEFT, 1}, {EV_MSC, MSC_SCAN, 9}, report},
         {}},
        {"a drag is motion like any other", {{EV_KEY, BTN_LEFT, 1}, {EV_REL, REL_X, -6}, report}, {{-6, 0}}},
        {"moves that cancel out in a report give nothing", {{EV_REL, REL_X, 4}, {EV_REL, REL_X, -4}, report}, {}},
        {"nothing before the report closes", {{EV_REL, REL_X, 4}}, {}},
        {"a dropped report is discarded up to the next report",
         {{EV_REL, REL_X, 50}, dropped, {EV_REL, REL_X, 60}, report, {EV_REL, REL_Y, 1}, report},
         {{0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh accumulator per case, so no half-finished report carries over from the previous
        // case.
        RelativeMotionAccumulator accumulator;
        std::vector<Delta> deltas;
        for (const auto& event : c.events) {
            // add() answers only when a report closes with motion. The dropped case thus expects
            // just (0, 1): the 50 before SYN_DROPPED and the 60 after it are both thrown away at
            // the next report.
            if (auto delta = accumulator.add(event.type, event.code, event.value)) deltas.push_back(*delta);
        }
        EXPECT_EQ(deltas, c.expected);
    }
}

} // namespace
} // namespace korvel::relative_motion_accumulator_test
