/*
 * Checks SystemButtonActionDispatcher against RecordingExecutor, which writes each executor call
 * as a line. Clicks, system actions, shortcuts and URLs run during dispatch() itself, and they
 * never create a sequence entry. URLs are trimmed, and the cases allow only http and https, in any
 * case. Other actions and schemes are ignored without a log line. A sequence is registered under
 * an id as soon as it is dispatched and runs as a task on the fixture executor when drained. Its
 * delays sleep on the fixture clock, clamped to 0–10 s, and it runs at most twenty steps. TearDown
 * cancels and drains, so no task outlives the test.
 */
#include "Korvel/profiles/ButtonActionDispatcher.h"

#include "platform/log/CapturingLogSink.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::button_action_dispatcher_test {
namespace {

using namespace std::chrono_literals;
using Step = ButtonActionStep;

// Writes each executor call as a line: "click 3", "system copy", "key cmd+k", "url https://...".
class RecordingExecutor final : public ButtonActionExecuting {
public:
    std::vector<std::string> calls;

    // The executor only records; "click 3" means mouse button 3.
    void clickMouseButton(int64_t button) override { calls.push_back(fmt::format("click {}", button)); }
    void performSystemAction(SystemButtonAction action) override {
        calls.push_back(fmt::format("system {}", rawValue(action)));
    }
    // Modifiers come first and the key last, joined by "+", as in "key cmd+shift+k".
    void postKeyboardShortcut(const std::string& key, const std::vector<std::string>& modifiers) override {
        std::vector<std::string> parts = modifiers;
        parts.push_back(key);
        calls.push_back(fmt::format("key {}", fmt::join(parts, "+")));
    }
    void openURL(const std::string& url) override { calls.push_back("url " + url); }
};

class ButtonActionDispatcherTest : public ::testing::Test, protected testing::ConcurrencyFixture {
protected:
    // Declared before dispatcher, so the recorder already exists when makeDispatcher runs during
    // member initialisation.
    std::shared_ptr<RecordingExecutor> recorder = std::make_shared<RecordingExecutor>();
    std::shared_ptr<SystemButtonActionDispatcher> dispatcher = makeDispatcher();

    std::shared_ptr<SystemButtonActionDispatcher> makeDispatcher() {
        // The fixture outlives every dispatcher and sequence of a test.
        const std::shared_ptr<Clock> fixtureClock(std::shared_ptr<Clock>(), &clock);
        return SystemButtonActionDispatcher::create(executor(), fixtureClock, recorder);
    }

    std::vector<std::string>& calls() { return recorder->calls; }

