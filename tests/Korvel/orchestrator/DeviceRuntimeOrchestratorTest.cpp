/*
 * Tests the orchestrator that stands between a scripted device runtime and a device model. Each
 * test starts orchestrator work, lets queued work run with drain(), then answers or fails the
 * runtime calls that are waiting. It checks the model, the orchestrator's generation counters and
 * epochs, the log and the notifications its observers received. The cases cover monitoring start
 * and stop ordering, session epochs, how telemetry reads and writes overtake each other, device
 * list acceptance, stale snapshots, target selection, and that pending tasks do not keep the
 * orchestrator alive.
 */
#include "tests/Korvel/orchestrator/DeviceRuntimeOrchestratorTestSupport.h"

#include "KorvelServices/DeviceError.h"
#include "concurrency/AsyncStream.h"
#include "platform/log/CapturingLogSink.h"

namespace korvel::testing::device_runtime_orchestrator_test {
namespace {

using Field = DeviceRuntimeOrchestrator::Field;

// Adds to the fixture a per-field tally of observer notifications and a filter over the runtime's
// call log. The subscription is made once, from the orchestrator that exists when the test object
// is constructed.
class DeviceRuntimeOrchestratorTest : public DeviceRuntimeOrchestratorFixture {
protected:
    // How often each field told its observers since the start of the test.
    std::map<Field, int> notifications;
    // Kept as a member so the observer stays registered for the whole test.
    // TasksDoNotKeepTheOrchestratorAlive resets it before it drops the orchestrator.
    ChangeNotifier<Field>::Subscription subscription =
        orchestrator->observe([this](Field field) { ++notifications[field]; });

