/*
 * Drives AppState's button handling through a fixture of fake system services and checks what it
 * dispatches, what it logs, what it holds as pressed and how often it asks for the input-access
 * trust. Each Script runs against a freshly built state. Its steps press and release controls,
 * move the fake pointer, reset presses, change the gesture distance or remap a control.
 * expectScript then compares the dispatcher's record, the ButtonActions log lines, the pressed set
 * and the trust query count. Further tests cover observation of the pressed set and of the trust,
 * the settings-opened telemetry, and the lifetime of the button event loop that reads a runtime
 * stream.
 */
#include "tests/Korvel/state/AppStateTestSupport.h"

#include "concurrency/AsyncStream.h"
#include "platform/log/CapturingLogSink.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel::app_state_button_events_test {

using namespace korvel::testing;

constexpr int64_t shortcutControl = 0xC3; // a keyboard shortcut: needs the trust
constexpr int64_t linkControl = 0xC4;     // opens a URL: needs none
// Mapped to the disabled action, which is still dispatched like any other.
constexpr int64_t disabledControl = 0x53;
constexpr int64_t gestureControl = 0x56;
// Mapped to media, whose only action is in the right-hand slot.
constexpr int64_t otherGestureControl = 0x57;
// Left out of every mapping list, so all its presses and releases are dropped.
constexpr int64_t unmappedControl = 0xC5;

const ButtonAction shortcut = ButtonAction::keyboardShortcut("c", {"control"});
const ButtonAction link = ButtonAction::openURL("https://example.com/");
// Right copies, down opens the launcher, up shows the overview (each posts keys, so each needs the
// trust), left does nothing.
const ButtonAction swipe = ButtonAction::gesture("Swipe", ButtonGestureActions{SystemButtonAction::missionControl,
                                                                               SystemButtonAction::launchpad,
                                                                               std::nullopt, SystemButtonAction::copy});
// Only the fourth slot is set, which is the right direction in the order the swipe comment gives.
const ButtonAction media = ButtonAction::gesture(
    "Media", ButtonGestureActions{std::nullopt, std::nullopt, std::nullopt, SystemButtonAction::nextTrack});

ButtonAction systemAction(SystemButtonAction action) { return ButtonAction::system(action); }

// One scripted input. Only the fields its kind uses matter: control for press, release and
// remapToLink, the deltas for move, and distance for distance. The rest keep their defaults.
struct Step {
    enum class Kind { press, release, move, reset, distance, remapToLink };
    Kind kind;
    int64_t control = 0;
    double deltaX = 0;
    double deltaY = 0;
    GestureDistance distance = GestureDistance::medium;
};

Step press(int64_t control) { return {Step::Kind::press, control}; }
Step release(int64_t control) { return {Step::Kind::release, control}; }
Step move(double deltaX, double deltaY) { return {Step::Kind::move, 0, deltaX, deltaY}; }
Step resetPresses() { return {Step::Kind::reset}; }
// The helpers fill the aggregate in member order, so the zeros before distance are placeholders
// for control and the two deltas.
Step gestureDistance(GestureDistance distance) { return {Step::Kind::distance, 0, 0, 0, distance}; }
Step remapToLink(int64_t control) { return {Step::Kind::remapToLink, control}; }

// What a script of steps leaves behind. Log lines are "<level>: <message>" of "ButtonActions".
struct Script {
    const char* name;
    bool trusted;
    std::vector<Step> steps;
    std::vector<ButtonAction> dispatched;
    std::vector<std::string> log;
    std::set<int64_t> pressed;
    // How many times the fake trust was asked. A repeated press and an action that needs no trust
    // add nothing to it.
    int trustQueries;
};

class AppStateButtonEventsTest : public AppStateFixture {
protected:
    // Every test starts trusted with the mappings installed, and expectScript rebuilds the state
    // for each script.
    AppStateButtonEventsTest() { freshState(true); }

