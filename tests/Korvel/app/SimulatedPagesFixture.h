#pragma once

#include "tests/Korvel/app/QtTestApplication.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/state/AppState.h"
#include "concurrency/Sleep.h"
#include "concurrency/Task.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedReceiver.h"
#include "tests/Korvel/state/AppStateFakes.h"
#include "tests/Korvel/state/HarnessAppStateSystemServices.h"
#include "tests/KorvelDeviceRuntime/MonitoringTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The pages over the real application state, orchestrator, device runtime and HID manager, and a
// simulated Unifying receiver with two mice online: slot 1 and slot 2, each of its own name and
// product id. The application state runs on the test's io_context and virtual clock, which the
// test turns together with Qt's events, so a page's click, the device's reply and the page's
// redraw all happen inside runUntil. Desktop operations are recorded.
namespace korvel::testing {

// The pages' desktop operations, recorded in call order.
struct RecordingPageSystemServices {
    HIDPermissions::InputMonitoringState inputMonitoring = HIDPermissions::InputMonitoringState::granted;
    bool copySucceeds = true;
    std::vector<std::string> calls;
    std::vector<std::string> openedURLs;
    std::vector<std::string> copiedTexts;
    std::vector<std::string> runningApplicationIDs;
    std::map<std::string, std::string> applicationNames;

    PageSystemServices services() {
        PageSystemServices services;
        services.inputMonitoringState = [this] { return inputMonitoring; };
        services.requestInputMonitoring = [this] {
            calls.emplace_back("requestInputMonitoring");
            return inputMonitoring == HIDPermissions::InputMonitoringState::granted;
        };
        services.openInputMonitoringSettings = [this] { calls.emplace_back("openInputMonitoringSettings"); };
        services.openURL = [this](const std::string& url) {
            calls.emplace_back("openURL");
            openedURLs.push_back(url);
        };
        services.copyToPasteboard = [this](const std::string& text) {
            calls.emplace_back("copyToPasteboard");
            copiedTexts.push_back(text);
            return copySucceeds;
        };
        services.applicationPath = [] { return std::string("/usr/bin/korvel"); };
        services.showInFileManager = [this] { calls.emplace_back("showInFileManager"); };
        services.openLoginItemsSettings = [this] { calls.emplace_back("openLoginItemsSettings"); };
        services.runningApplicationIDs = [this] { return runningApplicationIDs; };
        services.applicationDisplayName = [this](const std::string& applicationID) {
            const auto named = applicationNames.find(applicationID);
            return named == applicationNames.end() ? applicationID : named->second;
        };
        services.diagnosticsText = [](const DeviceModel&, const std::vector<DeviceInfo>&,
                                      const std::optional<std::string>& message) {
            return "diagnostics: " + message.value_or("none");
        };
        services.issueReportURL = [](const DeviceModel&, const std::vector<DeviceInfo>&,
                                     const std::optional<std::string>&) {
            return std::string("mailto:help@korvel.example");
        };
        return services;
    }
};

class SimulatedPagesFixture : public ::testing::Test {
protected:
    static constexpr const char* pagesProfilesKey = "com.velkarin.korvel.profiles.v1";
    static constexpr const char* firstMouseName = "MX Master 3S";
    static constexpr uint16_t firstMouseProductID = 0xB034;
    static constexpr const char* secondMouseName = "M720 Triathlon";
    static constexpr uint16_t secondMouseProductID = 0x405E;

    static void SetUpTestSuite() { ensureQtApplication(); }

    SimulatedPagesFixture() {
        receiver->pair(1, firstMouse);
        receiver->pair(2, secondMouse);
    }

    // Stops what a test left running, so that no task holds the runtime when the harness goes.
    ~SimulatedPagesFixture() override {
        if (!state) return;
        if (state->deviceRuntime()->isMonitoringActive()) {
            state->stop();
            runUntil([this] { return !state->deviceRuntime()->isMonitoringActive(); });
        }
        state.reset();
        runPending();
    }

    // The application state started, monitoring, with the receiver on the bus unless
    // `plugReceiver` is false (no Logitech device at all).
    void makeState(bool plugReceiver = true) {
        if (plugReceiver && !receiverPlugged_) {
            harness.platform.bus.plug(receiver);
            receiverPlugged_ = true;
        }
        AppState::Injections injections;
        injections.observability = observability;
        state = AppState::make({harness.platform.io.get_executor(), system, &harness.platform.clock, uuids},
                               std::move(injections), defaults, pagesProfilesKey, true);
    }

    // Started and connected to a mouse whose DPI and report-rate capabilities have loaded, with
    // both slots in the device graph and the active profile (nothing names an application in
    // front) on the mouse.
    void startWithDeviceReady() {
        makeState();
        ASSERT_TRUE(runUntil([this] {
            return deviceReady() && targetNodeInSlot(1) && targetNodeInSlot(2) && state->lastAppliedProfileID() &&
                   !state->pendingProfileID();
        })) << "the simulated mouse was not adopted";
    }

    PageEnvironment environment() { return PageEnvironment{state, desktop.services(), &harness.platform.clock}; }

