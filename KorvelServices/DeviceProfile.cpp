/*
 * Converts a DeviceProfile to and from its stored JSON object. toJSON writes every field, with the
 * nested DPI settings and button mappings encoded by their own toJSON and the dates by
 * ISO8601Date::format. fromJSON reads through a JSONReader: it checks the schema version first,
 * then reads the required identity keys, fills absent or null optional keys with defaults, and
 * hands everything to the constructor, which moves the strings and vectors into the fields.
 */
#include "KorvelServices/DeviceProfile.h"

#include "KorvelServices/JSONReader.h"
#include "platform/identity/ISO8601Date.h"

#include <nlohmann/json.hpp>

namespace korvel {

// schemaVersion_ is not a parameter, so it keeps its initializer currentSchemaVersion; a profile
// decoded from a version 1 file therefore reports 3 and writes 3 back.
DeviceProfile::DeviceProfile(UUID id, std::string name, std::string deviceIdentifier,
                             std::vector<SensorDPI> dpiSettings, int64_t pollingRateHz, bool writesPollingRate,
                             std::vector<SavedButtonMapping> buttonMappings, bool isActive, Date createdAt,
                             Date updatedAt)
    : id_(id),
      name_(std::move(name)),
      deviceIdentifier_(std::move(deviceIdentifier)),
      dpiSettings_(std::move(dpiSettings)),
      pollingRateHz_(pollingRateHz),
      writesPollingRate_(writesPollingRate),
      buttonMappings_(std::move(buttonMappings)),
      isActive_(isActive),
      createdAt_(createdAt),
      updatedAt_(updatedAt) {}

nlohmann::json DeviceProfile::toJSON() const {
    // Both arrays start empty, so a profile with no settings or mappings still writes [] under its
    // key.
    auto dpiSettings = nlohmann::json::array();
    for (const auto& setting : dpiSettings_) dpiSettings.push_back(setting.toJSON());
    auto buttonMappings = nlohmann::json::array();
    for (const auto& mapping : buttonMappings_) buttonMappings.push_back(mapping.toJSON());
    return {
        {"schemaVersion", schemaVersion_},
        {"id", id_.uuidString()},
        {"name", name_},
        {"deviceIdentifier", deviceIdentifier_},
        {"dpiSettings", std::move(dpiSettings)},
        {"pollingRateHz", pollingRateHz_},
        {"writesPollingRate", writesPollingRate_},
        {"buttonMappings", std::move(buttonMappings)},
        {"isActive", isActive_},
        {"createdAt", ISO8601Date::format(createdAt_)},
        {"updatedAt", ISO8601Date::format(updatedAt_)},
    };
}

DeviceProfile DeviceProfile::fromJSON(const nlohmann::json& json, const std::string& path) {
    using DateText = JSONReader::DateText;
    // The constructor rejects a non-object, such as a number in the file's array, before any key
    // is read.
    const JSONReader reader(json, path);

    // Files written before the field existed are version 1; every layout up to the current one
    // reads with defaults, a later one cannot be read safely.
    const auto schemaVersion = reader.optionalInt64("schemaVersion").value_or(1);
    // Example: a file saying 4 fails here with dataCorrupted at "[0].schemaVersion"; an absent key
    // counts as 1 and passes, as does any value up to 3.
    if (schemaVersion > currentSchemaVersion) {
        JSONReader::fail(JSONDecodingError::Kind::dataCorrupted, reader.pathOf("schemaVersion"),
                         "Unsupported device profile schema version " + std::to_string(schemaVersion));
    }
    // The three identity keys have no default: absent is keyNotFound, null is valueNotFound, and
    // the id must also parse as UUID text.
    auto id = reader.requiredUUID("id");
    auto name = reader.requiredString("name");
    auto deviceIdentifier = reader.requiredString("deviceIdentifier");
    // value_or turns an absent or null list into an empty one instead of failing.
    auto dpiSettings =
        reader.optionalList<SensorDPI>("dpiSettings", SensorDPI::fromJSON).value_or(std::vector<SensorDPI>());
    // These defaults, 1000 Hz and writing the rate, match the header's field initializers.
    const auto pollingRateHz = reader.optionalInt64("pollingRateHz").value_or(1000);
    const auto writesPollingRate = reader.optionalBool("writesPollingRate").value_or(true);
    auto buttonMappings = reader.optionalList<SavedButtonMapping>("buttonMappings", SavedButtonMapping::fromJSON)
                              .value_or(std::vector<SavedButtonMapping>());
    const auto isActive = reader.optionalBool("isActive").value_or(false);
    // The file keeps whole seconds, so a default with a fraction would differ from its own reload.
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // Both dates default to the same `now`, so a profile missing both reloads with createdAt equal
    // to updatedAt; only the 20-character whole-second form is accepted.
    const auto createdAt = reader.optionalDate("createdAt", DateText::wholeSeconds).value_or(now);
    const auto updatedAt = reader.optionalDate("updatedAt", DateText::wholeSeconds).value_or(now);

    return DeviceProfile(id, std::move(name), std::move(deviceIdentifier), std::move(dpiSettings), pollingRateHz,
                         writesPollingRate, std::move(buttonMappings), isActive, createdAt, updatedAt);
}

} // namespace korvel
