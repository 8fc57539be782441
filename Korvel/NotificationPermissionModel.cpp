/*
 * Builds the notification permission model by moving in its authorization service, URL opener and
 * bundle identifier. refresh and requestAuthorization finish at once, openSystemSettings and
 * setAuthorization do nothing, and systemSettingsURL returns an empty string for any identifier.
 */
#include "Korvel/NotificationPermissionModel.h"

namespace korvel {

// Stubs: the notification permission model lands here.
NotificationPermissionModel::NotificationPermissionModel(std::shared_ptr<NotificationAuthorizing> service,
                                                         OpenURL openURL, std::string bundleIdentifier)
    : service_(std::move(service)),
      openURL_(std::move(openURL)),
      bundleIdentifier_(std::move(bundleIdentifier)) {}
asio::awaitable<void> NotificationPermissionModel::refresh() { co_return; }
asio::awaitable<void> NotificationPermissionModel::requestAuthorization() { co_return; }
void NotificationPermissionModel::openSystemSettings() {}
std::string NotificationPermissionModel::systemSettingsURL(const std::string&) { return {}; }
void NotificationPermissionModel::setAuthorization(NotificationAuthorization) {}

} // namespace korvel
