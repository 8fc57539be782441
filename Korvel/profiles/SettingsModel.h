/*
 * Declares the settings model: a cached field for each preference, a getter for it, and a setter
 * that writes to the shared user-defaults store. Every setter goes through one
 * `ChangeNotifier<Field>`. An observer registered with `observe` receives the `Field` of each
 * setting that changed and reads the new value through the getters. The constructor overwrites
 * every field from the store, so the field initialisers only describe the state before loading.
 */
#pragma once

#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/profiles/GestureDistance.h"
#include "Korvel/profiles/MenuBarDisplayMode.h"
#include "platform/defaults/UserDefaultsStoring.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace korvel {

// The user's application preferences, each under its own key of the user defaults. Read once at
// construction (which writes nothing); every assignment writes its value at once, also an
// unchanged one, and tells observers only of a change. No validation and no rule between two
// preferences. Main thread only.
class SettingsModel {
public:
    // There is one case per stored preference, and each setter reports only its own case.
    enum class Field {
        refreshIntervalSeconds,
        lowBatteryThreshold,
        lowBatteryNotificationsEnabled,
        showDockIcon,
        showMenuBarItem,
        menuBarDisplay,
        analyticsEnabled,
        crashDiagnosticsEnabled,
        gestureDistance,
        observabilityNoticeVersion,
    };

    // The constructor needs a non-null store, because it reads through it at once and every setter
    // writes to it.
    explicit SettingsModel(std::shared_ptr<UserDefaultsStoring> defaults);

    // `[[nodiscard]]` makes the compiler warn when the returned subscription is dropped unused.
    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    int64_t refreshIntervalSeconds() const { return refreshIntervalSeconds_; }
    int64_t lowBatteryThreshold() const { return lowBatteryThreshold_; }
    bool lowBatteryNotificationsEnabled() const { return lowBatteryNotificationsEnabled_; }
    bool showDockIcon() const { return showDockIcon_; }
    bool showMenuBarItem() const { return showMenuBarItem_; }
    MenuBarDisplayMode menuBarDisplay() const { return menuBarDisplay_; }
    bool analyticsEnabled() const { return analyticsEnabled_; }
    bool crashDiagnosticsEnabled() const { return crashDiagnosticsEnabled_; }
    GestureDistance gestureDistance() const { return gestureDistance_; }
    int64_t observabilityNoticeVersion() const { return observabilityNoticeVersion_; }
    // This returns the shared store itself, so a caller can read or write keys directly without
    // updating this model's cache.
    const std::shared_ptr<UserDefaultsStoring>& defaults() const { return defaults_; }

    void setRefreshIntervalSeconds(int64_t seconds);
    void setLowBatteryThreshold(int64_t percent);
    void setLowBatteryNotificationsEnabled(bool enabled);
    void setShowDockIcon(bool show);
    void setShowMenuBarItem(bool show);
    void setMenuBarDisplay(MenuBarDisplayMode mode);
    void setAnalyticsEnabled(bool enabled);
    void setCrashDiagnosticsEnabled(bool enabled);
    void setGestureDistance(GestureDistance distance);
    void setObservabilityNoticeVersion(int64_t version);

private:
    ChangeNotifier<Field> changes_;
    int64_t refreshIntervalSeconds_ = 5;
    // This matches the constructor's replacement for a missing or zero threshold.
    int64_t lowBatteryThreshold_ = 20;
    bool lowBatteryNotificationsEnabled_ = false;
    bool showDockIcon_ = true;
    bool showMenuBarItem_ = true;
    MenuBarDisplayMode menuBarDisplay_ = MenuBarDisplayMode::battery;
    bool analyticsEnabled_ = false;
    bool crashDiagnosticsEnabled_ = false;
    GestureDistance gestureDistance_ = GestureDistance::short_;
    int64_t observabilityNoticeVersion_ = 0;
    // The store is shared rather than owned, so it can outlive this model.
    std::shared_ptr<UserDefaultsStoring> defaults_;
};

} // namespace korvel