    // The runtime's calls but the stream subscriptions of the event loops that every start makes.
    std::vector<std::string> callsBesideEventSubscriptions() const {
        std::vector<std::string> calls;
        for (const auto& call : runtime->calls()) {
            // This is an exact name comparison. The two event subscriptions are logged by bare
            // name, while calls such as selectTarget carry their argument in the log entry.
            if (call != "capabilityHydrationEvents" && call != "deviceInventoryEvents") calls.push_back(call);
        }
        return calls;
    }
};

// MARK: Monitoring lifecycle

TEST_F(DeviceRuntimeOrchestratorTest, MonitoringThatCannotStartPublishesTheFailure) {
    // sessionRecordedConnected is the connection state the orchestrator records as its session
    // when it is made. epochIncrease is how far the epoch must move once the failure marks the
    // device disconnected.
    const struct {
        const char* name;
        bool sessionRecordedConnected;
        int64_t epochIncrease;
    } cases[] = {
        {"a connected session ends", true, 1},
        {"the session was already disconnected", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded session, then a model that shows a connected device.
        device->setIsConnected(c.sessionRecordedConnected);
        makeOrchestrator();
        // The model now shows connected in both cases. After the failure disconnects it, it
        // differs from the recorded session only in the first case, which moves the epoch by one.
        // In the second case it is back to what was recorded, so the epoch moves by zero.
        device->setIsConnected(true);
        int snapshotCallbacks = 0;
        orchestrator->setOnSnapshotApplied([&] { ++snapshotCallbacks; });
        // Captures log lines for this iteration only. The check below requires exactly one line,
        // at error level, from the orchestrator's category.
        CapturingLogSink log;

        orchestrator->startMonitoring();
        // Monitoring counts as active as soon as the call is made, before the runtime has
        // answered.
        EXPECT_TRUE(orchestrator->isMonitoringActive());
        drain();
        // The expected text comes from the same error the runtime is made to throw, so the checks
        // follow its what() text rather than a fixed string.
        const std::string description = DeviceError::permissionDenied().what();
        const auto epoch = orchestrator->deviceSessionEpoch();
        runtime->fail("startMonitoring", DeviceError::permissionDenied());
        drain();

        EXPECT_FALSE(orchestrator->isMonitoringActive());
        EXPECT_EQ(orchestrator->errorMessage(), description);
        EXPECT_FALSE(device->isConnected());
        // The model's runtime error carries a prefix, while the orchestrator's errorMessage is the
        // bare description.
        EXPECT_EQ(device->runtimeError(), "Korvel could not start device monitoring: " + description);
        EXPECT_EQ(orchestrator->deviceSessionEpoch(), epoch + c.epochIncrease);
        // Publishing the failure applies exactly one snapshot callback.
        EXPECT_EQ(snapshotCallbacks, 1);
        const auto lines = log.linesOf("DeviceRuntimeOrchestrator");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogLevel::error);
        EXPECT_EQ(lines[0].message, "Device monitoring failed: " + description);
    }
}

TEST_F(DeviceRuntimeOrchestratorTest, MonitoringThatEndsMakesItInactiveAndNothingElse) {
    orchestrator->startMonitoring();
    drain();
    // This is an ASSERT because the next steps answer that one waiting call.
    ASSERT_EQ(callsBesideEventSubscriptions(), std::vector<std::string>{"startMonitoring"});
    // Cleared so that only notifications caused by the normal end are counted below.
    notifications.clear();
    runtime->answer("startMonitoring");
    drain();

    EXPECT_FALSE(orchestrator->isMonitoringActive());
    EXPECT_EQ(notifications, (std::map<Field, int>{{Field::isMonitoringActive, 1}}));
    // The ended task stays recorded; only the activity flag and its single notification change.
    EXPECT_TRUE(orchestrator->monitoringTask().has_value());
    EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
}

TEST_F(DeviceRuntimeOrchestratorTest, OnlyTheCurrentMonitoringTaskEndsMonitoring) {
    // A restart: the replaced task's end, normal or failed, says nothing of the new monitoring.
    orchestrator->startMonitoring();
    drain();
    orchestrator->startMonitoring();
    drain();
    // Both starts are waiting at the runtime. The restart did not withdraw the first call.
    ASSERT_EQ(runtime->waitingCount("startMonitoring"), 2u);
    // This fails the oldest waiting call, which belongs to the replaced task.
    runtime->fail("startMonitoring", DeviceError::hidTimeout());
    drain();
    EXPECT_TRUE(orchestrator->isMonitoringActive());
    EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
    EXPECT_EQ(device->runtimeError(), std::nullopt);

    // Now the current task's call ends normally, and that does end monitoring.
    runtime->answer("startMonitoring");
    drain();
    EXPECT_FALSE(orchestrator->isMonitoringActive());
}

TEST_F(DeviceRuntimeOrchestratorTest, ARuntimeStopReachesTheRuntimeBeforeTheNextStart) {
    orchestrator->startMonitoring();
    drain();
    // The stop and the next start are issued back to back, with no drain between them.
    orchestrator->stopMonitoring();
    orchestrator->startMonitoring();
    drain();
    // Only one start appears before the stop. The new start is held back while the stop is still
    // waiting at the runtime, yet it already counts as active.
    EXPECT_EQ(callsBesideEventSubscriptions(), (std::vector<std::string>{"startMonitoring", "stopMonitoring"}));
    EXPECT_TRUE(orchestrator->isMonitoringActive());

    // The stopped runtime ends its first monitoring; that task is no longer the current one.
    runtime->answer("startMonitoring");
    drain();
    EXPECT_TRUE(orchestrator->isMonitoringActive());

    // The queued start reaches the runtime only once the stop has finished.
    runtime->answer("stopMonitoring");
    drain();
    EXPECT_EQ(callsBesideEventSubscriptions(),
              (std::vector<std::string>{"startMonitoring", "stopMonitoring", "startMonitoring"}));
    EXPECT_TRUE(orchestrator->isMonitoringActive());
}

// The runtime's stop finishes every event stream it handed out. The loops of each restart, the
// second and later ones too, subscribe only after the stop before them, so they outlive it.
TEST_F(DeviceRuntimeOrchestratorTest, TheEventLoopsOfEveryRestartOutliveThePrecedingRuntimeStop) {
    // As the runtime serves them: one call at a time, in the order they reached it.
    std::vector<AsyncStream<int64_t>::Continuation> handedOut;
    // Index into the runtime's call log of the next call still to be served.
    std::size_t served = 0;
    // Serves each new call in log order. It hands each event subscription a fresh stream and keeps
    // its continuation. For a stop, it first finishes every kept continuation, as the runtime
    // does, and then answers. Starts are left waiting.
    const auto serveInOrder = [&] {
        drain();
        // The size is read again on each pass because the drain after every answer can append
        // further calls to the log.
        while (served < runtime->calls().size()) {
            const auto call = runtime->calls()[served++];
            if (call == "capabilityHydrationEvents" || call == "deviceInventoryEvents") {
                auto [stream, continuation] = AsyncStream<int64_t>::make();
                handedOut.push_back(continuation);
                runtime->answer(call, std::move(stream));
            } else if (call == "stopMonitoring") {
                for (const auto& continuation : handedOut) continuation.finish();
                handedOut.clear();
                runtime->answer(call);
            }
            drain();
        }
    };

    orchestrator->startMonitoring();
    serveInOrder();
    // Three restarts, so the second and later restarts are checked as well as the first.
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        orchestrator->stopMonitoring();
        orchestrator->startMonitoring();
        serveInOrder();
        EXPECT_TRUE(orchestrator->isMonitoringActive());
        // ASSERT because the next checks dereference the optional tasks.
        ASSERT_TRUE(orchestrator->capabilityHydrationEventTask());
        ASSERT_TRUE(orchestrator->deviceInventoryEventTask());
        // A loop that had subscribed before the stop would have had its stream finished by that
        // stop. A loop that is still running shows it subscribed afterwards.
        EXPECT_FALSE(orchestrator->capabilityHydrationEventTask()->task.isFinished());
        EXPECT_FALSE(orchestrator->deviceInventoryEventTask()->task.isFinished());
    }
}

TEST_F(DeviceRuntimeOrchestratorTest, AStartStoppedBeforeItReachedTheRuntimeNeverReachesIt) {
    orchestrator->startMonitoring();
    drain();
    // The second start is issued while the first stop is still waiting, then stopped itself before
    // it could go out.
    orchestrator->stopMonitoring();
    orchestrator->startMonitoring();
    orchestrator->stopMonitoring();
    drain();
    runtime->answer("startMonitoring");
    // When the first stop finishes, the queued start, already stopped, is dropped, and the second
    // stop goes to the runtime instead.
    runtime->answer("stopMonitoring");
    drain();
    runtime->answer("stopMonitoring");
    drain();
    // The log shows two stops and no second start, so the cancelled start never reached the
    // runtime.
    EXPECT_EQ(callsBesideEventSubscriptions(),
              (std::vector<std::string>{"startMonitoring", "stopMonitoring", "stopMonitoring"}));
    EXPECT_FALSE(orchestrator->isMonitoringActive());
    // Nothing is left waiting under either name.
    EXPECT_EQ(runtime->waitingCount("startMonitoring") + runtime->waitingCount("stopMonitoring"), 0u);
}

TEST_F(DeviceRuntimeOrchestratorTest, StopTwiceVoidsEverythingEachTimeAndKeepsWhatWasShown) {
    // answerAlways makes every later call with that name complete at once. Here list(3) yields
    // session generation 3, as the ASSERT below confirms.
    runtime->answerAlways("deviceInventorySnapshot", list(3));
    runtime->answerAlways("stopMonitoring");
    spawn(orchestrator->refreshDeviceList());
    drain();
    const auto shown = orchestrator->devices();
    const auto graph = orchestrator->deviceGraph();
    ASSERT_EQ(orchestrator->lastAcceptedRuntimeSessionGeneration(), 3);

    // Gives the stop a periodic refresh task to cancel; the ASSERT makes sure one exists.
    orchestrator->restartPeriodicRefresh();
    ASSERT_TRUE(orchestrator->refreshTask().has_value());

    // Each counter starts at zero and each stop bumps it by one, so after round n every one of
    // them equals n.
    for (int64_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const auto listGeneration = orchestrator->deviceListGeneration();
        const auto epoch = orchestrator->deviceSessionEpoch();
        orchestrator->stopMonitoring();
        drain();

        EXPECT_EQ(orchestrator->manualRefreshGeneration(), round);
        EXPECT_EQ(orchestrator->selectionGeneration(), round);
        EXPECT_EQ(orchestrator->dpiReadGeneration(), round);
        EXPECT_EQ(orchestrator->dpiWriteGeneration(), round);
        EXPECT_EQ(orchestrator->pollingReadGeneration(), round);
        EXPECT_EQ(orchestrator->pollingWriteGeneration(), round);
        EXPECT_EQ(orchestrator->deviceListLifecycleGeneration(), round);
        // The list generation and the epoch are checked relative to their values before this stop,
        // since the earlier refresh already moved them.
        EXPECT_EQ(orchestrator->deviceListGeneration(), listGeneration + 1);
        EXPECT_EQ(orchestrator->deviceSessionEpoch(), epoch + 1);
        // The stop brings the stored signature in line with the model's current state.
        EXPECT_EQ(orchestrator->lastDeviceSessionSignature(), orchestrator->currentSessionSignature());
        EXPECT_EQ(orchestrator->lastAcceptedDeviceListGeneration(), 0);
        // Acceptance is reset, so a list from any session is accepted next, as
        // AStopDropsTheListsInFlight shows.
        EXPECT_EQ(orchestrator->lastAcceptedRuntimeSessionGeneration(), std::nullopt);
        EXPECT_FALSE(orchestrator->isMonitoringActive());
        EXPECT_EQ(orchestrator->refreshTask(), std::nullopt);
        EXPECT_EQ(runtime->callCount("stopMonitoring"), static_cast<std::size_t>(round));
        // What was shown survives both stops unchanged.
        EXPECT_EQ(orchestrator->devices(), shown);
        EXPECT_EQ(orchestrator->deviceGraph(), graph);
    }
}

TEST_F(DeviceRuntimeOrchestratorTest, CurrentErrorTextIsTheFirstTextThatIsNotBlank) {
    // runtimeError is set on the model, errorMessage arrives through a snapshot, and expected is
    // what currentErrorText should return.
    const struct {
        const char* name;
        std::optional<std::string> runtimeError;
        std::optional<std::string> errorMessage;
        std::optional<std::string> expected;
    } cases[] = {
        {"blank runtime error, message with a newline", " \t", "Unplugged\n", "Unplugged"},
        {"runtime error first", " Timed out ", "Unplugged", "Timed out"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"both blank", "\n", " ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device->setRuntimeError(c.runtimeError);
        // The snapshot carries no readings, only the error message for this case.
        runtime->answerAlways("telemetrySnapshot", snapshot(std::nullopt, std::nullopt, c.errorMessage));
        // false skips the forced telemetry read, so only telemetrySnapshot is called.
        spawn(orchestrator->refreshRuntimeSnapshot(false));
        drain();
        device->setRuntimeError(c.runtimeError); // the snapshot may have set the model's error too
        // The first candidate, the runtime error, wins when it is not blank. Surrounding spaces,
        // tabs and newlines are trimmed, as in " Timed out " giving "Timed out".
        EXPECT_EQ(orchestrator->currentErrorText(), c.expected);
    }
}

// Each assignment notifies, even when it repeats the same callback or sets null.
TEST_F(DeviceRuntimeOrchestratorTest, CallbacksNotifyOnEveryAssignment) {
    const DeviceRuntimeOrchestrator::Callback callback = [] {};
    orchestrator->setOnSnapshotApplied(callback);
    orchestrator->setOnSnapshotApplied(callback);
    orchestrator->setOnProfileCapabilitiesChanged(nullptr);
    EXPECT_EQ(notifications,
              (std::map<Field, int>{{Field::onSnapshotApplied, 2}, {Field::onProfileCapabilitiesChanged, 1}}));
}

// MARK: Device sessions

TEST_F(DeviceRuntimeOrchestratorTest, TheSessionEpochMovesOnceForEachSeenChange) {
    // Nothing has changed since the orchestrator was made, so the epoch stays at 0.
    orchestrator->updateDeviceSessionEpoch();
    EXPECT_EQ(orchestrator->deviceSessionEpoch(), 0);

    device->setIsConnected(true);
    device->setIsConnected(false);
    orchestrator->updateDeviceSessionEpoch();
    // The update compares against the stored signature, not against every change made in between.
    EXPECT_EQ(orchestrator->deviceSessionEpoch(), 0) << "a flip and a flip back is no change";

    device->setIsConnected(true);
    device->setActiveGraphTargetID("target:2");
    // Two changes seen by one update move the epoch once. The second update sees nothing new and
    // leaves it at 1.
    orchestrator->updateDeviceSessionEpoch();
    orchestrator->updateDeviceSessionEpoch();
    EXPECT_EQ(orchestrator->deviceSessionEpoch(), 1);
    // The signature holds the target, the connection state and the runtime session generation,
    // which is absent here.
    EXPECT_EQ(orchestrator->lastDeviceSessionSignature(), (DeviceSessionSignature{"target:2", true, std::nullopt}));

    // A context taken before the change is stale afterwards, though nobody updated the epoch.
    const auto context = orchestrator->currentOperationContext();
    device->setActiveGraphTargetID("target:3");
    // The context is compared against live model state, so it differs as soon as the target
    // changes.
    EXPECT_NE(orchestrator->currentOperationContext(), context);
}

// The DPI and report-rate bookkeeping are twins; every case runs on both.
struct TelemetrySetting {
    // Pointers to member functions, called as (o.*s.beginRead)(), let one test body drive either
    // setting.
    const char* name;
    DeviceRuntimeOrchestrator::TelemetryWriteOperation (DeviceRuntimeOrchestrator::*beginWrite)();
    bool (DeviceRuntimeOrchestrator::*isCurrentWrite)(const DeviceRuntimeOrchestrator::TelemetryWriteOperation&);
    void (DeviceRuntimeOrchestrator::*abandonWrite)(int64_t);
    // Returns nullopt while a write to the same setting is in flight.
    std::optional<DeviceRuntimeOrchestrator::TelemetryReadOperation> (DeviceRuntimeOrchestrator::*beginRead)();
    bool (DeviceRuntimeOrchestrator::*isCurrentRead)(const DeviceRuntimeOrchestrator::TelemetryReadOperation&);
    // Records the last value read from the device. An abandoned write falls back to it.
    void (DeviceModel::*setRead)(std::optional<int64_t>);
    void (DeviceModel::*setCurrent)(int64_t);
    int64_t (DeviceModel::*current)() const;
    void (DeviceModel::*setStatus)(SettingApplyStatus);
    const SettingApplyStatus& (DeviceModel::*status)() const;
};

// Entries follow the struct's field order. Index 0 is DPI and index 1 is report rate, which
// DPIAndReportRateNeverOvertakeEachOther relies on.
const TelemetrySetting telemetrySettings[] = {
    {"DPI", &DeviceRuntimeOrchestrator::beginDPIWrite, &DeviceRuntimeOrchestrator::isCurrentDPIWrite,
     &DeviceRuntimeOrchestrator::abandonDPIWrite, &DeviceRuntimeOrchestrator::beginDPIRead,
     &DeviceRuntimeOrchestrator::isCurrentDPIRead, &DeviceModel::setDpiValue, &DeviceModel::setCurrentDPI,
     &DeviceModel::currentDPI, &DeviceModel::setDpiApplyStatus, &DeviceModel::dpiApplyStatus},
    {"report rate", &DeviceRuntimeOrchestrator::beginPollingWrite, &DeviceRuntimeOrchestrator::isCurrentPollingWrite,
     &DeviceRuntimeOrchestrator::abandonPollingWrite, &DeviceRuntimeOrchestrator::beginPollingRead,
     &DeviceRuntimeOrchestrator::isCurrentPollingRead, &DeviceModel::setPollingRateHz,
     &DeviceModel::setCurrentPollingRate, &DeviceModel::currentPollingRate, &DeviceModel::setPollingApplyStatus,
     &DeviceModel::pollingApplyStatus},
};

TEST_F(DeviceRuntimeOrchestratorTest, ReadsAndWritesOfASettingOvertakeEachOther) {
    for (const auto& s : telemetrySettings) {
        SCOPED_TRACE(s.name);
        // A reference taken inside the loop keeps the member-pointer calls short.
        auto& o = *orchestrator;

        const auto read = (o.*s.beginRead)();
        ASSERT_TRUE(read);
        EXPECT_TRUE((o.*s.isCurrentRead)(*read));
        const auto newerRead = (o.*s.beginRead)();
        EXPECT_FALSE((o.*s.isCurrentRead)(*read)) << "a newer read";
        // A write makes even the newest read stale, not only older ones.
        const auto write = (o.*s.beginWrite)();
        EXPECT_FALSE((o.*s.isCurrentRead)(*newerRead)) << "a write started after the read";
        EXPECT_TRUE((o.*s.isCurrentWrite)(write));
        EXPECT_EQ((o.*s.beginRead)(), std::nullopt) << "no read while a write is in flight";

        // A newer write makes the older one stale. Abandoning the older write by its generation
        // then leaves the newer one in place.
        const auto newerWrite = (o.*s.beginWrite)();
        EXPECT_FALSE((o.*s.isCurrentWrite)(write));
        (o.*s.abandonWrite)(write.generation);
        EXPECT_TRUE((o.*s.isCurrentWrite)(newerWrite)) << "the older write's abandon does nothing";

        // The target is changed to a different one for each setting, so this check does not depend
        // on the state the previous iteration left.
        device->setActiveGraphTargetID(std::string("other:") + s.name);
        EXPECT_FALSE((o.*s.isCurrentWrite)(newerWrite)) << "another target";
        (o.*s.abandonWrite)(newerWrite.generation);
        // The newer write, though already stale, still blocked reads until it was abandoned.
        EXPECT_TRUE((o.*s.beginRead)().has_value()) << "reads start again once the write is released";
    }
}

TEST_F(DeviceRuntimeOrchestratorTest, DPIAndReportRateNeverOvertakeEachOther) {
    // Runs both directions: a DPI write with a report-rate read, and a report-rate write with a
    // DPI read.
    for (const auto& [writing, reading] : {std::pair{telemetrySettings[0], telemetrySettings[1]},
                                           std::pair{telemetrySettings[1], telemetrySettings[0]}}) {
        SCOPED_TRACE(std::string(writing.name) + " write, " + reading.name + " read");
        auto& o = *orchestrator;
        const auto read = (o.*reading.beginRead)();
        ASSERT_TRUE(read);
        const auto write = (o.*writing.beginWrite)();
        EXPECT_TRUE((o.*reading.isCurrentRead)(*read));
        // A write to one setting neither stales the other setting's read nor blocks a new one.
        const auto readDuringWrite = (o.*reading.beginRead)();
        ASSERT_TRUE(readDuringWrite);
        EXPECT_TRUE((o.*reading.isCurrentRead)(*readDuringWrite));
        (o.*writing.abandonWrite)(write.generation);
    }
}

TEST_F(DeviceRuntimeOrchestratorTest, AnAbandonedWriteFallsBackToTheLastReadValue) {
    // status is the apply status set while the write is in flight; expectedStatus is what remains
    // after the abandon.
    const struct {
        const char* name;
        SettingApplyStatus status;
        SettingApplyStatus expectedStatus;
    } cases[] = {
        {"applying becomes idle", SettingApplyStatus::applying(), SettingApplyStatus::idle()},
        {"a failure stays", SettingApplyStatus::failed("Requested 800"), SettingApplyStatus::failed("Requested 800")},
    };
    for (const auto& s : telemetrySettings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(s.name) + ": " + c.name);
            auto& o = *orchestrator;
            auto& model = *device;
            (model.*s.setRead)(400);
            // The write begins after 400 is recorded as read. The status and the 800 are then set
            // as the write would set them.
            const auto write = (o.*s.beginWrite)();
            (model.*s.setStatus)(c.status);
            (model.*s.setCurrent)(800);

            (o.*s.abandonWrite)(write.generation);
            EXPECT_EQ((model.*s.status)(), c.expectedStatus);
            // The current value falls back from 800 to the last read value, 400.
            EXPECT_EQ((model.*s.current)(), 400);
            // The abandon also releases reads of the setting.
            EXPECT_TRUE((o.*s.beginRead)().has_value());
        }
    }
}

