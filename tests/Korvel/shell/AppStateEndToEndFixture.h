// The application state over the real orchestrator, the real runtime and HID manager and the
// simulated bus: a Unifying receiver with one mouse in slot 2. Button actions run through the real
// dispatcher and executor into a recording input poster; the platform observers are fakes the test
// drives. Everything runs on the test's loop and virtual clock.
#pragma once

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/profiles/ButtonActionDispatcher.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/profiles/SystemButtonActionExecutor.h"
#include "Korvel/profiles/UserDefaultsAppProfileStore.h"
#include "Korvel/shell/AppTerminationCoordinator.h"
#include "Korvel/state/AppState.h"
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelServices/ProfilesResult.h"
#include "concurrency/Sleep.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "platform/input/RecordingSyntheticInputPoster.h"
#include "platform/urls/RecordingURLOpener.h"
#include "sim/InterposedHIDEndpoint.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/Korvel/orchestrator/OrchestratorOverRealRuntime.h"
#include "tests/Korvel/state/AppStateFakes.h"
#include "tests/Korvel/state/HarnessAppStateSystemServices.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace korvel::app_state_end_to_end_test {

using testing::FakeAppStateSystemServices;
using testing::HarnessAppStateSystemServices;
using testing::MonitoringHarness;

using Keys = std::vector<RecordingSyntheticInputPoster::Event>;

inline constexpr const char* endToEndProfilesKey = "com.velkarin.korvel.profiles.v1";
inline constexpr uint16_t backButton = 0x0053;
inline constexpr uint16_t forwardButton = 0x0056;
inline constexpr const char* gameBundleID = "com.example.game";

inline UUID endToEndID(const char* text) { return UUID::fromString(text).value(); }

// Active and unbound: the back button posts Ctrl+Shift+T.
inline AppProfile workProfile() {
    AppProfile profile;
    profile.id = endToEndID("00000000-0000-0000-0000-00000000A001");
    profile.name = "Work";
    profile.isActive = true;
    profile.dpi = 1600;
    profile.pollingRateHz = 1000;
    profile.scrollSpeed = 5;
    profile.buttonMappings = {{endToEndID("00000000-0000-0000-0000-00000000B001"), "Back", backButton,
                               ButtonAction::keyboardShortcut("t", {"ctrl", "shift"})}};
    return profile;
}

// Bound to the game: the forward button posts Cmd+K.
inline AppProfile gameProfile() {
    AppProfile profile;
    profile.id = endToEndID("00000000-0000-0000-0000-00000000A002");
    profile.name = "Game";
    profile.boundAppBundleID = gameBundleID;
    profile.dpi = 3200;
    profile.pollingRateHz = 500;
    profile.scrollSpeed = 5;
    profile.buttonMappings = {{endToEndID("00000000-0000-0000-0000-00000000B002"), "Forward", forwardButton,
                               ButtonAction::keyboardShortcut("k", {"cmd"})}};
    return profile;
}

// Modifiers down in order, the key down and up, modifiers up in reverse order (evdev codes).
inline const Keys ctrlShiftT{{KEY_LEFTCTRL, true}, {KEY_LEFTSHIFT, true},  {KEY_T, true},
                             {KEY_T, false},       {KEY_LEFTSHIFT, false}, {KEY_LEFTCTRL, false}};
inline const Keys cmdK{{KEY_LEFTMETA, true}, {KEY_K, true}, {KEY_K, false}, {KEY_LEFTMETA, false}};

inline Keys twice(const Keys& keys) {
    auto both = keys;
    both.insert(both.end(), keys.begin(), keys.end());
    return both;
}

using Controls = std::set<uint16_t>;

inline Controls divertedOn(const sim::SimulatedMouse& mouse) {
    Controls diverted;
    for (const auto& [control, reporting] : mouse.state().controls) {
        if (reporting.diverted) diverted.insert(control);
    }
    return diverted;
}

// The controls whose actions the application runs itself, so that the mouse diverts them.
inline Controls divertedBy(const AppProfile& profile) {
    Controls controls;
    for (const auto& mapping : profile.buttonMappings) {
        if (!std::holds_alternative<ButtonAction::DeviceControl>(mapping.action.value)) {
            controls.insert(static_cast<uint16_t>(mapping.controlId));
        }
    }
    return controls;
}

// The quit as the delegate runs it: the orchestrator's restore, within the coordinator's time,
// then the stop.
inline asio::awaitable<void> restoreBeforeQuit(std::shared_ptr<DeviceRuntimeOrchestrating> orchestrator) {
    co_await orchestrator->restoreButtonsForTermination();
    co_return;
}

// Drops the mouse's first reply to a DPI-list read, as a lost radio reply does.
class DropsFirstDPIListReply final : public sim::InterposedHIDEndpoint {
public:
    // `deviceIndex`: the mouse's slot behind a receiver, 0xFF over Bluetooth.
    DropsFirstDPIListReply(std::shared_ptr<sim::SimulatedHIDEndpoint> endpoint,
                           std::shared_ptr<sim::SimulatedMouse> mouse, uint8_t deviceIndex)
        : InterposedHIDEndpoint(std::move(endpoint)),
          mouse_(std::move(mouse)),
          deviceIndex_(deviceIndex),
          dpiIndex_(*mouse_->profile().featureIndex(0x2201)) {}

protected:
    void observe(const std::vector<uint8_t>& report) override {
        // Function 1 of 0x2201: get sensor DPI list.
        if (report.size() < 4 || report[1] != deviceIndex_ || report[2] != dpiIndex_ || (report[3] >> 4) != 1) return;
        if (dropped_.exchange(true)) return;
        mouse_->scriptNextReply({.silent = true});
    }

private:
    const std::shared_ptr<sim::SimulatedMouse> mouse_;
    const uint8_t deviceIndex_;
    const uint8_t dpiIndex_;
    std::atomic<bool> dropped_{false};
};

