/*
 * Tests the orchestrator's device operations against a scripted runtime. Its calls stay waiting
 * until the test answers or fails them, so each case steps the coroutines with drain() and can
 * change the session at a chosen point. Cases cover wheel writes and their read-back, reads
 * overtaken by a session change, button refreshes and changes, profile application bound to a
 * session context, the capability follow-up after hydration, and receiver commands. Each case
 * checks the model's fields, the orchestrator's error message, the recorded runtime calls and the
 * lines logged under "DeviceRuntimeOrchestrator".
 */
#include "tests/Korvel/orchestrator/DeviceRuntimeOrchestratorTestSupport.h"

#include "KorvelServices/DeviceError.h"
#include "platform/log/CapturingLogSink.h"

#include <functional>

namespace korvel::testing::device_runtime_orchestrator_operations_test {
namespace {

using Mode = WheelModeSetting;
using Status = SettingApplyStatus;

// Fixture whose constructor leaves the device connected on "target:1" with all three wheel modes
// supported. Tests that never call startCase start from this state.
class DeviceRuntimeOrchestratorOperationsTest : public DeviceRuntimeOrchestratorFixture {
protected:
    DeviceRuntimeOrchestratorOperationsTest() {
        device->setIsConnected(true);
        device->setActiveGraphTargetID("target:1");
        // The overtaken-write test expects exactly this three-mode list to survive a stale
        // read-back, so changing it here changes that expectation.
        device->setSupportedWheelModes({Mode::freeSpin, Mode::smartShift, Mode::ratcheted});
    }

    // A fresh runtime and orchestrator for the next case; nothing of the last case stays suspended.
    void startCase() {
        // Failing the waiting calls first lets the previous orchestrator's coroutines resume and
        // end during drain. Only then is the runtime replaced, which also drops earlier
        // answerAlways/failAlways scripting and recorded calls; later tests compare the whole call
        // list from an empty start.
        runtime->failEveryWaitingCall();
        drain();
        runtime = std::make_shared<ScriptedDeviceRuntime>();
        // Must follow the runtime swap so the new orchestrator is built around the new runtime.
        makeOrchestrator();
    }

    // Leaves `text` in the orchestrator's error message, as a snapshot does.
    void showError(const std::string& text) {
        // The refresh issues a telemetrySnapshot call that waits until answered. Tests that count
        // calls therefore take their baseline after showError, so this call does not enter their
        // comparison.
        spawn(orchestrator->refreshRuntimeSnapshot(false));
        drain();
        runtime->answer("telemetrySnapshot", snapshot(800, 1000, text));
        drain();
        ASSERT_EQ(orchestrator->errorMessage(), text);
    }

    // Runs an operation to its end as a task of its own and keeps what it returned.
    template <typename T>
    std::shared_ptr<std::optional<T>> start(asio::awaitable<T> operation) {
        // The shared_ptr lets the spawned task write the value after start has returned. An empty
        // optional means the operation never finished, which each test checks with has_value
        // before reading it.
        auto result = std::make_shared<std::optional<T>>();
        spawn(keep(std::move(operation), result));
        return result;
    }

    // Parameters are taken by value so the awaitable and the result holder live in the coroutine
    // frame; references would dangle once start returns.
    template <typename T>
    static asio::awaitable<void> keep(asio::awaitable<T> operation, std::shared_ptr<std::optional<T>> result) {
        auto value = co_await std::move(operation);
        *result = std::move(value);
        co_return;
    }

    // Fields in order are mode, threshold, supported modes, hi-res and inverted. Anything left out
    // is nullopt, meaning the runtime did not report it; the read test shows such nullopts still
    // overwrite the model's threshold, hi-res and inverted values.
    static WheelModeResult wheel(std::optional<Mode> mode, std::optional<int64_t> threshold = std::nullopt,
                                 std::optional<std::vector<Mode>> modes = std::nullopt,
                                 std::optional<bool> hiRes = std::nullopt,
                                 std::optional<bool> inverted = std::nullopt) {
        return WheelModeResult{mode, threshold, std::move(modes), hiRes, inverted};
    }

    static ButtonInfo button(int64_t controlID, std::string name) {
        ButtonInfo info;
        info.controlId = controlID;
        info.name = std::move(name);
        return info;
    }

    // Reduces controls to their ids so order and content compare in one EXPECT.
    static std::vector<int64_t> controlIDs(const std::vector<ButtonInfo>& controls) {
        std::vector<int64_t> ids;
        for (const auto& control : controls) ids.push_back(control.controlId);
        return ids;
    }

    // Only the name matters to these tests: it appears in the recorded call as
    // "applyProfile(Games)".
    static DeviceProfile profile(std::string name) {
        const auto now = std::chrono::system_clock::time_point{};
        return DeviceProfile(UUID{}, std::move(name), "mouse", {}, 1000, false, {}, false, now, now);
    }

