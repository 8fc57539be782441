/*
 * Tests the quit path on a virtual clock. A coordinator runs a button restoration against a
 * three-second timer and, whichever ends first, calls reply and stop once each, with cut off
 * before them when the timer wins. The test callbacks journal each call with its millisecond
 * offset from begunAt, so order and timing are checked as strings such as "reply@1000". The
 * delegate tests drive beginTermination, the restoration answer and applicationWillTerminateBody
 * in the platform's order. They check for a single reply, a single stop of monitoring, a flushed
 * preference, and an end to launch watching and dashboard serving.
 */
#include "Korvel/shell/AppTerminationCoordinator.h"
#include "Korvel/shell/DuplicateApplicationTerminator.h"
#include "concurrency/Sleep.h"
#include "platform/defaults/JSONFileUserDefaults.h"
#include "platform/instance/InMemoryInstanceWorkspace.h"
#include "tests/Korvel/shell/AppDelegateTestSupport.h"
#include "tests/platform/defaults/SlowDisk.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::app_termination_coordinator_test {

using namespace korvel::testing;

namespace {

enum class QuitRestoration { immediate, after, never, failsAfter };

// Supplies each case's restoration. Immediate ends at once, after sleeps for duration on the test
// clock, and never sleeps a day so only the timer can end it. FailsAfter leaves the switch to
// sleep and then throw; the case table still expects a reply at the time of the throw.
asio::awaitable<void> quitRestoration(Clock& clock, QuitRestoration kind, Duration duration) {
    switch (kind) {
    case QuitRestoration::immediate: co_return;
    case QuitRestoration::after: co_await sleepFor(clock, duration); co_return;
    case QuitRestoration::never: co_await sleepFor(clock, std::chrono::hours(24)); co_return;
    case QuitRestoration::failsAfter: break;
    }
    co_await sleepFor(clock, duration);
    throw std::runtime_error("restore failed");
}

// Preferences on a disk that finishes a write only once someone waits for the writes: what is
// pending reaches the file only through a flush.
class FlushOpensTheDisk final : public UserDefaultsStoring {
public:
    // Reads and writes go straight to the JSON store; only flush opens the slow disk first, so a
    // pending write reaches the file only if the code under test flushes.
    FlushOpensTheDisk(std::shared_ptr<JSONFileUserDefaults> store, SlowDisk& disk)
        : store_(std::move(store)),
          disk_(disk) {}

    std::optional<UserDefaultsValue> value(const std::string& key) const override { return store_->value(key); }
    void set(const std::string& key, UserDefaultsValue value) override { store_->set(key, std::move(value)); }
    void remove(const std::string& key) override { store_->remove(key); }
    bool flush(std::chrono::steady_clock::time_point deadline) override {
        disk_.open();
        return store_->flush(deadline);
    }

private:
    std::shared_ptr<JSONFileUserDefaults> store_;
    SlowDisk& disk_;
};

// What the program passes: the rest of its quit budget, here all of it.
std::chrono::steady_clock::time_point quitDeadline() {
    // Read from the real steady clock rather than the fixture's clock, because flush deadlines are
    // steady_clock time points.
    return std::chrono::steady_clock::now() + AppTerminationCoordinator::defaultTimeout;
}

} // namespace

class AppTerminationCoordinatorTest : public ::testing::Test, public ConcurrencyFixture {
protected:
    std::shared_ptr<AppTerminationCoordinator> makeCoordinator() {
        // The sleeper handed in runs on the fixture's clock, so only advance() decides when the
        // three-second timer fires.
        return AppTerminationCoordinator::make(executor(), AppTerminationCoordinator::defaultTimeout,
                                               [this](Duration duration) { return sleepFor(clock, duration); });
    }

    // Begins with a restoration of `kind`; reply and stop write into `journal` with the time.
    void begin(AppTerminationCoordinator& coordinator, QuitRestoration kind, Duration duration = {}) {
        // The fourth callback is passed only here; its journal entry is expected only when the
        // timer ends a restoration first.
        coordinator.begin([this, kind, duration] { return quitRestoration(clock, kind, duration); },
                          [this] { journal.push_back(stamped("reply")); },
                          [this] { journal.push_back(stamped("stop")); },
                          [this] { journal.push_back(stamped("cut off")); });
    }

    std::string stamped(const std::string& what) {
        // Offsets are whole milliseconds from begunAt, so a reply one second in reads
        // "reply@1000".
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - begunAt);
        return what + "@" + std::to_string(elapsed.count());
    }

    std::vector<std::string> journal;
    // Reset for each case of the table test, so each case's stamps start from zero.
    Instant begunAt = clock.now();
};

