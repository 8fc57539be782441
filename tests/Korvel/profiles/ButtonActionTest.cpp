/*
 * Checks the value types ButtonActionStep, ButtonAction, ButtonGestureActions and AppProfile.
 * Identifiers are built from the stored fields exactly as given, untrimmed and with the original
 * modifier spellings. Summaries trim names and translate modifier and key names into Linux
 * keyboard labels. Further tests cover which actions need accessibility, which have gesture
 * directions, in what order those directions are kept, how AppProfile compares field by field, and
 * each action's category word.
 */
#include "Korvel/profiles/ButtonAction.h"
#include "Korvel/profiles/AppProfile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace korvel::button_action_test {
namespace {

using Step = ButtonActionStep;

// A step id is its kind, "_", then its fields. A shortcut id lists the modifiers before the key,
// so a shortcut without modifiers gives "key__K". System and shortcut steps need accessibility,
// while URL and delay steps do not. A negative delay is kept as given here; clamping happens only
// when a sequence runs.
TEST(ButtonActionStepTest, IdentifiersSummariesAndAccessibility) {
    const struct {
        const char* name;
        Step step;
        const char* id;
        const char* summary;
        bool requiresAccessibility;
    } cases[] = {
        {"system", Step::system(SystemButtonAction::copy), "system_copy", "Copy", true},
        {"launchpad posts a key", Step::system(SystemButtonAction::launchpad), "system_launchpad", "Show Applications",
         true},
        {"key without modifiers", Step::keyboardShortcut("K", {}), "key__K", "K", true},
        // The id keeps the stored names; the summary shows the Linux keyboard's.
        {"key with modifiers", Step::keyboardShortcut("K", {"command", "shift"}), "key_command_shift_K",
         "Super+Shift+K", true},
        {"every modifier spelling, unknown kept", Step::keyboardShortcut("v", {"Cmd", "\u2325", "CONTROL", "Hyper"}),
         "key_Cmd_\u2325_CONTROL_Hyper_v", "Super+Alt+Ctrl+Hyper+v", true},
        {"the stored delete key erases backwards", Step::keyboardShortcut("delete", {"ctrl"}), "key_ctrl_delete",
         "Ctrl+Backspace", true},
        {"open URL", Step::openURL("https://example.com"), "url_https://example.com", "Open: https://example.com",
         false},
        {"delay", Step::delayMilliseconds(250), "delay_250", "Delay 250 ms", false},
        {"negative delay", Step::delayMilliseconds(-5), "delay_-5", "Delay -5 ms", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.step.id(), c.id);
        EXPECT_EQ(c.step.summary(), c.summary);
        EXPECT_EQ(c.step.requiresAccessibility(), c.requiresAccessibility);
    }
}

// Buttons 0 to 2 have names, and any other button shows as n+1. For example, 3 gives "Button 4"
// and -1 gives "Button 0". For the int64 maximum, the summary shows one more than that maximum, so
// the addition does not wrap. Device controls use the decimal value in the id and at least four
// uppercase hex digits in the summary: 195 becomes 0x00C3, and 0x1A2B3 keeps all five digits. A
// sequence id appends the raw name and the step count. A blank name makes the summary "Sequence (n
// steps)" and a blank gesture name makes it "Gesture Action". A shortcut action's id holds only
// the key, and "Delete" in any case reads as Backspace.
TEST(ButtonActionTest, IdentifiersAndSummaries) {
    const ButtonGestureActions leftOnly{.left = SystemButtonAction::desktopLeft};
    const struct {
        const char* name;
        ButtonAction action;
        const char* id;
        const char* summary;
    } cases[] = {
        {"left click", ButtonAction::mouseButton(0), "mouse_0", "Left Click"},
        {"right click", ButtonAction::mouseButton(1), "mouse_1", "Right Click"},
        {"middle click", ButtonAction::mouseButton(2), "mouse_2", "Middle Click"},
        {"fourth button", ButtonAction::mouseButton(3), "mouse_3", "Button 4"},
        {"negative button", ButtonAction::mouseButton(-1), "mouse_-1", "Button 0"},
        {"largest button", ButtonAction::mouseButton(std::numeric_limits<int64_t>::max()), "mouse_9223372036854775807",
         "Button 9223372036854775808"},
        {"device control", ButtonAction::deviceControl(195, "Back"), "control_195", "Back (0x00C3)"},
        {"wide device control", ButtonAction::deviceControl(0x1A2B3, "Wide"), "control_107187", "Wide (0x1A2B3)"},
        {"system", ButtonAction::system(SystemButtonAction::playPause), "system_playPause", "Play/Pause"},
        {"named sequence", ButtonAction::sequence(" Work\n", {Step::openURL("a"), Step::delayMilliseconds(1)}),
         "sequence_ Work\n_2", "Work"},
        {"blank sequence name", ButtonAction::sequence(" \t", {Step::system(SystemButtonAction::copy)}),
         "sequence_ \t_1", "Sequence (1 steps)"},
        {"empty sequence", ButtonAction::sequence("", {}), "sequence__0", "Sequence (0 steps)"},
        {"named gesture", ButtonAction::gesture(" Swipe ", leftOnly), "gesture_ Swipe ", "Swipe"},
        {"blank gesture name", ButtonAction::gesture("", leftOnly), "gesture_", "Gesture Action"},
        {"shortcut", ButtonAction::keyboardShortcut("K", {"command", "shift"}), "key_K", "Super+Shift+K"},
        {"shortcut without modifiers", ButtonAction::keyboardShortcut("K", {}), "key_K", "K"},
        {"the stored delete key", ButtonAction::keyboardShortcut("Delete", {}), "key_Delete", "Backspace"},
        {"open URL", ButtonAction::openURL("https://example.com"), "url_https://example.com",
         "Open: https://example.com"},
        {"shell command", ButtonAction::shellCommand("ls -l"), "cmd_ls -l", "Run: ls -l"},
        {"disabled", ButtonAction::disabled(), "disabled", "Disabled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.action.id(), c.id);
        EXPECT_EQ(c.action.summary(), c.summary);
    }
}

// The id leaves out the modifiers, so it is not a unique key for a shortcut; equality compares the
// whole action.
TEST(ButtonActionTest, ShortcutsWithTheSameKeyShareTheIdentifier) {
    EXPECT_EQ(ButtonAction::keyboardShortcut("K", {"command"}).id(),
              ButtonAction::keyboardShortcut("K", {"option"}).id());
    EXPECT_NE(ButtonAction::keyboardShortcut("K", {"command"}), ButtonAction::keyboardShortcut("K", {"option"}));
}

// A sequence needs accessibility when any of its steps does, and an empty one does not. A gesture
// needs it, and reports gesture actions, only when at least one direction is set. Device controls,
// URLs, shell commands and disabled actions need none. AppButtonMapping reports the same gesture
// flag as its action.
TEST(ButtonActionTest, AccessibilityNeedAndGestureActions) {
    const struct {
        const char* name;
        ButtonAction action;
        bool requiresAccessibility;
        bool hasGestureActions;
    } cases[] = {
        {"mouse button", ButtonAction::mouseButton(0), true, false},
        {"device control", ButtonAction::deviceControl(195, "Back"), false, false},
        {"system", ButtonAction::system(SystemButtonAction::copy), true, false},
        {"launchpad posts a key", ButtonAction::system(SystemButtonAction::launchpad), true, false},
        {"sequence with a shortcut", ButtonAction::sequence("s", {Step::openURL("a"), Step::keyboardShortcut("K", {})}),
         true, false},
        {"sequence of URL, delay and launchpad",
         ButtonAction::sequence(
             "s", {Step::openURL("a"), Step::delayMilliseconds(5), Step::system(SystemButtonAction::launchpad)}),
         true, false},
        {"sequence of URL and delay", ButtonAction::sequence("s", {Step::openURL("a"), Step::delayMilliseconds(5)}),
         false, false},
        {"empty sequence", ButtonAction::sequence("s", {}), false, false},
        {"gesture with launchpad only", ButtonAction::gesture("g", {.up = SystemButtonAction::launchpad}), true, true},
        {"gesture with launchpad and copy",
         ButtonAction::gesture("g", {.up = SystemButtonAction::launchpad, .right = SystemButtonAction::copy}), true,
         true},
        {"gesture without directions", ButtonAction::gesture("g", {}), false, false},
        {"shortcut", ButtonAction::keyboardShortcut("K", {}), true, false},
        {"open URL", ButtonAction::openURL("https://example.com"), false, false},
        {"shell command", ButtonAction::shellCommand("ls"), false, false},
        {"disabled", ButtonAction::disabled(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.action.requiresAccessibility(), c.requiresAccessibility);
        EXPECT_EQ(c.action.hasGestureActions(), c.hasGestureActions);
        const AppButtonMapping mapping{UUID{}, "Button", 80, c.action};
        EXPECT_EQ(mapping.hasGestureActions(), c.hasGestureActions);
    }
}

// Aggregate order is up, down, left, right, as the four-action case shows: down gives paste and
// right gives redo. configuredActions keeps that order and skips unset directions.
TEST(ButtonGestureActionsTest, DirectionsInTheirOrder) {
    const ButtonGestureActions leftOnly{.left = SystemButtonAction::desktopLeft};
    EXPECT_FALSE(leftOnly.isEmpty());
    EXPECT_EQ(leftOnly.configuredCount(), 1u);
    EXPECT_EQ(leftOnly.configuredActions(), std::vector{SystemButtonAction::desktopLeft});
    EXPECT_EQ(leftOnly.action(GestureDirection::up), std::nullopt);
    EXPECT_EQ(leftOnly.action(GestureDirection::left), SystemButtonAction::desktopLeft);

    const ButtonGestureActions all{SystemButtonAction::copy, SystemButtonAction::paste, SystemButtonAction::undo,
                                   SystemButtonAction::redo};
    EXPECT_EQ(all.configuredCount(), 4u);
    EXPECT_EQ(all.configuredActions(), (std::vector{SystemButtonAction::copy, SystemButtonAction::paste,
                                                    SystemButtonAction::undo, SystemButtonAction::redo}));
    EXPECT_EQ(all.action(GestureDirection::down), SystemButtonAction::paste);
    EXPECT_EQ(all.action(GestureDirection::right), SystemButtonAction::redo);

    const ButtonGestureActions none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.configuredCount(), 0u);
    EXPECT_TRUE(none.configuredActions().empty());
}

// Built afresh on every call, so two results compare equal. The fields run in order: id, name,
// isActive, bound bundle id, dpi, polling rate, acceleration, scroll speed, natural scrolling,
// then the mappings.
AppProfile sampleProfile() {
    const auto id = [](uint8_t last) {
        UUID uuid;
        // Only the last byte is set, so the profile and its two mappings get distinct ids.
        uuid.bytes[15] = last;
        return uuid;
    };
    return AppProfile{id(1),
                      "Work",
                      true,
                      "com.example.editor",
                      1600,
                      1000,
                      0.5,
                      3,
                      false,
                      {AppButtonMapping{id(2), "Back", 83, ButtonAction::system(SystemButtonAction::browserBack)},
                       AppButtonMapping{id(3), "Forward", 86, ButtonAction::keyboardShortcut("K", {"control"})}}};
}

// Changing any single field, including the mappings' order or an acceleration off by 1e-7, makes
// the profiles unequal.
TEST(AppProfileTest, ProfilesDifferingInAnyOneFieldAreUnequal) {
    const struct {
        const char* name;
        std::function<void(AppProfile&)> change;
    } cases[] = {
        {"id", [](AppProfile& p) { p.id.bytes[0] = 9; }},
        {"name", [](AppProfile& p) { p.name = "Play"; }},
        {"active flag", [](AppProfile& p) { p.isActive = false; }},
        {"binding removed", [](AppProfile& p) { p.boundAppBundleID.reset(); }},
        {"binding changed", [](AppProfile& p) { p.boundAppBundleID = "com.example.other"; }},
        {"dpi", [](AppProfile& p) { p.dpi = 800; }},
        {"polling rate", [](AppProfile& p) { p.pollingRateHz = 500; }},
        {"acceleration", [](AppProfile& p) { p.acceleration = 0.5000001; }},
        {"scroll speed", [](AppProfile& p) { p.scrollSpeed = 4; }},
        {"natural scrolling", [](AppProfile& p) { p.naturalScrolling = true; }},
        {"mapping order", [](AppProfile& p) { std::swap(p.buttonMappings[0], p.buttonMappings[1]); }},
        {"mapping removed", [](AppProfile& p) { p.buttonMappings.pop_back(); }},
        {"mapping id", [](AppProfile& p) { p.buttonMappings[0].id.bytes[0] = 7; }},
        {"mapping button name", [](AppProfile& p) { p.buttonMappings[0].physicalButton = "Back Button"; }},
        {"mapping control", [](AppProfile& p) { p.buttonMappings[0].controlId = 84; }},
        {"mapping action", [](AppProfile& p) { p.buttonMappings[1].action = ButtonAction::keyboardShortcut("K", {}); }},
        {"not a number", [](AppProfile& p) { p.acceleration = std::nan(""); }},
    };
    const auto original = sampleProfile();
    EXPECT_EQ(sampleProfile(), original);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = original;
        c.change(changed);
        EXPECT_NE(changed, original);
        // Checked in every case, so editing the copy must leave the original equal to a fresh
        // sample.
        EXPECT_EQ(original, sampleProfile()) << "a copy is independent of its source";
    }

    // NaN never equals itself, so a profile holding NaN is unequal even to its own copy.
    auto notANumber = original;
    notANumber.acceleration = std::nan("");
    const auto copy = notANumber;
    EXPECT_NE(copy, notANumber) << "acceleration compares as a floating-point number";
}

// Mouse buttons, device controls and URLs are navigation. System actions, sequences and shell
// commands are system; gestures, shortcuts and disabled actions each have their own word.
TEST(ButtonActionTest, EveryCaseHasItsCategoryWord) {
    const struct {
        ButtonAction action;
        const char* category;
    } cases[] = {
        {ButtonAction::mouseButton(3), "navigation"},
        {ButtonAction::deviceControl(195, "Back"), "navigation"},
        {ButtonAction::system(SystemButtonAction::launchpad), "system"},
        {ButtonAction::sequence("Copy", {}), "system"},
        {ButtonAction::gesture("Swipe", {}), "gesture"},
        {ButtonAction::keyboardShortcut("C", {"Cmd"}), "keyboard"},
        {ButtonAction::openURL("https://example.com"), "navigation"},
        {ButtonAction::shellCommand("true"), "system"},
        {ButtonAction::disabled(), "disabled"},
    };
    for (const auto& testCase : cases) {
        // The id is printed so a failing case can be identified without a SCOPED_TRACE.
        EXPECT_EQ(testCase.action.actionCategory(), testCase.category) << testCase.action.id();
    }
}

} // namespace
} // namespace korvel::button_action_test
