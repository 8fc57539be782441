/*
 * Holds the edit form for one button mapping. `loadFromMapping` spreads the stored action into the
 * form fields, `validationMessage` checks the fields of the selected action type, and
 * `buildAction` turns them back into an action. `save` copies the mapping with that action and
 * hands it to the save handler. Action types and modifiers have fixed raw strings that are looked
 * up both ways. Modifiers are stored by their raw names. `hostOf` is the extra check that a parsed
 * web address has a host.
 */
#include "Korvel/pages/ButtonEditSheet.h"

#include "Korvel/profiles/KeyboardShortcutEvents.h"
#include "Korvel/profiles/TextTrimming.h"
#include "Korvel/profiles/WebURL.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace korvel {
namespace {

// Merges several lambdas into one visitor for the `std::visit` in `loadFromMapping`.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduction guide so `Overloaded{...}` takes its base types from the lambdas.
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The sheet's modifier for a stored name, by the executor's own table.
std::optional<ButtonEditSheet::ModifierKey> editSheetModifierKey(std::string_view name) {
    // Names the executor does not know give nullopt, as do flags outside these four, so such
    // modifiers drop out of the form.
    const auto modifier = KeyboardShortcutEvents::modifier(name);
    if (!modifier) return std::nullopt;
    switch (modifier->flag) {
    case KeyboardShortcutEvents::EventFlags::command: return ButtonEditSheet::ModifierKey::command;
    case KeyboardShortcutEvents::EventFlags::option: return ButtonEditSheet::ModifierKey::option;
    case KeyboardShortcutEvents::EventFlags::control: return ButtonEditSheet::ModifierKey::control;
    case KeyboardShortcutEvents::EventFlags::shift: return ButtonEditSheet::ModifierKey::shift;
    default: return std::nullopt;
    }
}

// The host of a URL that already parsed: the authority after "scheme://", without user
// information and port. Empty when the URL has no authority ("http:path").
std::string_view hostOf(std::string_view url) {
    const auto colon = url.find(':');
    if (colon == std::string_view::npos) return {};
    const auto rest = url.substr(colon + 1);
    // "mailto:x" or "http:path" have no "//" and so no host.
    if (!rest.starts_with("//")) return {};
    auto authority = rest.substr(2);
    // Cuts the path, query and fragment. The last '@' then ends the user information, so
    // "a@b@host" yields "host".
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = authority.substr(0, close + 1);
        port = authority.substr(close + 1);
        // Anything after ']' other than ":port" makes the host invalid.
        if (!port.empty() && !port.starts_with(':')) return {};
    } else {
        // Brackets outside a literal make the host invalid.
        if (authority.find_first_of("[]") != std::string_view::npos) return {};
        const auto portColon = authority.find(':');
        host = authority.substr(0, portColon);
        // The port keeps its colon here; it is stripped below.
        if (portColon != std::string_view::npos) port = authority.substr(portColon);
    }
    if (!port.empty()) {
        port.remove_prefix(1);
        // An empty port ("host:") passes, but "a.com:80x" gives an empty host.
        if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
    }
    return host;
}

} // namespace

// These strings are the raw values that `actionTypeFromRawValue` maps back; an out-of-range value
// gives "".
std::string_view ButtonEditSheet::rawValue(ActionType type) {
    switch (type) {
    case ActionType::mouseButton: return "Mouse Button";
    case ActionType::systemAction: return "System Action";
    case ActionType::smartAction: return "Sequence";
    case ActionType::gestureAction: return "Gesture Action";
    case ActionType::keyboardShortcut: return "Keyboard Shortcut";
    case ActionType::openURL: return "Open URL";
    case ActionType::disabled: return "Disabled";
    }
    return "";
}