TEST_F(AppTerminationCoordinatorTest, FinishesOnceWhenTheRestorationEndsOrAtThreeSeconds) {
    using R = QuitRestoration;
    const struct {
        const char* name;
        QuitRestoration kind;
        Duration duration;
        Duration replyAt;
        // Only the never case sets this: a restoration ending exactly at 3 s still counts as
        // restored, with no cut-off.
        bool cutOff;
    } cases[] = {
        {"nothing to restore", R::immediate, {}, 0s, false},
        {"restored in 1 s", R::after, 1s, 1s, false},
        {"restored just before the cap", R::after, 2999ms, 2999ms, false},
        {"restoration that fails", R::failsAfter, 500ms, 500ms, false},
        {"restored at the cap", R::after, 3s, 3s, false},
        {"never restored", R::never, {}, 3s, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        journal.clear();
        begunAt = clock.now();
        auto coordinator = makeCoordinator();
        begin(*coordinator, c.kind, c.duration);
        EXPECT_FALSE(coordinator->didReply());
        // Stepping to 1 ms before replyAt must leave the journal empty, so nothing answers early;
        // the immediate case skips this because it answers at 0 s.
        if (c.replyAt > 0s) {
            advance(c.replyAt - 1ms);
            EXPECT_TRUE(journal.empty());
        }
        // Advances by whatever remains to reach exactly replyAt, e.g. 3 s after begunAt for never,
        // where the journal gets cut off, reply and stop in that order.
        advance(begunAt + c.replyAt - clock.now());

        const auto at = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(c.replyAt).count());
        std::vector<std::string> expected{"reply@" + at, "stop@" + at};
        if (c.cutOff) expected.insert(expected.begin(), "cut off@" + at);
        EXPECT_EQ(journal, expected);
        EXPECT_TRUE(coordinator->didReply());
        // The other task was woken by the cancellation at once: no timer is left behind.
        EXPECT_TRUE(coordinator->restorationTask()->task.isFinished());
        EXPECT_TRUE(coordinator->timeoutTask()->task.isFinished());
        EXPECT_FALSE(clock.nextDeadline());

        // Ten more seconds must add nothing, proving reply and stop ran once.
        advance(10s);
        EXPECT_EQ(journal, expected);
    }
}

TEST_F(AppTerminationCoordinatorTest, OnlyTheFirstRequestIsTaken) {
    auto coordinator = makeCoordinator();
    begin(*coordinator, QuitRestoration::after, 1s);
    const auto restoration = *coordinator->restorationTask();
    // Later requests carry an immediate restoration and no cut-off callback; none of their
    // callbacks may run, either before or after the first request finishes at 1 s.
    coordinator->begin([this] { return quitRestoration(clock, QuitRestoration::immediate, {}); },
                       [this] { journal.push_back("second reply"); }, [this] { journal.push_back("second stop"); });
    advance(10s);
    coordinator->begin([this] { return quitRestoration(clock, QuitRestoration::immediate, {}); },
                       [this] { journal.push_back("third reply"); }, [this] { journal.push_back("third stop"); });
    advance(10s);

    EXPECT_EQ(journal, (std::vector<std::string>{"reply@1000", "stop@1000"}));
    // Compared with the copy taken before, showing that a later begin did not replace the
    // restoration task.
    EXPECT_EQ(*coordinator->restorationTask(), restoration);
}

TEST_F(AppTerminationCoordinatorTest, ACoordinatorThatIsGoneAnswersNothing) {
    auto coordinator = makeCoordinator();
    begin(*coordinator, QuitRestoration::after, 1s);
    std::weak_ptr<AppTerminationCoordinator> weak = coordinator;
    // Drops the only owner while the restoration still sleeps; the empty weak pointer shows the
    // pending tasks do not keep the coordinator alive, and the empty journal shows no callback
    // fired.
    coordinator.reset();
    advance(10s);

    EXPECT_FALSE(weak.lock());
    EXPECT_TRUE(journal.empty());
}

class AppDelegateQuitTest : public AppDelegateFixture {
protected:
    // A launched delegate whose quit answer is journalled beside the application state's stop;
    // with `willTerminateInReply` the platform delivers will-terminate inside the answer.
    void launchForQuit(bool willTerminateInReply = false) {
        loginItemAnswers = {true};
        makeDelegate(false);
        installLaunchOperations();
        launch();
        drain();
        // Each answer is recorded and journalled as reply; with willTerminateInReply the
        // will-terminate body runs from inside the answer, the nested order the second loop pass
        // checks.
        delegate->replyToTermination = [this, willTerminateInReply](bool terminate) {
            replies.push_back(terminate);
            system->journal->push_back("reply");
            if (willTerminateInReply) delegate->applicationWillTerminateBody(quitDeadline());
        };
        // Cleared after launch, so counts and the first entry cover only the quit.
        system->journal->clear();
    }

    long stops() const {
        // Counts stops of monitoring by the application state's orchestrator; each test expects at
        // most one.
        return std::count(system->journal->begin(), system->journal->end(), "orchestrator.stopMonitoring");
    }
};

