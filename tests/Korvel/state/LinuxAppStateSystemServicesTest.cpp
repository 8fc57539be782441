/*
 * Builds the real Linux system services inside a temporary home and XDG folders, then checks that
 * AppState::make wires real components without starting any of them. TemporaryXdgHome redirects
 * the process environment for the test's lifetime and restores it afterwards. The test saves a
 * device profile and a setting before the state is made, then reads back the preferences file and
 * the runtime's profiles. runUntilFinished pumps the io_context while the runtime answers from its
 * own threads.
 */
#include "Korvel/state/LinuxAppStateSystemServices.h"

#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/profiles/ButtonActionDispatcher.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/profiles/SystemPointerMotionObserver.h"
#include "Korvel/state/AccessibilityTrustProviding.h"
#include "Korvel/state/AppState.h"
#include "Korvel/state/ForegroundAppObserving.h"
#include "Korvel/state/MouseAccelerationService.h"
#include "Korvel/state/SystemAccessibilityTrustProvider.h"
#include "Korvel/state/SystemPowerObserver.h"
#include "Korvel/state/X11ForegroundAppObserver.h"
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelServices/FileProfilePersistence.h"
#include "KorvelServices/UserDefaultsKey.h"
#include "platform/acceleration/GSettingsMouseAccelerationBackend.h"
#include "platform/defaults/JSONFileUserDefaults.h"
#include "platform/files/XdgApplicationSupportLocator.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "tests/platform/acceleration/MemoryGSettings.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel::linux_app_state_system_services_test {

using namespace korvel::testing;

