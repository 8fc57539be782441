/*
 * Maps each system button action to its stored raw text, its picker title and its picker category
 * through one constant table. The per-action lookups index that table directly by the enum's
 * integer value, so their results depend on row order matching declaration order.
 * `systemButtonActionAllCases` and the category listing are also read from the table, so pickers
 * follow its order. The category enum has its own switch-based text functions.
 */
#include "Korvel/profiles/SystemButtonAction.h"

namespace korvel {
namespace {

// Each row holds one action, its stored identifier, its displayed title, and the picker group it
// appears under.
struct ActionRow {
    SystemButtonAction action;
    std::string_view raw;
    std::string_view title;
    SystemButtonActionCategory category;
};

using Category = SystemButtonActionCategory;
using Action = SystemButtonAction;

// In case order: row i describes case i.
constexpr std::array<ActionRow, systemButtonActionCount> actionRows = {{
    {Action::missionControl, "missionControl", "Activities Overview", Category::windowsAndSystem},
    {Action::applicationWindows, "applicationWindows", "Application Windows", Category::windowsAndSystem},
    {Action::showDesktop, "showDesktop", "Show Desktop", Category::windowsAndSystem},
    {Action::desktopLeft, "desktopLeft", "Desktop Left", Category::windowsAndSystem},
    {Action::desktopRight, "desktopRight", "Desktop Right", Category::windowsAndSystem},
    {Action::launchpad, "launchpad", "Show Applications", Category::windowsAndSystem},
    {Action::spotlight, "spotlight", "Search", Category::windowsAndSystem},
    {Action::screenshot, "screenshot", "Screenshot", Category::windowsAndSystem},
    {Action::copy, "copy", "Copy", Category::editing},
    {Action::paste, "paste", "Paste", Category::editing},
    {Action::cut, "cut", "Cut", Category::editing},
    {Action::undo, "undo", "Undo", Category::editing},
    {Action::redo, "redo", "Redo", Category::editing},
    {Action::browserBack, "browserBack", "Back", Category::browsing},
    {Action::browserForward, "browserForward", "Forward", Category::browsing},
    {Action::zoomIn, "zoomIn", "Zoom In", Category::browsing},
    {Action::zoomOut, "zoomOut", "Zoom Out", Category::browsing},
    {Action::volumeUp, "volumeUp", "Volume Up", Category::media},
    {Action::volumeDown, "volumeDown", "Volume Down", Category::media},
    {Action::mute, "mute", "Mute", Category::media},
    {Action::playPause, "playPause", "Play/Pause", Category::media},
    {Action::nextTrack, "nextTrack", "Next Track", Category::media},
    {Action::previousTrack, "previousTrack", "Previous Track", Category::media},
}};

// The row is found by index, not by search, so a row placed out of order would give another
// action's text and category. A value outside 0 to 22 would index past the array.
const ActionRow& row(SystemButtonAction action) { return actionRows[static_cast<std::size_t>(action)]; }

} // namespace

// This list is filled from the table once, during static initialisation, so "all cases" and the
// table never disagree about order.
const std::array<SystemButtonAction, systemButtonActionCount> systemButtonActionAllCases = [] {
    std::array<SystemButtonAction, systemButtonActionCount> all{};
    for (std::size_t index = 0; index < actionRows.size(); ++index) all[index] = actionRows[index].action;
    return all;
}();

std::string_view rawValue(SystemButtonActionCategory category) {
    switch (category) {
    case Category::windowsAndSystem: return "windowsAndSystem";
    case Category::editing: return "editing";
    case Category::browsing: return "browsing";
    case Category::media: return "media";
    }
    // This is reached only by a value outside the four declared categories.
    return "";
}

std::string_view displayName(SystemButtonActionCategory category) {
    switch (category) {
    case Category::windowsAndSystem: return "Windows & System";
    case Category::editing: return "Editing";
    case Category::browsing: return "Browsing";
    case Category::media: return "Media";
    }
    return "";
}

// This is a linear, exact, case-sensitive match over the four raw names.
std::optional<SystemButtonActionCategory> systemButtonActionCategoryFromRawValue(std::string_view raw) {
    for (const auto category : systemButtonActionCategoryAllCases) {
        if (rawValue(category) == raw) return category;
    }
    return std::nullopt;
}

std::string_view rawValue(SystemButtonAction action) { return row(action).raw; }

std::string_view displayName(SystemButtonAction action) { return row(action).title; }

SystemButtonActionCategory category(SystemButtonAction action) { return row(action).category; }

// The parameter is unnamed because the answer is true for every action.
bool requiresAccessibility(SystemButtonAction) { return true; }

// This scans all 23 rows and returns the first with the same raw text; text that matches no row
// gives none.
std::optional<SystemButtonAction> systemButtonActionFromRawValue(std::string_view raw) {
    for (const auto& entry : actionRows) {
        if (entry.raw == raw) return entry.action;
    }
    return std::nullopt;
}

// Rows are filtered in table order, so each picker group lists its actions in declaration order; a
// category with no rows would give an empty list.
std::vector<SystemButtonAction> systemButtonActions(SystemButtonActionCategory wanted) {
    std::vector<SystemButtonAction> actions;
    for (const auto& entry : actionRows) {
        if (entry.category == wanted) actions.push_back(entry.action);
    }
    return actions;
}

} // namespace korvel
