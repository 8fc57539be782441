/*
 * Checks that SystemButtonActionExecutor turns keyboard shortcuts, mouse-button numbers, system
 * actions and URLs into calls on a recording input poster and a recording URL opener, and what it
 * logs under the "ButtonActions" category. Each fixture builds one executor over shared recorders,
 * so settings made on the poster, such as refused codes or the trusted flag, apply to every later
 * call. Tests clear the recorders before each call, then compare the recorded evdev events with
 * sequences built by combination and compare the captured log lines by exact text and level. The
 * last test checks shortcut() on its own, without posting anything.
 */
#include "Korvel/profiles/SystemButtonActionExecutor.h"

#include "Korvel/profiles/SystemButtonActionRoutes.h"
#include "platform/input/RecordingSyntheticInputPoster.h"
#include "platform/log/CapturingLogSink.h"
#include "platform/urls/RecordingURLOpener.h"

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace korvel::system_button_action_executor_test {
namespace {

using Event = RecordingSyntheticInputPoster::Event;
using Action = SystemButtonAction;

// The keys pressed in order and released in reverse, as a combination is posted.
std::vector<Event> combination(std::vector<uint16_t> codes) {
    // An empty code list yields an empty sequence; the "posts nothing" cases use {} directly.
    std::vector<Event> events;
    for (const auto code : codes) events.push_back({code, true});
    // Iterating in reverse releases the last key pressed first, so {KEY_LEFTCTRL, KEY_C} gives
    // ctrl down, c down, c up, ctrl up.
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) events.push_back({*code, false});
    return events;
}

class SystemButtonActionExecutorTest : public ::testing::Test {
protected:
    // Both recorders are declared before the executor because members initialize in declaration
    // order, and the executor is constructed from them.
    std::shared_ptr<RecordingSyntheticInputPoster> input = std::make_shared<RecordingSyntheticInputPoster>();
    std::shared_ptr<RecordingURLOpener> urls = std::make_shared<RecordingURLOpener>();
    // The executor holds the same shared recorders the tests inspect, so whatever it posts or
    // opens shows up in input and urls.
    SystemButtonActionExecutor executor{input, urls};
    CapturingLogSink log;

    // messages() and levels() walk the same filtered lines in the same order, so index i of each
    // describes one log line.
    std::vector<std::string> messages() const {
        std::vector<std::string> texts;
        for (const auto& line : log.linesOf("ButtonActions")) texts.push_back(line.message);
        return texts;
    }

    std::vector<LogLevel> levels() const {
        std::vector<LogLevel> result;
        for (const auto& line : log.linesOf("ButtonActions")) result.push_back(line.level);
        return result;
    }
};

// The logged shortcut keeps the key text exactly as given, spaces included, while modifiers are
// mapped one by one: "cmd" to KEY_LEFTMETA, "opt" to KEY_LEFTALT, and the symbol modifier to
// KEY_LEFTCTRL. An unknown modifier such as "hyper" adds no key event but still appears in the log
// line.
TEST_F(SystemButtonActionExecutorTest, ShortcutsPostEvdevKeysAndLogWhatWasPosted) {
    const struct {
        const char* name;
        std::string key;
        std::vector<std::string> modifiers;
        std::vector<Event> events;
        std::string logLine;
        // Every posted shortcut logs at notice; only the case with no key code overrides this to
        // error.
        LogLevel level = LogLevel::notice;
    } cases[] = {
        {"command shift 5",
         "5",
         {"cmd", "shift"},
         combination({KEY_LEFTMETA, KEY_LEFTSHIFT, KEY_5}),
         "Posted cmd+shift+5 (events created: true, trusted: true)"},
        {"delete is backspace",
         "delete",
         {},
         combination({KEY_BACKSPACE}),
         "Posted delete (events created: true, trusted: true)"},
        {"forward delete is the delete key",
         "Forward Delete",
         {"ctrl"},
         combination({KEY_LEFTCTRL, KEY_DELETE}),
         "Posted ctrl+Forward Delete (events created: true, trusted: true)"},
        {"control option left",
         " Left",
         {"ctrl", "opt"},
         combination({KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFT}),
         "Posted ctrl+opt+ Left (events created: true, trusted: true)"},
        {"an unknown modifier is left out but named",
         "c",
         {"hyper", "\u2303"},
         combination({KEY_LEFTCTRL, KEY_C}),
         "Posted hyper+\u2303+c (events created: true, trusted: true)"},
        {"a key without a code posts nothing",
         " F1 ",
         {"cmd"},
         {},
         "No key code for shortcut key  F1 ",
         LogLevel::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both recorders are cleared per case so each expectation sees only the events and lines
        // of this one call.
        input->clear();
        log.clear();
        executor.postKeyboardShortcut(c.key, c.modifiers);
        EXPECT_EQ(input->events(), c.events);
        // Each call writes exactly one ButtonActions line, whether it posted or failed.
        EXPECT_EQ(messages(), std::vector<std::string>{c.logLine});
        EXPECT_EQ(levels(), std::vector<LogLevel>{c.level});
    }
}

// With shift refused, only the press and release of a reach the recorder. The log still names the
// whole shortcut, but reports created false because one code was refused and trusted false from
// the poster's setting.
TEST_F(SystemButtonActionExecutorTest, AShortcutThatCouldNotBePostedWholeSaysSo) {
    input->setTrusted(false);
    input->refuseCode(KEY_LEFTSHIFT);

    executor.postKeyboardShortcut("a", {"shift"});

    const std::vector<Event> rest{{KEY_A, true}, {KEY_A, false}};
    EXPECT_EQ(input->events(), rest);
    EXPECT_EQ(messages(), std::vector<std::string>{"Posted shift+a (events created: false, trusted: false)"});
}

// Only numbers 0 to 4 map to a button, in the order left, right, middle, side, extra. Anything
// else, including 5 and both int64 extremes, posts nothing rather than falling back to a default
// button.
TEST_F(SystemButtonActionExecutorTest, ClicksOnlyTheFiveButtons) {
    const struct {
        int64_t number;
        std::optional<uint16_t> button;
    } cases[] = {
        {0, BTN_LEFT},
        {1, BTN_RIGHT},
        {2, BTN_MIDDLE},
        {3, BTN_SIDE},
        {4, BTN_EXTRA},
        // A stored mapping never clicks left unasked.
        {5, std::nullopt},
        {-1, std::nullopt},
        {std::numeric_limits<int64_t>::max(), std::nullopt},
        {std::numeric_limits<int64_t>::min(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        input->clear();
        log.clear();
        executor.clickMouseButton(c.number);
        if (c.button) {
            EXPECT_EQ(input->events(), combination({*c.button}));
            // A successful click writes no log line in any category, not just ButtonActions.
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_TRUE(input->events().empty());
            // ASSERT rather than EXPECT, so the [0] indexing below never runs on an empty list.
            ASSERT_EQ(log.linesOf("ButtonActions").size(), 1u);
            EXPECT_EQ(log.linesOf("ButtonActions")[0].level, LogLevel::error);
            EXPECT_NE(log.linesOf("ButtonActions")[0].message.find("No mouse button " + std::to_string(c.number)),
                      std::string::npos);
        }
    }
}

// The routes are what the desktop receives, which differ from shortcut(): copy posts ctrl+c here
// while shortcut() gives cmd+c. missionControl and spotlight both post the lone meta key, and
// applicationWindows posts nothing.
TEST_F(SystemButtonActionExecutorTest, EverySystemActionTakesItsDesktopRoute) {
    const struct {
        Action action;
        std::vector<Event> events;
    } routes[] = {
        {Action::missionControl, combination({KEY_LEFTMETA})},
        {Action::applicationWindows, {}},
        {Action::showDesktop, combination({KEY_LEFTMETA, KEY_D})},
        {Action::desktopLeft, combination({KEY_LEFTCTRL, KEY_LEFTALT, KEY_LEFT})},
        {Action::desktopRight, combination({KEY_LEFTCTRL, KEY_LEFTALT, KEY_RIGHT})},
        {Action::launchpad, combination({KEY_LEFTMETA, KEY_A})},
        {Action::spotlight, combination({KEY_LEFTMETA})},
        {Action::screenshot, combination({KEY_SYSRQ})},
        {Action::copy, combination({KEY_LEFTCTRL, KEY_C})},
        {Action::paste, combination({KEY_LEFTCTRL, KEY_V})},
        {Action::cut, combination({KEY_LEFTCTRL, KEY_X})},
        {Action::undo, combination({KEY_LEFTCTRL, KEY_Z})},
        {Action::redo, combination({KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_Z})},
        {Action::browserBack, combination({KEY_LEFTALT, KEY_LEFT})},
        {Action::browserForward, combination({KEY_LEFTALT, KEY_RIGHT})},
        {Action::zoomIn, combination({KEY_LEFTCTRL, KEY_EQUAL})},
        {Action::zoomOut, combination({KEY_LEFTCTRL, KEY_MINUS})},
        {Action::volumeUp, combination({KEY_VOLUMEUP})},
        {Action::volumeDown, combination({KEY_VOLUMEDOWN})},
        {Action::mute, combination({KEY_MUTE})},
        {Action::playPause, combination({KEY_PLAYPAUSE})},
        {Action::nextTrack, combination({KEY_NEXTSONG})},
        {Action::previousTrack, combination({KEY_PREVIOUSSONG})},
    };
    // Comparing sizes first makes a newly added action fail here until it gets a route, and keeps
    // systemButtonActionAllCases[i] in range below.
    ASSERT_EQ(std::size(routes), systemButtonActionAllCases.size());
    for (std::size_t i = 0; i < std::size(routes); ++i) {
        const auto& route = routes[i];
        SCOPED_TRACE(rawValue(route.action));
        // Rows must follow the declaration order of systemButtonActionAllCases, not just cover
        // every case.
        EXPECT_EQ(route.action, systemButtonActionAllCases[i]);
        input->clear();
        executor.performSystemAction(route.action);
        EXPECT_EQ(input->events(), route.events);
    }
}

// Three actions produce only two lines: copy logs like a posted shortcut, applicationWindows logs
// that it has no desktop key, and volumeUp posts its media key without a ButtonActions line.
TEST_F(SystemButtonActionExecutorTest, SystemActionsLogLikeTheirRoute) {
    executor.performSystemAction(Action::copy);
    executor.performSystemAction(Action::volumeUp);
    executor.performSystemAction(Action::applicationWindows);

    EXPECT_EQ(messages(), (std::vector<std::string>{"Posted ctrl+c (events created: true, trusted: true)",
                                                    "No desktop key for Application Windows; nothing posted"}));
}

// Only http and https are opened, matched case-insensitively, with surrounding blanks trimmed
// before the URL is passed on. The query and fragment are kept as given. Other schemes and
// scheme-less text are dropped silently, with no log line.
TEST_F(SystemButtonActionExecutorTest, OpensOnlyWebURLs) {
    executor.openURL(" \tHTTPS://Example.com/a?b=c#d\n");
    executor.openURL("http://example.com");
    executor.openURL("ftp://example.com");
    executor.openURL("file:///etc/passwd");
    executor.openURL("example.com");

    EXPECT_EQ(urls->openedURLs(), (std::vector<std::string>{"HTTPS://Example.com/a?b=c#d", "http://example.com"}));
    EXPECT_TRUE(log.lines().empty());
}

// Exactly thirteen rows carry a shortcut. The desktop moves use ctrl with an arrow, and the rest
// use cmd, with shift added for screenshot and redo.
TEST(SystemButtonActionShortcutTest, ThirteenActionsHaveTheirDesignedShortcut) {
    using Shortcut = ButtonActionStep::KeyboardShortcut;
    const struct {
        Action action;
        std::optional<Shortcut> expected;
    } table[] = {
        {Action::missionControl, std::nullopt},
        {Action::applicationWindows, std::nullopt},
        {Action::showDesktop, std::nullopt},
        {Action::desktopLeft, Shortcut{"left", {"ctrl"}}},
        {Action::desktopRight, Shortcut{"right", {"ctrl"}}},
        {Action::launchpad, std::nullopt},
        {Action::spotlight, Shortcut{"space", {"cmd"}}},
        {Action::screenshot, Shortcut{"5", {"cmd", "shift"}}},
        {Action::copy, Shortcut{"c", {"cmd"}}},
        {Action::paste, Shortcut{"v", {"cmd"}}},
        {Action::cut, Shortcut{"x", {"cmd"}}},
        {Action::undo, Shortcut{"z", {"cmd"}}},
        {Action::redo, Shortcut{"z", {"cmd", "shift"}}},
        {Action::browserBack, Shortcut{"[", {"cmd"}}},
        {Action::browserForward, Shortcut{"]", {"cmd"}}},
        {Action::zoomIn, Shortcut{"=", {"cmd"}}},
        {Action::zoomOut, Shortcut{"-", {"cmd"}}},
        {Action::volumeUp, std::nullopt},
        {Action::volumeDown, std::nullopt},
        {Action::mute, std::nullopt},
        {Action::playPause, std::nullopt},
        {Action::nextTrack, std::nullopt},
        {Action::previousTrack, std::nullopt},
    };
    // Only the row count is pinned here; declaration order is checked by the route test above.
    ASSERT_EQ(std::size(table), systemButtonActionAllCases.size());
    for (const auto& row : table) {
        SCOPED_TRACE(rawValue(row.action));
        EXPECT_EQ(shortcut(row.action), row.expected);
    }
}

} // namespace
} // namespace korvel::system_button_action_executor_test
