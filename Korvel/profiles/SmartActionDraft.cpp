/*
 * Turns the editor's step and sequence drafts into button actions and into JSON, and back again. A
 * step draft records a kind plus every field of every kind, so `step()` picks the fields its kind
 * needs, while `toJSON` and `fromJSON` carry all of them. `makeAction` joins up to two usable
 * steps, with an optional capped delay between them, into one named sequence. The raw-value and
 * display-name functions map the step kinds to text for storage and for the editor.
 */
#include "Korvel/profiles/SmartActionDraft.h"

#include "Korvel/profiles/JSONValueReading.h"
#include "Korvel/profiles/KeyboardShortcutEvents.h"
#include "Korvel/profiles/TextTrimming.h"

#include <algorithm>

namespace korvel {
namespace {

using JSONValueReading::requiredEnumeration;
using JSONValueReading::requiredValue;

} // namespace

std::string_view rawValue(SmartActionStepKind kind) {
    switch (kind) {
    case SmartActionStepKind::systemAction: return "systemAction";
    case SmartActionStepKind::keyboardShortcut: return "keyboardShortcut";
    case SmartActionStepKind::openURL: return "openURL";
    }
    // This is reached only by a value outside the declared cases, which gets empty text.
    return "";
}

std::string_view displayName(SmartActionStepKind kind) {
    switch (kind) {
    case SmartActionStepKind::systemAction: return "System Action";
    case SmartActionStepKind::keyboardShortcut: return "Keyboard Shortcut";
    case SmartActionStepKind::openURL: return "Open URL";
    }
    return "";
}

// This is an exact, case-sensitive match against each kind's raw text; any other text, including
// text with padding, gives none.
std::optional<SmartActionStepKind> smartActionStepKindFromRawValue(std::string_view raw) {
    for (const auto kind : smartActionStepKindAllCases) {
        if (rawValue(kind) == raw) return kind;
    }
    return std::nullopt;
}

// Only the fields of the matched kind are set; the others keep the defaults of a fresh draft.
std::optional<SmartActionStepDraft> SmartActionStepDraft::fromStep(const std::optional<ButtonActionStep>& step) {
    if (!step) return std::nullopt;
    SmartActionStepDraft draft;
    if (const auto* system = step->as<ButtonActionStep::System>()) {
        draft.kind = SmartActionStepKind::systemAction;
        draft.systemAction = system->action;
    } else if (const auto* shortcut = step->as<ButtonActionStep::KeyboardShortcut>()) {
        draft.kind = SmartActionStepKind::keyboardShortcut;
        // The draft holds the key's display name, which is the text that `step()` later passes
        // back as the shortcut key.
        draft.key = KeyboardShortcutEvents::keyDisplayName(shortcut->key);
        draft.modifiers = shortcut->modifiers;
    } else if (const auto* open = step->as<ButtonActionStep::OpenURL>()) {
        draft.kind = SmartActionStepKind::openURL;
        draft.url = open->url;
    } else {
        // Any other kind of step, such as a delay, has no draft form.
        return std::nullopt;
    }
    return draft;
}

std::optional<ButtonActionStep> SmartActionStepDraft::step() const {
    switch (kind) {
    // A system action is always usable, because its field always holds a valid action.
    case SmartActionStepKind::systemAction: return ButtonActionStep::system(systemAction);
    case SmartActionStepKind::keyboardShortcut: {
        auto trimmed = trimmedWhitespaceAndNewlines(key);
        // For example, a key of "  " trims to empty, so the step is dropped and `makeAction`
        // treats it as unused.
        if (trimmed.empty()) return std::nullopt;
        return ButtonActionStep::keyboardShortcut(std::move(trimmed), modifiers);
    }
    case SmartActionStepKind::openURL: {
        auto trimmed = trimmedWhitespaceAndNewlines(url);
        if (trimmed.empty()) return std::nullopt;
        return ButtonActionStep::openURL(std::move(trimmed));
    }
    }
    // This is reached only by a kind outside the declared cases.
    return std::nullopt;
}

nlohmann::json SmartActionStepDraft::toJSON() const {
    // All five fields are written whatever the kind, so `fromJSON` can require every key and a
    // round trip restores the fields that are hidden from the editor.
    return {{"kind", rawValue(kind)},
            {"systemAction", rawValue(systemAction)},
            {"key", key},
            {"modifiers", modifiers},
            {"url", url}};
}

// Each required read throws on a missing or mistyped key. The `path` value is the location passed
// into the reader.
SmartActionStepDraft SmartActionStepDraft::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    SmartActionStepDraft draft;
    draft.kind = requiredEnumeration<SmartActionStepKind>(reader, "kind", smartActionStepKindFromRawValue,
                                                          "SmartActionStepKind");
    draft.systemAction = requiredEnumeration<SystemButtonAction>(reader, "systemAction", systemButtonActionFromRawValue,
                                                                 "SystemButtonAction");
    draft.key = reader.requiredString("key");
    draft.modifiers = reader.requiredList<std::string>("modifiers", JSONReader::stringAt);
    draft.url = reader.requiredString("url");
    return draft;
}

// Worked cases: both steps usable with a delay of 3000 give [first, delay 2000, second]; a blank
// first step with a usable second step gives [second] and no delay; a delay of 0 or below adds no
// delay step.
ButtonAction SmartActionDraft::makeAction() const {
    const auto first = firstStep.step();
    const auto second = secondStep.step();
    std::vector<ButtonActionStep> steps;
    if (first) steps.push_back(*first);
    if (second) {
        // A delay is added only between two usable steps, never before a lone second step.
        if (first && delayMilliseconds > 0) {
            steps.push_back(ButtonActionStep::delayMilliseconds(std::min(delayMilliseconds, maximumDelayMilliseconds)));
        }
        steps.push_back(*second);
    }
    // When neither step yields a usable action, the result is disabled rather than a sequence with
    // no steps.
    if (steps.empty()) return ButtonAction::disabled();
    return ButtonAction::sequence(name, std::move(steps));
}

nlohmann::json SmartActionDraft::toJSON() const {
    return {{"name", name},
            {"firstStep", firstStep.toJSON()},
            {"delayMilliseconds", delayMilliseconds},
            {"secondStep", secondStep.toJSON()}};
}

SmartActionDraft SmartActionDraft::fromJSON(const nlohmann::json& json, const std::string& path) {
    const JSONReader reader(json, path);
    SmartActionDraft draft;
    draft.name = reader.requiredString("name");
    // `pathOf` extends the path for the nested reader, so any error raised inside the step names
    // the field that holds it.
    draft.firstStep = SmartActionStepDraft::fromJSON(requiredValue(reader, "firstStep"), reader.pathOf("firstStep"));
    draft.delayMilliseconds = reader.requiredInt64("delayMilliseconds");
    draft.secondStep = SmartActionStepDraft::fromJSON(requiredValue(reader, "secondStep"), reader.pathOf("secondStep"));
    return draft;
}

} // namespace korvel