    // Some tests drop the state, hence the check. Draining afterwards lets any work that stop
    // started run out.
    void TearDown() override {
        if (state) state->stop();
        drain();
    }

    // A state whose active profile maps the controls above; nothing logged, dispatched or asked yet.
    void freshState(bool trusted) {
        // Set before makeState so the state is built seeing this trust.
        system->trust->trusted = trusted;
        makeState();
        profiles().setButtonMappings(mappings({{shortcutControl, shortcut},
                                               {linkControl, link},
                                               {disabledControl, ButtonAction::disabled()},
                                               {gestureControl, swipe},
                                               {otherGestureControl, media}}));
        // Clears what building the state and installing the mappings recorded, so each expectation
        // counts only the script's own steps.
        system->dispatcher->dispatched.clear();
        system->trust->queries = 0;
        observability->captures.clear();
        logs.clear();
    }

    std::vector<AppButtonMapping> mappings(const std::vector<std::pair<int64_t, ButtonAction>>& actions) {
        std::vector<AppButtonMapping> made;
        for (const auto& [control, action] : actions) {
            // Each mapping gets a new UUID and a name with the control in decimal; the log lines
            // instead show the control as four hex digits, e.g. 0xC4 as 0x00C4.
            made.push_back(AppButtonMapping{uuids->makeUUID(), fmt::format("Button {}", control), control, action});
        }
        return made;
    }

    // No step drains, so the script expectations rely on each call taking effect before it
    // returns.
    void run(const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            switch (step.kind) {
            case Step::Kind::press: state->handleButtonEvent({step.control, true}); break;
            case Step::Kind::release: state->handleButtonEvent({step.control, false}); break;
            // Through the handler the composition root installed.
            case Step::Kind::move: system->pointer->move(step.deltaX, step.deltaY); break;
            case Step::Kind::reset: state->resetButtonPressState(); break;
            case Step::Kind::distance: state->settings()->setGestureDistance(step.distance); break;
            // Rewrites every mapping of the control to the link and stores the whole list again.
            case Step::Kind::remapToLink: {
                auto changed = profiles().buttonMappings();
                for (auto& mapping : changed) {
                    if (mapping.controlId == step.control) mapping.action = link;
                }
                profiles().setButtonMappings(changed);
                break;
            }
            }
        }
    }

    void expectScript(const Script& script) {
        SCOPED_TRACE(script.name);
        // A fresh state per script keeps presses, gesture sessions and logs from leaking between
        // scripts.
        freshState(script.trusted);
        run(script.steps);
        EXPECT_EQ(system->dispatcher->dispatched, script.dispatched);
        EXPECT_EQ(buttonLog(), script.log);
        EXPECT_EQ(state->pressedButtonControlIds(), script.pressed);
        EXPECT_EQ(system->trust->queries, script.trustQueries);
    }

    std::vector<std::string> buttonLog() const {
        std::vector<std::string> lines;
        for (const auto& line : logs.linesOf("ButtonActions")) {
            // Every button log line must come from the app's subsystem. The level name becomes the
            // prefix of each expected line.
            EXPECT_EQ(line.subsystem, "com.velkarin.korvel");
            lines.push_back(fmt::format("{}: {}", logLevelName(line.level), line.message));
        }
        return lines;
    }

    // The loop's stream as the runtime hands it over.
    AsyncStream<ButtonControlEvent>::Continuation startLoopWithStream() {
        // The first drain lets the started loop ask the runtime for buttonControlEvents, and the
        // second lets it start reading the answered stream. That stream keeps only the newest 64
        // unread events.
        state->startButtonEventLoop();
        drain();
        auto [stream, continuation] = AsyncStream<ButtonControlEvent>::make(StreamBuffering::newest(64));
        runtime->answer("buttonControlEvents", std::move(stream));
        drain();
        return continuation;
    }

    // Captures log lines for buttonLog; freshState clears it before each script.
    CapturingLogSink logs;
};

