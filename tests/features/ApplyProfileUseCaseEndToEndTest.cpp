// A profile written to a simulated mouse behind a Unifying receiver, through the HID manager's real
// device handle and HID thread, and undone when the mouse refuses one of the writes.
#include "KorvelServices/DeviceError.h"
#include "features/ApplyProfileUseCase.h"
#include "features/DiscoverFeaturesUseCase.h"
#include "sim/SimulatedReceiver.h"
#include "tests/features/SimulatedMousePlatform.h"

#include <gtest/gtest.h>

namespace korvel::apply_profile_use_case_end_to_end_test {
namespace {

using namespace korvel::testing;
using namespace std::chrono_literals;

const HIDManager::DeviceMatch unifyingMatch{0x046D, 0xC52B, 0xFF00, 1, std::nullopt, std::nullopt};
constexpr uint8_t slot = 1;
constexpr uint16_t intervalMask = 0x8B; // 1, 2, 4 and 8 ms

asio::awaitable<void> noFurtherStep(int* runs) {
    ++*runs;
    co_return;
}

// 1600 DPI, 1000 Hz, the middle button acting as Back and the gesture button diverted.
DeviceProfile workProfile() {
    const auto date = DeviceProfile::Date{};
    return DeviceProfile(UUID{}, "Work", "mouse", {{0, 1600}}, 1000, true,
                         {{0x0052, uint16_t{0x0053}, false}, {0x00C3, std::nullopt, true}}, false, date, date);
}

struct MouseOnAReceiver {
    SimulatedMousePlatform platform;
    std::shared_ptr<sim::SimulatedMouse> mouse =
        std::make_shared<sim::SimulatedMouse>(sim::SimulatedMouseProfile::makeDefault());
    HIDDeviceHandle* handle = nullptr;
    ApplyProfileUseCase::FeatureIndexCache features;
    int finalRuns = 0;

    MouseOnAReceiver() {
        auto receiver = sim::SimulatedReceiver::make(platform.clock, sim::SimulatedReceiver::Family::unifying);
        receiver->pair(slot, mouse);
        handle = &platform.open(receiver, unifyingMatch);
        const std::set<uint16_t> wanted = {0x1B04, 0x2201, 0x8060, 0x8061, 0x8100};
        std::optional<ApplyProfileUseCase::FeatureIndexCache> found;
        platform.run(discover(*handle, wanted, found));
        features = *found;
    }

    static asio::awaitable<void> discover(HIDDeviceHandle& handle, std::set<uint16_t> wanted,
                                          std::optional<ApplyProfileUseCase::FeatureIndexCache>& found) {
        auto table = co_await DiscoverFeaturesUseCase{}.featureIndexCache(handle, slot, wanted, 1s);
        found.emplace(std::move(table));
    }

    // Applies the profile with the baselines that the runtime would have read from the mouse.
    void apply(const DeviceProfile& profile) {
        const auto state = mouse->state();
        const std::vector<ButtonReportingRollback> current = {{0x0052, std::nullopt, false},
                                                              {0x00C3, std::nullopt, false}};
        const ApplyProfileUseCase::FinalStep finalStep = [this] { return noFurtherStep(&finalRuns); };
        const ApplyProfileUseCase::PreSendCheck stillCurrent = [] {};
        platform.run(ApplyProfileUseCase{}.execute(profile, *handle, slot, features, intervalMask, 0, state.dpi,
                                                   1000 / state.reportIntervalMilliseconds, current, stillCurrent,
                                                   finalStep));
    }
};

TEST(ApplyProfileUseCaseEndToEndTest, LeavesTheMouseInHostModeWithExactlyTheProfile) {
    MouseOnAReceiver m;
    const auto before = m.mouse->state();
    ASSERT_EQ(before.onboardMode, 1) << "a mouse fresh out of the box runs its onboard profile";
    ASSERT_FALSE(m.features.contains(0x8061));

    m.apply(workProfile());

    auto expected = before;
    expected.onboardMode = 2;
    expected.dpi = 1600;
    expected.reportIntervalMilliseconds = 1;
    expected.controls[0x0052].remapTarget = 0x0053;
    expected.controls[0x00C3].diverted = true;
    EXPECT_EQ(m.mouse->state(), expected);
    EXPECT_EQ(m.finalRuns, 1);
}

TEST(ApplyProfileUseCaseEndToEndTest, ARefusedWriteLeavesTheMouseAsItWas) {
    constexpr uint8_t hardwareError = 0x04;
    const std::string commandFailed = DeviceError::hidCommandFailed().what();
    const struct {
        const char* name;
        int refusedWrite; // the writes are: host mode, DPI, report rate, 0x52, 0xC3
        std::string expected;
    } cases[] = {
        {"host mode", 1, commandFailed},
        {"DPI", 2, commandFailed},
        // The refused interval is tried once more as a rate index, which this mouse takes for an
        // interval of 0 ms: the last refusal is the one reported.
        {"report rate", 3, DeviceError::settingRejected(0x02).what()},
        {"first button", 4, commandFailed},
        {"second button", 5, commandFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MouseOnAReceiver m;
        const auto before = m.mouse->state();
        m.mouse->failNextWrites(hardwareError, 1, c.refusedWrite - 1);
        try {
            m.apply(workProfile());
            ADD_FAILURE() << "the application succeeded";
        } catch (const DeviceError& e) {
            EXPECT_EQ(std::string(e.what()), c.expected);
        }
        EXPECT_EQ(m.mouse->state(), before) << "onboard mode included";
        EXPECT_EQ(m.finalRuns, 0);
    }
}

} // namespace
} // namespace korvel::apply_profile_use_case_end_to_end_test