TEST_F(AppDelegateQuitTest, RestoredButtonsLetTheQuitGoOnAndTheStateStopsOnce) {
    for (const bool willTerminateInReply : {false, true}) {
        SCOPED_TRACE(willTerminateInReply ? "will-terminate inside the reply" : "will-terminate after the reply");
        replies.clear();
        launchForQuit(willTerminateInReply);
        delegate->beginTermination();
        advance(1s);
        // After 1 s the scripted orchestrator still holds the restoration, so nothing may be
        // answered yet.
        ASSERT_EQ(orchestrator().waitingCount("restoreButtonsForTermination"), 1u);
        EXPECT_TRUE(replies.empty());

        orchestrator().answer("restoreButtonsForTermination");
        drain();
        EXPECT_EQ(replies, std::vector<bool>{true});
        EXPECT_TRUE(delegate->didStopRuntimeForTermination());
        // The 3 s timer ended with the restoration, not at its deadline.
        EXPECT_TRUE(delegate->terminationCoordinator()->timeoutTask()->task.isFinished());

        // In the in-reply pass this is the body's second run; in both passes, replies and stops
        // must stay at one.
        delegate->applicationWillTerminateBody(quitDeadline());
        advance(10s);
        EXPECT_EQ(replies, std::vector<bool>{true});
        EXPECT_EQ(stops(), 1);
        // The answer first: the platform may end the process before a slow stop returns.
        EXPECT_EQ(system->journal->front(), "reply");
    }
}

TEST_F(AppDelegateQuitTest, APreferenceStillBeingWrittenIsInTheFileWhenTheQuitEnds) {
    TemporaryFolder folder;
    const auto file = folder.path() / "preferences.json";
    SlowDisk disk;
    const auto store = std::make_shared<JSONFileUserDefaults>(JSONFileUserDefaults::load(file, disk.writer()));
    // The delegate gets the wrapper, so its flush opens the disk, while the test keeps the store
    // itself to write to it directly.
    delegateDefaults = std::make_shared<FlushOpensTheDisk>(store, disk);
    launchForQuit();
    store->set("MainWindowSelection", std::string("buttons"));
    // Lets the first value's write finish; the second set then stays pending until something
    // flushes.
    disk.awaitWrites(1);
    store->set("MainWindowSelection", std::string("profiles"));

    delegate->beginTermination();
    advance(1s);
    orchestrator().answer("restoreButtonsForTermination");
    drain();
    delegate->applicationWillTerminateBody(quitDeadline());
    // A fresh load of the file shows the pending value reached the disk during the will-terminate
    // body.
    EXPECT_EQ(JSONFileUserDefaults::load(file).value("MainWindowSelection"),
              UserDefaultsValue(std::string("profiles")));
    // The store outlives this body in the delegate: its thread must not wait on a disk that is gone.
    disk.open();
    ASSERT_TRUE(store->flush(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
}

TEST_F(AppDelegateQuitTest, ARestorationThatNeverEndsIsCutOffAtThreeSeconds) {
    launchForQuit();
    delegate->beginTermination();
    // A repeated request before any answer is ignored, as in the coordinator test.
    delegate->beginTermination();
    // One millisecond short of the cap: no reply and no stop yet.
    advance(2999ms);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(stops(), 0);
    advance(1ms);
    EXPECT_EQ(replies, std::vector<bool>{true});
    EXPECT_EQ(stops(), 1);

    // A request after the quit has finished starts no second restoration and no second reply.
    delegate->beginTermination();
    advance(10s);
    EXPECT_EQ(orchestrator().callCount("restoreButtonsForTermination"), 1u);
    EXPECT_EQ(replies, std::vector<bool>{true});
}

TEST_F(AppDelegateQuitTest, AQuitWithoutAnApplicationStateRepliesAtOnce) {
    const struct {
        const char* name;
        bool launchAsDuplicate;
    } cases[] = {{"before launching", false}, {"after a duplicate launch", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        replies.clear();
        // Yield makes the launch a duplicate that builds no application state; primary is paired
        // with no launch at all.
        decision = c.launchAsDuplicate ? SingleInstanceCoordinator::Decision::yield
                                       : SingleInstanceCoordinator::Decision::primary;
        makeDelegate(false);
        installLaunchOperations();
        if (c.launchAsDuplicate) launch();
        delegate->beginTermination();
        // Only a drain, with no clock advance: with no state to restore, the reply and stop come
        // at once.
        drain();
        EXPECT_EQ(replies, std::vector<bool>{true});
        EXPECT_TRUE(delegate->didStopRuntimeForTermination());
        EXPECT_FALSE(delegate->appState());
        // Also runs the will-terminate body with no application state, in both cases.
        delegate->applicationWillTerminateBody(quitDeadline());
    }
}

TEST_F(AppDelegateQuitTest, WillTerminateStopsWatchingLaterCopiesAndServingTheDashboard) {
    duplicateTerminator =
        DuplicateApplicationTerminator::make(executor(), workspace, std::shared_ptr<Clock>(&clock, [](Clock*) {}));
    // Starts watching launches of the same bundle, so will-terminate has a launch observation to
    // stop.
    duplicateTerminator->terminateDuplicates(SingleInstanceCoordinator::bundleIdentifier, 4242);
    launchForQuit();
    ASSERT_TRUE(workspace->isServing());

    delegate->applicationWillTerminateBody(quitDeadline());
    EXPECT_FALSE(duplicateTerminator->isObservingLaunches());
    EXPECT_EQ(workspace->launchObservationStops, 1);
    EXPECT_FALSE(workspace->isServing());
    EXPECT_EQ(stops(), 1);
}

} // namespace korvel::app_termination_coordinator_test
