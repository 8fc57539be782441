/*
 * Checks the JSON round trip of DeviceProfile. It covers the key of each field in toJSON, the
 * defaults that fromJSON fills in for missing or null optional keys, and how schema versions are
 * handled. It also covers the JSONDecodingError kind and coding path for each bad input, tolerance
 * of unknown keys, field-by-field equality, and the cutting of dates to whole seconds. Most cases
 * start from minimalObject and change a single key.
 */
#include "KorvelServices/DeviceProfile.h"

#include "KorvelServices/JSONDecodingError.h"
#include "tests/KorvelServices/DeviceProfileSamples.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvel::device_profile_test {
namespace {

using nlohmann::json;
using testing::date;
using testing::sampleProfile;
using Kind = JSONDecodingError::Kind;

// Holds only the three keys a decode needs; the rejection test erases each one in turn to show it
// is required.
json minimalObject() {
    return {{"id", "6F1C2B0E-3D4A-4C5B-8E9F-0A1B2C3D4E5F"}, {"name", "Games"}, {"deviceIdentifier", "bt-B023"}};
}

TEST(DeviceProfileTest, EncodesEveryFieldUnderItsKey) {
    // Control ids appear in decimal, so 0x0053 and 0x00C3 in the sample become 83 and 195. The
    // second mapping has no remappedTo key because its target is nullopt.
    const json expected = json::parse(R"({
        "schemaVersion": 3,
        "id": "6F1C2B0E-3D4A-4C5B-8E9F-0A1B2C3D4E5F",
        "name": "Work",
        "deviceIdentifier": "receiver-C548/slot-1",
        "dpiSettings": [{"sensorIndex": 0, "dpi": 1600}, {"sensorIndex": 1, "dpi": 800}],
        "pollingRateHz": 500,
        "writesPollingRate": false,
        "buttonMappings": [{"controlId": 83, "remappedTo": 86, "diverted": false},
                           {"controlId": 195, "diverted": true}],
        "isActive": true,
        "createdAt": "2025-03-01T09:30:00Z",
        "updatedAt": "2025-03-02T10:00:05Z"
    })");
    EXPECT_EQ(sampleProfile().toJSON(), expected);
    // Decoding the expected object gives back an equal profile, so the encoding loses nothing for
    // this sample.
    EXPECT_EQ(DeviceProfile::fromJSON(expected), sampleProfile());
}

TEST(DeviceProfileTest, MissingAndNullOptionalKeysTakeTheirDefaults) {
    // These are all the keys except id, name and deviceIdentifier; each must decode the same
    // whether it is absent or JSON null.
    const char* optionalKeys[] = {"schemaVersion",  "dpiSettings", "pollingRateHz", "writesPollingRate",
                                  "buttonMappings", "isActive",    "createdAt",     "updatedAt"};
    auto withNulls = minimalObject();
    for (const char* key : optionalKeys) withNulls[key] = nullptr;
    const struct {
        const char* name;
        json object;
    } cases[] = {{"keys missing", minimalObject()}, {"keys null", withNulls}};

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Defaults are whole seconds, as the file keeps them.
        const auto before = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        const auto profile = DeviceProfile::fromJSON(c.object);
        // The after value is not floored, so a default stamped as a whole second anywhere from
        // floor(now) up to now still passes.
        const auto after = std::chrono::system_clock::now();

        EXPECT_EQ(profile.schemaVersion(), 3);
        EXPECT_EQ(profile.id().uuidString(), "6F1C2B0E-3D4A-4C5B-8E9F-0A1B2C3D4E5F");
        EXPECT_EQ(profile.name(), "Games");
        EXPECT_EQ(profile.deviceIdentifier(), "bt-B023");
        EXPECT_TRUE(profile.dpiSettings().empty());
        // When absent, a profile has no DPI settings, a rate of 1000 Hz, the polling rate written,
        // no mappings and is not active.
        EXPECT_EQ(profile.pollingRateHz(), 1000);
        EXPECT_TRUE(profile.writesPollingRate());
        EXPECT_TRUE(profile.buttonMappings().empty());
        EXPECT_FALSE(profile.isActive());
        EXPECT_GE(profile.createdAt(), before);
        EXPECT_LE(profile.createdAt(), after);
        // The updatedAt value may equal createdAt or come later, but both must fall inside the
        // measured window.
        EXPECT_GE(profile.updatedAt(), profile.createdAt());
        EXPECT_LE(profile.updatedAt(), after);
        // Saved and loaded again, it is the same profile, so a reload reports no change.
        EXPECT_EQ(DeviceProfile::fromJSON(profile.toJSON()), profile);
    }
}

