/*
 * Checks three helpers of ApplyProfileUseCase that take no device handle and send nothing.
 * changedSettings trims a profile down to what differs from the device's current DPI, polling rate
 * and button reporting, and trims the restore list to match. hasApplicableWrites tells whether any
 * remaining write has a feature index to go to. validateRollbackPlan rejects a restore list that
 * does not name each mapped control exactly once. Each test is a table of cases run under
 * SCOPED_TRACE, so a failure names its case.
 */
#include "KorvelServices/DeviceError.h"
#include "features/ApplyProfileUseCase.h"

#include <gtest/gtest.h>

namespace korvel::apply_profile_use_case_plan_test {
namespace {

using Rollback = ButtonReportingRollback;
using Mapping = SavedButtonMapping;

// Only the DPI list, polling rate, polling-write flag and button mappings vary between cases. The
// name, kind, the false flag and both default dates stay fixed, so comparing whole profiles tests
// just those four fields.
DeviceProfile makeProfile(std::vector<SensorDPI> dpi, int64_t hz, bool writesRate, std::vector<Mapping> mappings) {
    const auto date = DeviceProfile::Date{};
    return DeviceProfile(UUID{}, "Work", "mouse", std::move(dpi), hz, writesRate, std::move(mappings), false, date,
                         date);
}

// The DPI list is judged by its first entry alone. When that entry equals the current DPI the
// whole list is cleared, otherwise every entry stays, and an unknown current DPI keeps the list. A
// polling write is cleared only when the current rate is known and equal. A mapping is dropped
// when its control's current entry has the same target and diverted flag; a target on one side
// only counts as a difference.
TEST(ApplyProfileUseCasePlanTest, KeepsOnlyWhatDiffersFromTheDevice) {
    const struct {
        const char* name;
        DeviceProfile profile;
        std::optional<int> currentDPI;
        std::optional<int> currentHz;
        std::vector<Rollback> current;
        std::vector<SensorDPI> expectedDPI;
        bool expectedWritesRate;
        std::vector<Mapping> expectedMappings;
        // The restore list keeps only the entries whose control still has a mapping in the plan.
        // In the seventh case, the 0x52 and 0x56 entries go even though 0x56 is a remap target.
        std::vector<Rollback> expectedRestore;
    } cases[] = {
        {"first DPI equal: the whole list goes",
         makeProfile({{0, 1600}, {1, 800}}, 1000, false, {}),
         1600,
         std::nullopt,
         {},
         {},
         false,
         {},
         {}},
        {"first DPI differs: every entry stays",
         makeProfile({{0, 800}, {1, 1600}}, 1000, false, {}),
         1600,
         std::nullopt,
         {},
         {{0, 800}, {1, 1600}},
         false,
         {},
         {}},
        {"current DPI unknown",
         makeProfile({{0, 1600}}, 1000, false, {}),
         std::nullopt,
         std::nullopt,
         {},
         {{0, 1600}},
         false,
         {},
         {}},
        {"same polling rate", makeProfile({}, 1000, true, {}), std::nullopt, 1000, {}, {}, false, {}, {}},
        {"current rate unknown", makeProfile({}, 1000, true, {}), std::nullopt, std::nullopt, {}, {}, true, {}, {}},
        {"other polling rate", makeProfile({}, 1000, true, {}), std::nullopt, 500, {}, {}, true, {}, {}},
        {"equal mapping dropped with its restore entry",
         makeProfile({}, 1000, false, {{0x52, std::nullopt, true}, {0x53, 0x56, false}}),
         std::nullopt,
         std::nullopt,
         {{0x52, std::nullopt, true}, {0x53, std::nullopt, false}, {0x56, std::nullopt, false}},
         {},
         false,
         {{0x53, 0x56, false}},
         {{0x53, std::nullopt, false}}},
        {"a remap target on one side only differs",
         makeProfile({}, 1000, false, {{0x52, std::nullopt, true}}),
         std::nullopt,
         std::nullopt,
         {{0x52, 0x53, true}},
         {},
         false,
         {{0x52, std::nullopt, true}},
         {{0x52, 0x53, true}}},
        {"other remap targets differ",
         makeProfile({}, 1000, false, {{0x52, 0x56, false}}),
         std::nullopt,
         std::nullopt,
         {{0x52, 0x53, false}},
         {},
         false,
         {{0x52, 0x56, false}},
         {{0x52, 0x53, false}}},
        {"control without a current entry kept, nothing to restore",
         makeProfile({}, 1000, false, {{0xC3, std::nullopt, true}}),
         std::nullopt,
         std::nullopt,
         {{0x52, std::nullopt, false}},
         {},
         false,
         {{0xC3, std::nullopt, true}},
         {}},
        {"restore list keeps the caller's order and duplicates",
         makeProfile({}, 1000, false, {{0x53, std::nullopt, true}, {0x52, std::nullopt, true}}),
         std::nullopt,
         std::nullopt,
         {{0x52, std::nullopt, false}, {0x53, std::nullopt, false}, {0x52, 0x56, false}},
         {},
         false,
         {{0x53, std::nullopt, true}, {0x52, std::nullopt, true}},
         {{0x52, std::nullopt, false}, {0x53, std::nullopt, false}, {0x52, 0x56, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expectation starts from the case's own profile and resets only the three trimmed
        // fields, so any other field the plan altered would fail the comparison.
        const auto plan = ApplyProfileUseCase::changedSettings(c.profile, c.currentDPI, c.currentHz, c.current);
        auto expected = c.profile;
        expected.setDpiSettings(c.expectedDPI);
        expected.setWritesPollingRate(c.expectedWritesRate);
        expected.setButtonMappings(c.expectedMappings);
        EXPECT_EQ(plan.profile, expected) << "everything else stays, the polling rate value included";
        EXPECT_EQ(plan.rollbackButtonMappings, c.expectedRestore);
    }
}

// The result is true when at least one pending write has its feature in the map: DPI entries need
// 0x2201, a polling write can go through 0x8061, and mappings need 0x1B04. Features present for
// writes the profile does not request, as in the first and fourth cases, count for nothing.
TEST(ApplyProfileUseCasePlanTest, WritesOnlyWhatTheDeviceSupports) {
    // The index values after each feature number play no part in these cases.
    const ApplyProfileUseCase::FeatureIndexCache all = {{0x1B04, 4}, {0x2201, 7}, {0x8060, 8}};
    const struct {
        const char* name;
        DeviceProfile profile;
        ApplyProfileUseCase::FeatureIndexCache features;
        bool expected;
    } cases[] = {
        {"DPI only, no 0x2201", makeProfile({{0, 1600}}, 1000, false, {}), {{0x1B04, 4}, {0x8060, 8}}, false},
        {"DPI with 0x2201", makeProfile({{0, 1600}}, 1000, false, {}), {{0x2201, 7}}, true},
        {"polling through 0x8061", makeProfile({}, 1000, true, {}), {{0x8061, 10}}, true},
        {"polling not written", makeProfile({}, 1000, false, {}), all, false},
        {"mappings without 0x1B04", makeProfile({}, 1000, false, {{0x52, 0x53, false}}), {{0x2201, 7}}, false},
        {"mappings with 0x1B04", makeProfile({}, 1000, false, {{0x52, 0x53, false}}), all, true},
        {"empty feature map", makeProfile({{0, 1600}}, 1000, true, {{0x52, 0x53, false}}), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ApplyProfileUseCase::hasApplicableWrites(c.profile, c.features), c.expected);
    }
}

// A mapped control that is listed twice or not at all fails with an unexpectedResponse
// DeviceError. Extra unmapped controls are allowed, and with no mappings even a duplicated list
// passes.
TEST(ApplyProfileUseCasePlanTest, RestoreListMustNameEveryMappedControlOnce) {
    const std::vector<Mapping> mapped = {{0x52, std::nullopt, true}, {0x53, 0x56, false}};
    const struct {
        const char* name;
        std::vector<Mapping> mappings;
        std::vector<uint16_t> listed;
        bool passes;
    } cases[] = {
        {"every control, and one more", mapped, {0x52, 0x53, 0x56}, true},
        {"a duplicate", mapped, {0x52, 0x52, 0x53}, false},
        {"a control missing", mapped, {0x52}, false},
        {"no mappings, any list", {}, {0x52, 0x52}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Rollback> list;
        // Only the control ids vary, so every entry gets no target and an undiverted flag.
        for (const auto id : c.listed) list.push_back({id, std::nullopt, false});
        if (c.passes) {
            EXPECT_NO_THROW(ApplyProfileUseCase::validateRollbackPlan(c.mappings, list));
        } else {
            try {
                ApplyProfileUseCase::validateRollbackPlan(c.mappings, list);
                ADD_FAILURE() << "passed";
            } catch (const DeviceError& e) {
                // The kind is compared rather than the message text.
                EXPECT_EQ(e.kind(), DeviceError::Kind::unexpectedResponse);
            }
        }
    }
}

} // namespace
} // namespace korvel::apply_profile_use_case_plan_test
