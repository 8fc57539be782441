/*
 * Tests the button edit sheet. loadFromMapping turns a stored ButtonAction into editable fields.
 * validationMessage checks only the fields of the selected action type. Save builds one
 * ButtonAction from those fields and hands the updated mapping to a callback. Fields of unselected
 * types are kept while editing but never saved, and loading overwrites only the fields of the
 * stored kind. The cases also pin the raw names of types and modifiers, which URLs count as valid,
 * the modifier aliases that load, and how a sequence's two steps and one delay are read and
 * written.
 */
#include "Korvel/pages/ButtonEditSheet.h"
#include "Korvel/profiles/KeyboardShortcutEvents.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel::button_edit_sheet_test {
namespace {

using Sheet = ButtonEditSheet;
using Type = ButtonEditSheet::ActionType;
using Modifier = ButtonEditSheet::ModifierKey;
using Step = ButtonActionStep;
using Kind = SmartActionStepKind;
using SBA = SystemButtonAction;

// Only the control id and name are set; every other ButtonInfo field keeps its default.
ButtonInfo target(int64_t controlId, std::string name) {
    ButtonInfo info;
    info.controlId = controlId;
    info.name = std::move(name);
    return info;
}

// Order matters: 0x52, the first target, is what a sheet chooses whenever it needs a default
// target.
std::vector<ButtonInfo> standardTargets() { return {target(0x52, "Middle Button"), target(0x53, "Back")}; }

// Two bytes of the id are set so saveOnce can check that the mapping's identity comes through Save
// unchanged. The mapping is for control 0x56 named "Forward".
AppButtonMapping mappingWith(ButtonAction action) {
    UUID id;
    id.bytes[0] = 0x5E;
    id.bytes[15] = 0x7A;
    return AppButtonMapping{id, "Forward", 0x56, std::move(action)};
}

// A blank key in such a draft, whitespace included, makes the step count as unconfigured in a
// sequence.
SmartActionStepDraft keyStep(std::string key, std::vector<std::string> modifiers = {}) {
    SmartActionStepDraft draft;
    draft.kind = Kind::keyboardShortcut;
    draft.key = std::move(key);
    draft.modifiers = std::move(modifiers);
    return draft;
}

// The kind is left at its default, which the new-sheet test shows equals the sheet's initial
// system steps.
SmartActionStepDraft systemStep(SBA action) {
    SmartActionStepDraft draft;
    draft.systemAction = action;
    return draft;
}

// A sheet opened on one stored action, as the page shows it, recording what Save hands over.
class ButtonEditSheetTest : public ::testing::Test {
protected:
    // open calls loadFromMapping as the page does when showing the sheet. Without that call the
    // sheet keeps its initial fields, as the first test shows. Each Save appends the handed-over
    // mapping to saved.
    Sheet open(ButtonAction action, std::vector<ButtonInfo> targets = standardTargets()) {
        Sheet sheet(mappingWith(std::move(action)), std::move(targets),
                    [this](const AppButtonMapping& mapping) { saved.push_back(mapping); });
        sheet.loadFromMapping();
        return sheet;
    }

    // What one Save hands over; the mapping's identity passes through untouched.
    ButtonAction saveOnce(const Sheet& sheet) {
        // Cleared first so that only this Save's mappings are counted.
        saved.clear();
        sheet.save();
        if (saved.size() != 1) {
            ADD_FAILURE() << "Save handed over " << saved.size() << " mappings";
            // After a failure the disabled action is returned so the caller's comparison still
            // runs and reports.
            return ButtonAction::disabled();
        }
        auto expected = sheet.mapping();
        // The expected mapping takes the saved action, so only the id, name and control are
        // compared here; the caller checks the action.
        expected.action = saved.front().action;
        EXPECT_EQ(saved.front(), expected);
        return saved.front().action;
    }