// MARK: Device lists

TEST_F(DeviceRuntimeOrchestratorTest, DeviceListAcceptance) {
    // Each case first accepts `earlier` as list generation `earlierGeneration`, then offers `later`.
    const struct {
        // session and generation are the expected last accepted runtime session generation and
        // list generation after the later list is offered.
        const char* name;
        DeviceListResult earlier;
        int64_t earlierGeneration;
        DeviceListResult later;
        int64_t laterGeneration;
        bool accepted;
        std::optional<int64_t> session;
        int64_t generation;
    } cases[] = {
        {"no sessions, newer list", list(std::nullopt), 1, list(std::nullopt), 2, true, std::nullopt, 2},
        {"no sessions, older list", list(std::nullopt), 2, list(std::nullopt), 1, false, std::nullopt, 2},
        {"first session, older list", list(std::nullopt), 2, list(5), 1, true, 5, 2},
        {"same session, newer list", list(5), 1, list(5), 2, true, 5, 2},
        {"same session, older list", list(5), 2, list(5), 1, false, 5, 2},
        {"older session", list(5), 1, list(4), 2, false, 5, 1},
        {"newer session, older list", list(5), 2, list(6), 1, true, 6, 2},
        {"no session while the runtime has a target", list(5), 1, list(std::nullopt), 2, false, 5, 1},
        {"no graph at all", list(5), 1, DeviceListResult{{}, std::nullopt}, 2, true, 5, 2},
        {"no session and no target", list(5), 1, list(std::nullopt, std::nullopt), 2, true, 5, 2},
        {"no session and no target, older list", list(5), 2, list(std::nullopt, std::nullopt), 1, false, 5, 2},
    };
    // As the table shows: a newer session is accepted even with an older list generation, and the
    // stored generation keeps the larger value. An older session is refused. Within one session,
    // or with no session on either side, only a newer list is accepted. A list without a session
    // but with a target is refused after a session was accepted. A list with neither a session nor
    // a target, or with no graph, is handled like a sessionless list.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh orchestrator for each case, so acceptance state starts empty and the earlier
        // list is always accepted.
        makeOrchestrator();
        ASSERT_TRUE(orchestrator->acceptsDeviceList(c.earlier, c.earlierGeneration));
        EXPECT_EQ(orchestrator->acceptsDeviceList(c.later, c.laterGeneration), c.accepted);
        EXPECT_EQ(orchestrator->lastAcceptedRuntimeSessionGeneration(), c.session);
        EXPECT_EQ(orchestrator->lastAcceptedDeviceListGeneration(), c.generation);
    }
}

