/*
 * Decodes the published version document into its version text; malformed input gives nothing
 * instead of an exception.
 */
#include "Korvel/shell/VersionManifest.h"

#include <nlohmann/json.hpp>

namespace korvel {

std::optional<VersionManifest> VersionManifest::decode(std::string_view data) {
    // With exceptions off, bad input parses to a discarded value, which is not an object and fails
    // the next check.
    const auto document = nlohmann::json::parse(data, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) return std::nullopt;
    const auto version = document.find("version");
    if (version == document.end() || !version->is_string()) return std::nullopt;
    return VersionManifest{version->get<std::string>()};
}

} // namespace korvel
