/*
 * Exercises how DeviceRuntimeOrchestrator writes, reads back and reads the DPI and report-rate
 * settings against a ScriptedDeviceRuntime, for both settings at once where the behaviour is
 * shared. Each `Setting` row bundles member pointers into the orchestrator and the DeviceModel
 * plus call names and sample values, so one test body runs for both settings. The fixture's
 * helpers start an operation as a coroutine, drain the executor until it waits on a scripted
 * runtime call, and then let the test answer or fail that call. The test then checks the published
 * model state, the operation's result, the log and the error message. Cases cover validation,
 * mismatched read-backs, runtime errors, overtaken writes, session changes, the targeted retry
 * after a missing receiver, plain reads, and the termination button restore.
 */
#include "tests/Korvel/orchestrator/DeviceRuntimeOrchestratorTestSupport.h"

#include "KorvelDeviceRuntime/TerminationButtonRestoring.h"
#include "KorvelServices/DeviceError.h"
#include "concurrency/CancellationError.h"
#include "platform/log/CapturingLogSink.h"

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

namespace korvel::testing::device_runtime_orchestrator_writes_test {
namespace {

using Result = std::optional<int64_t>;

// What an operation that ended returned.
std::optional<Result> ended(Result result) { return std::optional<Result>(std::in_place, result); }

// The DPI and report-rate flows are twins; what holds of both runs on both.
struct Setting {
    // `name` only labels traces. `write` is the runtime call name, the text that `call()` and the
    // failure log line are built from. `state` is the read-back call name. `unit` and
    // `missingReadBack` build the expected failure text.
    const char* name;
    const char* write;
    const char* state;
    const char* unit;
    const char* missingReadBack;
    // Each member pointer is invoked through `->*` on the orchestrator or the model, which keeps
    // every test body free of per-setting branches.
    asio::awaitable<Result> (DeviceRuntimeOrchestrator::*set)(int64_t);
    asio::awaitable<void> (DeviceRuntimeOrchestrator::*read)();
    // Hides the differing result types behind one signature, so a script can answer either
    // read-back with a value and an optional list. The DPI variant always passes 1000 as its
    // middle field.
    void (*answerState)(ScriptedDeviceRuntime&, std::optional<int64_t>, std::optional<std::vector<int64_t>>);
    int64_t (DeviceModel::*current)() const;
    void (DeviceModel::*setCurrent)(int64_t);
    const std::optional<int64_t>& (DeviceModel::*readBack)() const;
    void (DeviceModel::*setReadBack)(std::optional<int64_t>);
    const std::vector<int64_t>& (DeviceModel::*supported)() const;
    void (DeviceModel::*setSupported)(std::vector<int64_t>);
    const SettingApplyStatus& (DeviceModel::*status)() const;
    const DeviceCapabilityLoadState& (DeviceModel::*loadState)() const;
    const std::optional<int64_t>& (DeviceRuntimeOrchestrator::*activeWrite)() const;
    // What the device reports, the value the device shows, and the one a test asks for.
    std::vector<int64_t> reported;
    // `shown`, `requested` and `alsoReported` are the first, second and third entries of
    // `reported`. So `requested` is always a legal write, and `alsoReported` is a distinct
    // reported value that can serve as a wrong read-back. For DPI these are 400, 800 and 1600.
    int64_t shown;
    int64_t requested;
    int64_t alsoReported;
};

// Index 0 is DPI and index 1 is report rate. Tests that cover only one setting index this array
// directly.
const Setting writtenSettings[] = {
    {"DPI",
     "setDPI",
     "dpiState",
     "DPI",
     "no DPI value",
     &DeviceRuntimeOrchestrator::setDPI,
     &DeviceRuntimeOrchestrator::readDPI,
     [](ScriptedDeviceRuntime& runtime, std::optional<int64_t> current, std::optional<std::vector<int64_t>> values) {
         runtime.answer("dpiState", DPIResult{current, 1000, std::move(values)});
     },
     &DeviceModel::currentDPI,
     &DeviceModel::setCurrentDPI,
     &DeviceModel::dpiValue,
     &DeviceModel::setDpiValue,
     &DeviceModel::supportedDPIValues,
     &DeviceModel::setSupportedDPIValues,
     &DeviceModel::dpiApplyStatus,
     &DeviceModel::dpiCapabilityLoadState,
     &DeviceRuntimeOrchestrator::activeDPIWriteGeneration,
     {400, 800, 1600},
     400,
     800,
     1600},
    {"report rate",
     "setPollingRate",
     "pollingRateState",
     "Hz",
     "no polling-rate value",
     &DeviceRuntimeOrchestrator::setPollingRate,
     &DeviceRuntimeOrchestrator::readPollingRate,
     [](ScriptedDeviceRuntime& runtime, std::optional<int64_t> current, std::optional<std::vector<int64_t>> values) {
         runtime.answer("pollingRateState", PollingRateResult{current, std::move(values)});
     },
     &DeviceModel::currentPollingRate,
     &DeviceModel::setCurrentPollingRate,
     &DeviceModel::pollingRateHz,
     &DeviceModel::setPollingRateHz,
     &DeviceModel::supportedPollingRates,
     &DeviceModel::setSupportedPollingRates,
     &DeviceModel::pollingApplyStatus,
     &DeviceModel::pollingCapabilityLoadState,
     &DeviceRuntimeOrchestrator::activePollingWriteGeneration,
     {1000, 500, 125},
     1000,
     500,
     125},
};

// The cases' scripts drive the fixture from outside it.
class DeviceRuntimeOrchestratorWritesTest : public DeviceRuntimeOrchestratorFixture {
public:
    using DeviceRuntimeOrchestratorFixture::device;
    using DeviceRuntimeOrchestratorFixture::drain;
    using DeviceRuntimeOrchestratorFixture::runtime;

