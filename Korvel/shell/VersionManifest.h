#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The published version document: a JSON object whose "version" key holds the version text.
// Other keys are ignored.
struct VersionManifest {
    std::string version;

    // Nothing when the data is not a JSON object with a text "version" (missing, of another type,
    // not JSON, not UTF-8).
    static std::optional<VersionManifest> decode(std::string_view data);

    bool operator==(const VersionManifest&) const = default;
};

} // namespace korvel