TEST_F(AppStateButtonEventsTest, EventScriptsDispatchDropAndLog) {
    // Trust is asked only when a fresh press maps to an action that posts input, as the shortcut
    // does and the link does not. A repeated press is dropped at debug level before any asking,
    // and without trust a press is still added to the pressed set. A release dispatches nothing
    // and logs a drop only when the control has no mapping.
    const Script scripts[] = {
        {"a press dispatches, its release only logs",
         true,
         {press(linkControl), release(linkControl)},
         {link},
         {"info: Button 0x00C4 pressed", "notice: Dispatching navigation for 0x00C4", "info: Button 0x00C4 released"},
         {},
         0},
        {"a repeated press is dropped until the release",
         true,
         {press(shortcutControl), press(shortcutControl), release(shortcutControl), press(shortcutControl)},
         {shortcut, shortcut},
         {"info: Button 0x00C3 pressed", "notice: Dispatching keyboard for 0x00C3", "info: Button 0x00C3 pressed",
          "debug: Dropped 0x00C3: repeated press", "info: Button 0x00C3 released", "info: Button 0x00C3 pressed",
          "notice: Dispatching keyboard for 0x00C3"},
         {shortcutControl},
         2},
        {"after a reset a held button presses again",
         true,
         {press(shortcutControl), resetPresses(), press(shortcutControl)},
         {shortcut, shortcut},
         {"info: Button 0x00C3 pressed", "notice: Dispatching keyboard for 0x00C3", "info: Button 0x00C3 pressed",
          "notice: Dispatching keyboard for 0x00C3"},
         {shortcutControl},
         2},
        {"disabled is dispatched like any other action",
         true,
         {press(disabledControl)},
         {ButtonAction::disabled()},
         {"info: Button 0x0053 pressed", "notice: Dispatching disabled for 0x0053"},
         {disabledControl},
         0},
        {"no mapping drops the press and the release alike",
         true,
         {press(unmappedControl), release(unmappedControl)},
         {},
         {"info: Button 0x00C5 pressed", "notice: Dropped 0x00C5: no mapping in the active profile",
          "info: Button 0x00C5 released", "notice: Dropped 0x00C5: no mapping in the active profile"},
         {},
         0},
        {"without trust each press is dropped but still counts as pressed",
         false,
         {press(shortcutControl), press(shortcutControl), release(shortcutControl), press(shortcutControl)},
         {},
         {"info: Button 0x00C3 pressed", "notice: Dropped 0x00C3: input access not granted",
          "info: Button 0x00C3 pressed", "debug: Dropped 0x00C3: repeated press", "info: Button 0x00C3 released",
          "info: Button 0x00C3 pressed", "notice: Dropped 0x00C3: input access not granted"},
         {shortcutControl},
         2},
        {"without trust an action that needs none runs without asking",
         false,
         {press(linkControl)},
         {link},
         {"info: Button 0x00C4 pressed", "notice: Dispatching navigation for 0x00C4"},
         {linkControl},
         0},
        {"buttons are held independently",
         true,
         {press(shortcutControl), press(linkControl), release(shortcutControl), release(unmappedControl)},
         {shortcut, link},
         {"info: Button 0x00C3 pressed", "notice: Dispatching keyboard for 0x00C3", "info: Button 0x00C4 pressed",
          "notice: Dispatching navigation for 0x00C4", "info: Button 0x00C3 released", "info: Button 0x00C5 released",
          "notice: Dropped 0x00C5: no mapping in the active profile"},
         {linkControl},
         1},
        {"a release leaves the pressed set whatever the mapping is by then",
         true,
         {press(shortcutControl), remapToLink(shortcutControl), release(shortcutControl), press(shortcutControl)},
         {shortcut, link},
         {"info: Button 0x00C3 pressed", "notice: Dispatching keyboard for 0x00C3", "info: Button 0x00C3 released",
          "info: Button 0x00C3 pressed", "notice: Dispatching navigation for 0x00C3"},
         {shortcutControl},
         1},
    };
    // In the last script the release removes the control by its id even after the remap, so the
    // next press is fresh and dispatches the new link.
    for (const auto& script : scripts) expectScript(script);
}

