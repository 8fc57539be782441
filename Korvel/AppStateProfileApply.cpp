/*
 * Defines the profile-apply steps of AppState with bodies that do nothing or return empty results.
 * intentTargetMatches always answers false, makeDeviceProfile gives no profile,
 * currentApplyContext returns a default-constructed context, and runProfileApply is a coroutine
 * that completes at once without suspending.
 */
#include "Korvel/AppState.h"

namespace korvel {

// Stubs: the profile-apply pipeline lands here.
void AppState::activateProfile(const AppProfile&) {}
void AppState::beginProfileApply(const AppProfile&, ProfileIntentSessionPolicy, std::function<void()>) {}
void AppState::cancelProfileApply() {}
void AppState::reconcileProfileApply() {}
void AppState::revalidateProfileApplyIntent() {}
bool AppState::intentTargetMatches(const ProfileApplyContext&, const std::optional<std::string>&, int64_t) {
    return false;
}
std::optional<DeviceProfile> AppState::makeDeviceProfile(const AppProfile&) { return std::nullopt; }
ProfileApplyContext AppState::currentApplyContext() { return {}; }
asio::awaitable<void> AppState::runProfileApply(std::weak_ptr<AppState>, ProfileIntentSessionPolicy, AppProfile,
                                                uint64_t, DeviceProfile, ProfileApplyContext, std::function<void()>) {
    co_return;
}

} // namespace korvel