TEST(DeviceProfileTest, OlderSchemaVersionsReadAndComeBackAsTheCurrentOne) {
    // Negative and zero versions are accepted as readily as 1 and 2; whatever version is read, the
    // encoded version is 3.
    for (const int64_t version : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(version);
        auto object = minimalObject();
        object["schemaVersion"] = version;
        EXPECT_EQ(DeviceProfile::fromJSON(object).toJSON()["schemaVersion"], 3);
    }
}

TEST(DeviceProfileTest, NewerSchemaVersionFailsWithItsMessage) {
    // Any version above 3 fails, and both values show that the message quotes the version that was
    // read.
    for (const int64_t version : {4, 12}) {
        SCOPED_TRACE(version);
        auto object = minimalObject();
        object["schemaVersion"] = version;
        try {
            DeviceProfile::fromJSON(object);
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), Kind::dataCorrupted);
            EXPECT_EQ(error.codingPath(), "schemaVersion");
            EXPECT_EQ(std::string(error.what()),
                      "Unsupported device profile schema version " + std::to_string(version));
        }
    }
}

TEST(DeviceProfileTest, RejectsMissingRequiredKeysAndWrongTypes) {
    // The with helper sets one key and without erases one, so each case differs from minimalObject
    // in a single place.
    const auto with = [](const char* key, json value) {
        auto object = minimalObject();
        object[key] = std::move(value);
        return object;
    };
    const auto without = [](const char* key) {
        auto object = minimalObject();
        object.erase(key);
        return object;
    };
    // A missing key is keyNotFound and a null required value is valueNotFound. A value of the
    // wrong JSON type is typeMismatch, so 999.5 for an integer lands here. A value of the right
    // type that fails to parse or falls out of range is dataCorrupted, as 65536 for a 16-bit
    // control id or -1 for a remap target. Paths name the list index, and an array at top level
    // has an empty path.
    const struct {
        const char* name;
        json object;
        Kind kind;
        const char* codingPath;
    } cases[] = {
        {"id missing", without("id"), Kind::keyNotFound, "id"},
        {"name missing", without("name"), Kind::keyNotFound, "name"},
        {"device identifier missing", without("deviceIdentifier"), Kind::keyNotFound, "deviceIdentifier"},
        {"name null", with("name", nullptr), Kind::valueNotFound, "name"},
        {"id not a UUID", with("id", "not-a-uuid"), Kind::dataCorrupted, "id"},
        {"id a number", with("id", 5), Kind::typeMismatch, "id"},
        {"polling rate as text", with("pollingRateHz", "1000"), Kind::typeMismatch, "pollingRateHz"},
        {"polling rate fractional", with("pollingRateHz", 999.5), Kind::typeMismatch, "pollingRateHz"},
        {"schema version as text", with("schemaVersion", "3"), Kind::typeMismatch, "schemaVersion"},
        {"writes polling rate as text", with("writesPollingRate", "true"), Kind::typeMismatch, "writesPollingRate"},
        {"active as number", with("isActive", 1), Kind::typeMismatch, "isActive"},
        {"dpi settings an object", with("dpiSettings", json::object()), Kind::typeMismatch, "dpiSettings"},
        {"sensor without dpi", with("dpiSettings", json::parse(R"([{"sensorIndex": 0}])")), Kind::keyNotFound,
         "dpiSettings[0].dpi"},
        {"mapping without control", with("buttonMappings", json::parse(R"([{"diverted": true}])")), Kind::keyNotFound,
         "buttonMappings[0].controlId"},
        {"control id past 16 bits", with("buttonMappings", json::parse(R"([{"controlId": 65536}])")),
         Kind::dataCorrupted, "buttonMappings[0].controlId"},
        {"negative remap target",
         with("buttonMappings", json::parse(R"([{"controlId": 80}, {"controlId": 81, "remappedTo": -1}])")),
         Kind::dataCorrupted, "buttonMappings[1].remappedTo"},
        {"date with fraction", with("createdAt", "2025-03-01T09:30:00.5Z"), Kind::dataCorrupted, "createdAt"},
        {"date without zone", with("updatedAt", "2025-03-01T09:30:00"), Kind::dataCorrupted, "updatedAt"},
        {"date as number", with("createdAt", 1740821400), Kind::typeMismatch, "createdAt"},
        {"not an object", json::array(), Kind::typeMismatch, ""},
    };
    // A decode that returns is reported as a failure, and an exception other than
    // JSONDecodingError escapes and fails the test.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DeviceProfile::fromJSON(c.object);
            ADD_FAILURE() << "decoded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.codingPath(), c.codingPath);
        }
    }
}

