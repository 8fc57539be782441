/*
 * Checks a recognizer that sums pointer motion for each button session opened by begin, and
 * reports one direction once the summed travel is large enough. A session fires on the first delta
 * where the larger axis reaches the threshold and beats the other axis by the axis ratio. After
 * that it ignores motion until begin opens it again. Every open session receives each delta. end
 * decides once more and logs why nothing was picked, while cancel and reset close sessions
 * silently.
 */
#include "Korvel/profiles/ButtonGestureRecognizer.h"

#include "platform/log/CapturingLogSink.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace korvel::button_gesture_recognizer_test {
namespace {

using Result = ButtonGestureRecognizer::Result;
using Delta = std::pair<double, double>;

// The control id used by every single-session case; results must carry it back unchanged.
constexpr int64_t control = 82;

// The result of each delta in turn, for one session of `control`.
std::vector<std::optional<Result>> feed(double threshold, const std::vector<Delta>& deltas) {
    // A fresh recognizer per call, so no travel or fired state leaks from one table row into the
    // next.
    ButtonGestureRecognizer recognizer(threshold);
    recognizer.begin(control);
    std::vector<std::optional<Result>> outcomes;
    for (const auto& [x, y] : deltas) {
        const auto results = recognizer.handleMotion(x, y);
        // One session may fire at most once per delta, so a second result here would mean a
        // duplicate report.
        EXPECT_LE(results.size(), 1u);
        // Quiet deltas record nullopt, which keeps outcomes aligned index for index with the input
        // deltas.
        outcomes.push_back(results.empty() ? std::nullopt : std::optional<Result>(results.front()));
    }
    return outcomes;
}

TEST(ButtonGestureRecognizerTest, DecidesTheDirectionOfTheSummedTravel) {
    const auto none = std::optional<Result>();
    const auto fired = [](GestureDirection direction, double distance) {
        return std::optional<Result>(Result{control, direction, distance});
    };
    // Worked rows: in the first, 60 then 30 sums to 90,15, and 90/15 is far over the ratio, so it
    // fires right at 90. In the second, 70,60 is under 80. Adding 20,20 gives 90,80, over 80 but
    // only 1.125 to 1, so nothing fires. Adding 100,0 gives 190,80, which fires right at 190. The
    // distance is the dominant axis travel, not the diagonal length. 81,60 sits exactly at 1.35
    // and still fires.
    const struct {
        const char* name;
        double threshold;
        std::vector<Delta> deltas;
        std::vector<std::optional<Result>> expected;
    } cases[] = {
        {"fires on the delta that completes the travel, then ignores motion",
         80,
         {{60, 10}, {30, 5}, {200, 0}},
         {none, fired(GestureDirection::right, 90), none}},
        {"too diagonal keeps collecting until one axis dominates",
         80,
         {{70, 60}, {20, 20}, {100, 0}},
         {none, none, fired(GestureDirection::right, 190)}},
        {"the axis ratio is inclusive", 80, {{81, 60}}, {fired(GestureDirection::right, 81)}},
        {"vertical by the same ratio", 80, {{60, -81}}, {fired(GestureDirection::up, 81)}},
        {"up is negative y", 80, {{0, -80}}, {fired(GestureDirection::up, 80)}},
        {"down is positive y", 80, {{0, 80}}, {fired(GestureDirection::down, 80)}},
        {"left is negative x", 80, {{-50, 0}, {-30, 10}}, {none, fired(GestureDirection::left, 80)}},
        {"exactly the short threshold is enough", 40, {{40, 0}}, {fired(GestureDirection::right, 40)}},
        {"just under the threshold is not", 40, {{39.5, 0}}, {none}},
        {"motion back and forth sums",
         80,
         {{60, 0}, {-60, 0}, {0, 79}, {0, 1}},
         {none, none, none, fired(GestureDirection::down, 80)}},
        {"the long threshold", 160, {{100, 0}, {59, 0}, {1, 0}}, {none, none, fired(GestureDirection::right, 160)}},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE labels any failure with the row's name.
        SCOPED_TRACE(c.name);
        // Comparing whole vectors also proves that no delta after the firing one produced a
        // result.
        EXPECT_EQ(feed(c.threshold, c.deltas), c.expected);
    }
}

TEST(ButtonGestureRecognizerTest, EveryOpenSessionTakesTheDeltaAndFiresInControlOrder) {
    ButtonGestureRecognizer recognizer(80);
    recognizer.begin(83);
    recognizer.begin(82);
    // Results come in control order, not begin order: 83 was begun first, but 82's result is
    // listed first.
    EXPECT_EQ(recognizer.handleMotion(0, -100),
              (std::vector<Result>{{82, GestureDirection::up, 100}, {83, GestureDirection::up, 100}}));
    EXPECT_TRUE(recognizer.hasFired(82));
    EXPECT_TRUE(recognizer.hasFired(83));

    // A session begun later has its own travel.
    recognizer.begin(90);
    recognizer.begin(91);
    // 82 and 83 have fired and ignore this delta; 90 and 91 each hold 50, which is under 80.
    EXPECT_TRUE(recognizer.handleMotion(50, 0).empty());
    // Beginning 91 again drops its 50. The next 40 leaves 91 at 40, while 90 reaches 90 and fires
    // alone.
    recognizer.begin(91);
    EXPECT_EQ(recognizer.handleMotion(40, 0), (std::vector<Result>{{90, GestureDirection::right, 90}}));
    EXPECT_FALSE(recognizer.hasFired(91));
}

TEST(ButtonGestureRecognizerTest, BeginStartsAgainFromNothing) {
    ButtonGestureRecognizer recognizer(80);
    recognizer.begin(control);
    EXPECT_TRUE(recognizer.handleMotion(60, 0).empty());
    // A second begin on an open, unfired session discards its 60, so after the next delta the
    // travel is 30, not 90.
    recognizer.begin(control);
    EXPECT_TRUE(recognizer.handleMotion(30, 0).empty());

    // 30 plus 50 reaches exactly 80, and reaching the threshold is enough.
    EXPECT_EQ(recognizer.handleMotion(50, 0).size(), 1u);
    EXPECT_TRUE(recognizer.hasFired(control));
    // begin also clears the fired flag, so the session collects afresh and the next -80 fires
    // left.
    recognizer.begin(control);
    EXPECT_FALSE(recognizer.hasFired(control));
    EXPECT_EQ(recognizer.handleMotion(-80, 0), (std::vector<Result>{{control, GestureDirection::left, 80}}));
}

TEST(ButtonGestureRecognizerTest, EndDecidesOnceMoreAndLogsWhyNothingWasPicked) {
    CapturingLogSink logs;
    // Returns the message of the last ButtonActions line and checks its level and subsystem. With
    // no line it returns an empty string, so the comparison fails with a readable value.
    const auto endLine = [&logs]() -> std::string {
        const auto lines = logs.linesOf("ButtonActions");
        if (lines.empty()) return "";
        EXPECT_EQ(lines.back().level, LogLevel::notice);
        EXPECT_EQ(lines.back().subsystem, "com.velkarin.korvel");
        return lines.back().message;
    };

    // One recognizer serves every row. Each row's begin restarts the session, so earlier rows add
    // no travel.
    ButtonGestureRecognizer recognizer(80);
    // The three reasons end can log: no motion, travel under the threshold, and too diagonal. The
    // logged travel is truncated toward zero, so -30.7 shows as -30, not -31, and 10.9 shows as
    // 10.
    const struct {
        const char* name;
        std::vector<Delta> deltas;
        const char* logged;
    } cases[] = {
        {"a release without motion", {}, "Gesture moved 0,0, under the 80 point threshold"},
        {"travel truncated toward zero", {{-30.7, 10.9}}, "Gesture moved -30,10, under the 80 point threshold"},
        {"too diagonal", {{70, 60}, {20, 20}}, "Gesture moved 90,80, too diagonal to pick a direction"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs.clear();
        recognizer.begin(control);
        for (const auto& [x, y] : c.deltas) recognizer.handleMotion(x, y);
        EXPECT_EQ(recognizer.end(control), std::nullopt);
        EXPECT_EQ(endLine(), c.logged);
        // Exactly one line in total, so end writes nothing besides its reason.
        EXPECT_EQ(logs.lines().size(), 1u);
    }

    // A fired session ends without a result or a line.
    logs.clear();
    recognizer.begin(control);
    recognizer.handleMotion(100, 0);
    // A session that already fired has reported its result, so end returns nothing and logs
    // nothing. It still closes the session, as hasFired turning false shows.
    EXPECT_EQ(recognizer.end(control), std::nullopt);
    EXPECT_FALSE(recognizer.hasFired(control));
    // Ending a session that is no longer open also returns nothing and writes no line.
    EXPECT_EQ(recognizer.end(control), std::nullopt);
    EXPECT_TRUE(logs.lines().empty());

    // Another control's begin lowered the threshold since the last delta.
    recognizer.begin(1);
    recognizer.handleMotion(50, 0);
    recognizer.setThreshold(40);
    recognizer.begin(2);
    // end judges with the threshold in force when it runs: the 50 was under 80 when it arrived,
    // but it is over 40 now, so it fires right at 50.
    EXPECT_EQ(recognizer.end(1), (Result{1, GestureDirection::right, 50}));
}

TEST(ButtonGestureRecognizerTest, CancelAndResetCloseSessionsWithoutResults) {
    CapturingLogSink logs;
    ButtonGestureRecognizer recognizer;
    // The argument-less constructor gives an 80 point threshold and a 1.35 axis ratio.
    EXPECT_EQ(recognizer.threshold(), 80);
    EXPECT_EQ(recognizer.axisRatio(), 1.35);
    recognizer.begin(1);
    recognizer.begin(2);
    recognizer.begin(3);
    // cancel closes session 1 so it takes no more motion. Cancelling 99, which was never begun,
    // has no visible effect.
    recognizer.cancel(1);
    recognizer.cancel(99);
    // Only sessions 2 and 3 remain open, so the 100 point delta fires exactly two results.
    EXPECT_EQ(recognizer.handleMotion(100, 0).size(), 2u);

    // reset closes every session: 2 loses its fired flag, and 3 ends with no result.
    recognizer.reset();
    EXPECT_FALSE(recognizer.hasFired(2));
    EXPECT_EQ(recognizer.end(3), std::nullopt);
    recognizer.begin(4);
    recognizer.reset();
    // Session 4 was closed by reset before any motion, so this delta finds no open session.
    EXPECT_TRUE(recognizer.handleMotion(100, 0).empty());
    // No line at all: neither cancel, reset nor end after a reset logs anything.
    EXPECT_TRUE(logs.lines().empty());
}

} // namespace
} // namespace korvel::button_gesture_recognizer_test