TEST_F(AppStateButtonEventsTest, GestureScriptsWithPointerMotion) {
    // Medium needs 80 points, long 160 and short 40. Motion counts only while a press holds a
    // session, so the 300 before the press is ignored. After the press, 45.4 plus 45.3 reaches
    // 90.7 and fires once, logged as 90, and later motion and the release add nothing. A session
    // that never fired is judged at its release against the threshold of the latest press: in the
    // 0x57 case, 100 points clear short's 40. Positive y is down, so 0,100 picks the launcher and
    // 0,-100 the overview.
    const Script scripts[] = {
        {"fires once during the motion; the release dispatches nothing more",
         true,
         {gestureDistance(GestureDistance::medium), move(300, 0), press(gestureControl), move(45.4, 0), move(45.3, 0),
          move(200, 0), release(gestureControl), move(-300, 0)},
         {systemAction(SystemButtonAction::copy)},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056",
          "notice: Dispatching gesture right on 0x0056 (distance 90)", "info: Button 0x0056 released"},
         {},
         1},
        {"no movement ends without a direction",
         true,
         {gestureDistance(GestureDistance::medium), press(gestureControl), release(gestureControl)},
         {},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056", "info: Button 0x0056 released",
          "notice: Gesture moved 0,0, under the 80 point threshold",
          "notice: Gesture on 0x0056 ended without a direction"},
         {},
         0},
        {"too diagonal ends without a direction",
         true,
         {gestureDistance(GestureDistance::medium), press(gestureControl), move(60, 60), move(30, 30),
          release(gestureControl)},
         {},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056", "info: Button 0x0056 released",
          "notice: Gesture moved 90,90, too diagonal to pick a direction",
          "notice: Gesture on 0x0056 ended without a direction"},
         {},
         0},
        {"a direction without an action dispatches nothing",
         true,
         {gestureDistance(GestureDistance::medium), press(gestureControl), move(-100, 0), release(gestureControl)},
         {},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056",
          "notice: Gesture on 0x0056 went left, which has no action", "info: Button 0x0056 released"},
         {},
         0},
        {"the launcher posts a key too: dropped without the trust",
         false,
         {gestureDistance(GestureDistance::medium), press(gestureControl), move(0, 100)},
         {},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056",
          "notice: Dropped gesture on 0x0056: input access not granted"},
         {gestureControl},
         1},
        {"a direction that posts input is dropped without the trust",
         false,
         {gestureDistance(GestureDistance::medium), press(gestureControl), move(0, -100), release(gestureControl)},
         {},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056",
          "notice: Dropped gesture on 0x0056: input access not granted", "info: Button 0x0056 released"},
         {},
         1},
        {"the distance setting is read at each press",
         true,
         {gestureDistance(GestureDistance::long_), press(gestureControl), move(100, 0), release(gestureControl),
          gestureDistance(GestureDistance::short_), press(gestureControl), move(45, 0)},
         {systemAction(SystemButtonAction::copy)},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056", "info: Button 0x0056 released",
          "notice: Gesture moved 100,0, under the 160 point threshold",
          "notice: Gesture on 0x0056 ended without a direction", "info: Button 0x0056 pressed",
          "info: Gesture started on 0x0056", "notice: Dispatching gesture right on 0x0056 (distance 45)"},
         {gestureControl},
         1},
        {"a later press sets the threshold of every open session",
         true,
         {gestureDistance(GestureDistance::long_), press(gestureControl), move(100, 0),
          gestureDistance(GestureDistance::short_), press(otherGestureControl), release(gestureControl)},
         {systemAction(SystemButtonAction::copy)},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056", "info: Button 0x0057 pressed",
          "info: Gesture started on 0x0057", "info: Button 0x0056 released",
          "notice: Dispatching gesture right on 0x0056 (distance 100)"},
         {otherGestureControl},
         1},
        {"a session whose control is no longer a gesture is ignored",
         true,
         {gestureDistance(GestureDistance::medium), press(gestureControl), remapToLink(gestureControl), move(100, 0)},
         {},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056"},
         {gestureControl},
         0},
        {"a reset ends the open sessions",
         true,
         {gestureDistance(GestureDistance::medium), press(gestureControl), move(50, 0), resetPresses(), move(50, 0),
          release(gestureControl)},
         {},
         {"info: Button 0x0056 pressed", "info: Gesture started on 0x0056", "info: Button 0x0056 released",
          "notice: Gesture on 0x0056 ended without a direction"},
         {},
         0},
    };
    // A session whose control was remapped ignores motion without logging. A reset ends the
    // sessions, so the later release reports no direction and no motion line.
    for (const auto& script : scripts) expectScript(script);
}