TEST_F(DeviceRuntimeOrchestratorTest, TwoListRefreshesOfOneSessionInEitherOrder) {
    const struct {
        const char* name;
        bool secondFinishesFirst;
        // The names, in order, of the first device at each devices notification.
        std::vector<std::string> published;
    } cases[] = {
        {"1 then 2", false, {"first", "second"}},
        {"2 then 1", true, {"second"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        makeOrchestrator();
        std::vector<std::string> published;
        const auto watching = orchestrator->observe([&](Field field) {
            if (field == Field::devices) published.push_back(orchestrator->devices().front().name);
        });
        spawn(orchestrator->refreshDeviceList());
        spawn(orchestrator->refreshDeviceList());
        drain();
        // Both refreshes are waiting at the runtime before either is answered.
        ASSERT_EQ(runtime->waitingCount("deviceInventorySnapshot"), 2u);
        // The oldest waiting call is list 1.
        if (c.secondFinishesFirst) {
            // answerAt index 1 answers the second refresh's call before the first.
            runtime->answerAt("deviceInventorySnapshot", 1, list(7, "target:1", "second"));
            drain();
            // The first refresh's list is from the same session but an older list generation, so
            // it is dropped and never published.
            runtime->answer("deviceInventorySnapshot", list(7, "target:1", "first"));
        } else {
            runtime->answer("deviceInventorySnapshot", list(7, "target:1", "first"));
            drain();
            runtime->answer("deviceInventorySnapshot", list(7, "target:1", "second"));
        }
        drain();
        EXPECT_EQ(published, c.published);
        // In either order the stored list generation ends at 2.
        EXPECT_EQ(orchestrator->lastAcceptedDeviceListGeneration(), 2);
    }
}

TEST_F(DeviceRuntimeOrchestratorTest, AnEqualListTellsNoObserverAndKeepsTheEpoch) {
    runtime->answerAlways("deviceInventorySnapshot", list(2));
    spawn(orchestrator->refreshDeviceList());
    drain();
    const auto epoch = orchestrator->deviceSessionEpoch();
    notifications.clear();
    // The same list is fetched again and accepted as generation 2, but it equals what is shown.
    spawn(orchestrator->refreshDeviceList());
    drain();
    EXPECT_EQ(notifications.count(Field::devices), 0u);
    EXPECT_EQ(notifications.count(Field::deviceGraph), 0u);
    EXPECT_EQ(orchestrator->deviceSessionEpoch(), epoch);
    EXPECT_EQ(orchestrator->lastAcceptedDeviceListGeneration(), 2);
}

TEST_F(DeviceRuntimeOrchestratorTest, AnAcceptedListMovesTheModelAndTheSession) {
    runtime->answerAlways("deviceInventorySnapshot", list(4, "target:9"));
    spawn(orchestrator->refreshDeviceList());
    drain();
    // The accepted list's target moves the model, and its session generation, 4, goes into the
    // signature, moving the epoch once.
    EXPECT_EQ(device->activeGraphTargetID(), "target:9");
    EXPECT_EQ(orchestrator->lastDeviceSessionSignature(), (DeviceSessionSignature{"target:9", false, 4}));
    EXPECT_EQ(orchestrator->deviceSessionEpoch(), 1);
}

TEST_F(DeviceRuntimeOrchestratorTest, AStopDropsTheListsInFlight) {
    runtime->answerAlways("stopMonitoring");
    spawn(orchestrator->refreshDeviceList());
    drain();
    // The first list is accepted, so session 9 becomes the last accepted session.
    runtime->answer("deviceInventorySnapshot", list(9, "target:1", "before"));
    drain();
    ASSERT_EQ(orchestrator->lastAcceptedRuntimeSessionGeneration(), 9);

    spawn(orchestrator->refreshDeviceList());
    drain();
    // The stop happens while the second refresh's call is still waiting.
    orchestrator->stopMonitoring();
    // This list is answered after the stop and is dropped even though it is from the same session.
    runtime->answer("deviceInventorySnapshot", list(9, "target:1", "during"));
    drain();
    ASSERT_EQ(orchestrator->devices().size(), 1u);
    EXPECT_EQ(orchestrator->devices().front().name, "before") << "the list that waited across the stop";

    // After the stop, an older session is accepted again.
    spawn(orchestrator->refreshDeviceList());
    drain();
    // Session 1 is older than 9, yet it is accepted because the stop cleared acceptance.
    runtime->answer("deviceInventorySnapshot", list(1, "target:1", "after"));
    drain();
    ASSERT_EQ(orchestrator->devices().size(), 1u);
    EXPECT_EQ(orchestrator->devices().front().name, "after");
    EXPECT_EQ(orchestrator->lastAcceptedRuntimeSessionGeneration(), 1);
}

// MARK: Snapshots

TEST_F(DeviceRuntimeOrchestratorTest, ACurrentSnapshotIsPublished) {
    int snapshotCallbacks = 0;
    orchestrator->setOnSnapshotApplied([&] { ++snapshotCallbacks; });
    // true asks for a forced telemetry read first; the snapshot is requested only after that read
    // finishes.
    spawn(orchestrator->refreshRuntimeSnapshot(true));
    drain();
    EXPECT_EQ(runtime->calls(), std::vector<std::string>{"refreshTelemetryNow"});
    runtime->answer("refreshTelemetryNow");
    drain();
    // The snapshot carries a DPI, a report rate and an error text.
    runtime->answer("telemetrySnapshot", snapshot(800, 500, "Battery unreadable"));
    drain();

    EXPECT_EQ(device->currentDPI(), 800);
    EXPECT_EQ(device->currentPollingRate(), 500);
    EXPECT_EQ(orchestrator->errorMessage(), "Battery unreadable");
    EXPECT_EQ(snapshotCallbacks, 1);

    // Absent readings keep the controls; an absent error clears the message.
    spawn(orchestrator->refreshRuntimeSnapshot(false));
    drain();
    runtime->answer("telemetrySnapshot", snapshot(std::nullopt, std::nullopt));
    drain();
    EXPECT_EQ(device->currentDPI(), 800);
    EXPECT_EQ(device->currentPollingRate(), 500);
    EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
    // Every applied snapshot runs the callback once, including one with no readings.
    EXPECT_EQ(snapshotCallbacks, 2);
}

TEST_F(DeviceRuntimeOrchestratorTest, ASnapshotOfAnotherSessionIsDropped) {
    runtime->answerAlways("stopMonitoring");
    // reprobe chooses the forced read, meanwhile runs while the first call is waiting, and calls
    // is the expected runtime log.
    const struct {
        const char* name;
        bool reprobe;
        std::function<void(DeviceRuntimeOrchestrator&, DeviceModel&)> meanwhile;
        std::vector<std::string> calls;
    } cases[] = {
        {"switch during the snapshot",
         false,
         [](DeviceRuntimeOrchestrator&, DeviceModel& model) { model.setActiveGraphTargetID("target:2"); },
         {"telemetrySnapshot"}},
        {"switch during the forced telemetry read",
         true,
         [](DeviceRuntimeOrchestrator&, DeviceModel& model) { model.setActiveGraphTargetID("target:2"); },
         {"refreshTelemetryNow"}},
        {"stop during the snapshot",
         false,
         [](DeviceRuntimeOrchestrator& o, DeviceModel&) { o.stopMonitoring(); },
         {"telemetrySnapshot", "stopMonitoring"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh runtime for each case, so the call log is compared from empty, with the stop
        // answer set up again.
        runtime = std::make_shared<ScriptedDeviceRuntime>();
        runtime->answerAlways("stopMonitoring");
        // The target is set before the orchestrator is made, so the operation starts on target:1.
        device->setActiveGraphTargetID("target:1");
        makeOrchestrator();
        int snapshotCallbacks = 0;
        orchestrator->setOnSnapshotApplied([&] { ++snapshotCallbacks; });
        const auto dpi = device->currentDPI();

        spawn(orchestrator->refreshRuntimeSnapshot(c.reprobe));
        drain();
        c.meanwhile(*orchestrator, *device);
        // The waiting call is answered only after the switch or stop has made the operation stale.
        if (c.reprobe) {
            runtime->answer("refreshTelemetryNow");
        } else {
            runtime->answer("telemetrySnapshot", snapshot(dpi + 400, 125, "late"));
        }
        drain();

        // With reprobe, the staleness check after the forced read stops the operation before
        // telemetrySnapshot is ever called.
        EXPECT_EQ(runtime->calls(), c.calls);
        // The late snapshot's DPI, rate and error never reach the model, and no callback runs.
        EXPECT_EQ(device->currentDPI(), dpi);
        EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
        EXPECT_EQ(snapshotCallbacks, 0);
    }
}

// MARK: Target selection

TEST_F(DeviceRuntimeOrchestratorTest, TheLaterOfTwoQuickSelectionsAloneSwitchesAndRefreshes) {
    std::optional<DeviceTargetSelectionOutcome> first;
    std::optional<DeviceTargetSelectionOutcome> second;
    // A coroutine that stores the selection's outcome in the given optional.
    const auto select = [this](std::string id,
                               std::optional<DeviceTargetSelectionOutcome>& outcome) -> asio::awaitable<void> {
        outcome = co_await orchestrator->selectTarget(std::move(id));
    };
    spawn(select("target:a", first));
    spawn(select("target:b", second));
    drain();
    // The second selection waits behind the first one's runtime call.
    EXPECT_EQ(runtime->calls(), std::vector<std::string>{"selectTarget(target:a)"});

    // When the first call finishes, that selection reports cancelled because it was overtaken.
    // Only then does target:b reach the runtime.
    runtime->answer("selectTarget");
    drain();
    EXPECT_EQ(first, DeviceTargetSelectionOutcome::cancelled);
    EXPECT_EQ(runtime->calls(), (std::vector<std::string>{"selectTarget(target:a)", "selectTarget(target:b)"}));

    // After it switches, the winning selection refreshes the device list and then the snapshot, in
    // that order, answered one at a time here.
    runtime->answer("selectTarget");
    drain();
    runtime->answer("deviceInventorySnapshot", list(3, "target:b"));
    drain();
    runtime->answer("telemetrySnapshot", snapshot(1600, 1000));
    drain();
    EXPECT_EQ(second, DeviceTargetSelectionOutcome::succeeded);
    EXPECT_EQ(runtime->calls(), (std::vector<std::string>{"selectTarget(target:a)", "selectTarget(target:b)",
                                                          "deviceInventorySnapshot", "telemetrySnapshot"}));
    // The selection task is cleared once the selection completes.
    EXPECT_EQ(orchestrator->selectionTask(), std::nullopt);
    EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
    EXPECT_EQ(device->activeGraphTargetID(), "target:b");
}

TEST_F(DeviceRuntimeOrchestratorTest, ARefusedSelectionShowsOneTextInBothPlaces) {
    int snapshotCallbacks = 0;
    orchestrator->setOnSnapshotApplied([&] { ++snapshotCallbacks; });
    // failAlways makes every selectTarget call fail at once.
    runtime->failAlways("selectTarget", DeviceError::noDeviceFound());
    std::optional<DeviceTargetSelectionOutcome> outcome;
    const auto select = [&]() -> asio::awaitable<void> {
        // The id is held in a named variable and moved inside the coroutine.
        std::string id = "target:x";
        outcome = co_await orchestrator->selectTarget(std::move(id));
    };
    spawn(select());
    drain();

    // Both the orchestrator and the model show this one prefixed text.
    const std::string expected =
        std::string("Could not switch receiver target: ") + DeviceError::noDeviceFound().what();
    EXPECT_EQ(outcome, DeviceTargetSelectionOutcome::failed);
    EXPECT_EQ(orchestrator->errorMessage(), expected);
    EXPECT_EQ(device->runtimeError(), expected);
    // A refused selection applies one snapshot callback and then makes no further calls.
    EXPECT_EQ(snapshotCallbacks, 1);
    EXPECT_EQ(runtime->calls(), std::vector<std::string>{"selectTarget(target:x)"});
    EXPECT_EQ(orchestrator->selectionTask(), std::nullopt);
}

TEST_F(DeviceRuntimeOrchestratorTest, AStopCancelsSelectionsWithoutPublishing) {
    runtime->answerAlways("stopMonitoring");
    std::optional<DeviceTargetSelectionOutcome> first;
    std::optional<DeviceTargetSelectionOutcome> second;
    const auto select = [this](std::string id,
                               std::optional<DeviceTargetSelectionOutcome>& outcome) -> asio::awaitable<void> {
        outcome = co_await orchestrator->selectTarget(std::move(id));
    };
    spawn(select("target:a", first));
    spawn(select("target:b", second));
    drain();
    // Stops while the first selection waits at the runtime and the second is queued behind it.
    orchestrator->stopMonitoring();
    drain();
    // The stop clears the selection task at once, before the runtime answers.
    EXPECT_EQ(orchestrator->selectionTask(), std::nullopt);

    // The runtime refuses the overtaken selection: nothing is published, and the queued one never
    // reaches the runtime.
    runtime->fail("selectTarget", DeviceError::noDeviceFound());
    drain();
    EXPECT_EQ(first, DeviceTargetSelectionOutcome::cancelled);
    EXPECT_EQ(second, DeviceTargetSelectionOutcome::cancelled);
    // Only the first selection ever reached the runtime.
    EXPECT_EQ(runtime->callCount("selectTarget"), 1u);
    EXPECT_EQ(orchestrator->errorMessage(), std::nullopt);
    EXPECT_EQ(device->runtimeError(), std::nullopt);
}

TEST_F(DeviceRuntimeOrchestratorTest, TasksDoNotKeepTheOrchestratorAlive) {
    std::optional<DeviceTargetSelectionOutcome> outcome;
    const auto select = [this, &outcome]() -> asio::awaitable<void> {
        std::string id = "target:a";
        outcome = co_await orchestrator->selectTarget(std::move(id));
    };
    orchestrator->startMonitoring();
    spawn(orchestrator->refreshDeviceList());
    spawn(orchestrator->refreshRuntimeSnapshot(false));
    spawn(select());
    drain();
    // Six calls are waiting: the start, the two event subscriptions, the list, the snapshot and
    // the selection. The snapshot makes no forced read, so it adds only one call.
    ASSERT_EQ(runtime->waitingCount(), 6u);

    subscription.reset();
    const std::weak_ptr<DeviceRuntimeOrchestrator> weak = orchestrator;
    orchestrator.reset();
    // The test's pointer was the last owner; none of the waiting tasks keeps the orchestrator
    // alive.
    EXPECT_TRUE(weak.expired());

    // Every waiting call is answered after the orchestrator is gone, and each event stream is
    // given one event.
    runtime->fail("startMonitoring", DeviceError::hidTimeout());
    runtime->answer("deviceInventorySnapshot", list(1));
    runtime->answer("telemetrySnapshot", snapshot(800, 500, "late"));
    runtime->answer("selectTarget");
    for (const auto* subscription : {"capabilityHydrationEvents", "deviceInventoryEvents"}) {
        auto stream = AsyncStream<int64_t>::make();
        // The event is queued before the stream is handed over, so each loop has one to receive at
        // once.
        stream.second.yield(1);
        runtime->answer(subscription, std::move(stream.first));
    }
    drain();
    // The selection still completes, reporting cancelled.
    EXPECT_EQ(outcome, DeviceTargetSelectionOutcome::cancelled);
    EXPECT_EQ(runtime->waitingCount(), 0u);
    // Nothing from the late answers reaches the model.
    EXPECT_EQ(device->runtimeError(), std::nullopt);
    EXPECT_EQ(device->activeGraphTargetID(), std::nullopt);
}

// Each outcome's raw value parses back to that outcome. Parsing is exact: different case, an empty
// text or a trailing space gives nullopt.
TEST(DeviceTargetSelectionOutcomeTest, RawValuesAreTheCaseNames) {
    for (const auto outcome : {DeviceTargetSelectionOutcome::succeeded, DeviceTargetSelectionOutcome::failed,
                               DeviceTargetSelectionOutcome::cancelled}) {
        EXPECT_EQ(deviceTargetSelectionOutcome(rawValue(outcome)), outcome);
    }
    EXPECT_EQ(rawValue(DeviceTargetSelectionOutcome::cancelled), "cancelled");
    for (const auto* text : {"Succeeded", "", "cancelled "}) {
        EXPECT_EQ(deviceTargetSelectionOutcome(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace korvel::testing::device_runtime_orchestrator_test
