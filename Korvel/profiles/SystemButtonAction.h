#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel {

// The groups of the system-action picker. The raw text is the case name and the identifier.
enum class SystemButtonActionCategory {
    windowsAndSystem,
    editing,
    browsing,
    media,
};

inline constexpr std::array<SystemButtonActionCategory, 4> systemButtonActionCategoryAllCases = {
    SystemButtonActionCategory::windowsAndSystem, SystemButtonActionCategory::editing,
    SystemButtonActionCategory::browsing, SystemButtonActionCategory::media};

std::string_view rawValue(SystemButtonActionCategory category);
std::string_view displayName(SystemButtonActionCategory category);
// Exactly a case name (case matters, no trimming); none for anything else.
std::optional<SystemButtonActionCategory> systemButtonActionCategoryFromRawValue(std::string_view raw);

// The built-in system actions a button can run. The raw text is the case name, the identifier and
// the stored form; the declaration order drives every picker.
enum class SystemButtonAction {
    missionControl,
    applicationWindows,
    showDesktop,
    desktopLeft,
    desktopRight,
    launchpad,
    spotlight,
    screenshot,
    copy,
    paste,
    cut,
    undo,
    redo,
    browserBack,
    browserForward,
    zoomIn,
    zoomOut,
    volumeUp,
    volumeDown,
    mute,
    playPause,
    nextTrack,
    previousTrack,
};

inline constexpr std::size_t systemButtonActionCount = 23;
extern const std::array<SystemButtonAction, systemButtonActionCount> systemButtonActionAllCases;

std::string_view rawValue(SystemButtonAction action);
std::string_view displayName(SystemButtonAction action);
SystemButtonActionCategory category(SystemButtonAction action);
// Running it posts synthetic input: on Linux every system action is a key through uinput,
// Launchpad's too.
bool requiresAccessibility(SystemButtonAction action);
// Exactly a case name (case matters, no trimming); none for anything else.
std::optional<SystemButtonAction> systemButtonActionFromRawValue(std::string_view raw);
// The actions of `category`, in case order.
std::vector<SystemButtonAction> systemButtonActions(SystemButtonActionCategory category);

} // namespace korvel
