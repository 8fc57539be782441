/*
 * Tests the simulated HID back-end: how the KORVEL_HID_BACKEND setting picks it, the receiver and
 * mouse on its bus, and the diverted-controls summary it logs when destroyed. It also tests that
 * the program's Linux device runtime adopts its mouse. That last test points XDG_DATA_HOME at a
 * temporary folder and builds the system services over the simulated back-end. It starts
 * monitoring and a waiter as separate tasks, pumps the io_context in bounded rounds until the
 * waiter sees a connected, named device, and then stops monitoring. The back-end lives only as
 * long as the services, so its exit line appears after they go.
 */
#include "Korvel/state/SimulatedHIDBackend.h"

#include "Korvel/state/LinuxAppStateSystemServices.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "concurrency/Task.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/log/CapturingLogSink.h"
#include "sim/SimulatedHIDBus.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::simulated_hid_backend_test {
namespace {

using namespace korvel::testing;

// The category the back-end logs under; each test compares only lines of this category.
constexpr const char* backendLogCategory = "SimulatedHID";

// Points $XDG_DATA_HOME, where the runtime keeps its device profiles, at a temporary folder.
class TemporaryDataHome {
public:
    // Saves any existing value for the destructor, then overwrites it; setenv's final 1 replaces a
    // value already set.
    TemporaryDataHome() {
        if (const char* current = std::getenv("XDG_DATA_HOME")) saved_ = current;
        ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
    }
    ~TemporaryDataHome() {
        if (saved_) {
            ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    // Copying is deleted so only one object restores the variable on destruction.
    TemporaryDataHome(const TemporaryDataHome&) = delete;
    TemporaryDataHome& operator=(const TemporaryDataHome&) = delete;

    const std::filesystem::path& path() const { return folder_.path(); }

private:
    TemporaryFolder folder_;
    // Empty when the variable was unset at construction, which the destructor takes as an
    // instruction to unset it again.
    std::optional<std::string> saved_;
};

TEST(SimulatedHIDBackendTest, TheSettingChoosesTheBackEnd) {
    const struct {
        const char* name;
        std::optional<std::string_view> setting;
        bool simulated;
    } chosen[] = {
        {"unset", std::nullopt, false},
        {"empty", "", false},
        {"simulated", "simulated", true},
    };
    for (const auto& c : chosen) {
        SCOPED_TRACE(c.name);
        // Unset and empty both mean no simulated back-end, and forSetting returns null rather than
        // throwing for them.
        EXPECT_EQ(SimulatedHIDBackend::forSetting(c.setting) != nullptr, c.simulated);
    }

    // Matching is exact: a different case, a leading space or a trailing newline each make
    // forSetting throw invalid_argument.
    for (const std::string_view wrong : {"hidraw", "Simulated", " simulated", "simulated\n"}) {
        SCOPED_TRACE(std::string(wrong));
        try {
            SimulatedHIDBackend::forSetting(wrong);
            ADD_FAILURE() << "the setting was accepted";
        } catch (const std::invalid_argument& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find("KORVEL_HID_BACKEND=\"" + std::string(wrong) + "\""), std::string::npos) << message;
            EXPECT_NE(message.find("\"simulated\""), std::string::npos) << message;
            // The message quotes the refused value and the accepted one, and adds no line break of
            // its own; any newline in it comes from the quoted value.
            EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), std::count(wrong.begin(), wrong.end(), '\n'))
                << "one line besides the value itself";
        }
    }
}

TEST(SimulatedHIDBackendTest, OffersAUnifyingReceiverWithTheMouseInSlotOnePlugged) {
    const auto backend = SimulatedHIDBackend::make();
    ASSERT_EQ(backend->bus().endpoints().size(), 1u);
    // The bus has one endpoint, the receiver itself, and its slot 1 holds the back-end's mouse,
    // online from the start.
    EXPECT_EQ(backend->bus().endpoints()[0], backend->receiver());
    EXPECT_EQ(backend->receiver()->family(), sim::SimulatedReceiver::Family::unifying);
    EXPECT_EQ(backend->receiver()->mouse(1), backend->mouse());
    EXPECT_TRUE(backend->mouse()->isOnline());
}