// The evdev monitor reports counts; the thresholds are travel at 1000 counts per inch, so the
// same hand movement completes a gesture at every resolution of the mouse.
TEST_F(AppStateButtonEventsTest, PointerTravelIsScaledByTheMousesResolution) {
    // Travel is counts times 1000 divided by the DPI. At 1600 DPI, 64 counts give 40, meeting
    // short's 40, while 40 counts give 25. At 500 DPI, 20 counts give 40. With no DPI read back,
    // counts pass through unchanged.
    const struct {
        const char* name;
        std::optional<int64_t> dpi;
        double countsRight;
        bool fires;
    } cases[] = {
        {"1600 DPI: 40 counts are 25, short of 40", 1600, 40, false},
        {"1600 DPI: 64 counts are 40", 1600, 64, true},
        {"500 DPI: 20 counts are 40", 500, 20, true},
        {"1000 DPI: counts as they are", 1000, 40, true},
        {"no resolution read back: counts as they are", std::nullopt, 40, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        freshState(true);
        device().setDpiValue(c.dpi);
        run({gestureDistance(GestureDistance::short_), press(gestureControl), move(c.countsRight, 0)});
        EXPECT_EQ(system->dispatcher->dispatched,
                  c.fires ? std::vector<ButtonAction>{systemAction(SystemButtonAction::copy)}
                          : std::vector<ButtonAction>{});
    }
    // The sign is kept, so -80 at 2000 DPI is -40. A DPI of 0 leaves the value unscaled instead of
    // dividing by it.
    EXPECT_EQ(normalizedPointerTravel(-80, 2000), -40);
    EXPECT_EQ(normalizedPointerTravel(7, 0), 7);
}

TEST_F(AppStateButtonEventsTest, AResetKeepsTheThresholdOfTheLastPress) {
    // The recognizer's threshold stays at long's 160 after the reset, while the pressed set
    // empties.
    state->settings()->setGestureDistance(GestureDistance::long_);
    run({press(gestureControl), resetPresses()});
    EXPECT_EQ(state->buttonGestureRecognizer().threshold(), 160);
    EXPECT_TRUE(state->pressedButtonControlIds().empty());
}

// A notification comes only when the set actually changes. The first link press adds it, while the
// repeat and the unmapped press change nothing. The first release removes it, while the second
// release and a reset of an empty set do not. A press followed by a reset are two changes, ending
// at 4.
TEST_F(AppStateButtonEventsTest, PressedSetChangesAreObservedOnlyWhenTheSetChanges) {
    int notifications = 0;
    const auto subscription = state->observe([&](AppState::Field field) {
        if (field == AppState::Field::pressedButtonControlIds) ++notifications;
    });
    run({press(linkControl), press(linkControl), press(unmappedControl)});
    EXPECT_EQ(notifications, 1);
    run({release(linkControl), release(linkControl), resetPresses()});
    EXPECT_EQ(notifications, 2);
    run({press(linkControl), resetPresses()});
    EXPECT_EQ(notifications, 4);
}

// Trust is read on a fresh shortcut press, on the gesture's upward direction and by
// refreshAccessibilityTrust. Still, going untrusted yields one not_enabled event and one
// notification, and going back yields one granted event despite two refreshes. The first refresh
// matches the trust the state was built with, so it reports nothing. Two captures in all show that
// nothing else was reported during the steps.
TEST_F(AppStateButtonEventsTest, ATrustChangeIsReportedOnceWhereverItIsSeen) {
    int notifications = 0;
    const auto subscription = state->observe([&](AppState::Field field) {
        if (field == AppState::Field::isAccessibilityTrusted) ++notifications;
    });
    const auto permissionEvents = [&] {
        return observability->capturesOf(KorvelAnalyticsEventName::accessibilityPermissionChanged);
    };
    const auto permission = [](const char* value) {
        return KorvelAnalyticsProperties{
            {KorvelAnalyticsProperty::permissionState, KorvelAnalyticsValue::category(value)}};
    };

    EXPECT_TRUE(state->refreshAccessibilityTrust());
    EXPECT_TRUE(permissionEvents().empty());

    // Seen first by a press, then by a gesture direction and a direct refresh.
    system->trust->trusted = false;
    run({press(shortcutControl), release(shortcutControl), press(gestureControl), move(0, -100)});
    EXPECT_FALSE(state->refreshAccessibilityTrust());
    EXPECT_EQ(permissionEvents(), (std::vector{permission("not_enabled")}));
    EXPECT_FALSE(state->isAccessibilityTrusted());
    // While untrusted, remapping is reported as needing the permission, and it becomes available
    // again once trust is granted.
    EXPECT_EQ(state->buttonRemapAvailability(), AppState::ButtonRemapAvailability::accessibilityPermissionRequired);

    system->trust->trusted = true;
    EXPECT_TRUE(state->refreshAccessibilityTrust());
    EXPECT_TRUE(state->refreshAccessibilityTrust());
    EXPECT_EQ(permissionEvents(), (std::vector{permission("not_enabled"), permission("granted")}));
    EXPECT_EQ(state->buttonRemapAvailability(), AppState::ButtonRemapAvailability::available);
    EXPECT_EQ(notifications, 2);
    EXPECT_EQ(observability->captures.size(), 2u);
    EXPECT_EQ(observability->unsanitizedCaptures, 0);
}

TEST_F(AppStateButtonEventsTest, OpeningTheSettingsIsReportedWithItsSanitizedSource) {
    // Known sources are reported lowercased, so Buttons becomes buttons. An unknown one such as
    // tray still produces the event and opens the settings, but without a source property.
    const struct {
        const char* source;
        std::optional<std::string> reported;
    } cases[] = {
        {"buttons", "buttons"},
        {"general_settings", "general_settings"},
        {"Buttons", "buttons"},
        {"tray", std::nullopt},
    };
    int opened = 0;
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.source);
        observability->captures.clear();
        state->trackAccessibilitySettingsOpened(testCase.source);
        // Every call opens the system settings; the count accumulates across cases.
        EXPECT_EQ(system->trust->settingsOpened, ++opened);
        ASSERT_EQ(observability->captures.size(), 1u);
        EXPECT_EQ(observability->captures[0].event, KorvelAnalyticsEventName::accessibilitySettingsOpened);
        KorvelAnalyticsProperties expected;
        if (testCase.reported) {
            expected.emplace(KorvelAnalyticsProperty::source, KorvelAnalyticsValue::category(*testCase.reported));
        }
        EXPECT_EQ(observability->captures[0].properties, expected);
    }
    // The pages read the trust again when they are shown, not here.
    EXPECT_EQ(system->trust->queries, 0);
    EXPECT_EQ(observability->unsanitizedCaptures, 0);
}