    // A context for the session the model shows now, as the application state binds it.
    ProfileApplyContext presentContext() {
        // The epoch is updated first so the context carries the current one. The "nobody has seen
        // yet" case changes the device after this without another update, leaving the orchestrator
        // to notice the change itself.
        orchestrator->updateDeviceSessionEpoch();
        return {device->activeGraphTargetID(), orchestrator->deviceSessionEpoch()};
    }
};

// MARK: Wheel

TEST_F(DeviceRuntimeOrchestratorOperationsTest, WheelWriteRefusesConfirmsOrFailsOnItsReadBack) {
    // Each row sets the requested write, what wheelState answers, and the model, status, result
    // and runtime calls expected afterwards. The recorded call shows the mode as a number: 1 for
    // smartShift and 2 for ratcheted in these rows.
    const struct {
        const char* name;
        std::vector<Mode> supported;
        Mode requested;
        std::optional<int64_t> threshold;
        std::optional<WheelModeResult> readBack; // none: the write fails
        Status status;
        std::optional<Mode> result;
        std::optional<Mode> shownMode;
        std::optional<int64_t> shownThreshold;
        std::vector<std::string> calls;
    } cases[] = {
        {"a mode the device does not report",
         {Mode::freeSpin, Mode::ratcheted},
         Mode::smartShift,
         20,
         wheel(Mode::smartShift, 20),
         Status::unsupported("SmartShift is not reported by this device."),
         std::nullopt,
         Mode::freeSpin,
         5,
         {}},
        {"a device that reports no modes",
         {},
         Mode::freeSpin,
         std::nullopt,
         wheel(Mode::freeSpin),
         Status::unsupported("Free spin is not reported by this device."),
         std::nullopt,
         Mode::freeSpin,
         5,
         {}},
        {"the read-back threshold is stored, not the requested one",
         {Mode::smartShift, Mode::ratcheted},
         Mode::smartShift,
         20,
         wheel(Mode::smartShift, 30, std::vector<Mode>{Mode::smartShift}, true, false),
         Status::confirmed(),
         Mode::smartShift,
         Mode::smartShift,
         30,
         {"setWheelMode(1, 20)", "wheelState"}},
        {"another mode read back",
         {Mode::freeSpin, Mode::ratcheted},
         Mode::ratcheted,
         std::nullopt,
         wheel(Mode::freeSpin, 7),
         Status::failed("Requested Ratchet, but read back Free spin."),
         std::nullopt,
         Mode::freeSpin,
         5,
         {"setWheelMode(2, none)", "wheelState"}},
        {"no mode read back",
         {Mode::freeSpin, Mode::ratcheted},
         Mode::ratcheted,
         std::nullopt,
         wheel(std::nullopt),
         Status::failed("Requested Ratchet, but read back no wheel mode."),
         std::nullopt,
         Mode::ratcheted, // nothing to go back to
         5,
         {"setWheelMode(2, none)", "wheelState"}},
        {"the write fails",
         {Mode::freeSpin, Mode::ratcheted},
         Mode::ratcheted,
         std::nullopt,
         std::nullopt,
         Status::failed(DeviceError::hidTimeout().what()),
         std::nullopt,
         Mode::freeSpin,
         5,
         {"setWheelMode(2, none)", "wheelState"}},
    };
    // The two unsupported rows expect no runtime calls at all: the refusal comes from the model's
    // supported list before any write.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        // The stale text tells the three outcomes apart. A confirmed write clears it, a failed
        // write replaces it with the device error, and a refused or mismatched write leaves it as
        // it is.
        showError("stale error");
        // Only the orchestrator's message is meant to carry the stale text, so the model's own
        // runtime error starts empty.
        device->setRuntimeError(std::nullopt);
        device->setSupportedWheelModes(c.supported);
        device->setWheelMode(Mode::freeSpin);
        device->setWheelModeThreshold(5);
        device->setWheelModeApplyStatus(Status::idle());
        // The page moves its control to a mode it offers before the write; a failed write puts
        // it back on the mode the mouse has.
        if (!c.calls.empty()) device->setWheelMode(c.requested);
        if (c.readBack) {
            runtime->answerAlways("setWheelMode");
            runtime->answerAlways("wheelState", *c.readBack);
        } else {
            // A failed write is still followed by a wheelState read. Its freeSpin/5 answer is what
            // returns the model to the mouse's mode in the "write fails" row.
            runtime->failAlways("setWheelMode", DeviceError::hidTimeout());
            runtime->answerAlways("wheelState", wheel(Mode::freeSpin, 5));
        }
        CapturingLogSink log;
        // Taken after showError so its telemetrySnapshot call stays out of the comparison.
        const auto calledBefore = runtime->calls().size();

        const auto result = start(orchestrator->setWheelMode(c.requested, c.threshold));
        drain();

        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, c.result);
        EXPECT_EQ(device->wheelModeApplyStatus(), c.status);
        EXPECT_EQ(device->wheelMode(), c.shownMode);
        EXPECT_EQ(device->wheelModeThreshold(), c.shownThreshold);
        const std::vector<std::string> calls(runtime->calls().begin() + static_cast<std::ptrdiff_t>(calledBefore),
                                             runtime->calls().end());
        EXPECT_EQ(calls, c.calls);
        // A failed write is marked by a row with no read-back; a mismatch has a read-back but
        // still fails.
        const bool confirmed = c.status.kind == Status::Kind::confirmed;
        const bool failedWrite = !c.readBack;
        if (confirmed) {
            EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
            // A confirmed read-back also replaces the supported list, hi-res and inverted with
            // what it reported, here {smartShift}, true and false.
            EXPECT_EQ(device->supportedWheelModes(), std::vector<Mode>{Mode::smartShift});
            EXPECT_EQ(device->hiResScrollEnabled(), true);
            EXPECT_EQ(device->scrollInverted(), false);
        } else if (failedWrite) {
            EXPECT_EQ(orchestrator->errorMessage(), std::string(DeviceError::hidTimeout().what()));
        } else {
            EXPECT_EQ(orchestrator->errorMessage(), "stale error");
        }
        const auto lines = log.linesOf("DeviceRuntimeOrchestrator");
        // Only the failed write logs. A refusal or a mismatched read-back reports through the
        // apply status and logs nothing.
        if (failedWrite) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, LogLevel::error);
            EXPECT_EQ(lines[0].message, std::string("setWheelMode failed: ") + DeviceError::hidTimeout().what());
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(DeviceRuntimeOrchestratorOperationsTest, WheelWriteOvertakenByAnotherSessionEndsSilently) {
    // Whatever the runtime answers once the user sees another device, it says nothing of this write.
    const struct {
        const char* name;
        // Chooses whether the session changes while setWheelMode or wheelState is waiting.
        bool switchDuringReadBack; // else during the write itself
        bool writeFails;
        std::function<void()> changeSession;
    } cases[] = {
        {"a target selection during the write", false, false,
         [this] { spawn(orchestrator->selectTarget("target:2")); }},
        {"a target selection during a write that fails", false, true,
         [this] { spawn(orchestrator->selectTarget("target:2")); }},
        {"a target selection during the read-back", true, false,
         [this] { spawn(orchestrator->selectTarget("target:2")); }},
        {"another active target during the read-back", true, false,
         [this] { device->setActiveGraphTargetID("target:2"); }},
        {"the device disconnects during the read-back", true, false, [this] { device->setIsConnected(false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows disconnect the device or move to target:2, so the starting session is
        // restored before the fresh orchestrator is built.
        device->setIsConnected(true);
        device->setActiveGraphTargetID("target:1");
        device->setWheelMode(Mode::freeSpin);
        device->setWheelModeThreshold(std::nullopt);
        device->setWheelModeApplyStatus(Status::idle());
        startCase();
        CapturingLogSink log;

        const auto result = start(orchestrator->setWheelMode(Mode::ratcheted, std::nullopt));
        drain();
        // The write is waiting here, and the status shows it in progress until the outcome
        // arrives.
        EXPECT_EQ(device->wheelModeApplyStatus(), Status::applying());
        if (c.switchDuringReadBack) {
            runtime->answer("setWheelMode");
            drain();
            // Some rows change the model directly rather than through selectTarget, so the
            // orchestrator must notice the change without being told.
            c.changeSession();
            drain();
            // The new target's state happens to show the requested mode.
            runtime->answer("wheelState", wheel(Mode::ratcheted, 9, std::vector<Mode>{Mode::ratcheted}));
        } else {
            // The session changes while setWheelMode itself is waiting, so its answer, success or
            // failure, arrives for a session the user no longer sees.
            c.changeSession();
            drain();
            if (c.writeFails) {
                // Even this failure must not reach errorMessage or the log; see the expectations
                // below.
                runtime->fail("setWheelMode", DeviceError::operationSuperseded());
            } else {
                runtime->answer("setWheelMode");
            }
        }
        drain();

        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, std::nullopt);
        // The overtaken write puts the status back to idle rather than confirmed or failed, and
        // leaves mode, threshold and supported list untouched.
        EXPECT_EQ(device->wheelModeApplyStatus(), Status::idle());
        EXPECT_EQ(device->wheelMode(), Mode::freeSpin);
        EXPECT_EQ(device->wheelModeThreshold(), std::nullopt);
        EXPECT_EQ(device->supportedWheelModes(),
                  (std::vector<Mode>{Mode::freeSpin, Mode::smartShift, Mode::ratcheted}));
        EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
        // wheelState is called only when the switch came after the write had returned. A write
        // overtaken while still waiting never starts its read-back.
        EXPECT_EQ(runtime->callCount("wheelState"), c.switchDuringReadBack ? 1u : 0u);
        EXPECT_TRUE(log.linesOf("DeviceRuntimeOrchestrator").empty());
    }
}

// A write overtaken by a target change must not reset the status that a newer write, started on
// the new target, has set to applying.
TEST_F(DeviceRuntimeOrchestratorOperationsTest, AnOvertakenWheelWriteLeavesTheNewerWritesStatus) {
    const auto first = start(orchestrator->setWheelMode(Mode::ratcheted, std::nullopt));
    drain();
    spawn(orchestrator->selectTarget("target:2"));
    drain();
    const auto second = start(orchestrator->setWheelMode(Mode::freeSpin, std::nullopt));
    drain();
    // Both writes are waiting at once, and the first answer goes to the first write.
    ASSERT_EQ(runtime->waitingCount("setWheelMode"), 2u);

    runtime->answer("setWheelMode");
    drain();
    EXPECT_EQ(**first, std::nullopt);
    // The overtaken first write returns nullopt yet leaves the status as applying, because that
    // status belongs to the second write.
    EXPECT_EQ(device->wheelModeApplyStatus(), Status::applying());

    runtime->answer("setWheelMode");
    drain();
    runtime->answer("wheelState", wheel(Mode::freeSpin));
    drain();
    EXPECT_EQ(**second, Mode::freeSpin);
    EXPECT_EQ(device->wheelModeApplyStatus(), Status::confirmed());
    // Only the second write reads back, so one wheelState call in total.
    EXPECT_EQ(runtime->callCount("wheelState"), 1u);
}

// A wheel read that omits mode or list keeps them only while the device is connected and
// error-free, and otherwise clears them. Reported values are stored even while disconnected.
TEST_F(DeviceRuntimeOrchestratorOperationsTest, WheelReadKeepsOrClearsWhatTheRuntimeDoesNotReport) {
    const std::vector<Mode> shownModes{Mode::freeSpin, Mode::ratcheted};
    const struct {
        const char* name;
        bool connected;
        std::optional<std::string> runtimeError;
        WheelModeResult state;
        std::optional<Mode> mode;
        std::vector<Mode> modes;
    } cases[] = {
        {"connected and error-free, nothing reported", true, std::nullopt, wheel(std::nullopt), Mode::ratcheted,
         shownModes},
        {"disconnected, nothing reported", false, std::nullopt, wheel(std::nullopt), std::nullopt, {}},
        {"in error, nothing reported", true, "lost", wheel(std::nullopt), std::nullopt, {}},
        {"disconnected, everything reported",
         false,
         std::nullopt,
         wheel(Mode::smartShift, 12, std::vector<Mode>{Mode::smartShift}, true, true),
         Mode::smartShift,
         {Mode::smartShift}},
        {"connected, a mode without a list", true, std::nullopt, wheel(Mode::freeSpin), Mode::freeSpin, shownModes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->setIsConnected(c.connected);
        device->setRuntimeError(c.runtimeError);
        // Every row starts from the same shown state, so what survives each answer can be seen.
        device->setWheelMode(Mode::ratcheted);
        device->setSupportedWheelModes(shownModes);
        device->setWheelModeThreshold(5);
        device->setHiResScrollEnabled(false);
        device->setScrollInverted(true);

        // refreshWheelState issues wheelState and waits; the answer comes after the first drain.
        spawn(orchestrator->refreshWheelState());
        drain();
        runtime->answer("wheelState", c.state);
        drain();

        EXPECT_EQ(device->wheelMode(), c.mode);
        EXPECT_EQ(device->supportedWheelModes(), c.modes);
        // Always replaced, nothing included.
        EXPECT_EQ(device->wheelModeThreshold(), c.state.threshold);
        EXPECT_EQ(device->hiResScrollEnabled(), c.state.hiResScrollEnabled);
        EXPECT_EQ(device->scrollInverted(), c.state.scrollInverted);
    }
}

// MARK: Stale reads

TEST_F(DeviceRuntimeOrchestratorOperationsTest, ReadsOvertakenByAnotherSessionChangeNothing) {
    // Three reads are started on target:1, target:2 is selected while all of them wait, and then
    // they are answered. None of the answers may reach the model.
    device->setWheelMode(Mode::ratcheted);
    device->applyButtonControls({button(0x50, "Left")});
    spawn(orchestrator->refreshWheelState());
    spawn(orchestrator->refreshButtonControls());
    spawn(orchestrator->refreshRuntimeProfiles());
    drain();
    spawn(orchestrator->selectTarget("target:2"));
    drain();
    runtime->answer("wheelState", wheel(Mode::freeSpin, 3));
    runtime->answer("buttonMappingsSnapshot", std::vector<ButtonInfo>{button(0x52, "Middle")});
    runtime->answer("runtimeProfiles", std::vector<ProfileInfo>{ProfileInfo{"Games", true, {}, 500}});
    drain();

    EXPECT_EQ(device->wheelMode(), Mode::ratcheted);
    // The threshold was never set here, so nullopt shows that the stale answer's 3 was not stored.
    EXPECT_EQ(device->wheelModeThreshold(), std::nullopt);
    EXPECT_EQ(controlIDs(device->buttonControls()), std::vector<int64_t>{0x50});
    EXPECT_TRUE(device->runtimeProfiles().empty());
}

// MARK: Buttons

TEST_F(DeviceRuntimeOrchestratorOperationsTest, AnEmptyButtonListClearsOnlyADisconnectedOrFailingDevice) {
    // An empty read clears the controls only when the device is disconnected or in error. A
    // non-empty read replaces them in every row.
    const struct {
        const char* name;
        bool connected;
        std::optional<std::string> runtimeError;
        std::vector<ButtonInfo> read;
        std::vector<int64_t> shown;
    } cases[] = {
        {"connected and error-free", true, std::nullopt, {}, {0x50, 0x51}},
        {"disconnected", false, std::nullopt, {}, {}},
        {"in error", true, "lost", {}, {}},
        {"a list replaces the controls in their order",
         true,
         std::nullopt,
         {button(0x53, "Back"), button(0x52, "Middle")},
         {0x52, 0x53}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->setIsConnected(c.connected);
        device->setRuntimeError(c.runtimeError);
        // Seeded each row so an empty read can be seen either to keep or to clear the two
        // controls.
        device->applyButtonControls({button(0x50, "Left"), button(0x51, "Right")});

        spawn(orchestrator->refreshButtonControls());
        drain();
        runtime->answer("buttonMappingsSnapshot", c.read);
        drain();

        EXPECT_EQ(controlIDs(device->buttonControls()), c.shown);
    }
}

// Each button change is run once accepted and once failing. Only an accepted change is followed by
// a buttonMappingsSnapshot re-read; a failure ends on the command itself with the error shown and
// one log line.
TEST_F(DeviceRuntimeOrchestratorOperationsTest, AButtonChangeRereadsTheControlsOnlyWhenTheRuntimeTookIt) {
    using Operation = std::function<asio::awaitable<bool>(DeviceRuntimeOrchestrator&)>;
    const struct {
        const char* name;
        Operation operation;
        std::string call;
    } cases[] = {
        {"remap", [](auto& o) { return o.setButtonRemap(0x53, 0x56, true); }, "setButtonRemap(83, 86, true)"},
        {"remap to nothing", [](auto& o) { return o.setButtonRemap(0x53, std::nullopt, false); },
         "setButtonRemap(83, none, false)"},
        {"restoreButtonDefault", [](auto& o) { return o.restoreButtonDefault(0x53); }, "restoreButtonDefault(83)"},
    };
    const std::string failure = DeviceError::hidCommandFailed().what();
    for (const auto& c : cases) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fails ? ", failing" : ", accepted"));
            startCase();
            showError("earlier");
            device->applyButtonControls({button(0x50, "Left")});
            // The text before '(' is both the runtime's call key for scripting and the prefix of
            // the expected log line, for example "setButtonRemap".
            const auto name = c.call.substr(0, c.call.find('('));
            if (fails) {
                runtime->failAlways(name, DeviceError::hidCommandFailed());
            } else {
                runtime->answerAlways(name);
            }
            runtime->answerAlways("buttonMappingsSnapshot", std::vector<ButtonInfo>{button(0x53, "Back")});
            CapturingLogSink log;

            const auto result = start(c.operation(*orchestrator));
            drain();

            ASSERT_TRUE(result->has_value());
            EXPECT_EQ(**result, !fails);
            if (fails) {
                EXPECT_EQ(runtime->calls().back(), c.call);
                EXPECT_EQ(orchestrator->errorMessage(), failure);
                // A failed change leaves the seeded control; the scripted 0x53 list is never read.
                EXPECT_EQ(controlIDs(device->buttonControls()), std::vector<int64_t>{0x50});
                const auto lines = log.linesOf("DeviceRuntimeOrchestrator");
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_EQ(lines[0].message, name + " failed: " + failure);
            } else {
                EXPECT_EQ(runtime->calls().back(), "buttonMappingsSnapshot");
                EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
                EXPECT_EQ(controlIDs(device->buttonControls()), std::vector<int64_t>{0x53});
                EXPECT_TRUE(log.linesOf("DeviceRuntimeOrchestrator").empty());
            }
        }
    }
}

// MARK: Profiles

TEST_F(DeviceRuntimeOrchestratorOperationsTest, AProfileForAnotherSessionNeverReachesTheRuntime) {
    // Each context names a session other than the one the orchestrator currently sees.
    // applyProfile must return false without any runtime call, keep the earlier error and log
    // nothing.
    const struct {
        const char* name;
        std::function<ProfileApplyContext()> context;
    } cases[] = {
        {"no target while the model shows one",
         [this] {
             return ProfileApplyContext{std::nullopt, presentContext().deviceSessionEpoch};
         }},
        {"another target",
         [this] {
             return ProfileApplyContext{"target:2", presentContext().deviceSessionEpoch};
         }},
        {"an older epoch of the same target",
         [this] {
             // Disconnecting and updating moves the epoch. Reconnecting restores the same target,
             // but the bound context still carries the older epoch.
             const auto bound = presentContext();
             device->setIsConnected(false);
             orchestrator->updateDeviceSessionEpoch();
             device->setIsConnected(true);
             return bound;
         }},
        {"a session change that nobody has seen yet",
         [this] {
             // Here the epoch is never updated after the disconnect, so the orchestrator has to
             // compare against the live connection state itself.
             const auto bound = presentContext();
             device->setIsConnected(false);
             return bound;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores connection and target before each row, since rows disconnect the device.
        device->setIsConnected(true);
        device->setActiveGraphTargetID("target:1");
        startCase();
        showError("earlier");
        const auto context = c.context();
        CapturingLogSink log;
        const auto calledBefore = runtime->calls().size();

        const auto result = start(orchestrator->applyProfile(profile("Games"), context));
        drain();

        ASSERT_TRUE(result->has_value());
        EXPECT_FALSE(**result);
        EXPECT_EQ(runtime->callCount("applyProfile"), 0u);
        EXPECT_EQ(runtime->calls().size(), calledBefore);
        EXPECT_EQ(orchestrator->errorMessage(), "earlier");
        EXPECT_TRUE(log.linesOf("DeviceRuntimeOrchestrator").empty());
    }
}

// After an accepted profile, DPI, polling rate and buttons are re-read in that order and shown. A
// refused profile stops after the one call, with its error and one log line.
TEST_F(DeviceRuntimeOrchestratorOperationsTest, AProfileAppliedRereadsItsSettingsInOrder) {
    const struct {
        const char* name;
        bool withContext;
        bool fails;
    } cases[] = {
        {"bound to the present session", true, false},
        {"without a context", false, false},
        {"the runtime refuses it", true, true},
    };
    const std::string failure = DeviceError::profileNotFound().what();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        showError("earlier");
        if (c.fails) {
            runtime->failAlways("applyProfile", DeviceError::profileNotFound());
        } else {
            runtime->answerAlways("applyProfile");
        }
        runtime->answerAlways("dpiState", DPIResult{1600, 800, std::vector<int64_t>{800, 1600}});
        runtime->answerAlways("pollingRateState", PollingRateResult{500, std::vector<int64_t>{500, 1000}});
        runtime->answerAlways("buttonMappingsSnapshot", std::vector<ButtonInfo>{button(0x52, "Middle")});
        // A missing context is not checked against any session, and the row expects the profile to
        // be applied as with a present one.
        const auto context = c.withContext ? std::optional(presentContext()) : std::nullopt;
        CapturingLogSink log;
        const auto calledBefore = runtime->calls().size();

        const auto result = start(orchestrator->applyProfile(profile("Games"), context));
        drain();

        ASSERT_TRUE(result->has_value());
        EXPECT_EQ(**result, !c.fails);
        const std::vector<std::string> calls(runtime->calls().begin() + static_cast<std::ptrdiff_t>(calledBefore),
                                             runtime->calls().end());
        if (c.fails) {
            EXPECT_EQ(calls, std::vector<std::string>{"applyProfile(Games)"});
            EXPECT_EQ(orchestrator->errorMessage(), failure);
            const auto lines = log.linesOf("DeviceRuntimeOrchestrator");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].message, "applyProfile failed: " + failure);
        } else {
            EXPECT_EQ(calls, (std::vector<std::string>{"applyProfile(Games)", "dpiState", "pollingRateState",
                                                       "buttonMappingsSnapshot"}));
            EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
            EXPECT_EQ(device->currentDPI(), 1600);
            EXPECT_EQ(device->currentPollingRate(), 500);
            EXPECT_EQ(controlIDs(device->buttonControls()), std::vector<int64_t>{0x52});
        }
    }
}

