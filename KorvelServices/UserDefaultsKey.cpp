/*
 * Builds per-bundle preference names by appending the given parts to fixed prefixes.
 */
#include "KorvelServices/UserDefaultsKey.h"

namespace korvel {

std::string UserDefaultsKey::postHogPurgeRequired(std::string_view bundleIdentifier) {
    std::string key = "KorvelObservability.postHogPurgeRequired.";
    key += bundleIdentifier;
    return key;
}

std::string UserDefaultsKey::postHogPrivacyPolicyVersion(std::string_view bundleIdentifier,
                                                         std::string_view projectToken) {
    // Example: bundle "a.b" and token "t" give
    // "KorvelObservability.postHogPrivacyPolicyVersion.a.b.t".
    std::string key = "KorvelObservability.postHogPrivacyPolicyVersion.";
    key += bundleIdentifier;
    key += '.';
    key += projectToken;
    return key;
}

} // namespace korvel
