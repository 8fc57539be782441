#pragma once

#include "Korvel/profiles/AppProfile.h"
#include "Korvel/profiles/ButtonAction.h"
#include "Korvel/profiles/ButtonActionStep.h"
#include "Korvel/profiles/SmartActionDraft.h"
#include "Korvel/profiles/SystemButtonAction.h"
#include "KorvelServices/ButtonInfo.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The sheet that edits the action of one button mapping. It keeps one set of editing fields per
// action type, so switching the type back and forth loses nothing; Save builds the action from
// the fields of the selected type only and hands the edited mapping to `onSave`, which decides
// what to store and when to close. The fields are the sheet's view state: the widget reads and
// writes them directly. Main thread only.
class ButtonEditSheet {
public:
    // The raw value is the text shown in the type picker.
    enum class ActionType {
        mouseButton,
        systemAction,
        smartAction,
        gestureAction,
        keyboardShortcut,
        openURL,
        disabled,
    };
    static constexpr std::array<ActionType, 7> actionTypeAllCases = {
        ActionType::mouseButton,      ActionType::systemAction, ActionType::smartAction, ActionType::gestureAction,
        ActionType::keyboardShortcut, ActionType::openURL,      ActionType::disabled};
    static std::string_view rawValue(ActionType type);
    // Exactly one of the raw values; none for anything else.
    static std::optional<ActionType> actionTypeFromRawValue(std::string_view raw);

    // The raw value is the name stored in a shortcut; the title is the toggle's.
    enum class ModifierKey {
        command,
        option,
        control,
        shift,
    };
    static constexpr std::array<ModifierKey, 4> modifierKeyAllCases = {ModifierKey::command, ModifierKey::option,
                                                                       ModifierKey::control, ModifierKey::shift};
    static std::string_view rawValue(ModifierKey key);
    // The Linux keyboard's name: "Super", "Alt", "Ctrl", "Shift".
    static std::string_view modifierTitle(ModifierKey key);
    // Exactly one of the raw values, case included; none for anything else.
    static std::optional<ModifierKey> modifierKeyFromRawValue(std::string_view raw);

    // Why Save is blocked.
    static constexpr std::string_view chooseTargetMessage = "Choose a compatible target button.";
    static constexpr std::string_view configureSequenceMessage = "Configure at least one sequence action.";
    static constexpr std::string_view assignGestureMessage = "Assign at least one gesture direction.";
    static constexpr std::string_view enterKeyMessage = "Enter a key.";
    static constexpr std::string_view enterURLMessage = "Enter a valid http or https URL.";

    // The delay stepper between the two sequence steps.
    static constexpr int64_t delayMinimum = 0;
    static constexpr int64_t delayMaximum = 2000;
    static constexpr int64_t delayStep = 50;
    static constexpr std::string_view delayUnitSuffix = " ms";
    // "250 ms", and its spoken form "250 milliseconds".
    static std::string delayText(int64_t milliseconds);
    static std::string delayAccessibilityValue(int64_t milliseconds);

    // One titled group of the system-action pickers.
    struct SystemActionSection {
        std::string title;
        std::vector<SystemButtonAction> actions;
        bool operator==(const SystemActionSection&) const = default;
    };
    // One section per category, in category order, each listing its actions in case order.
    static std::vector<SystemActionSection> systemActionSections();
    // The first row of a gesture direction picker, standing for no action.
    static constexpr std::string_view noGestureActionTitle = "None";

    // A sequence step's modifier toggle: on while the draft lists the name; turning it on appends
    // the name at the end when absent, turning it off removes every occurrence.
    static bool stepModifierIsOn(const SmartActionStepDraft& step, ModifierKey key);
    static void setStepModifier(SmartActionStepDraft& step, ModifierKey key, bool on);

    using SaveHandler = std::function<void(const AppButtonMapping&)>;

    ButtonEditSheet(AppButtonMapping mapping, std::vector<ButtonInfo> compatibleTargets, SaveHandler onSave);

    const AppButtonMapping& mapping() const { return mapping_; }
    const std::vector<ButtonInfo>& compatibleTargets() const { return compatibleTargets_; }

    // The types the picker offers: all seven, without Mouse Button when no target is compatible.
    std::vector<ActionType> availableActionTypes() const;
    // What blocks saving the fields of the selected type; none when they can be saved.
    std::optional<std::string> validationMessage() const;
    ButtonAction buildAction() const;
    // Hands a copy of the mapping with the built action to `onSave`; the presenter closes the sheet.
    void save() const;

    // Fills the editing fields from the mapping's action; runs each time the sheet is shown.
    void loadFromMapping();
    // The two steps and the delay from a stored step list.
    void loadSequence(const std::vector<ButtonActionStep>& steps);

    // The Keyboard Shortcut type's toggles.
    bool shortcutModifierIsOn(ModifierKey key) const { return shortcutModifiers.contains(key); }
    void setShortcutModifier(ModifierKey key, bool on);

    // Whether the Open URL type's text may be saved: an http or https address (any case) with a host.
    static bool isValidWebAddress(std::string_view text);

    // The editing fields with their initial values.
    ActionType selectedActionType = ActionType::mouseButton;
    int64_t mouseButtonIndex = 0; // kept from a stored mouseButton action; nothing shows or saves it
    int64_t targetControlId = 0;
    SystemButtonAction selectedSystemAction = SystemButtonAction::missionControl;
    std::string smartActionName = "Sequence";
    SmartActionStepDraft firstSequenceStep = defaultStep(SystemButtonAction::missionControl);
    SmartActionStepDraft secondSequenceStep = defaultStep(SystemButtonAction::showDesktop);
    int64_t sequenceDelayMilliseconds = 250;
    std::string gestureActionName = "Gesture Action";
    std::optional<SystemButtonAction> gestureUpAction = SystemButtonAction::missionControl;
    std::optional<SystemButtonAction> gestureDownAction = SystemButtonAction::showDesktop;
    std::optional<SystemButtonAction> gestureLeftAction = SystemButtonAction::previousTrack;
    std::optional<SystemButtonAction> gestureRightAction = SystemButtonAction::nextTrack;
    std::string shortcutKey;
    std::set<ModifierKey> shortcutModifiers;
    std::string urlString;

private:
    static SmartActionStepDraft defaultStep(SystemButtonAction action) {
        SmartActionStepDraft step;
        step.kind = SmartActionStepKind::systemAction;
        step.systemAction = action;
        return step;
    }
    SmartActionDraft sequenceDraft() const;
    int64_t firstTargetControlId() const;

    AppButtonMapping mapping_;
    std::vector<ButtonInfo> compatibleTargets_;
    SaveHandler onSave_;
};

} // namespace korvel