TEST(SimulatedHIDBackendTest, SummarisesTheDivertedControlsAndLogsThemAtExit) {
    using Reporting = sim::SimulatedMouseState::ControlReporting;
    const struct {
        const char* name;
        std::map<uint16_t, Reporting> controls;
        std::string summary;
    } cases[] = {
        {"nothing diverted", {}, "[]"},
        {"diverted back to default", {{0x00C3, Reporting{}}}, "[]"},
        {"two diverted, one only remapped, one only persistently diverted",
         {{0x00C4, Reporting{.diverted = true}},
          {0x0052, Reporting{.remapTarget = 0x0053}},
          {0x0056, Reporting{.persistentlyDiverted = true}},
          {0x00C3, Reporting{.diverted = true, .remapTarget = 0x00C4}}},
         "[0x00C3, 0x00C4]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogSink log;
        auto backend = SimulatedHIDBackend::make();
        auto state = backend->mouse()->state();
        // Edits a copy of the mouse state and writes it back with setState.
        state.controls = c.controls;
        backend->mouse()->setState(state);
        EXPECT_EQ(backend->divertedControlsSummary(), c.summary);
        // Nothing is logged while the back-end is alive; the summary is logged only on
        // destruction.
        EXPECT_TRUE(log.linesOf(backendLogCategory).empty());

        // Destroying the back-end logs one info line carrying the same summary
        // divertedControlsSummary returned.
        backend.reset();
        EXPECT_EQ(log.linesOf(backendLogCategory),
                  (std::vector<LogLine>{{LogLevel::info, "com.velkarin.korvel", backendLogCategory,
                                         "Simulated mouse at exit: diverted controls " + c.summary}}));
    }
}

asio::awaitable<void> waitForAdoptedMouse(std::shared_ptr<DeviceRuntimeControlling> runtime,
                                          std::optional<DeviceSnapshotResult>* adopted) {
    // The event stream is taken before the first snapshot, so a hydration that lands between a
    // snapshot and the wait still wakes the loop. Each event triggers a fresh snapshot.
    auto hydrations = co_await runtime->capabilityHydrationEvents();
    for (;;) {
        auto snapshot = co_await runtime->telemetrySnapshot();
        if (snapshot.isConnected && snapshot.deviceName) {
            *adopted = std::move(snapshot);
            co_return;
        }
        const auto next = co_await hydrations.next();
        // An ended stream returns with adopted still empty, which the test's assertion then
        // reports.
        if (!next) co_return;
    }
}

asio::awaitable<void> monitor(std::shared_ptr<DeviceRuntimeControlling> runtime) {
    co_await runtime->startMonitoring();
}

asio::awaitable<void> stop(std::shared_ptr<DeviceRuntimeControlling> runtime) { co_await runtime->stopMonitoring(); }

// The runtime works on threads of its own and real clocks; the main executor runs until `task`
// ends, for at most about 20 s.
void runUntilFinished(asio::io_context& io, const Task<void>& task) {
    // At most 200 rounds of 100 ms. restart is needed because once the context runs out of work it
    // stays stopped, and later run calls would return at once.
    for (int round = 0; round < 200 && !task.isFinished(); ++round) {
        io.restart();
        io.run_one_for(std::chrono::milliseconds(100));
    }
    // A fatal failure here returns only from this helper; the caller goes on to its own checks.
    ASSERT_TRUE(task.isFinished());
}

TEST(SimulatedHIDBackendTest, TheProgramsDeviceRuntimeAdoptsTheSimulatedMouse) {
    TemporaryDataHome home;
    CapturingLogSink log;
    asio::io_context io;
    {
        // Only the services keep the back-end.
        auto system = std::make_unique<LinuxAppStateSystemServices>(
            io.get_executor(), std::make_shared<InMemoryUserDefaults>(), home.path() / "dev",
            SimulatedHIDBackend::make()->hidBackend());
        // The runtime comes from the services, so it uses the simulated back-end handed to them,
        // and the services are the only holder of that back-end.
        const auto runtime = system->makeDeviceRuntime();
        // Monitoring and the waiter run as separate tasks on the same executor, which the pumping
        // loop drives.
        const auto monitoring = spawnTask(io.get_executor(), monitor(runtime));
        std::optional<DeviceSnapshotResult> adopted;
        const auto waiting = spawnTask(io.get_executor(), waitForAdoptedMouse(runtime, &adopted));
        runUntilFinished(io, waiting);
        ASSERT_TRUE(adopted.has_value());
        // The adopted device carries the simulated mouse's default profile name.
        EXPECT_EQ(adopted->deviceName, sim::SimulatedMouseProfile::makeDefault().name);
        EXPECT_EQ(adopted->runtimeError, std::nullopt) << "the simulated devices may be read";
        // The back-end logs nothing while the services still hold it.
        EXPECT_TRUE(log.linesOf(backendLogCategory).empty());

        const auto stopping = spawnTask(io.get_executor(), stop(runtime));
        runUntilFinished(io, stopping);
        // The monitoring task is run to its end after the stop, so no coroutine is still running
        // when the block destroys the services.
        runUntilFinished(io, monitoring);
    }
    // The back-end went with the services.
    EXPECT_EQ(log.linesOf(backendLogCategory).size(), 1u);
}

} // namespace
} // namespace korvel::simulated_hid_backend_test