TEST_F(AppStateButtonEventsTest, TheLoopHandlesStreamEventsUntilItIsCancelled) {
    // Both link presses, with a release between them, dispatch. After cancellation a later press
    // is neither dispatched nor recorded, so the pressed set still holds only the link from the
    // last press.
    const auto events = startLoopWithStream();
    ASSERT_TRUE(state->buttonEventTask());
    events.yield({linkControl, true});
    events.yield({linkControl, false});
    events.yield({linkControl, true});
    drain();
    EXPECT_EQ(system->dispatcher->dispatched, (std::vector<ButtonAction>{link, link}));

    const auto task = state->buttonEventTask()->task;
    task.cancel();
    drain();
    EXPECT_TRUE(task.isFinished());
    events.yield({shortcutControl, true});
    drain();
    EXPECT_EQ(system->dispatcher->dispatched.size(), 2u);
    EXPECT_EQ(state->pressedButtonControlIds(), (std::set<int64_t>{linkControl}));
}

TEST_F(AppStateButtonEventsTest, RestartingTheLoopEndsTheEarlierOne) {
    const auto first = startLoopWithStream();
    const auto firstTask = *state->buttonEventTask();
    const auto second = startLoopWithStream();
    // Each start asks the runtime for a new stream and finishes the earlier task. The old
    // continuation then reports its stream terminated, and only the event sent to the new stream
    // is dispatched.
    EXPECT_EQ(runtime->callCount("buttonControlEvents"), 2u);
    EXPECT_TRUE(firstTask.task.isFinished());
    EXPECT_FALSE(state->buttonEventTask() == firstTask);

    EXPECT_TRUE(first.yield({linkControl, true}).isTerminated());
    second.yield({linkControl, true});
    drain();
    EXPECT_EQ(system->dispatcher->dispatched, (std::vector<ButtonAction>{link}));
}