    // cancelAll wakes any sleeping sequence, and drain lets those tasks end before the fixture is
    // torn down.
    void TearDown() override {
        dispatcher->cancelAll();
        drain();
    }
};

// Each case checks calls before any drain, which shows that single actions run synchronously. The
// last cases show that other schemes, device controls, gestures, shell commands and disabled
// actions call nothing.
TEST_F(ButtonActionDispatcherTest, SingleActionsRunAtOnceAndTheRestDoNothing) {
    CapturingLogSink log;
    const struct {
        const char* name;
        ButtonAction action;
        std::vector<std::string> expected;
    } cases[] = {
        {"click", ButtonAction::mouseButton(3), {"click 3"}},
        {"system action", ButtonAction::system(SystemButtonAction::copy), {"system copy"}},
        {"shortcut", ButtonAction::keyboardShortcut("k", {"cmd", "shift"}), {"key cmd+shift+k"}},
        {"URL, trimmed", ButtonAction::openURL(" \nHTTPS://example.com/x \t"), {"url HTTPS://example.com/x"}},
        {"URL, http", ButtonAction::openURL("http://example.com"), {"url http://example.com"}},
        {"URL, ftp", ButtonAction::openURL("ftp://example.com"), {}},
        {"URL, mailto", ButtonAction::openURL("mailto:a@example.com"), {}},
        {"URL, file", ButtonAction::openURL("file:///etc/passwd"), {}},
        {"URL, no scheme", ButtonAction::openURL("example.com"), {}},
        {"device control", ButtonAction::deviceControl(195, "Back"), {}},
        {"gesture", ButtonAction::gesture("Swipe", ButtonGestureActions{SystemButtonAction::copy, {}, {}, {}}), {}},
        {"shell command", ButtonAction::shellCommand("touch /tmp/korvel-must-not-exist"), {}},
        {"disabled", ButtonAction::disabled(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        calls().clear();
        dispatcher->dispatch(c.action);
        EXPECT_EQ(calls(), c.expected);
        EXPECT_TRUE(dispatcher->sequenceIDs().empty());
    }
    drain();
    // Ignored actions leave the capturing sink empty.
    EXPECT_TRUE(log.lines().empty());
}

// Inside a sequence, too, the mailto step is skipped and the https step is trimmed.
TEST_F(ButtonActionDispatcherTest, ASequenceRunsItsStepsInOrderAsATaskOfItsOwn) {
    dispatcher->dispatch(ButtonAction::sequence(
        "Work", {Step::keyboardShortcut("a", {}), Step::openURL("mailto:someone@example.com"),
                 Step::openURL(" https://example.com \n"), Step::system(SystemButtonAction::mute)}));

    // Nothing has run yet, but the sequence is there from the start.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(dispatcher->sequenceIDs().size(), 1u);

    drain();
    EXPECT_EQ(calls(), (std::vector<std::string>{"key a", "url https://example.com", "system mute"}));
    EXPECT_TRUE(dispatcher->sequenceIDs().empty());
}

// Even an empty sequence registers an id and removes it when its task ends.
TEST_F(ButtonActionDispatcherTest, AnEmptySequenceEndsWithoutRunningAnything) {
    dispatcher->dispatch(ButtonAction::sequence("", {}));
    EXPECT_EQ(dispatcher->sequenceIDs().size(), 1u);
    drain();
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(dispatcher->sequenceIDs().empty());
}

// Of 25 shortcut steps, only keys 0 to 19 are posted.
TEST_F(ButtonActionDispatcherTest, OnlyTheFirstTwentyStepsRun) {
    std::vector<Step> steps;
    std::vector<std::string> expected;
    for (int i = 0; i < 25; ++i) {
        steps.push_back(Step::keyboardShortcut(std::to_string(i), {}));
        if (i < 20) expected.push_back("key " + std::to_string(i));
    }
    dispatcher->dispatch(ButtonAction::sequence("Long", steps));
    drain();
    EXPECT_EQ(calls(), expected);
}

// A delay of zero or less creates no timer. Longer delays set a deadline now+delay, and 60000 ms
// is clamped to 10 s. The step after the delay must not run one nanosecond early and must run
// exactly at the deadline.
TEST_F(ButtonActionDispatcherTest, DelaysAreClampedToTenSeconds) {
    const struct {
        int64_t milliseconds;
        Duration slept;
    } cases[] = {
        {-5, 0ms}, {0, 0ms}, {1, 1ms}, {250, 250ms}, {10000, 10s}, {60000, 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        calls().clear();
        dispatcher->dispatch(ButtonAction::sequence("Wait", {Step::keyboardShortcut("before", {}),
                                                             Step::delayMilliseconds(c.milliseconds),
                                                             Step::keyboardShortcut("after", {})}));
        drain();
        if (c.slept == 0ms) {
            EXPECT_EQ(clock.pendingTimerCount(), 0u);
            EXPECT_EQ(calls(), (std::vector<std::string>{"key before", "key after"}));
            continue;
        }
        // A later case starts only after the previous sequence has ended, so clock.now() is still
        // the base for this deadline.
        EXPECT_EQ(clock.nextDeadline(), clock.now() + c.slept);
        advance(c.slept - 1ns);
        EXPECT_EQ(calls(), std::vector<std::string>{"key before"});
        advance(1ns);
        EXPECT_EQ(calls(), (std::vector<std::string>{"key before", "key after"}));
        EXPECT_TRUE(dispatcher->sequenceIDs().empty());
    }
}

// Both sequences sleep on 10 s timers. cancelAll ends them on the next drain without any clock
// advance, and neither "b" nor "c" is ever posted.
TEST_F(ButtonActionDispatcherTest, CancelAllEndsASleepingSequenceAtOnce) {
    dispatcher->dispatch(ButtonAction::sequence(
        "Slow", {Step::keyboardShortcut("a", {}), Step::delayMilliseconds(10000), Step::keyboardShortcut("b", {})}));
    dispatcher->dispatch(
        ButtonAction::sequence("Slower", {Step::delayMilliseconds(10000), Step::keyboardShortcut("c", {})}));
    drain();
    ASSERT_EQ(calls(), std::vector<std::string>{"key a"});
    ASSERT_EQ(dispatcher->sequenceIDs().size(), 2u);

    dispatcher->cancelAll();
    // Each task removes its own entry when it ends, not cancelAll.
    EXPECT_EQ(dispatcher->sequenceIDs().size(), 2u);

    drain(); // no time passes
    EXPECT_TRUE(dispatcher->sequenceIDs().empty());
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    advance(20s);
    EXPECT_EQ(calls(), std::vector<std::string>{"key a"});
}

// A cancelAll with nothing to cancel does not stop sequences dispatched afterwards.
TEST_F(ButtonActionDispatcherTest, CancelAllWithoutSequencesChangesNothing) {
    dispatcher->cancelAll();
    dispatcher->dispatch(ButtonAction::sequence("Later", {Step::keyboardShortcut("a", {})}));
    drain();
    EXPECT_EQ(calls(), std::vector<std::string>{"key a"});
}

// Each sequence runs its steps back to back until its delay, so the second only starts after the
// first reaches its sleep. After 100 ms both wake and post "3".
TEST_F(ButtonActionDispatcherTest, SequencesRunSideBySideAndInterleaveOnlyAtDelays) {
    const auto action =
        ButtonAction::sequence("Twice", {Step::keyboardShortcut("1", {}), Step::keyboardShortcut("2", {}),
                                         Step::delayMilliseconds(100), Step::keyboardShortcut("3", {})});
    dispatcher->dispatch(action);
    dispatcher->dispatch(action);
    const auto ids = dispatcher->sequenceIDs();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_NE(ids[0], ids[1]);

    drain();
    EXPECT_EQ(calls(), (std::vector<std::string>{"key 1", "key 2", "key 1", "key 2"}));
    advance(100ms);
    EXPECT_EQ(calls(), (std::vector<std::string>{"key 1", "key 2", "key 1", "key 2", "key 3", "key 3"}));
    EXPECT_TRUE(dispatcher->sequenceIDs().empty());
}

// The sleeping sequence keeps the dispatcher alive after the last outside reference is dropped,
// and releases it when it finishes.
TEST_F(ButtonActionDispatcherTest, ARunningSequenceKeepsItsDispatcher) {
    auto own = makeDispatcher();
    const std::weak_ptr<SystemButtonActionDispatcher> watched = own;
    own->dispatch(ButtonAction::sequence("Held", {Step::delayMilliseconds(100), Step::keyboardShortcut("a", {})}));
    drain();
    own.reset();
    EXPECT_FALSE(watched.expired());

    advance(100ms);
    EXPECT_EQ(calls(), std::vector<std::string>{"key a"});
    EXPECT_TRUE(watched.expired());
}

} // namespace
} // namespace korvel::button_action_dispatcher_test