    // Turns Qt's events, the loop and the HID thread until `done` holds; the virtual clock moves to
    // its next deadline only when none of them has anything left to run. False when `done` still
    // fails after a minute of virtual time, a safety net only.
    bool runUntil(const std::function<bool()>& done) {
        auto& platform = harness.platform;
        const auto limit = platform.clock.now() + std::chrono::minutes(1);
        while (!done()) {
            if (runReadyWork() > 0) continue;
            const auto next = platform.clock.nextDeadline();
            if (!next || *next > limit) return done();
            platform.clock.advanceTo(*next);
        }
        return true;
    }

    // Lets a minute of virtual time pass with everything it brings (retries, periodic refreshes).
    void letAMinutePass() {
        runUntil([] { return false; });
    }

    // Runs what is ready, without moving the clock.
    void runPending() {
        while (runReadyWork() > 0) {
        }
    }

    // Runs `operation` on the application state's executor until it ends; its value, or its error
    // rethrown. Fails the test when it does not end within the safety net of runUntil.
    template <typename T>
    T completion(asio::awaitable<T> operation) {
        using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
        auto outcome = std::make_shared<Outcome<Value>>();
        spawnTask(harness.platform.io.get_executor(), storeOutcome<T>(std::move(operation), outcome));
        if (!runUntil([&outcome] { return outcome->done; })) throw std::runtime_error("the operation did not end");
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

    // The graph node of the mouse in receiver slot `slot`, if the graph has one.
    std::optional<std::string> targetNodeInSlot(int64_t slot) const {
        const auto& graph = state->deviceRuntime()->deviceGraph();
        if (!graph) return std::nullopt;
        for (const auto& node : graph->nodes) {
            if (node.kind == "target" && node.deviceIndex == slot) return node.id;
        }
        return std::nullopt;
    }

    // The graph shows the receiver.
    bool graphHasReceiver() const {
        const auto& graph = state->deviceRuntime()->deviceGraph();
        if (!graph) return false;
        for (const auto& node : graph->nodes) {
            if (node.kind == "receiver") return true;
        }
        return false;
    }

    // The receiver slot of the active target (0 when none).
    int64_t activeSlot() const {
        const auto& active = state->device()->activeGraphTargetID();
        const auto& graph = state->deviceRuntime()->deviceGraph();
        if (!active || !graph) return 0;
        for (const auto& node : graph->nodes) {
            if (node.id == *active) return node.deviceIndex.value_or(0);
        }
        return 0;
    }

    std::shared_ptr<sim::SimulatedMouse> mouseInSlot(int64_t slot) const {
        return slot == 1 ? firstMouse : slot == 2 ? secondMouse : nullptr;
    }

    // Connected to a target whose DPI and report-rate capabilities have loaded.
    bool deviceReady() const {
        const auto& device = *state->device();
        return device.isConnected() && device.activeGraphTargetID() &&
               device.dpiCapabilityLoadState() == DeviceCapabilityLoadState::loaded &&
               device.pollingCapabilityLoadState() == DeviceCapabilityLoadState::loaded;
    }

    static sim::SimulatedMouseProfile mouseProfile(const char* name, uint16_t productID, uint8_t serialByte) {
        auto profile = sim::SimulatedMouseProfile::makeDefault();
        profile.name = name;
        profile.wirelessProductID = productID;
        profile.serial = {serialByte, serialByte, serialByte, serialByte};
        return profile;
    }

    MonitoringHarness harness;
    std::shared_ptr<sim::SimulatedMouse> firstMouse =
        std::make_shared<sim::SimulatedMouse>(mouseProfile(firstMouseName, firstMouseProductID, 0x11));
    std::shared_ptr<sim::SimulatedMouse> secondMouse =
        std::make_shared<sim::SimulatedMouse>(mouseProfile(secondMouseName, secondMouseProductID, 0x22));
    std::shared_ptr<sim::SimulatedReceiver> receiver =
        sim::SimulatedReceiver::make(harness.platform.clock, sim::SimulatedReceiver::Family::unifying);
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<HarnessAppStateSystemServices> system =
        std::make_shared<HarnessAppStateSystemServices>(harness, std::make_shared<InMemoryUserDefaults>());
    std::shared_ptr<RecordingObservabilityClient> observability = std::make_shared<RecordingObservabilityClient>();
    std::shared_ptr<SequentialUUIDGenerator> uuids = std::make_shared<SequentialUUIDGenerator>();
    RecordingPageSystemServices desktop;
    std::shared_ptr<AppState> state;

private:
    template <typename Value>
    struct Outcome {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };

    template <typename T, typename Value>
    static asio::awaitable<void> storeOutcome(asio::awaitable<T> operation, std::shared_ptr<Outcome<Value>> outcome) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(operation);
                outcome->value.emplace();
            } else {
                auto value = co_await std::move(operation);
                outcome->value.emplace(std::move(value));
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
        co_return;
    }

    // One turn: the HID thread, the loop, then Qt's posted events and due timers (a click starts a
    // task on the loop; a model change posts the page's redraw). The amount of loop work done.
    std::size_t runReadyWork() {
        auto& platform = harness.platform;
        platform.syncHIDThread();
        platform.io.restart();
        std::size_t ran = platform.io.poll();
        // A few rounds: a redraw may post the next one.
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
        platform.io.restart();
        ran += platform.io.poll();
        return ran;
    }

    bool receiverPlugged_ = false;
};

} // namespace korvel::testing
