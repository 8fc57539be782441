#pragma once

#include "Korvel/profiles/AppProfile.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The JSON form of the stored application profiles. A case of an action or a step is an object
// with one member named after the case, whose value is an object with the payload (an unlabelled
// payload under "_0"). Decoding is strict and whole: any fault throws JSONDecodingError naming
// the value's path; encoding throws JSONEncodingError for a value JSON cannot hold.
struct AppProfileCoding {
    AppProfileCoding() = delete;

    static constexpr int64_t currentSchemaVersion = 1;

    // The stored document: the schema version as read, and the profiles in list order.
    struct Envelope {
        int64_t schemaVersion = currentSchemaVersion;
        std::vector<AppProfile> profiles;
    };

    // Compact UTF-8 JSON of the document with the current schema version.
    static std::string encodeDocument(const std::vector<AppProfile>& profiles);
    // Any schema version decodes; the caller decides which it accepts.
    static Envelope decodeDocument(std::string_view bytes);

    static nlohmann::json encode(const AppProfile& profile, const std::string& path);
    static nlohmann::json encode(const AppButtonMapping& mapping);
    static nlohmann::json encode(const ButtonAction& action);
    static nlohmann::json encode(const ButtonActionStep& step);

    static AppProfile decodeProfile(const nlohmann::json& json, const std::string& path);
    static AppButtonMapping decodeMapping(const nlohmann::json& json, const std::string& path);
    static ButtonAction decodeAction(const nlohmann::json& json, const std::string& path);
    static ButtonActionStep decodeStep(const nlohmann::json& json, const std::string& path);
};

} // namespace korvel
