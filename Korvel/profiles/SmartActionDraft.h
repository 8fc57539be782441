#pragma once

#include "Korvel/profiles/ButtonAction.h"
#include "Korvel/profiles/ButtonActionStep.h"
#include "Korvel/profiles/SystemButtonAction.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The kinds of step the sequence editor offers; the raw text is the case name and the identifier.
enum class SmartActionStepKind {
    systemAction,
    keyboardShortcut,
    openURL,
};

inline constexpr std::array<SmartActionStepKind, 3> smartActionStepKindAllCases = {
    SmartActionStepKind::systemAction, SmartActionStepKind::keyboardShortcut, SmartActionStepKind::openURL};

std::string_view rawValue(SmartActionStepKind kind);
std::string_view displayName(SmartActionStepKind kind);
std::optional<SmartActionStepKind> smartActionStepKindFromRawValue(std::string_view raw);

// The editor's form of one sequence step. Every field keeps its value whatever the kind, so
// switching the kind back and forth loses nothing.
struct SmartActionStepDraft {
    SmartActionStepKind kind = SmartActionStepKind::systemAction;
    SystemButtonAction systemAction = SystemButtonAction::missionControl;
    std::string key;
    std::vector<std::string> modifiers;
    std::string url;

    // The draft of an existing step; none for a delay or no step.
    static std::optional<SmartActionStepDraft> fromStep(const std::optional<ButtonActionStep>& step);
    // The step the draft stands for; none when its key or URL is blank. Key and URL are trimmed,
    // the URL is not checked.
    std::optional<ButtonActionStep> step() const;

    // Keyed by the field names, every key required; throws JSONDecodingError.
    nlohmann::json toJSON() const;
    static SmartActionStepDraft fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const SmartActionStepDraft&) const = default;
};

// The editor's form of a two-step sequence.
struct SmartActionDraft {
    // The longest delay a draft stores between its two steps.
    static constexpr int64_t maximumDelayMilliseconds = 2000;

    std::string name;
    SmartActionStepDraft firstStep;
    int64_t delayMilliseconds = 0;
    SmartActionStepDraft secondStep;

    // A sequence of the usable steps (with the delay, at most 2000 ms, only between two of them),
    // named as the draft; `disabled` when neither step is usable.
    ButtonAction makeAction() const;

    // Keyed by the field names, every key required; throws JSONDecodingError.
    nlohmann::json toJSON() const;
    static SmartActionDraft fromJSON(const nlohmann::json& json, const std::string& path = "");

    bool operator==(const SmartActionDraft&) const = default;
};

} // namespace korvel