// Exact, case-sensitive match over all cases; unknown strings give nullopt.
std::optional<ButtonEditSheet::ActionType> ButtonEditSheet::actionTypeFromRawValue(std::string_view raw) {
    for (const auto type : actionTypeAllCases) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

std::string_view ButtonEditSheet::rawValue(ModifierKey key) {
    switch (key) {
    case ModifierKey::command: return "Cmd";
    case ModifierKey::option: return "Opt";
    case ModifierKey::control: return "Ctrl";
    case ModifierKey::shift: return "Shift";
    }
    return "";
}

std::string_view ButtonEditSheet::modifierTitle(ModifierKey key) {
    // Uses the display name of the executor's table when it has one, else the raw name such as
    // "Cmd".
    return KeyboardShortcutEvents::modifierDisplayName(rawValue(key)).value_or(rawValue(key));
}

std::optional<ButtonEditSheet::ModifierKey> ButtonEditSheet::modifierKeyFromRawValue(std::string_view raw) {
    for (const auto key : modifierKeyAllCases) {
        if (rawValue(key) == raw) return key;
    }
    return std::nullopt;
}

// The digits followed by `delayUnitSuffix`.
std::string ButtonEditSheet::delayText(int64_t milliseconds) {
    return std::to_string(milliseconds) + std::string(delayUnitSuffix);
}

std::string ButtonEditSheet::delayAccessibilityValue(int64_t milliseconds) {
    return std::to_string(milliseconds) + " milliseconds";
}

// One section per category, in the order of `systemButtonActionCategoryAllCases`.
std::vector<ButtonEditSheet::SystemActionSection> ButtonEditSheet::systemActionSections() {
    std::vector<SystemActionSection> sections;
    for (const auto category : systemButtonActionCategoryAllCases) {
        sections.push_back({std::string(displayName(category)), systemButtonActions(category)});
    }
    return sections;
}

bool ButtonEditSheet::stepModifierIsOn(const SmartActionStepDraft& step, ModifierKey key) {
    // Compares against the exact raw name, so a stored "cmd" does not count as "Cmd" here.
    return std::find(step.modifiers.begin(), step.modifiers.end(), rawValue(key)) != step.modifiers.end();
}

void ButtonEditSheet::setStepModifier(SmartActionStepDraft& step, ModifierKey key, bool on) {
    const std::string name(rawValue(key));
    if (on) {
        // Adding checks first so a name is never doubled; removing erases every copy.
        if (!stepModifierIsOn(step, key)) step.modifiers.push_back(name);
    } else {
        std::erase(step.modifiers, name);
    }
}

ButtonEditSheet::ButtonEditSheet(AppButtonMapping mapping, std::vector<ButtonInfo> compatibleTargets,
                                 SaveHandler onSave)
    : mapping_(std::move(mapping)),
      compatibleTargets_(std::move(compatibleTargets)),
      onSave_(std::move(onSave)) {}

std::vector<ButtonEditSheet::ActionType> ButtonEditSheet::availableActionTypes() const {
    std::vector<ActionType> types;
    for (const auto type : actionTypeAllCases) {
        // "Mouse Button" is offered only when at least one compatible target exists.
        if (type == ActionType::mouseButton && compatibleTargets_.empty()) continue;
        types.push_back(type);
    }
    return types;
}

std::optional<std::string> ButtonEditSheet::validationMessage() const {
    switch (selectedActionType) {
    case ActionType::mouseButton: {
        // The chosen id must match a compatible target. A stored id missing from the list fails
        // here and reports `chooseTargetMessage`.
        const bool chosen = std::any_of(compatibleTargets_.begin(), compatibleTargets_.end(),
                                        [&](const ButtonInfo& target) { return target.controlId == targetControlId; });
        if (!chosen) return std::string(chooseTargetMessage);
        return std::nullopt;
    }
    case ActionType::systemAction: return std::nullopt;
    case ActionType::smartAction:
        // The sequence counts as unconfigured when its draft builds to a Disabled action.
        if (sequenceDraft().makeAction().as<ButtonAction::Disabled>()) return std::string(configureSequenceMessage);
        return std::nullopt;
    case ActionType::gestureAction:
        if (!gestureUpAction && !gestureDownAction && !gestureLeftAction && !gestureRightAction) {
            return std::string(assignGestureMessage);
        }
        return std::nullopt;
    case ActionType::keyboardShortcut:
        // A whitespace-only key is rejected, but `buildAction` saves the key untrimmed.
        if (trimmedWhitespaceAndNewlines(shortcutKey).empty()) return std::string(enterKeyMessage);
        return std::nullopt;
    case ActionType::openURL:
        if (!isValidWebAddress(urlString)) return std::string(enterURLMessage);
        return std::nullopt;
    case ActionType::disabled: return std::nullopt;
    }
    return std::nullopt;
}

bool ButtonEditSheet::isValidWebAddress(std::string_view text) {
    const auto url = validatedWebURL(text);
    // Requires both a successful parse and a non-empty host, so "http:path" parses but is
    // rejected.
    return url && !hostOf(url->absoluteString).empty();
}

ButtonAction ButtonEditSheet::buildAction() const {
    switch (selectedActionType) {
    case ActionType::mouseButton: {
        const auto target = std::find_if(compatibleTargets_.begin(), compatibleTargets_.end(),
                                         [&](const ButtonInfo& info) { return info.controlId == targetControlId; });
        // Without a matching target the saved action is Disabled, the same case
        // `validationMessage` reports.
        if (target == compatibleTargets_.end()) return ButtonAction::disabled();
        return ButtonAction::deviceControl(target->controlId, target->name);
    }
    case ActionType::systemAction: return ButtonAction::system(selectedSystemAction);
    case ActionType::smartAction: return sequenceDraft().makeAction();
    case ActionType::gestureAction: {
        const ButtonGestureActions actions{gestureUpAction, gestureDownAction, gestureLeftAction, gestureRightAction};
        // With no direction assigned the gesture saves as Disabled.
        if (actions.isEmpty()) return ButtonAction::disabled();
        return ButtonAction::gesture(gestureActionName, actions);
    }
    case ActionType::keyboardShortcut: {
        std::vector<std::string> modifiers;
        // Modifiers are saved in their raw form in set order, so a loaded "command" is saved back
        // as "Cmd".
        for (const auto key : shortcutModifiers) modifiers.emplace_back(rawValue(key));
        return ButtonAction::keyboardShortcut(shortcutKey, std::move(modifiers));
    }
    case ActionType::openURL: return ButtonAction::openURL(urlString);
    case ActionType::disabled: return ButtonAction::disabled();
    }
    return ButtonAction::disabled();
}

void ButtonEditSheet::save() const {
    // Every other field of the mapping is kept. Without a handler, `save` does nothing.
    auto edited = mapping_;
    edited.action = buildAction();
    if (onSave_) onSave_(edited);
}

void ButtonEditSheet::loadFromMapping() {
    // An unset target defaults to the first compatible one, or stays 0 when there are none.
    if (targetControlId == 0) targetControlId = firstTargetControlId();
    std::visit(Overloaded{
                   [&](const ButtonAction::MouseButton& mouse) {
                       selectedActionType = ActionType::mouseButton;
                       mouseButtonIndex = mouse.button;
                       // The legacy mouse-button form always points at the first target, whatever
                       // button it stored.
                       targetControlId = firstTargetControlId();
                   },
                   [&](const ButtonAction::DeviceControl& control) {
                       selectedActionType = ActionType::mouseButton;
                       targetControlId = control.controlId;
                   },
                   [&](const ButtonAction::System& system) {
                       selectedActionType = ActionType::systemAction;
                       selectedSystemAction = system.action;
                   },
                   [&](const ButtonAction::Sequence& sequence) {
                       selectedActionType = ActionType::smartAction;
                       smartActionName = sequence.name;
                       loadSequence(sequence.steps);
                   },
                   [&](const ButtonAction::Gesture& gesture) {
                       selectedActionType = ActionType::gestureAction;
                       gestureActionName = gesture.name;
                       gestureUpAction = gesture.actions.up;
                       gestureDownAction = gesture.actions.down;
                       gestureLeftAction = gesture.actions.left;
                       gestureRightAction = gesture.actions.right;
                   },
                   [&](const ButtonAction::KeyboardShortcut& shortcut) {
                       selectedActionType = ActionType::keyboardShortcut;
                       // The key is shown by its display name, and a save writes that name back.
                       shortcutKey = KeyboardShortcutEvents::keyDisplayName(shortcut.key);
                       // Every name the executor accepts ("cmd", "command", "alt", "⌘", in any
                       // case) is a working modifier that an unchanged save must keep.
                       shortcutModifiers.clear();
                       for (const auto& name : shortcut.modifiers) {
                           if (const auto key = editSheetModifierKey(name)) shortcutModifiers.insert(*key);
                       }
                   },
                   [&](const ButtonAction::OpenURL& open) {
                       selectedActionType = ActionType::openURL;
                       urlString = open.url;
                   },
                   // A command is never run, so the sheet offers nothing to keep it.
                   [&](const ButtonAction::ShellCommand&) { selectedActionType = ActionType::disabled; },
                   [&](const ButtonAction::Disabled&) { selectedActionType = ActionType::disabled; },
               },
               mapping_.action.value);
}

void ButtonEditSheet::loadSequence(const std::vector<ButtonActionStep>& steps) {
    std::vector<SmartActionStepDraft> drafts;
    std::optional<int64_t> delay;
    // Only the first delay counts. Steps `fromStep` cannot draft are dropped, and only the first
    // two drafts are used.
    for (const auto& step : steps) {
        if (const auto* pause = step.as<ButtonActionStep::DelayMilliseconds>()) {
            if (!delay) delay = pause->milliseconds;
        } else if (const auto draft = SmartActionStepDraft::fromStep(step)) {
            drafts.push_back(*draft);
        }
    }
    // Missing steps fall back to Mission Control, then Show Desktop, and a missing delay to 250
    // ms; a one-step sequence gets Show Desktop as its second step.
    firstSequenceStep = drafts.size() > 0 ? drafts[0] : defaultStep(SystemButtonAction::missionControl);
    secondSequenceStep = drafts.size() > 1 ? drafts[1] : defaultStep(SystemButtonAction::showDesktop);
    sequenceDelayMilliseconds = delay.value_or(250);
}

void ButtonEditSheet::setShortcutModifier(ModifierKey key, bool on) {
    if (on) {
        shortcutModifiers.insert(key);
    } else {
        shortcutModifiers.erase(key);
    }
}

// Rebuilt on each call from the current fields, so validation and saving always see the same
// draft.
SmartActionDraft ButtonEditSheet::sequenceDraft() const {
    SmartActionDraft draft;
    draft.name = smartActionName;
    draft.firstStep = firstSequenceStep;
    draft.delayMilliseconds = sequenceDelayMilliseconds;
    draft.secondStep = secondSequenceStep;
    return draft;
}

int64_t ButtonEditSheet::firstTargetControlId() const {
    // 0 stands for no target when the list is empty.
    return compatibleTargets_.empty() ? 0 : compatibleTargets_.front().controlId;
}

} // namespace korvel