TEST_F(AppStateButtonEventsTest, StopEndsTheLoopAndClearsItsTask) {
    const auto events = startLoopWithStream();
    const auto task = state->buttonEventTask()->task;
    // stop clears the task at once, before any drain. The task itself finishes only once the
    // runtime is drained, and later events are ignored.
    state->stop();
    EXPECT_FALSE(state->buttonEventTask());
    drain();
    EXPECT_TRUE(task.isFinished());
    events.yield({linkControl, true});
    drain();
    EXPECT_TRUE(system->dispatcher->dispatched.empty());
}

// The running loop keeps the state alive after the test drops its reference, and it still
// dispatches events. It lets the state go only after the stream finishes and the task ends.
TEST_F(AppStateButtonEventsTest, TheLoopHoldsTheStateUntilItsStreamEnds) {
    const auto events = startLoopWithStream();
    const std::weak_ptr<AppState> weak = state;
    const auto task = state->buttonEventTask()->task;
    state.reset();
    drain();
    ASSERT_FALSE(weak.expired());
    events.yield({linkControl, true});
    drain();
    EXPECT_EQ(system->dispatcher->dispatched, (std::vector<ButtonAction>{link}));

    events.finish();
    drain();
    EXPECT_TRUE(task.isFinished());
    EXPECT_TRUE(weak.expired());
}

TEST_F(AppStateButtonEventsTest, NothingRunsOnceTheStateIsGone) {
    // A loop started just before the state goes never asks for a stream.
    state->startButtonEventLoop();
    const std::weak_ptr<AppState> weak = state;
    // The press opens a gesture session with a 40 point threshold, so the motion below would fire
    // if anything were still handling it.
    run({gestureDistance(GestureDistance::short_), press(gestureControl)});
    state.reset();
    EXPECT_TRUE(weak.expired());
    drain();
    EXPECT_EQ(runtime->callCount("buttonControlEvents"), 0u);

    // The pointer-motion handler stays installed on the observer.
    ASSERT_TRUE(system->pointer->onMotion());
    // The 100 points exceed that threshold, yet nothing is dispatched once the state is freed.
    system->pointer->move(100, 0);
    EXPECT_TRUE(system->dispatcher->dispatched.empty());
}

} // namespace korvel::app_state_button_events_test