    std::vector<AppButtonMapping> saved;
};

TEST_F(ButtonEditSheetTest, ANewSheetStartsFromTheInitialFields) {
    // No loadFromMapping and a null callback, so these are the sheet's initial values. A
    // targetControlId of 0 means no target is chosen.
    const Sheet sheet(mappingWith(ButtonAction::disabled()), standardTargets(), nullptr);
    EXPECT_EQ(sheet.selectedActionType, Type::mouseButton);
    EXPECT_EQ(sheet.targetControlId, 0);
    EXPECT_EQ(sheet.selectedSystemAction, SBA::missionControl);
    EXPECT_EQ(sheet.smartActionName, "Sequence");
    EXPECT_EQ(sheet.firstSequenceStep, systemStep(SBA::missionControl));
    EXPECT_EQ(sheet.secondSequenceStep, systemStep(SBA::showDesktop));
    EXPECT_EQ(sheet.sequenceDelayMilliseconds, 250);
    EXPECT_EQ(sheet.gestureActionName, "Gesture Action");
    EXPECT_EQ(sheet.gestureUpAction, SBA::missionControl);
    EXPECT_EQ(sheet.gestureDownAction, SBA::showDesktop);
    EXPECT_EQ(sheet.gestureLeftAction, SBA::previousTrack);
    EXPECT_EQ(sheet.gestureRightAction, SBA::nextTrack);
    EXPECT_EQ(sheet.shortcutKey, "");
    EXPECT_TRUE(sheet.shortcutModifiers.empty());
    EXPECT_EQ(sheet.urlString, "");
}

// Each raw name must map back to its own case. Any change of case, spacing, or an alias such as
// "cmd" or "command" yields nullopt.
TEST_F(ButtonEditSheetTest, RawValuesMatchExactly) {
    for (const auto type : Sheet::actionTypeAllCases)
        EXPECT_EQ(Sheet::actionTypeFromRawValue(Sheet::rawValue(type)), type);
    for (const auto key : Sheet::modifierKeyAllCases)
        EXPECT_EQ(Sheet::modifierKeyFromRawValue(Sheet::rawValue(key)), key);
    EXPECT_EQ(Sheet::rawValue(Type::smartAction), "Sequence");
    EXPECT_EQ(Sheet::rawValue(Modifier::option), "Opt");
    for (const char* text : {"sequence", "Open url", " Disabled", "smartAction", ""}) {
        EXPECT_EQ(Sheet::actionTypeFromRawValue(text), std::nullopt) << text;
    }
    for (const char* text : {"cmd", "SHIFT", "command", "Ctrl ", ""}) {
        EXPECT_EQ(Sheet::modifierKeyFromRawValue(text), std::nullopt) << text;
    }
}

TEST_F(ButtonEditSheetTest, MouseButtonIsOfferedOnlyWithCompatibleTargets) {
    const std::vector<Type> allSeven(Sheet::actionTypeAllCases.begin(), Sheet::actionTypeAllCases.end());
    EXPECT_EQ(open(ButtonAction::disabled()).availableActionTypes(), allSeven);
    // Mouse Button comes first in actionTypeAllCases, so skipping the first entry gives the list
    // without it. With no targets, the sheet offers exactly that list.
    const std::vector<Type> withoutMouseButton(allSeven.begin() + 1, allSeven.end());
    EXPECT_EQ(open(ButtonAction::disabled(), {}).availableActionTypes(), withoutMouseButton);
}

// Every stored kind opens on its type and saves back unchanged, except the two the sheet cannot
// represent: a synthetic click becomes a remap to the first target, a shell command is dropped.
TEST_F(ButtonEditSheetTest, EachStoredKindLoadsAndSavesBack) {
    const auto sequence =
        ButtonAction::sequence("Copy then paste", {Step::system(SBA::copy), Step::delayMilliseconds(100),
                                                   Step::keyboardShortcut("V", {"Cmd"})});
    const auto gesture =
        ButtonAction::gesture("Swipes", {SBA::missionControl, std::nullopt, SBA::browserBack, std::nullopt});
    const struct {
        const char* name;
        ButtonAction stored;
        Type type;
        ButtonAction savedAs;
    } cases[] = {
        {"mouse button (changes)", ButtonAction::mouseButton(2), Type::mouseButton,
         ButtonAction::deviceControl(0x52, "Middle Button")},
        {"device control", ButtonAction::deviceControl(0x53, "Back"), Type::mouseButton,
         ButtonAction::deviceControl(0x53, "Back")},
        {"system", ButtonAction::system(SBA::zoomIn), Type::systemAction, ButtonAction::system(SBA::zoomIn)},
        {"sequence", sequence, Type::smartAction, sequence},
        {"gesture", gesture, Type::gestureAction, gesture},
        {"keyboard shortcut", ButtonAction::keyboardShortcut(" k ", {"Cmd", "Shift"}), Type::keyboardShortcut,
         ButtonAction::keyboardShortcut(" k ", {"Cmd", "Shift"})},
        {"open URL", ButtonAction::openURL(" https://example.com/a "), Type::openURL,
         ButtonAction::openURL(" https://example.com/a ")},
        {"shell command (changes)", ButtonAction::shellCommand("say hi"), Type::disabled, ButtonAction::disabled()},
        {"disabled", ButtonAction::disabled(), Type::disabled, ButtonAction::disabled()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sheet = open(c.stored);
        EXPECT_EQ(sheet.selectedActionType, c.type);
        EXPECT_EQ(sheet.validationMessage(), std::nullopt);
        EXPECT_EQ(saveOnce(sheet), c.savedAs);
    }
}

TEST_F(ButtonEditSheetTest, LoadingSetsOnlyTheFieldsOfTheStoredKind) {
    auto sheet = open(ButtonAction::system(SBA::mute));
    // The target picker starts on the first target, so switching to Mouse Button can save at once.
    EXPECT_EQ(sheet.targetControlId, 0x52);
    EXPECT_EQ(sheet.selectedSystemAction, SBA::mute);
    EXPECT_EQ(sheet.smartActionName, "Sequence");
    EXPECT_EQ(sheet.gestureUpAction, SBA::missionControl);

    sheet.shortcutKey = "J";
    sheet.targetControlId = 0x53;
    // A second load keeps edits to fields of other kinds, because a system action sets only the
    // system-action fields.
    sheet.loadFromMapping(); // shown again
    EXPECT_EQ(sheet.shortcutKey, "J");
    EXPECT_EQ(sheet.targetControlId, 0x53);

    // mouseButton(4) loads the index and also picks the first target, 0x52.
    const auto mouse = open(ButtonAction::mouseButton(4));
    EXPECT_EQ(mouse.mouseButtonIndex, 4);
    EXPECT_EQ(mouse.targetControlId, 0x52);

    // Unset directions load as nullopt, and the empty name is kept rather than replaced by
    // "Gesture Action".
    const auto gesture = open(ButtonAction::gesture("", {std::nullopt, std::nullopt, SBA::undo, std::nullopt}));
    EXPECT_EQ(gesture.gestureUpAction, std::nullopt);
    EXPECT_EQ(gesture.gestureLeftAction, SBA::undo);
    EXPECT_EQ(gesture.gestureActionName, "");
}

TEST_F(ButtonEditSheetTest, RemapTargetsThatCannotBeSaved) {
    // Control 0x99 is not among the targets: it loads as is but fails validation and builds
    // disabled.
    auto unknown = open(ButtonAction::deviceControl(0x99, "Gone"));
    EXPECT_EQ(unknown.selectedActionType, Type::mouseButton);
    EXPECT_EQ(unknown.targetControlId, 0x99);
    EXPECT_EQ(unknown.validationMessage(), "Choose a compatible target button.");
    EXPECT_EQ(unknown.buildAction(), ButtonAction::disabled());
    unknown.targetControlId = 0x53;
    EXPECT_EQ(unknown.validationMessage(), std::nullopt);
    // The saved name comes from the target list, "Back", not from the stored name.
    EXPECT_EQ(saveOnce(unknown), ButtonAction::deviceControl(0x53, "Back"));

    // With no targets, both remap kinds still open as Mouse Button but cannot pass validation.
    for (const auto& stored : {ButtonAction::deviceControl(0x52, "Middle Button"), ButtonAction::mouseButton(2)}) {
        SCOPED_TRACE(stored.summary());
        auto targetless = open(stored, {});
        EXPECT_EQ(targetless.selectedActionType, Type::mouseButton);
        EXPECT_EQ(targetless.validationMessage(), "Choose a compatible target button.");
        // Switching the type clears the message, since only the selected type is validated.
        targetless.selectedActionType = Type::systemAction;
        EXPECT_EQ(targetless.validationMessage(), std::nullopt);
    }
}

TEST_F(ButtonEditSheetTest, ValidationFollowsTheSelectedTypeOnly) {
    const struct {
        const char* name;
        std::function<void(Sheet&)> edit;
        std::optional<std::string> message;
    } cases[] = {
        {"mouse button with a target", [](Sheet& s) { s.selectedActionType = Type::mouseButton; }, std::nullopt},
        {"mouse button, target 0",
         [](Sheet& s) {
             s.selectedActionType = Type::mouseButton;
             // A target of 0 counts as no compatible target.
             s.targetControlId = 0;
         },
         "Choose a compatible target button."},
        {"system action", [](Sheet& s) { s.selectedActionType = Type::systemAction; }, std::nullopt},
        {"sequence of two blank keys",
         [](Sheet& s) {
             s.selectedActionType = Type::smartAction;
             // Both keys are only whitespace, so neither step is configured.
             s.firstSequenceStep = keyStep(" ");
             s.secondSequenceStep = keyStep("\n");
         },
         "Configure at least one sequence action."},
        {"sequence of blank URL and blank key",
         [](Sheet& s) {
             s.selectedActionType = Type::smartAction;
             // An openURL step with its empty url counts as unconfigured too.
             s.firstSequenceStep.kind = Kind::openURL;
             s.secondSequenceStep = keyStep("");
         },
         "Configure at least one sequence action."},
        {"gesture without directions",
         [](Sheet& s) {
             s.selectedActionType = Type::gestureAction;
             s.gestureUpAction = s.gestureDownAction = s.gestureLeftAction = s.gestureRightAction = std::nullopt;
         },
         "Assign at least one gesture direction."},
        {"gesture with one direction",
         [](Sheet& s) {
             s.selectedActionType = Type::gestureAction;
             // The left direction keeps its initial previousTrack, and one direction is enough.
             s.gestureUpAction = s.gestureDownAction = s.gestureRightAction = std::nullopt;
         },
         std::nullopt},
        {"key of spaces",
         [](Sheet& s) {
             s.selectedActionType = Type::keyboardShortcut;
             // Spaces and a tab trim to nothing.
             s.shortcutKey = " \t ";
         },
         "Enter a key."},
        {"key with spaces around",
         [](Sheet& s) {
             s.selectedActionType = Type::keyboardShortcut;
             s.shortcutKey = " a ";
         },
         std::nullopt},
        {"empty URL", [](Sheet& s) { s.selectedActionType = Type::openURL; }, "Enter a valid http or https URL."},
        {"disabled", [](Sheet& s) { s.selectedActionType = Type::disabled; }, std::nullopt},
        {"invalid fields of other types do not count",
         [](Sheet& s) {
             s.selectedActionType = Type::disabled;
             s.targetControlId = 0x99;
             // A bad target and a non-http URL do not matter while Disabled is selected.
             s.urlString = "ftp://x";
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = open(ButtonAction::disabled());
        c.edit(sheet);
        EXPECT_EQ(sheet.validationMessage(), c.message);
    }
}

// Per these cases, the scheme is matched in any case and surrounding whitespace is ignored when
// validating. A "//" and a non-empty host are required, and a port must be numeric. Inner spaces
// and a bad percent escape are rejected.
TEST_F(ButtonEditSheetTest, OpenURLNeedsAnHTTPAddressWithAHost) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"https://example.com", true},
        {"HTTPS://Example.com/Path", true},
        {"hTTp://example.com", true},
        {"  https://example.com/a?b=1#top \n", true},
        {"http://user:pw@example.com:8080/x", true},
        {"http://[::1]:8080/", true},
        {"http://192.168.0.1", true},
        {"http:example.com/path", false},
        {"http:/example.com", false},
        {"http://", false},
        {"http:///path", false},
        {"http://user@:80/", false},
        {"https://example.com:port/", false},
        {"ftp://example.com", false},
        {"mailto:someone@example.com", false},
        {"example.com", false},
        {"https://exa mple.com", false},
        {"https://example.com/%zz", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto sheet = open(ButtonAction::openURL(c.text));
        EXPECT_EQ(sheet.validationMessage(),
                  c.valid ? std::nullopt : std::optional<std::string>("Enter a valid http or https URL."));
        // Saved as typed, blanks included.
        if (c.valid) {
            // The URL is stored untrimmed, exactly as typed.
            EXPECT_EQ(saveOnce(sheet), ButtonAction::openURL(c.text));
        }
    }
}

// Turning a modifier on twice keeps one copy, and turning one off removes it. The saved list runs
// Cmd before Shift whatever order they were turned on, as the fixed order Cmd, Opt, Ctrl, Shift in
// the next test also shows.
TEST_F(ButtonEditSheetTest, KeyboardShortcutSavesTheKeyAsTypedAndEachModifierOnce) {
    auto sheet = open(ButtonAction::disabled());
    sheet.selectedActionType = Type::keyboardShortcut;
    sheet.shortcutKey = " K ";
    sheet.setShortcutModifier(Modifier::shift, true);
    sheet.setShortcutModifier(Modifier::command, true);
    sheet.setShortcutModifier(Modifier::command, true);
    sheet.setShortcutModifier(Modifier::option, true);
    sheet.setShortcutModifier(Modifier::option, false);
    EXPECT_TRUE(sheet.shortcutModifierIsOn(Modifier::command));
    EXPECT_FALSE(sheet.shortcutModifierIsOn(Modifier::option));
    EXPECT_EQ(saveOnce(sheet), ButtonAction::keyboardShortcut(" K ", {"Cmd", "Shift"}));
}

// Every modifier name the executor accepts must load, or an unchanged save would silently drop a
// working modifier. Names it does not know are still dropped.
TEST_F(ButtonEditSheetTest, StoredModifierNamesLoadAsTheExecutorReadsThem) {
    const struct {
        const char* name;
        std::vector<std::string> stored;
        std::set<Modifier> loaded;
        std::vector<std::string> saved;
    } cases[] = {
        {"lower-case cmd with Shift", {"cmd", "Shift"}, {Modifier::command, Modifier::shift}, {"Cmd", "Shift"}},
        {"upper and mixed case", {"CTRL", "oPT"}, {Modifier::option, Modifier::control}, {"Opt", "Ctrl"}},
        {"long names",
         {"command", "Option", "CONTROL"},
         {Modifier::command, Modifier::option, Modifier::control},
         {"Cmd", "Opt", "Ctrl"}},
        {"alt", {"alt", "Shift"}, {Modifier::option, Modifier::shift}, {"Opt", "Shift"}},
        {"signs",
         {"\u2318", "\u2325", "\u2303", "\u21E7"},
         {Modifier::command, Modifier::option, Modifier::control, Modifier::shift},
         {"Cmd", "Opt", "Ctrl", "Shift"}},
        {"same key twice", {"Cmd", "cmd", "command"}, {Modifier::command}, {"Cmd"}},
        {"unknown and padded names", {"Hyper", " Shift", "Cmd"}, {Modifier::command}, {"Cmd"}},
        {"none", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = open(ButtonAction::keyboardShortcut("K", c.stored));
        EXPECT_EQ(sheet.shortcutModifiers, c.loaded);
        EXPECT_EQ(saveOnce(sheet), ButtonAction::keyboardShortcut("K", c.saved));
    }
}

TEST_F(ButtonEditSheetTest, SwitchingTypesKeepsEveryFieldAndSavesOnlyTheSelectedOne) {
    auto sheet = open(ButtonAction::disabled());
    sheet.selectedActionType = Type::keyboardShortcut;
    sheet.shortcutKey = "Z";
    // The typed key stays in its field after switching away, but Save builds only the selected
    // Disabled type.
    sheet.selectedActionType = Type::disabled;
    const auto stored = saveOnce(sheet);
    EXPECT_EQ(stored, ButtonAction::disabled());
    sheet.selectedActionType = Type::keyboardShortcut;
    EXPECT_EQ(sheet.shortcutKey, "Z");

    // Reopened for the saved mapping, the typed key is gone.
    const auto reopened = open(stored);
    // The reopened sheet loads from the saved disabled action, so the earlier key is not there.
    EXPECT_EQ(reopened.selectedActionType, Type::disabled);
    EXPECT_EQ(reopened.shortcutKey, "");
}

TEST_F(ButtonEditSheetTest, GestureSavesOnlyItsSetDirections) {
    auto sheet = open(ButtonAction::disabled());
    sheet.selectedActionType = Type::gestureAction;
    sheet.gestureActionName = "";
    // Only left remains, at its initial previousTrack.
    sheet.gestureUpAction = sheet.gestureDownAction = sheet.gestureRightAction = std::nullopt;
    EXPECT_EQ(saveOnce(sheet),
              ButtonAction::gesture("", {std::nullopt, std::nullopt, SBA::previousTrack, std::nullopt}));
    sheet.gestureLeftAction = std::nullopt;
    // With no direction left, the gesture type builds disabled.
    EXPECT_EQ(sheet.buildAction(), ButtonAction::disabled());
}

TEST_F(ButtonEditSheetTest, SequenceBuildsFromItsTwoDraftsAndTheDelay) {
    const struct {
        const char* name;
        SmartActionStepDraft first;
        int64_t delay;
        SmartActionStepDraft second;
        ButtonAction saved;
    } cases[] = {
        {"blank first shortcut: one step, no delay", keyStep("  "), 250, systemStep(SBA::paste),
         ButtonAction::sequence("Seq", {Step::system(SBA::paste)})},
        {"delay 0: no delay step", systemStep(SBA::copy), 0, systemStep(SBA::paste),
         ButtonAction::sequence("Seq", {Step::system(SBA::copy), Step::system(SBA::paste)})},
        {"delay above the stepper: capped", systemStep(SBA::copy), 5000, systemStep(SBA::paste),
         ButtonAction::sequence("Seq",
                                {Step::system(SBA::copy), Step::delayMilliseconds(2000), Step::system(SBA::paste)})},
        {"keys trimmed, modifiers kept", keyStep(" c\n", {"Shift", "Cmd"}), 50, systemStep(SBA::mute),
         ButtonAction::sequence("Seq", {Step::keyboardShortcut("c", {"Shift", "Cmd"}), Step::delayMilliseconds(50),
                                        Step::system(SBA::mute)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = open(ButtonAction::disabled());
        sheet.selectedActionType = Type::smartAction;
        sheet.smartActionName = "Seq";
        sheet.firstSequenceStep = c.first;
        sheet.sequenceDelayMilliseconds = c.delay;
        sheet.secondSequenceStep = c.second;
        EXPECT_EQ(sheet.validationMessage(), std::nullopt);
        EXPECT_EQ(saveOnce(sheet), c.saved);
    }
}

// Per these cases, loading takes the first two non-delay steps and the first delay found anywhere,
// and drops the rest. A missing second step becomes Show Desktop and a missing delay becomes 250
// ms.
TEST_F(ButtonEditSheetTest, StoredSequencesLoadTheirFirstTwoStepsAndFirstDelay) {
    const struct {
        const char* name;
        std::vector<Step> stored;
        SmartActionStepDraft first;
        int64_t delay;
        SmartActionStepDraft second;
        std::vector<Step> saved;
    } cases[] = {
        {"extra steps and delays dropped",
         {Step::system(SBA::copy), Step::delayMilliseconds(100), Step::delayMilliseconds(300), Step::system(SBA::paste),
          Step::system(SBA::undo)},
         systemStep(SBA::copy),
         100,
         systemStep(SBA::paste),
         {Step::system(SBA::copy), Step::delayMilliseconds(100), Step::system(SBA::paste)}},
        {"single step: Show Desktop second, 250 ms",
         {Step::openURL("https://example.com")},
         [] {
             SmartActionStepDraft d;
             d.kind = Kind::openURL;
             d.url = "https://example.com";
             return d;
         }(),
         250,
         systemStep(SBA::showDesktop),
         {Step::openURL("https://example.com"), Step::delayMilliseconds(250), Step::system(SBA::showDesktop)}},
        {"delay before the steps, kept as stored",
         {Step::delayMilliseconds(5000), Step::keyboardShortcut("V", {"Cmd"}), Step::system(SBA::redo)},
         keyStep("V", {"Cmd"}),
         5000,
         systemStep(SBA::redo),
         {Step::keyboardShortcut("V", {"Cmd"}), Step::delayMilliseconds(2000), Step::system(SBA::redo)}},
        {"no steps: the initial drafts",
         {},
         systemStep(SBA::missionControl),
         250,
         systemStep(SBA::showDesktop),
         {Step::system(SBA::missionControl), Step::delayMilliseconds(250), Step::system(SBA::showDesktop)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sheet = open(ButtonAction::sequence("", c.stored));
        EXPECT_EQ(sheet.firstSequenceStep, c.first);
        EXPECT_EQ(sheet.sequenceDelayMilliseconds, c.delay);
        EXPECT_EQ(sheet.secondSequenceStep, c.second);
        EXPECT_EQ(saveOnce(sheet), ButtonAction::sequence("", c.saved));
    }
}

// The stored "delete" erases backwards: the sheet names it so, and what it saves still posts Backspace.
TEST_F(ButtonEditSheetTest, AStoredDeleteKeyLoadsAsBackspace) {
    // The key "delete" shows as "Backspace", and both names give the same key code, so the saved
    // action still posts the same key.
    auto shortcut = open(ButtonAction::keyboardShortcut("delete", {"Cmd"}));
    EXPECT_EQ(shortcut.shortcutKey, "Backspace");
    EXPECT_EQ(saveOnce(shortcut), ButtonAction::keyboardShortcut("Backspace", {"Cmd"}));
    EXPECT_EQ(KeyboardShortcutEvents::keyCode("Backspace"), KeyboardShortcutEvents::keyCode("delete"));

    const auto sequence = open(ButtonAction::sequence(
        "", {Step::keyboardShortcut("delete", {}), Step::keyboardShortcut("forward delete", {})}));
    EXPECT_EQ(sequence.firstSequenceStep.key, "Backspace");
    // "forward delete" is a different key and is left as stored.
    EXPECT_EQ(sequence.secondSequenceStep.key, "forward delete");
}

// Step modifiers are an ordered list of names. Turning a present name on again changes nothing,
// and turning one off then on moves it to the end.
TEST_F(ButtonEditSheetTest, StepModifierTogglesKeepTheOrderTheyWereTurnedOn) {
    auto step = keyStep("K");
    Sheet::setStepModifier(step, Modifier::shift, true);
    Sheet::setStepModifier(step, Modifier::command, true);
    EXPECT_EQ(step.modifiers, (std::vector<std::string>{"Shift", "Cmd"}));
    Sheet::setStepModifier(step, Modifier::command, true);
    EXPECT_EQ(step.modifiers, (std::vector<std::string>{"Shift", "Cmd"}));
    Sheet::setStepModifier(step, Modifier::shift, false);
    Sheet::setStepModifier(step, Modifier::shift, true);
    EXPECT_EQ(step.modifiers, (std::vector<std::string>{"Cmd", "Shift"}));

    // A stored list may repeat a name or carry others: off removes every copy and keeps the rest.
    step.modifiers = {"Cmd", "shift", "Cmd", "Shift"};
    EXPECT_TRUE(Sheet::stepModifierIsOn(step, Modifier::command));
    EXPECT_FALSE(Sheet::stepModifierIsOn(step, Modifier::option));
    // Removal matches the exact names "Cmd" and "Shift": every such copy goes, and the lower-case
    // "shift" stays.
    Sheet::setStepModifier(step, Modifier::command, false);
    Sheet::setStepModifier(step, Modifier::shift, false);
    EXPECT_EQ(step.modifiers, (std::vector<std::string>{"shift"}));
    EXPECT_EQ(step.key, "K");
}

// Four sections in this order, holding 8 + 5 + 4 + 6 = 23 actions in all. Each section is checked
// by its title, its count and its first and last action.
TEST_F(ButtonEditSheetTest, SystemActionPickerHasOneSectionPerCategory) {
    const auto sections = Sheet::systemActionSections();
    ASSERT_EQ(sections.size(), 4u);
    const struct {
        const char* title;
        std::size_t count;
        SBA first;
        SBA last;
    } expected[] = {{"Windows & System", 8, SBA::missionControl, SBA::screenshot},
                    {"Editing", 5, SBA::copy, SBA::redo},
                    {"Browsing", 4, SBA::browserBack, SBA::zoomOut},
                    {"Media", 6, SBA::volumeUp, SBA::previousTrack}};
    for (std::size_t index = 0; index < sections.size(); ++index) {
        SCOPED_TRACE(expected[index].title);
        EXPECT_EQ(sections[index].title, expected[index].title);
        ASSERT_EQ(sections[index].actions.size(), expected[index].count);
        EXPECT_EQ(sections[index].actions.front(), expected[index].first);
        EXPECT_EQ(sections[index].actions.back(), expected[index].last);
    }
}

} // namespace
} // namespace korvel::button_edit_sheet_test
