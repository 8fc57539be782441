#pragma once

namespace korvel {

class UserDefaultsStoring;

// The first-run onboarding shows until it was completed under the current observability notice:
// when the completion flag is not set, or it is set but the stored notice version is below 1.
bool shouldPresentOnboarding(const UserDefaultsStoring& defaults);

} // namespace korvel
