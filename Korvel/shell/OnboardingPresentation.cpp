/*
 * Decides from two stored defaults whether first-run onboarding is shown.
 */
#include "Korvel/shell/OnboardingPresentation.h"

#include "KorvelServices/UserDefaultsKey.h"
#include "platform/defaults/UserDefaultsStoring.h"

#include <cstdint>
#include <string>
#include <variant>

namespace korvel {

namespace {

constexpr const char* onboardingCompleteKey = "com.velkarin.korvel.onboardingComplete";

} // namespace

bool shouldPresentOnboarding(const UserDefaultsStoring& defaults) {
    // A value stored with another kind reads as missing.
    const auto complete = defaults.value(onboardingCompleteKey);
    const auto* completed = complete ? std::get_if<bool>(&*complete) : nullptr;
    // An unset or false flag shows onboarding without reading the notice version.
    if (!completed || !*completed) return true;
    const auto notice = defaults.value(std::string(UserDefaultsKey::observabilityNoticeVersion));
    const auto* version = notice ? std::get_if<int64_t>(&*notice) : nullptr;
    // A missing or non-integer version gives true, as does version 0 with completion set; version
    // 1 or more gives false.
    return !version || *version < 1;
}

} // namespace korvel