// The orchestrator is rebuilt with a profile provider. Each refresh then calls the provider
// instead of the runtime, and the result is published even when it equals the last one.
TEST_F(DeviceRuntimeOrchestratorOperationsTest, ProvidedProfilesReplaceTheRuntimesAtEveryRead) {
    int provided = 0;
    // The sleep function routes delays through the test clock, so no real time passes.
    orchestrator = DeviceRuntimeOrchestrator::make(
        executor(), runtime, device, settings,
        [&provided] {
            ++provided;
            return ProfilesResult{{ProfileInfo{"Work", true, {}, 1000}}};
        },
        std::chrono::seconds(30), clock, [this](Duration duration) { return sleepFor(clock, duration); }, uuids);
    int profileNotifications = 0;
    // Counts only notifications for the runtimeProfiles field, so the other fields the refresh may
    // touch do not affect the count.
    const auto subscription = device->observe([&](DeviceModel::Field field) {
        if (field == DeviceModel::Field::runtimeProfiles) ++profileNotifications;
    });

    spawn(orchestrator->refreshRuntimeProfiles());
    drain();
    spawn(orchestrator->refreshRuntimeProfiles());
    drain();

    EXPECT_EQ(runtime->callCount("runtimeProfiles"), 0u);
    EXPECT_EQ(provided, 2);
    ASSERT_EQ(device->runtimeProfiles().size(), 1u);
    EXPECT_EQ(device->runtimeProfiles()[0].name, "Work");
    // An equal list tells the observers again.
    EXPECT_EQ(profileNotifications, 2);
}