class AppStateEndToEndTest : public ::testing::Test {
protected:
    // A Unifying receiver with `mouse` (of `slot2`, when given) in slot 2 and, when given, `second`
    // in slot 3.
    explicit AppStateEndToEndTest(std::shared_ptr<sim::SimulatedMouse> second = nullptr,
                                  std::optional<sim::SimulatedMouseProfile> slot2 = std::nullopt) {
        if (slot2) mouse = std::make_shared<sim::SimulatedMouse>(std::move(*slot2));
        receiver->pair(2, mouse);
        if (second) receiver->pair(3, std::move(second));
        harness.platform.bus.plug(receiver);
    }

    // Stops what a test left running, so that no task holds the runtime when the harness goes.
    ~AppStateEndToEndTest() override {
        if (!state) return;
        if (state->deviceRuntime()->isMonitoringActive()) {
            state->stop();
            runUntil([this] { return !state->deviceRuntime()->isMonitoringActive(); });
        }
        state.reset();
        runPending();
    }

    // Stores the profiles before the application state loads them.
    void storeProfiles(const std::vector<AppProfile>& profiles) {
        UserDefaultsAppProfileStore(defaults, endToEndProfilesKey).save(profiles);
    }

    void makeState() {
        AppState::Injections injections;
        injections.observability = observability;
        state = AppState::make({harness.platform.io.get_executor(), system, &harness.platform.clock, uuids},
                               std::move(injections), defaults, endToEndProfilesKey, true);
    }

    // Runs the loop and the HID thread until `done` holds; the virtual clock moves to its next
    // deadline only when nothing else is left to run. False when `done` still fails after a minute
    // of virtual time, a safety net only.
    bool runUntil(const std::function<bool()>& done) {
        return harness.platform.runUntil(done, std::chrono::minutes(1));
    }

    // Runs everything due within `duration` of virtual time, and the clock to its end.
    void runFor(Duration duration) { harness.platform.runFor(duration); }

    // The profile's resolution, rate and diversions, exactly, are on the mouse.
    bool onMouse(const AppProfile& profile) const {
        const auto now = mouse->state();
        return now.dpi == profile.dpi && now.reportIntervalMilliseconds == 1000 / profile.pollingRateHz &&
               divertedOn(*mouse) == divertedBy(profile);
    }

    // Runs what is ready on the loop and the HID thread, without moving the clock.
    void runPending() { harness.platform.runPending(); }

    // The stored profiles loaded, the mouse adopted and its capabilities read.
    void startOverProfiles(const std::vector<AppProfile>& profiles) {
        storeProfiles(profiles);
        makeState();
        ASSERT_TRUE(runUntil([this] { return deviceReady(); }));
    }

    // Applies `profile` as the profiles page does and waits until the apply ended.
    void activate(const AppProfile& profile) {
        state->activateProfile(profile);
        ASSERT_TRUE(runUntil([this] { return !state->pendingProfileID(); }));
    }

    // Presses `control` on the mouse and releases it, each report handled before the next.
    void click(uint16_t control) {
        ASSERT_TRUE(mouse->pressControls({control})) << "the mouse reports no diverted control";
        ASSERT_TRUE(runUntil([&] { return state->pressedButtonControlIds().contains(control); }));
        ASSERT_TRUE(mouse->releaseControls());
        ASSERT_TRUE(runUntil([&] { return state->pressedButtonControlIds().empty(); }));
    }

    const Keys& postedKeys() const { return system->input->events(); }

    static std::string outcomeOf(const KorvelAnalyticsProperties& properties) {
        const auto found = properties.find(KorvelAnalyticsProperty::outcome);
        if (found == properties.end()) return "none";
        const auto* category = std::get_if<KorvelAnalyticsValue::Category>(&found->second.payload);
        return category ? category->text : "not a category";
    }

    // Connected to a target whose DPI and report-rate capabilities have loaded.
    bool deviceReady() const {
        const auto& device = *state->device();
        return device.isConnected() && device.activeGraphTargetID() &&
               device.dpiCapabilityLoadState() == DeviceCapabilityLoadState::loaded &&
               device.pollingCapabilityLoadState() == DeviceCapabilityLoadState::loaded;
    }

    MonitoringHarness harness;
    std::shared_ptr<sim::SimulatedReceiver> receiver =
        sim::SimulatedReceiver::make(harness.platform.clock, sim::SimulatedReceiver::Family::unifying, 0x14100000);
    std::shared_ptr<sim::SimulatedMouse> mouse = std::make_shared<sim::SimulatedMouse>(testing::slot2MouseProfile());
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<HarnessAppStateSystemServices> system =
        std::make_shared<HarnessAppStateSystemServices>(harness, std::make_shared<InMemoryUserDefaults>());
    std::shared_ptr<testing::RecordingObservabilityClient> observability =
        std::make_shared<testing::RecordingObservabilityClient>();
    std::shared_ptr<SequentialUUIDGenerator> uuids = std::make_shared<SequentialUUIDGenerator>();
    std::shared_ptr<AppState> state;
};

} // namespace korvel::app_state_end_to_end_test