TEST(DeviceProfileTest, MappingDefaultsAndUnknownKeys) {
    auto object = minimalObject();
    // Lowercase UUID text is accepted on read; toJSON writes the id back in uppercase.
    object["id"] = "6f1c2b0e-3d4a-4c5b-8e9f-0a1b2c3d4e5f";
    // Unknown keys, inside a mapping and at top level, are ignored on read and are not written
    // back.
    object["buttonMappings"] = json::parse(R"([{"controlId": 82, "futureKey": [1, 2]}])");
    object["futureField"] = {{"nested", true}};

    const auto profile = DeviceProfile::fromJSON(object);
    ASSERT_EQ(profile.buttonMappings().size(), 1u);
    // A mapping with only controlId gets no remap target and diverted false. Its encoding then
    // writes diverted explicitly but still omits remappedTo.
    EXPECT_EQ(profile.buttonMappings()[0], (SavedButtonMapping{82, std::nullopt, false}));
    EXPECT_EQ(profile.buttonMappings()[0].toJSON(), json::parse(R"({"controlId": 82, "diverted": false})"));
    EXPECT_EQ(profile.toJSON()["id"], "6F1C2B0E-3D4A-4C5B-8E9F-0A1B2C3D4E5F");
    EXPECT_FALSE(profile.toJSON().contains("futureField"));
}

TEST(DeviceProfileTest, EqualityComparesEveryField) {
    const auto profile = sampleProfile();
    EXPECT_EQ(profile, sampleProfile());

    // Each copy changes a single field and must compare unequal. The fields changed are updatedAt
    // by one second, the mappings by dropping the first remap target, and the id.
    auto laterUpdate = profile;
    laterUpdate.setUpdatedAt(profile.updatedAt() + std::chrono::seconds(1));
    EXPECT_NE(laterUpdate, profile);

    auto otherMapping = profile;
    otherMapping.setButtonMappings({{0x0053, std::nullopt, false}, {0x00C3, std::nullopt, true}});
    EXPECT_NE(otherMapping, profile);

    const auto otherId = sampleProfile("00000000-0000-4000-8000-000000000001");
    EXPECT_NE(otherId, profile);
}

TEST(DeviceProfileTest, DatesKeepOnlyWholeSeconds) {
    auto profile = sampleProfile();
    // The 750 ms past the second are dropped when encoding. The reloaded date is therefore the
    // whole second, and the reloaded profile differs from the one in memory.
    profile.setCreatedAt(date("2025-03-01T09:30:00Z") + std::chrono::milliseconds(750));
    const auto encoded = profile.toJSON();
    EXPECT_EQ(encoded["createdAt"], "2025-03-01T09:30:00Z");
    const auto reloaded = DeviceProfile::fromJSON(encoded);
    EXPECT_EQ(reloaded.createdAt(), date("2025-03-01T09:30:00Z"));
    EXPECT_NE(reloaded, profile);
}

} // namespace
} // namespace korvel::device_profile_test