    // Pairs a spawned operation with a slot for its outcome. The outer optional stays empty while
    // the operation is pending, so `ended(...)` tells an operation that returned nullopt apart
    // from one still running.
    struct Running {
        // Kept so that a case can cancel the running write through its task.
        Task<void> task;
        // Set once the operation ended.
        std::shared_ptr<std::optional<Result>> result;
    };

    // A connected device that reported its values and shows `s.shown`, read back from it.
    void showDevice(const Setting& s) {
        // Sets the supported list, the read-back value and the control value, so that
        // `expectFellBack` and the other checks can compare against `s.shown`.
        device->setIsConnected(true);
        (device.get()->*s.setSupported)(s.reported);
        (device.get()->*s.setReadBack)(s.shown);
        (device.get()->*s.setCurrent)(s.shown);
    }

    // Issues the write, wraps it in `keep` so that its result lands in the shared slot, spawns it,
    // and drains the executor. Callers can then inspect `runtime->calls()` at once: either the
    // write already waits on the runtime, or it was refused and has ended.
    Running start(const Setting& s, int64_t value) {
        auto result = std::make_shared<std::optional<Result>>();
        auto write = (orchestrator.get()->*s.set)(value);
        // `keep` owns the awaitable and shares `result` with the returned `Running`, so the
        // outcome outlives this frame.
        auto task = spawn(keep(std::move(write), result));
        drain();
        return {task, result};
    }

    // Assigns only after the awaited write returns. If the write is cancelled or throws, the slot
    // stays empty.
    static asio::awaitable<void> keep(asio::awaitable<Result> write, std::shared_ptr<std::optional<Result>> result) {
        *result = co_await std::move(write);
    }

    // Reads have no result to keep. Draining leaves the read waiting on its `state` call, or
    // finished if it made no call.
    void read(const Setting& s) {
        spawn((orchestrator.get()->*s.read)());
        drain();
    }

    // Answers the write and its read-back with `readBack`.
    void confirm(const Setting& s, std::optional<int64_t> readBack) {
        // The write call must be answered before the read-back exists. Hence the drain between the
        // two answers, which lets the orchestrator issue the `state` call.
        runtime->answer(s.write);
        drain();
        // Passing no list leaves the supported values as they were, as the read tests confirm.
        s.answerState(*runtime, readBack, std::nullopt);
        drain();
    }

    // For example `setDPI(800)`, the form in which the scripted runtime records a plain write.
    static std::string call(const Setting& s, int64_t value) { return fmt::format("{}({})", s.write, value); }