// MARK: Capability follow-up

TEST_F(DeviceRuntimeOrchestratorOperationsTest, TheCapabilityFollowUpReadsEveryCapabilityInOrder) {
    // The follow-up waits for hydration before any read, then reads DPI, polling, wheel, buttons
    // and profiles one after another, and calls the applied callback once at the end.
    int applied = 0;
    orchestrator->setOnCapabilitiesApplied([&applied] { ++applied; });
    runtime->answerAlways("dpiState", DPIResult{800, 800, std::vector<int64_t>{400, 800}});
    runtime->answerAlways("pollingRateState", PollingRateResult{1000, std::vector<int64_t>{1000}});
    runtime->answerAlways("wheelState", wheel(Mode::smartShift, 10, std::vector<Mode>{Mode::smartShift}));
    runtime->answerAlways("buttonMappingsSnapshot", std::vector<ButtonInfo>{button(0x50, "Left")});
    runtime->answerAlways("runtimeProfiles", std::vector<ProfileInfo>{ProfileInfo{"Games", true, {}, 500}});

    spawn(orchestrator->refreshCapabilitiesAfterHydration());
    drain();
    // Until hydration is answered nothing else is called and the callback has not run.
    EXPECT_EQ(runtime->calls(), std::vector<std::string>{"waitForCapabilityHydration"});
    EXPECT_EQ(applied, 0);
    runtime->answer("waitForCapabilityHydration");
    drain();

    EXPECT_EQ(runtime->calls(), (std::vector<std::string>{"waitForCapabilityHydration", "dpiState", "pollingRateState",
                                                          "wheelState", "buttonMappingsSnapshot", "runtimeProfiles"}));
    EXPECT_EQ(applied, 1);
    EXPECT_EQ(device->supportedDPIValues(), (std::vector<int64_t>{400, 800}));
    EXPECT_EQ(device->supportedPollingRates(), std::vector<int64_t>{1000});
    EXPECT_EQ(device->wheelMode(), Mode::smartShift);
    EXPECT_EQ(controlIDs(device->buttonControls()), std::vector<int64_t>{0x50});
    ASSERT_EQ(device->runtimeProfiles().size(), 1u);
    EXPECT_EQ(device->runtimeProfiles()[0].name, "Games");
}