// Points the XDG folders and the home folder of the process at a temporary one, and puts them back.
class TemporaryXdgHome {
public:
    // Each variable's earlier value is saved before it is overwritten, so the destructor can
    // restore it.
    TemporaryXdgHome() {
        set("HOME", folder_.path() / "home");
        set("XDG_CONFIG_HOME", folder_.path() / "config");
        set("XDG_DATA_HOME", folder_.path() / "data");
    }
    // Variables that were set before get their old value back. Variables that were absent are
    // unset again rather than left empty.
    ~TemporaryXdgHome() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // A copy would restore the saved variables a second time, so copying is disabled.
    TemporaryXdgHome(const TemporaryXdgHome&) = delete;
    TemporaryXdgHome& operator=(const TemporaryXdgHome&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }

private:
    void set(const std::string& name, const std::filesystem::path& value) {
        const char* current = std::getenv(name.c_str());
        // A variable that was absent is saved as nullopt, which keeps it apart from one that was
        // set to an empty string.
        saved_[name] = current ? std::optional<std::string>(current) : std::nullopt;
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    TemporaryFolder folder_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Writes through the caller's pointer, so the vector must outlive the task. The test keeps it
// alive by waiting for the task to finish.
asio::awaitable<void> readRuntimeProfiles(std::shared_ptr<DeviceRuntime> runtime, std::vector<ProfileInfo>* infos) {
    *infos = co_await runtime->runtimeProfiles();
}

class LinuxAppStateSystemServicesTest : public ::testing::Test {
protected:
    static constexpr const char* profilesKey = "com.velkarin.korvel.profiles.v1";

    // Runs the main executor until `task` ends; the runtime answers from threads of its own.
    void runUntilFinished(const Task<void>& task) {
        // Up to 100 rounds of at most 100 ms each. restart() is needed because run_one_for returns
        // once the context runs out of ready work, and the context must be reset before it can run
        // again.
        for (int round = 0; round < 100 && !task.isFinished(); ++round) {
            io.restart();
            io.run_one_for(std::chrono::milliseconds(100));
        }
        // Stops the test if the task is still unfinished after every round.
        ASSERT_TRUE(task.isFinished());
    }

    TemporaryXdgHome home;
    asio::io_context io;
};

TEST_F(LinuxAppStateSystemServicesTest, BuildsTheWholeGraphWithoutStartingIt) {
    // A device profile stored by an earlier run: the runtime loads it when it is made.
    auto deviceProfiles = FileProfilePersistence::atDefaultPlace(XdgApplicationSupportLocator::fromEnvironment());
    const auto now = std::chrono::system_clock::now();
    // One stored profile named "Stored". The runtime reports it when read near the end of the
    // test.
    deviceProfiles.saveProfiles({DeviceProfile(UUID::fromString("00000000-0000-0000-0000-0000000000D1").value(),
                                               "Stored", "mouse-1", {{0, 1200}}, 500, true, {}, true, now, now)});

    const auto standardDefaults = LinuxAppStateSystemServices::openStandardDefaults();
    // Set in the store before the state is made; settings()->lowBatteryThreshold() reads it back
    // as 30.
    standardDefaults->set(std::string(UserDefaultsKey::lowBatteryThreshold), int64_t{30});
    const auto devRoot = home.path() / "dev"; // no uinput, no input nodes
    std::filesystem::create_directories(devRoot);
    // The empty dev folder leaves the services without uinput or input nodes.
    auto system = std::make_shared<LinuxAppStateSystemServices>(io.get_executor(), standardDefaults, devRoot);
    int inputAccessWindows = 0;
    // Counts the calls that should open the input-access settings window.
    system->setShowInputAccessSettings([&inputAccessWindows] { ++inputAccessWindows; });

    auto state = AppState::make(
        {io.get_executor(), system, &system->continuousClock(), std::make_shared<SequentialUUIDGenerator>()}, {},
        standardDefaults, profilesKey, false);

    // The preferences file holds the standard settings and the application profiles, once the
    // store's own thread has written them.
    EXPECT_EQ(state->settings()->lowBatteryThreshold(), 30);
    // Waits up to 60 s for pending writes. The assertion stops the test unless the flush reports
    // success.
    ASSERT_TRUE(standardDefaults->flush(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    // The file lives at Korvel/preferences.json under XDG_CONFIG_HOME and must hold the profiles
    // key.
    const auto reread = JSONFileUserDefaults::load(home.path() / "config" / "Korvel" / "preferences.json");
    EXPECT_TRUE(reread.value(profilesKey).has_value());
    EXPECT_EQ(state->profile()->profiles().at(0).name, "Default");

    EXPECT_NE(std::dynamic_pointer_cast<SystemPowerObserver>(state->systemPowerObserver()), nullptr);
    // The state was made with start set to false, so the power observer is not observing.
    EXPECT_FALSE(std::static_pointer_cast<SystemPowerObserver>(state->systemPowerObserver())->isObserving());
    EXPECT_NE(std::dynamic_pointer_cast<SystemButtonActionDispatcher>(state->buttonActionDispatcher()), nullptr);
    const auto pointer = std::dynamic_pointer_cast<SystemPointerMotionObserver>(state->pointerMotionObserver());
    ASSERT_NE(pointer, nullptr);
    // No pointer monitors are installed while the state is not started.
    EXPECT_EQ(pointer->monitorCount(), 0u);
    EXPECT_NE(std::dynamic_pointer_cast<SystemAccessibilityTrustProvider>(state->accessibilityTrust()), nullptr);
    // Without write access to uinput the process may not post input.
    EXPECT_FALSE(state->isAccessibilityTrusted());
    // Its settings are the shell's window with the uinput rule.
    state->trackAccessibilitySettingsOpened("buttons");
    // Opening the accessibility settings from the buttons screen calls the callback exactly once.
    EXPECT_EQ(inputAccessWindows, 1);

    // The desktop's pointer settings, here in GIO's memory store over the installed mouse schema.
    ASSERT_TRUE(memoryGSettingsSelected);
    const auto acceleration = std::dynamic_pointer_cast<MouseAccelerationService>(state->accelerationService());
    ASSERT_NE(acceleration, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<GSettingsMouseAccelerationBackend>(acceleration->backend()), nullptr);
    EXPECT_TRUE(acceleration->readAccelerationState().isSupported);
    // Writing 1.0 and reading back gives supported with value 1.0, so the write goes through the
    // GSettings backend.
    acceleration->writeAcceleration(1.0);
    EXPECT_EQ(acceleration->readAccelerationState(), (MouseAccelerationState{true, 1.0}));

    const auto orchestrator = std::dynamic_pointer_cast<DeviceRuntimeOrchestrator>(state->deviceRuntime());
    ASSERT_NE(orchestrator, nullptr);
    // Monitoring is off because nothing was started. The manual refresh timeout is 30 seconds.
    EXPECT_FALSE(orchestrator->isMonitoringActive());
    EXPECT_EQ(orchestrator->manualRefreshTimeout(), std::chrono::seconds(30));
    const auto runtime = std::dynamic_pointer_cast<DeviceRuntime>(orchestrator->runtime());
    ASSERT_NE(runtime, nullptr);
    std::vector<ProfileInfo> infos;
    // The read runs on the main executor, and runUntilFinished pumps it until the runtime has
    // answered.
    const auto reading = spawnTask(io.get_executor(), readRuntimeProfiles(runtime, &infos));
    runUntilFinished(reading);
    ASSERT_EQ(infos.size(), 1u);
    // The runtime loaded the stored profile when it was made, so the single entry is "Stored".
    EXPECT_EQ(infos[0].name, "Stored");

    // The foreground observer over the session's display connects only when started.
    const auto foreground = std::dynamic_pointer_cast<X11ForegroundAppObserver>(state->foregroundAppObserver());
    ASSERT_NE(foreground, nullptr);
    // The X11 foreground observer has not connected, since it only connects once started.
    EXPECT_FALSE(foreground->isObserving());
}

} // namespace korvel::linux_app_state_system_services_test