    // The model shows nothing changed by a write that published nothing.
    void expectFellBack(const Setting& s) {
        // Idle status, control and read-back both back at `s.shown`, no active write generation
        // and no error message. This is the state a write leaves when it ends without publishing
        // anything.
        EXPECT_EQ((device.get()->*s.status)(), SettingApplyStatus::idle());
        EXPECT_EQ((device.get()->*s.current)(), s.shown);
        EXPECT_EQ((device.get()->*s.readBack)(), s.shown);
        EXPECT_EQ((orchestrator.get()->*s.activeWrite)(), std::nullopt);
        EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
    }
};

// MARK: Requests

TEST_F(DeviceRuntimeOrchestratorWritesTest, ADPIRequestIsClampedToTheReportedRangeThenMustBeReported) {
    // `written` empty means the request is refused before any runtime call, with `refusal` as the
    // unsupported text. Otherwise `written` holds the clamped value expected to be sent.
    const struct {
        const char* name;
        std::vector<int64_t> reported;
        int64_t requested;
        std::optional<int64_t> written;
        const char* refusal;
    } cases[] = {
        {"below the lowest", {1600, 400, 800}, 100, 400, nullptr},
        {"above the highest", {1600, 400, 800}, 3200, 1600, nullptr},
        {"a reported value", {1600, 400, 800}, 800, 800, nullptr},
        {"between two reported values",
         {1600, 400, 800},
         1000,
         std::nullopt,
         "1000 DPI is not reported by this device."},
        {"just above the lowest", {1600, 400, 800}, 401, std::nullopt, "401 DPI is not reported by this device."},
        {"no list", {}, 800, std::nullopt, "This device did not report adjustable DPI values."},
        {"only values no DPI write can carry",
         {0, 70000},
         800,
         std::nullopt,
         "This device did not report adjustable DPI values."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        device->setIsConnected(true);
        device->setSupportedDPIValues(c.reported);
        // With reported values {1600, 400, 800}, a request of 100 clamps up to the lowest, 400,
        // and 3200 clamps down to the highest, 1600. Values between the bounds must match exactly,
        // so 401 and 1000 are refused.
        const auto write = start(writtenSettings[0], c.requested);

        // A refused request ends with nullopt at once, sets an unsupported status, makes no
        // runtime call and leaves the write generation at zero.
        if (!c.written) {
            EXPECT_EQ(*write.result, ended(std::nullopt));
            EXPECT_EQ(device->dpiApplyStatus(), SettingApplyStatus::unsupported(c.refusal));
            EXPECT_TRUE(runtime->calls().empty());
            EXPECT_EQ(orchestrator->dpiWriteGeneration(), 0) << "no write started";
            continue;
        }
        EXPECT_EQ(runtime->calls(), std::vector<std::string>{call(writtenSettings[0], *c.written)});
        EXPECT_EQ(device->dpiApplyStatus(), SettingApplyStatus::applying());
        // The read-back answer carries a list that differs from the one first reported. The test
        // then checks that a confirmed write replaces the supported values with that list.
        runtime->answer("setDPI");
        drain();
        runtime->answer("dpiState", DPIResult{c.written, 1000, std::vector<int64_t>{400, 800, 1600, 3200}});
        drain();
        EXPECT_EQ(*write.result, ended(c.written));
        EXPECT_EQ(device->dpiApplyStatus(), SettingApplyStatus::confirmed());
        EXPECT_EQ(device->currentDPI(), *c.written);
        EXPECT_EQ(device->dpiValue(), c.written);
        EXPECT_EQ(device->supportedDPIValues(), (std::vector<int64_t>{400, 800, 1600, 3200}));
        EXPECT_EQ(orchestrator->activeDPIWriteGeneration(), std::nullopt);
    }
}

// Unlike DPI, a report rate is never clamped: 2000 with a highest of 1000 is refused just like
// 250, which falls between 500 and 125.
TEST_F(DeviceRuntimeOrchestratorWritesTest, AReportRateMustBeReportedAsItIs) {
    const struct {
        const char* name;
        std::vector<int64_t> reported;
        int64_t requested;
        bool written;
    } cases[] = {
        {"a reported rate", {1000, 500, 125}, 500, true},
        {"between two reported rates", {1000, 500, 125}, 250, false},
        {"above the highest, never clamped", {1000, 500, 125}, 2000, false},
        {"no list", {}, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        device->setIsConnected(true);
        device->setSupportedPollingRates(c.reported);
        const auto write = start(writtenSettings[1], c.requested);
        if (!c.written) {
            EXPECT_EQ(*write.result, ended(std::nullopt));
            // The refusal text names the requested value, for example "250 Hz is not reported by
            // this device.".
            EXPECT_EQ(device->pollingApplyStatus(), SettingApplyStatus::unsupported(fmt::format(
                                                        "{} Hz is not reported by this device.", c.requested)));
            EXPECT_TRUE(runtime->calls().empty());
            continue;
        }
        // Confirms with the requested rate, so the read-back matches and both the control and the
        // read-back show it.
        confirm(writtenSettings[1], c.requested);
        EXPECT_EQ(*write.result, ended(c.requested));
        EXPECT_EQ(device->currentPollingRate(), c.requested);
        EXPECT_EQ(device->pollingRateHz(), c.requested);
        EXPECT_EQ(device->pollingApplyStatus(), SettingApplyStatus::confirmed());
    }
}

// MARK: Read-back and failures

TEST_F(DeviceRuntimeOrchestratorWritesTest, AReadBackOfAnotherValueFailsTheWrite) {
    // Each setting is tried with a read-back of a different reported value and with a read-back
    // that carries no value at all.
    for (const auto& s : writtenSettings) {
        for (const auto readBack : {std::optional<int64_t>(s.alsoReported), std::optional<int64_t>()}) {
            SCOPED_TRACE(fmt::format("{}, read back {}", s.name, readBack ? "another value" : "nothing"));
            startOver();
            showDevice(s);
            const auto write = start(s, s.requested);
            // The control moved to the request while the write runs.
            (device.get()->*s.setCurrent)(s.requested);
            runtime->answer(s.write);
            drain();
            // A four-entry list that contains 42, which is not among the reported values. It
            // checks that the read-back's list is published even though the write failed.
            const std::vector<int64_t> longerList = {s.shown, s.requested, s.alsoReported, 42};
            s.answerState(*runtime, readBack, longerList);
            drain();

            // For DPI with a wrong read-back this yields "Requested 800 DPI, but read back 1600
            // DPI.". With nothing read back, `missingReadBack` fills the slot, as in "but read
            // back no DPI value.".
            const auto readText = readBack ? fmt::format("{} {}", *readBack, s.unit) : std::string(s.missingReadBack);
            EXPECT_EQ(*write.result, ended(std::nullopt));
            EXPECT_EQ((device.get()->*s.status)(),
                      SettingApplyStatus::failed(
                          fmt::format("Requested {} {}, but read back {}.", s.requested, s.unit, readText)));
            EXPECT_EQ((device.get()->*s.supported)(), longerList) << "the read-back list stands either way";
            // The control shows what the mouse has, so that the same request is a new write.
            EXPECT_EQ((device.get()->*s.current)(), readBack.value_or(s.shown));
            EXPECT_EQ((device.get()->*s.readBack)(), readBack.value_or(s.shown));
            EXPECT_EQ((orchestrator.get()->*s.activeWrite)(), std::nullopt);
        }
    }
}

// A timeout is shown to the user: a read-back restores the control, the status fails, the error
// message is set and one error line is logged. A superseded or cancelled write ends quietly with
// none of this.
TEST_F(DeviceRuntimeOrchestratorWritesTest, ARuntimeErrorFailsACurrentWriteAndAnOvertakenOneEndsSilently) {
    const struct {
        const char* name;
        void (*fail)(ScriptedDeviceRuntime&, const std::string&);
        bool shown;
    } cases[] = {
        {"the device timed out",
         [](ScriptedDeviceRuntime& r, const std::string& name) { r.fail(name, DeviceError::hidTimeout()); }, true},
        {"the runtime superseded the write",
         [](ScriptedDeviceRuntime& r, const std::string& name) { r.fail(name, DeviceError::operationSuperseded()); },
         false},
        {"the write was cancelled",
         [](ScriptedDeviceRuntime& r, const std::string& name) { r.fail(name, CancellationError()); }, false},
    };
    for (const auto& s : writtenSettings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", s.name, c.name));
            startOver();
            showDevice(s);
            CapturingLogSink log;
            const auto write = start(s, s.requested);
            // The control moved to the request while the write runs.
            (device.get()->*s.setCurrent)(s.requested);
            // The write call itself fails, so no read-back of the write happens. Any `state` call
            // seen afterwards belongs to the recovery path.
            c.fail(*runtime, s.write);
            drain();

            if (!c.shown) {
                EXPECT_EQ(*write.result, ended(std::nullopt));
                // A quiet ending also skips reading the device's value: the model falls back to
                // what it held before the write.
                EXPECT_EQ(runtime->callCount(s.state), 0u);
                expectFellBack(s);
                EXPECT_TRUE(log.linesOf("DeviceRuntimeOrchestrator").empty());
                continue;
            }
            // The control goes back to the value the mouse has, as the runtime holds it.
            EXPECT_EQ(runtime->callCount(s.state), 1u);
            s.answerState(*runtime, s.shown, std::nullopt);
            drain();
            EXPECT_EQ(*write.result, ended(std::nullopt));
            EXPECT_EQ((device.get()->*s.current)(), s.shown);
            EXPECT_EQ((device.get()->*s.readBack)(), s.shown);
            // The failure status, the orchestrator's error message and the log line all carry the
            // error's own `what()` text.
            const std::string text = DeviceError::hidTimeout().what();
            EXPECT_EQ((device.get()->*s.status)(), SettingApplyStatus::failed(text));
            EXPECT_EQ(orchestrator->errorMessage(), text);
            EXPECT_EQ((orchestrator.get()->*s.activeWrite)(), std::nullopt);
            const auto lines = log.linesOf("DeviceRuntimeOrchestrator");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, LogLevel::error);
            // For example "setDPI failed: " followed by the timeout text, logged at error level
            // under the orchestrator's category.
            EXPECT_EQ(lines[0].message, fmt::format("{} failed: {}", s.write, text));

            // The next confirmed write clears the message.
            const auto retry = start(s, s.requested);
            // A second write of the same value must go out and confirm. This shows the failure
            // left no state that blocks it, and that a later success clears the error message.
            confirm(s, s.requested);
            EXPECT_EQ(*retry.result, ended(s.requested));
            EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
        }
    }
}

// MARK: Writes overtaken

TEST_F(DeviceRuntimeOrchestratorWritesTest, OfTwoQuickWritesOnlyTheSecondConfirms) {
    for (const auto& s : writtenSettings) {
        // `first` is `alsoReported` and `second` is `requested`. The first write is always
        // overtaken and must end with nullopt.
        const auto first = s.alsoReported;
        const auto second = s.requested;
        const struct {
            const char* name;
            bool secondStartsDuringReadBack;
            // Each script finishes the runtime traffic in its own order. Afterwards, the shared
            // checks expect only the second write to confirm.
            std::function<void(DeviceRuntimeOrchestratorWritesTest&)> script;
        } cases[] = {
            {"the first write returns during the second", false,
             [&](DeviceRuntimeOrchestratorWritesTest& t) {
                 t.runtime->answer(s.write);
                 t.drain();
                 // Once a newer write has started, an older write's answer must not start a
                 // read-back, and the status stays applying for the newer one.
                 EXPECT_EQ(t.runtime->callCount(s.state), 0u) << "no read-back of an overtaken write";
                 EXPECT_EQ((t.device.get()->*s.status)(), SettingApplyStatus::applying());
                 t.confirm(s, second);
             }},
            {"the first read-back returns during the second", true,
             [&](DeviceRuntimeOrchestratorWritesTest& t) {
                 // The first write's read-back reports `first`. As it is outdated it neither
                 // confirms nor changes the published read-back.
                 s.answerState(*t.runtime, first, std::nullopt);
                 t.drain();
                 EXPECT_EQ((t.device.get()->*s.status)(), SettingApplyStatus::applying());
                 EXPECT_EQ((t.device.get()->*s.readBack)(), s.shown);
                 t.confirm(s, second);
             }},
            {"the second confirms before the first returns", false,
             [&](DeviceRuntimeOrchestratorWritesTest& t) {
                 // Answers the second pending write call before the first, and confirms it. The
                 // first write's late answer must then publish nothing.
                 t.runtime->answerAt(s.write, 1);
                 t.drain();
                 s.answerState(*t.runtime, second, std::nullopt);
                 t.drain();
                 t.runtime->answer(s.write);
                 t.drain();
             }},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", s.name, c.name));
            startOver();
            showDevice(s);
            const auto one = start(s, first);
            // In this case the first write is answered before the second starts, so its read-back
            // is already pending.
            if (c.secondStartsDuringReadBack) {
                runtime->answer(s.write);
                drain();
            }
            const auto two = start(s, second);
            // The second write reaches the runtime without waiting for the first. Both write calls
            // are pending, or one is already answered, when the script runs.
            EXPECT_EQ(runtime->callCount(s.write), 2u);
            c.script(*this);

            EXPECT_EQ(*one.result, ended(std::nullopt));
            EXPECT_EQ(*two.result, ended(second));
            EXPECT_EQ((device.get()->*s.status)(), SettingApplyStatus::confirmed());
            EXPECT_EQ((device.get()->*s.current)(), second);
            EXPECT_EQ((device.get()->*s.readBack)(), second);
            EXPECT_EQ((orchestrator.get()->*s.activeWrite)(), std::nullopt);
        }
    }
}

// Switching the target, disconnecting or stopping monitoring ends a pending write or read-back
// idle. The value it was waiting for is then ignored, and the control goes back to `s.shown`.
TEST_F(DeviceRuntimeOrchestratorWritesTest, ASessionChangeDuringAWriteEndsItIdle) {
    const struct {
        const char* name;
        void (*change)(DeviceRuntimeOrchestrator&, DeviceModel&);
    } changes[] = {
        {"another target", [](DeviceRuntimeOrchestrator&, DeviceModel& m) { m.setActiveGraphTargetID("target:2"); }},
        {"the device disconnected", [](DeviceRuntimeOrchestrator&, DeviceModel& m) { m.setIsConnected(false); }},
        {"monitoring stopped", [](DeviceRuntimeOrchestrator& o, DeviceModel&) { o.stopMonitoring(); }},
    };
    for (const auto& s : writtenSettings) {
        for (const bool duringReadBack : {false, true}) {
            for (const auto& c : changes) {
                SCOPED_TRACE(
                    fmt::format("{}: {} during the {}", s.name, c.name, duringReadBack ? "read-back" : "write"));
                startOver();
                // `stopMonitoring` calls the runtime; answering it always keeps that case from
                // waiting on the script.
                runtime->answerAlways("stopMonitoring");
                // A known target is needed so that `setActiveGraphTargetID("target:2")` is a
                // change.
                device->setActiveGraphTargetID("target:1");
                showDevice(s);
                const auto write = start(s, s.requested);
                (device.get()->*s.setCurrent)(s.requested);
                if (duringReadBack) {
                    runtime->answer(s.write);
                    drain();
                }
                c.change(*orchestrator, *device);
                // The pending step is answered only after the change. With the request as its
                // value, a confirmation would publish it if the change were ignored.
                if (duringReadBack) {
                    s.answerState(*runtime, s.requested, std::nullopt);
                } else {
                    runtime->answer(s.write);
                }
                drain();

                EXPECT_EQ(*write.result, ended(std::nullopt));
                // A read-back is issued only when the write was answered before the change. A
                // write answered after the change gets no read-back.
                EXPECT_EQ(runtime->callCount(s.state), duringReadBack ? 1u : 0u);
                EXPECT_EQ((device.get()->*s.status)(), SettingApplyStatus::idle());
                EXPECT_EQ((device.get()->*s.current)(), s.shown);
                EXPECT_EQ((device.get()->*s.readBack)(), s.shown);
                EXPECT_EQ((orchestrator.get()->*s.activeWrite)(), std::nullopt);
            }
        }
    }
}

// MARK: The targeted retry

TEST_F(DeviceRuntimeOrchestratorWritesTest, AWriteTheRuntimeHadNoDeviceForIsRetriedOnTheTargetTheUserSees) {
    // Two target ids. The test expects the one holding `~` to be accepted with the graph's session
    // even when it differs, while the other needs its session to match.
    const std::string slot = "target:c52b:slot1";
    const std::string paired = "target:c548~paired-5f2a";
    // Builds an inventory answer with one target node, the active target and a session generation.
    // Each case varies one of these.
    const auto inventory = [](std::optional<std::string> active, std::string node, bool connected,
                              std::optional<int64_t> session) {
        DeviceGraphNode target{node, "target", "Mouse", 0x4082, "unifyingReceiver", connected, "receiver:1", 1, {}};
        return DeviceListResult{{}, DeviceGraphResult{{target}, std::move(active), "receiver:1", session}};
    };
    // `failed` shows the error and reads the value back, `idle` falls back quietly, and
    // `confirmed` means the targeted retry was written and confirmed.
    enum class Ending { confirmed, failed, idle };
    const struct {
        const char* name;
        std::optional<std::string> target;
        std::optional<int64_t> session;
        // Without a known target no inventory is requested: the failure is shown at once.
        std::optional<DeviceListResult> inventory; // nothing: no inventory is asked for
        std::optional<int64_t> targetedSession;    // the session the targeted write names
        bool targetedFails;
        Ending ending;
    } cases[] = {
        {"no target known", std::nullopt, 7, std::nullopt, std::nullopt, false, Ending::failed},
        {"the same session", slot, 7, inventory(slot, slot, true, 7), 7, false, Ending::confirmed},
        {"the target node disconnected", slot, 7, inventory(slot, slot, false, 7), std::nullopt, false, Ending::idle},
        {"another session", slot, 7, inventory(slot, slot, true, 8), std::nullopt, false, Ending::idle},
        {"no session seen", slot, std::nullopt, inventory(slot, slot, true, 8), std::nullopt, false, Ending::idle},
        {"another session of a paired target", paired, 7, inventory(paired, paired, true, 8), 8, false,
         Ending::confirmed},
        {"a paired target, no session seen", paired, std::nullopt, inventory(paired, paired, true, 8), 8, false,
         Ending::confirmed},
        {"a graph without a session", paired, 7, inventory(paired, paired, true, std::nullopt), std::nullopt, false,
         Ending::idle},
        {"the runtime has another target active", slot, 7, inventory("target:c52b:slot2", slot, true, 7), std::nullopt,
         false, Ending::idle},
        {"no graph", slot, 7, DeviceListResult{}, std::nullopt, false, Ending::idle},
        {"the targeted write fails", slot, 7, inventory(slot, slot, true, 7), 7, true, Ending::failed},
    };
    for (const auto& s : writtenSettings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", s.name, c.name));
            startOver();
            showDevice(s);
            device->setActiveGraphTargetID(c.target);
            device->setActiveGraphSessionGeneration(c.session);
            CapturingLogSink log;
            const auto write = start(s, s.requested);
            (device.get()->*s.setCurrent)(s.requested);
            // `receiverNotFound` is the error that starts the retry path. The other write errors
            // are covered in the earlier test.
            runtime->fail(s.write, DeviceError::receiverNotFound());
            drain();

            if (c.inventory) {
                // The inventory is asked for only after a 250 ms pause. At 249 ms nothing has been
                // requested, and at 250 ms exactly one snapshot call waits.
                advance(249ms);
                EXPECT_EQ(runtime->callCount("deviceInventorySnapshot"), 0u) << "before the pause ends";
                advance(1ms);
                ASSERT_EQ(runtime->waitingCount("deviceInventorySnapshot"), 1u);
                runtime->answer("deviceInventorySnapshot", *c.inventory);
                drain();
            } else {
                // Runs well past the pause, which shows that no inventory request is made at all.
                advance(1s);
                EXPECT_EQ(runtime->callCount("deviceInventorySnapshot"), 0u);
            }
            if (c.targetedSession) {
                ASSERT_EQ(runtime->waitingCount(s.write), 1u);
                // The targeted write carries the value, the target and the session, for example
                // "setDPI(800, target:c52b:slot1, 7)".
                EXPECT_EQ(runtime->calls().back(),
                          fmt::format("{}({}, {}, {})", s.write, s.requested, *c.target, *c.targetedSession));
                if (c.targetedFails) {
                    runtime->fail(s.write, DeviceError::hidTimeout());
                    drain();
                } else {
                    confirm(s, s.requested);
                }
            }
            // Two write calls mean the plain attempt plus one targeted retry. There is never more
            // than one retry.
            EXPECT_EQ(runtime->callCount(s.write), c.targetedSession ? 2u : 1u);

            switch (c.ending) {
            case Ending::confirmed:
                EXPECT_EQ(*write.result, ended(s.requested));
                EXPECT_EQ((device.get()->*s.status)(), SettingApplyStatus::confirmed());
                break;
            // Failure shows the targeted write's timeout if it ran, and otherwise the original
            // missing-receiver error.
            case Ending::failed: {
                const std::string text =
                    c.targetedFails ? DeviceError::hidTimeout().what() : DeviceError::receiverNotFound().what();
                // As with a plain timeout, a failed ending reads the device's value once so that
                // the control can be restored.
                ASSERT_EQ(runtime->waitingCount(s.state), 1u) << "the value the mouse has is read";
                s.answerState(*runtime, s.shown, std::nullopt);
                drain();
                EXPECT_EQ((device.get()->*s.current)(), s.shown);
                EXPECT_EQ(*write.result, ended(std::nullopt));
                EXPECT_EQ((device.get()->*s.status)(), SettingApplyStatus::failed(text));
                EXPECT_EQ(orchestrator->errorMessage(), text);
                EXPECT_EQ(log.linesOf("DeviceRuntimeOrchestrator").size(), 1u);
                break;
            }
            // Every mismatch between the inventory and the remembered target or session ends
            // quietly, with no log line and nothing published.
            case Ending::idle:
                EXPECT_EQ(*write.result, ended(std::nullopt));
                expectFellBack(s);
                EXPECT_TRUE(log.linesOf("DeviceRuntimeOrchestrator").empty());
                break;
            }
        }
    }
}

// The pause and the inventory request are both points where the retry checks whether it was
// cancelled or overtaken. Stopping at either one means no targeted write and a quiet fall-back.
TEST_F(DeviceRuntimeOrchestratorWritesTest, TheTargetedRetryStopsWhereItIsCancelledOrOvertaken) {
    const std::string slot = "target:c52b:slot1";
    // An inventory that would otherwise lead to a targeted write in session 7, so only the
    // cancellation or target change prevents it.
    const DeviceListResult sameSession{
        {},
        DeviceGraphResult{
            {DeviceGraphNode{slot, "target", "Mouse", 0x4082, "unifyingReceiver", true, "receiver:1", 1, {}}},
            slot,
            "receiver:1",
            7}};
    const struct {
        const char* name;
        bool duringPause;
        void (*meanwhile)(DeviceRuntimeOrchestratorWritesTest&, Task<void>&);
    } cases[] = {
        {"cancelled during the pause", true, [](DeviceRuntimeOrchestratorWritesTest&, Task<void>& t) { t.cancel(); }},
        {"cancelled during the inventory", false,
         [](DeviceRuntimeOrchestratorWritesTest&, Task<void>& t) { t.cancel(); }},
        {"another target during the pause", true,
         [](DeviceRuntimeOrchestratorWritesTest& f, Task<void>&) { f.device->setActiveGraphTargetID("target:2"); }},
        {"another target during the inventory", false,
         [](DeviceRuntimeOrchestratorWritesTest& f, Task<void>&) { f.device->setActiveGraphTargetID("target:2"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& s = writtenSettings[0];
        startOver();
        showDevice(s);
        device->setActiveGraphTargetID(slot);
        device->setActiveGraphSessionGeneration(7);
        auto write = start(s, s.requested);
        runtime->fail(s.write, DeviceError::receiverNotFound());
        drain();
        // 100 ms falls inside the 250 ms pause. The remaining 150 ms ends it, so the snapshot
        // request, if still made, follows the interruption.
        if (c.duringPause) {
            advance(100ms);
            c.meanwhile(*this, write.task);
            advance(150ms);
        } else {
            advance(250ms);
            c.meanwhile(*this, write.task);
        }
        // Depending on where the retry stopped, a snapshot request may or may not be waiting.
        // Answering it when present checks that its result is ignored.
        if (runtime->waitingCount("deviceInventorySnapshot") > 0) {
            runtime->answer("deviceInventorySnapshot", sameSession);
            drain();
        }

        EXPECT_EQ(*write.result, ended(std::nullopt));
        EXPECT_EQ(runtime->callCount(s.write), 1u) << "no targeted write";
        expectFellBack(s);
    }
}

// MARK: Reads

TEST_F(DeviceRuntimeOrchestratorWritesTest, AReadDuringAWriteMakesNoCallAndAnOlderReadIsDropped) {
    // A read before a write calls the runtime. A read during a write makes no call, and the older
    // read's answer is dropped because the write supersedes it.
    for (const auto& s : writtenSettings) {
        SCOPED_TRACE(s.name);
        startOver();
        showDevice(s);
        int capabilityCallbacks = 0;
        orchestrator->setOnProfileCapabilitiesChanged([&] { ++capabilityCallbacks; });

        read(s); // starts before the write
        const auto write = start(s, s.requested);
        read(s); // starts during the write
        // Only two calls: the first read's `state` and the write. The second read issued nothing.
        EXPECT_EQ(runtime->calls(), (std::vector<std::string>{s.state, call(s, s.requested)}));

        // This answers the first read's pending `state` call with a value and list differing from
        // the model's. Nothing is published because a write started after that read.
        s.answerState(*runtime, s.alsoReported, std::vector<int64_t>{s.alsoReported});
        drain();
        EXPECT_EQ((device.get()->*s.current)(), s.shown) << "the older read changed nothing";
        EXPECT_EQ((device.get()->*s.supported)(), s.reported);
        EXPECT_EQ(capabilityCallbacks, 0);

        confirm(s, s.requested);
        EXPECT_EQ(*write.result, ended(s.requested));
        // The write's read-back publishes values but does not fire the profile-capabilities
        // callback, which only a read fires.
        EXPECT_EQ(capabilityCallbacks, 0) << "a write's read-back is no read";
    }
}

// A read publishes the value only while connected. It takes the list when one is reported; a
// runtime error or a disconnect clears the list. The feature counts as loaded only when a list
// came back, and the callback fires once in every case.
TEST_F(DeviceRuntimeOrchestratorWritesTest, AReadPublishesWhatTheRuntimeHolds) {
    const auto capability = [](const char* feature) {
        return DeviceCapabilityInfo{feature, "feature", "available", 3, {}};
    };
    const struct {
        const char* name;
        bool connected;
        std::optional<std::string> runtimeError;
        bool valueReported;
        bool listReported;
        bool valueShown;
        // Empty lists in the table are lists the read cleared, unlike nothing, which keeps
        // `s.reported`.
        std::optional<std::vector<int64_t>> list; // nothing: the list stays as it was
        bool loaded;
    } cases[] = {
        {"connected, value and list", true, std::nullopt, true, true, true, std::vector<int64_t>{7, 8}, true},
        {"connected, no list", true, std::nullopt, true, false, true, std::nullopt, false},
        {"connected, no list, a runtime error", true, "Receiver busy", true, false, true, std::vector<int64_t>{},
         false},
        {"disconnected", false, std::nullopt, true, true, false, std::vector<int64_t>{}, false},
    };
    for (const auto& s : writtenSettings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(fmt::format("{}: {}", s.name, c.name));
            startOver();
            showDevice(s);
            device->setIsConnected(c.connected);
            device->setRuntimeError(c.runtimeError);
            // The feature of this setting is known but unresolved: only a reported list loads it.
            device->setActiveDeviceCapabilities({capability("0x2201"), capability("0x8061")});
            int capabilityCallbacks = 0;
            orchestrator->setOnProfileCapabilitiesChanged([&] { ++capabilityCallbacks; });
            read(s);
            s.answerState(*runtime, c.valueReported ? std::optional<int64_t>(s.alsoReported) : std::nullopt,
                          c.listReported ? std::optional<std::vector<int64_t>>({7, 8}) : std::nullopt);
            drain();

            // When disconnected the reported value is ignored, and the control and read-back keep
            // `s.shown`.
            const auto shown = c.valueShown ? s.alsoReported : s.shown;
            EXPECT_EQ((device.get()->*s.current)(), shown);
            EXPECT_EQ((device.get()->*s.readBack)(), shown);
            EXPECT_EQ((device.get()->*s.supported)(), c.list.value_or(s.reported));
            EXPECT_EQ((device.get()->*s.loadState)(),
                      c.loaded ? DeviceCapabilityLoadState::loaded : DeviceCapabilityLoadState::unloaded);
            // The callback fires exactly once per read, whether or not anything was published.
            EXPECT_EQ(capabilityCallbacks, 1);
        }
    }
}

// A read whose feature is not in the device's capabilities marks the load state as loaded even
// though nothing was reported.
TEST_F(DeviceRuntimeOrchestratorWritesTest, AReadOfASettingWhoseFeatureIsMissingResolvesIt) {
    // Only the other setting's feature is known: this one is resolved as absent.
    for (const auto& [s, otherFeature] :
         {std::pair{writtenSettings[0], "0x8061"}, std::pair{writtenSettings[1], "0x2201"}}) {
        SCOPED_TRACE(s.name);
        startOver();
        showDevice(s);
        // Only one capability is set: the other setting's feature.
        device->setActiveDeviceCapabilities({DeviceCapabilityInfo{otherFeature, "feature", "available", 3, {}}});
        read(s);
        s.answerState(*runtime, std::nullopt, std::nullopt);
        drain();
        EXPECT_EQ((device.get()->*s.loadState)(), DeviceCapabilityLoadState::loaded);
    }
}

// An overtaken or cancelled read publishes neither value nor list, leaves the load state unloaded
// and fires no callback.
TEST_F(DeviceRuntimeOrchestratorWritesTest, AReadOvertakenOrCancelledChangesNothing) {
    const struct {
        const char* name;
        void (*meanwhile)(DeviceRuntimeOrchestratorWritesTest&, Task<void>&);
    } cases[] = {
        {"a newer read", [](DeviceRuntimeOrchestratorWritesTest& f, Task<void>&) { f.read(writtenSettings[0]); }},
        {"another target",
         [](DeviceRuntimeOrchestratorWritesTest& f, Task<void>&) { f.device->setActiveGraphTargetID("target:2"); }},
        {"cancelled", [](DeviceRuntimeOrchestratorWritesTest&, Task<void>& t) { t.cancel(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& s = writtenSettings[0];
        startOver();
        showDevice(s);
        int capabilityCallbacks = 0;
        orchestrator->setOnProfileCapabilitiesChanged([&] { ++capabilityCallbacks; });
        auto task = spawn(orchestrator->readDPI());
        drain();
        c.meanwhile(*this, task);
        // The single answer carries a new value and list. All expectations below hold only if this
        // read discards it.
        s.answerState(*runtime, s.alsoReported, std::vector<int64_t>{7});
        drain();
        EXPECT_EQ(device->currentDPI(), s.shown);
        EXPECT_EQ(device->supportedDPIValues(), s.reported);
        EXPECT_EQ(device->dpiCapabilityLoadState(), DeviceCapabilityLoadState::unloaded);
        EXPECT_EQ(capabilityCallbacks, 0);
    }
}

// MARK: Termination

// A scripted runtime that can also give the buttons back.
class RestoringScriptedRuntime final : public ScriptedDeviceRuntime, public TerminationButtonRestoring {
public:
    // Counts restore requests so each case can tell whether the orchestrator reached this runtime.
    int restores = 0;
    // Finishes at once without a runtime call, which is why `runtime->calls()` stays empty in the
    // restore tests.
    asio::awaitable<void> restoreDivertedButtonsForTermination() override {
        ++restores;
        co_return;
    }
};

// Runs `body` one executor turn later, once a cancellation asked for meanwhile has reached the task.
asio::awaitable<void> afterATurn(asio::awaitable<void> body) {
    // Posting to the task's own executor suspends for one turn. A cancel issued right after
    // `spawn` therefore arrives before `body` starts.
    const auto executor = co_await asio::this_coro::executor;
    co_await asio::post(executor, asio::use_awaitable);
    co_await std::move(body);
}

// A restore reaches a runtime that implements TerminationButtonRestoring, does nothing for one
// that does not, and does nothing if the task is cancelled before it starts. No case makes a
// scripted runtime call.
TEST_F(DeviceRuntimeOrchestratorWritesTest, TheTerminationRestoreReachesARuntimeThatCanRestore) {
    const struct {
        const char* name;
        bool canRestore;
        bool alreadyCancelled;
        int restores;
    } cases[] = {
        {"a runtime that can restore", true, false, 1},
        {"a runtime that cannot", false, false, 0},
        {"a task cancelled before it began", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        // Made in every case, so that `restores` can be read as zero when the fixture's own
        // runtime is used instead.
        const auto restoring = std::make_shared<RestoringScriptedRuntime>();
        if (c.canRestore) runtime = restoring;
        // The orchestrator is made only after `runtime` may have been swapped, so the restoring
        // case can reach the counting runtime.
        makeOrchestrator();
        auto task = spawn(afterATurn(orchestrator->restoreButtonsForTermination()));
        // Cancelled before `drain`, so the cancel lands during `afterATurn`'s posted turn and the
        // restore body never runs.
        if (c.alreadyCancelled) task.cancel();
        drain();
        EXPECT_TRUE(task.isFinished());
        EXPECT_EQ(restoring->restores, c.restores);
        // The restore goes through the restoring interface, not through scripted calls, so the
        // call log stays empty in all three cases.
        EXPECT_TRUE(runtime->calls().empty());
    }
}

} // namespace
} // namespace korvel::testing::device_runtime_orchestrator_writes_test