// Cancelling while dpiState waits lets that call finish but applies none of its answer. No later
// read is issued and the callback never runs.
TEST_F(DeviceRuntimeOrchestratorOperationsTest, ACancelledCapabilityFollowUpStopsAfterTheReadInFlight) {
    int applied = 0;
    orchestrator->setOnCapabilitiesApplied([&applied] { ++applied; });
    // Hydration is answered in advance, so the first drain runs on until dpiState is waiting.
    runtime->answerAlways("waitForCapabilityHydration");
    auto task = spawn(orchestrator->refreshCapabilitiesAfterHydration());
    drain();
    ASSERT_EQ(runtime->waitingCount("dpiState"), 1u);

    task.cancel();
    runtime->answer("dpiState", DPIResult{1600, 800, std::vector<int64_t>{800, 1600}});
    drain();

    EXPECT_TRUE(task.isFinished());
    EXPECT_EQ(runtime->calls(), (std::vector<std::string>{"waitForCapabilityHydration", "dpiState"}));
    EXPECT_EQ(applied, 0);
    // The read itself was cancelled too: nothing of it is shown.
    EXPECT_TRUE(device->supportedDPIValues().empty());
}

// MARK: Receiver commands

TEST_F(DeviceRuntimeOrchestratorOperationsTest, UnpairingASlotOutsideOneToSixNeverReachesTheRuntime) {
    // Slot 0 and slot 7 fall on either side of the accepted range. Both are refused before any
    // runtime call, with the message written to both error fields and nothing logged.
    for (const uint8_t slot : {uint8_t{0}, uint8_t{7}}) {
        SCOPED_TRACE(slot);
        CapturingLogSink log;
        const auto result = start(orchestrator->unpairReceiverDevice(slot));
        drain();

        ASSERT_TRUE(result->has_value());
        EXPECT_FALSE(**result);
        const auto text = "Invalid receiver slot " + std::to_string(slot) + ".";
        EXPECT_EQ(orchestrator->errorMessage(), text);
        EXPECT_EQ(device->runtimeError(), text);
        EXPECT_TRUE(runtime->calls().empty());
        EXPECT_TRUE(log.linesOf("DeviceRuntimeOrchestrator").empty());
    }
}

