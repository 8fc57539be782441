/*
 * Builds the settings model from the user defaults and writes each changed preference back to
 * them. The constructor reads every key once through a typed lookup and falls back to a fixed
 * value when the key is missing or holds another kind. Each setter first updates the cached field
 * through the change notifier under that setting's `Field`, then writes the new value under the
 * same key it was read from. The store is held through the shared pointer passed in, so other
 * holders of that store see these writes.
 */
#include "Korvel/profiles/SettingsModel.h"

#include "KorvelServices/UserDefaultsKey.h"

#include <optional>
#include <string>
#include <variant>

namespace korvel {
namespace {

// Only a value stored with the kind asked for counts; any other kind reads as missing.
template <typename T>
std::optional<T> storedValue(const UserDefaultsStoring& defaults, std::string_view key) {
    // The key is copied into a `std::string` because the store's `value` takes one; a missing key
    // ends the lookup here.
    const auto stored = defaults.value(std::string(key));
    if (!stored) return std::nullopt;
    // `std::get_if` yields null when the stored variant holds another alternative. For example, a
    // threshold stored as the text "15" is not an `int64_t`, so it reads as missing and takes the
    // fallback.
    if (const auto* value = std::get_if<T>(&*stored)) return *value;
    return std::nullopt;
}

} // namespace

SettingsModel::SettingsModel(std::shared_ptr<UserDefaultsStoring> defaults) : defaults_(std::move(defaults)) {
    const auto& store = *defaults_;
    // Any stored integer is accepted as it stands, including 0 or a negative number.
    refreshIntervalSeconds_ = storedValue<int64_t>(store, UserDefaultsKey::autoRefreshIntervalSeconds).value_or(5);
    // 0 is also what a missing threshold reads as; neither is a threshold anyone chose.
    const auto threshold = storedValue<int64_t>(store, UserDefaultsKey::lowBatteryThreshold).value_or(0);
    // Worked values: nothing stored gives 0 and so 20; a stored 0 also gives 20; a stored 15 stays
    // 15.
    lowBatteryThreshold_ = threshold == 0 ? 20 : threshold;
    lowBatteryNotificationsEnabled_ =
        storedValue<bool>(store, UserDefaultsKey::lowBatteryNotificationsEnabled).value_or(false);
    // Both visibility settings default to shown, so a missing key never hides the dock icon or the
    // menu bar item.
    showDockIcon_ = storedValue<bool>(store, UserDefaultsKey::showDockIcon).value_or(true);
    showMenuBarItem_ = storedValue<bool>(store, UserDefaultsKey::showMenuBarItem).value_or(true);
    const auto display = storedValue<std::string>(store, UserDefaultsKey::menuBarDisplayMode);
    // Two fallbacks lead to `battery`: a missing or non-text value, and text that
    // `menuBarDisplayModeFromStoredValue` does not recognise.
    menuBarDisplay_ =
        (display ? menuBarDisplayModeFromStoredValue(*display) : std::nullopt).value_or(MenuBarDisplayMode::battery);
    analyticsEnabled_ = storedValue<bool>(store, UserDefaultsKey::analyticsEnabled).value_or(false);
    crashDiagnosticsEnabled_ = storedValue<bool>(store, UserDefaultsKey::crashDiagnosticsEnabled).value_or(false);
    // A missing version reads as 0.
    observabilityNoticeVersion_ = storedValue<int64_t>(store, UserDefaultsKey::observabilityNoticeVersion).value_or(0);
    const auto distance = storedValue<std::string>(store, UserDefaultsKey::gestureDistance);
    // Text that `gestureDistanceFromRawValue` rejects reads as `short_`, the same as a missing
    // value.
    gestureDistance_ =
        (distance ? gestureDistanceFromRawValue(*distance) : std::nullopt).value_or(GestureDistance::short_);
}

void SettingsModel::setRefreshIntervalSeconds(int64_t seconds) {
    // The cached value is updated before the store write, so the getter already returns the new
    // value when the write happens.
    changes_.assign(refreshIntervalSeconds_, seconds, Field::refreshIntervalSeconds);
    defaults_->set(std::string(UserDefaultsKey::autoRefreshIntervalSeconds), seconds);
}

void SettingsModel::setLowBatteryThreshold(int64_t percent) {
    // The store keeps whatever is written here, so a stored 0 turns back into 20 at the next
    // start.
    changes_.assign(lowBatteryThreshold_, percent, Field::lowBatteryThreshold);
    defaults_->set(std::string(UserDefaultsKey::lowBatteryThreshold), percent);
}

void SettingsModel::setLowBatteryNotificationsEnabled(bool enabled) {
    changes_.assign(lowBatteryNotificationsEnabled_, enabled, Field::lowBatteryNotificationsEnabled);
    defaults_->set(std::string(UserDefaultsKey::lowBatteryNotificationsEnabled), enabled);
}

void SettingsModel::setShowDockIcon(bool show) {
    changes_.assign(showDockIcon_, show, Field::showDockIcon);
    defaults_->set(std::string(UserDefaultsKey::showDockIcon), show);
}

void SettingsModel::setShowMenuBarItem(bool show) {
    changes_.assign(showMenuBarItem_, show, Field::showMenuBarItem);
    defaults_->set(std::string(UserDefaultsKey::showMenuBarItem), show);
}

void SettingsModel::setMenuBarDisplay(MenuBarDisplayMode mode) {
    changes_.assign(menuBarDisplay_, mode, Field::menuBarDisplay);
    // The mode is written as text, which is the kind the constructor asks for under this key; a
    // value of any other kind would read back as missing.
    defaults_->set(std::string(UserDefaultsKey::menuBarDisplayMode), std::string(rawValue(mode)));
}

void SettingsModel::setAnalyticsEnabled(bool enabled) {
    changes_.assign(analyticsEnabled_, enabled, Field::analyticsEnabled);
    defaults_->set(std::string(UserDefaultsKey::analyticsEnabled), enabled);
}

void SettingsModel::setCrashDiagnosticsEnabled(bool enabled) {
    changes_.assign(crashDiagnosticsEnabled_, enabled, Field::crashDiagnosticsEnabled);
    defaults_->set(std::string(UserDefaultsKey::crashDiagnosticsEnabled), enabled);
}

void SettingsModel::setGestureDistance(GestureDistance distance) {
    changes_.assign(gestureDistance_, distance, Field::gestureDistance);
    // The distance is stored as its raw text, matching the string lookup in the constructor.
    defaults_->set(std::string(UserDefaultsKey::gestureDistance), std::string(rawValue(distance)));
}

void SettingsModel::setObservabilityNoticeVersion(int64_t version) {
    changes_.assign(observabilityNoticeVersion_, version, Field::observabilityNoticeVersion);
    // The version is written as an `int64_t`, the same kind the constructor reads.
    defaults_->set(std::string(UserDefaultsKey::observabilityNoticeVersion), version);
}

} // namespace korvel