// A receiver failure prefixes its own text to the device error and writes the result to both the
// orchestrator's message and the model's runtime error. The log line uses the call name instead,
// for example "closeReceiverPairing failed: ".
TEST_F(DeviceRuntimeOrchestratorOperationsTest, AFailedReceiverCommandNamesItselfInBothErrorFields) {
    using Command = std::function<asio::awaitable<bool>(DeviceRuntimeOrchestrator&)>;
    const struct {
        std::string name;
        Command command;
        std::string call;
        std::string text;
    } cases[] = {
        {"openReceiverPairing", [](auto& o) { return o.openReceiverPairing(20); }, "openReceiverPairing(20)",
         "Could not open receiver pairing"},
        {"closeReceiverPairing", [](auto& o) { return o.closeReceiverPairing(); }, "closeReceiverPairing",
         "Could not close receiver pairing"},
        {"unpairReceiverDevice", [](auto& o) { return o.unpairReceiverDevice(6); }, "unpairReceiverDevice(6)",
         "Could not unpair receiver device"},
    };
    const std::string failure = DeviceError::receiverNotFound().what();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        device->setRuntimeError(std::nullopt);
        runtime->failAlways(c.name, DeviceError::receiverNotFound());
        CapturingLogSink log;

        const auto result = start(c.command(*orchestrator));
        drain();

        ASSERT_TRUE(result->has_value());
        EXPECT_FALSE(**result);
        EXPECT_EQ(runtime->calls(), std::vector<std::string>{c.call});
        EXPECT_EQ(orchestrator->errorMessage(), c.text + ": " + failure);
        EXPECT_EQ(device->runtimeError(), c.text + ": " + failure);
        const auto lines = log.linesOf("DeviceRuntimeOrchestrator");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogLevel::error);
        EXPECT_EQ(lines[0].message, c.name + " failed: " + failure);
    }
}

// A first, failing run leaves an error behind. The same command then succeeds, re-reads the
// inventory, and clears the orchestrator's message.
TEST_F(DeviceRuntimeOrchestratorOperationsTest, ASucceededReceiverCommandRefreshesAndClearsOnlyItsOwnError) {
    using Command = std::function<asio::awaitable<bool>(DeviceRuntimeOrchestrator&)>;
    const struct {
        std::string name;
        Command command;
        std::vector<std::string> calls;
    } cases[] = {
        {"openReceiverPairing",
         [](auto& o) { return o.openReceiverPairing(20); },
         {"openReceiverPairing(20)", "deviceInventorySnapshot"}},
        {"closeReceiverPairing",
         [](auto& o) { return o.closeReceiverPairing(); },
         {"closeReceiverPairing", "deviceInventorySnapshot"}},
        {"unpairReceiverDevice",
         [](auto& o) { return o.unpairReceiverDevice(1); },
         {"unpairReceiverDevice(1)", "deviceInventorySnapshot", "telemetrySnapshot"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startCase();
        // The failed run records only its own call, which is why the comparison below skips
        // exactly one call.
        runtime->failAlways(c.name, DeviceError::hidTimeout());
        spawn(c.command(*orchestrator));
        drain();
        ASSERT_TRUE(orchestrator->errorMessage().has_value());
        // Captured after the failure so open and close can be shown to leave the model's runtime
        // error as it was. Unpair is exempt from that check.
        const auto shownError = device->runtimeError();
        runtime->answerAlways(c.name);
        runtime->answerAlways("deviceInventorySnapshot", list(4, "target:1", "Receiver mouse"));

        const auto result = start(c.command(*orchestrator));
        drain();
        // Only unpair follows the inventory with a telemetrySnapshot, which waits until answered
        // here.
        if (runtime->waitingCount("telemetrySnapshot") > 0) {
            runtime->answer("telemetrySnapshot", snapshot(800, 1000));
            drain();
        }

        ASSERT_TRUE(result->has_value());
        EXPECT_TRUE(**result);
        const std::vector<std::string> calls(runtime->calls().begin() + 1, runtime->calls().end());
        EXPECT_EQ(calls, c.calls);
        ASSERT_EQ(orchestrator->devices().size(), 1u);
        EXPECT_EQ(orchestrator->devices()[0].name, "Receiver mouse");
        EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
        if (c.name != "unpairReceiverDevice") {
            EXPECT_EQ(device->runtimeError(), shownError);
        }
    }
}

// A Bolt receiver's pairing goes on after its open returned: the device list carries the passkey
// instruction to the model, and a later failure shows as the pairing's own line, logged once per
// failure, never as the device's error.
TEST_F(DeviceRuntimeOrchestratorOperationsTest, ABoltPairingsPromptAndLaterFailureReachTheModel) {
    startCase();
    device->setRuntimeError(std::nullopt);
    CapturingLogSink log;
    // Each refresh scripts an inventory that carries the given prompt and failure, then runs a
    // list refresh to its end.
    const auto refreshWith = [&](std::optional<std::string> prompt, std::optional<std::string> failure) {
        auto result = list(4);
        result.receiverPairingPrompt = std::move(prompt);
        result.receiverPairingFailure = std::move(failure);
        runtime->answerAlways("deviceInventorySnapshot", result);
        spawn(orchestrator->refreshDeviceList());
        drain();
    };
    const std::string instruction = "Click right, left then both buttons on MX Master 3S";
    const std::string failure = "The device failed to pair.";

    // A prompt with no failure reaches the model unchanged.
    refreshWith(instruction, std::nullopt);
    EXPECT_EQ(device->receiverPairingPrompt(), instruction);
    EXPECT_EQ(device->receiverPairingFailure(), std::nullopt);

    refreshWith(std::nullopt, failure);
    EXPECT_EQ(device->receiverPairingPrompt(), std::nullopt);
    EXPECT_EQ(device->receiverPairingFailure(), failure);
    EXPECT_EQ(device->runtimeError(), std::nullopt) << "the pairing opened fine; its end is its own";
    // The same failure seen twice is logged only once, as the single line below shows.
    refreshWith(std::nullopt, failure);
    EXPECT_EQ(device->receiverPairingFailure(), failure) << "kept until the next pairing starts";
    const auto lines = log.linesOf("DeviceRuntimeOrchestrator");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "Receiver pairing ended: The device failed to pair.");

    // A refresh with no failure clears it and re-arms logging, so the same text counts as a new
    // failure afterwards.
    refreshWith(std::nullopt, std::nullopt);
    EXPECT_EQ(device->receiverPairingFailure(), std::nullopt);
    refreshWith(std::nullopt, failure);
    EXPECT_EQ(log.linesOf("DeviceRuntimeOrchestrator").size(), 2u) << "a new failure is logged again";
}

} // namespace
} // namespace korvel::testing::device_runtime_orchestrator_operations_test
