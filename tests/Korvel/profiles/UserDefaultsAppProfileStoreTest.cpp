/*
 * Checks UserDefaultsAppProfileStore, which saves a list of AppProfile values as one compact JSON
 * document, stored as byte data under a single defaults key, and loads them back. The Fixture
 * pairs an in-memory defaults object with a store on that key, and helpers convert between text
 * and the stored bytes. Tests pin the exact document layout against a golden copy, the variants a
 * load tolerates, and the kind and coding path of each decoding error. They also cover the
 * refusals for other schema versions and other value kinds. The defaults' write count and value
 * snapshots show that a failed load or save never changes what is stored.
 */
#include "Korvel/profiles/UserDefaultsAppProfileStore.h"
#include "Korvel/profiles/JSONEncodingError.h"
#include "KorvelServices/JSONDecodingError.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/defaults/JSONFileUserDefaults.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace korvel::user_defaults_app_profile_store_test {
namespace {

using Step = ButtonActionStep;
using Json = nlohmann::json;

// The same key appears as the entry name inside the JSON file contents of the file-backed test, so
// both must change together.
const std::string key = "com.velkarin.korvel.profiles.v1";

// The result is dereferenced directly, so callers pass only well-formed UUID text.
UUID uuid(const char* text) { return *UUID::fromString(text); }

UserDefaultsData dataOf(const std::string& text) { return UserDefaultsData(text.begin(), text.end()); }

// std::get throws bad_variant_access unless the stored value is byte data, which every caller here
// expects.
std::string textOf(const UserDefaultsValue& value) {
    const auto& data = std::get<UserDefaultsData>(value);
    return std::string(data.begin(), data.end());
}

struct Fixture {
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    UserDefaultsAppProfileStore store{defaults, key};

    // Writing the map directly leaves writeCount untouched, so later checks count only the store's
    // own writes.
    void storeText(const std::string& text) { defaults->values[key] = dataOf(text); }
    Json storedDocument() const { return Json::parse(textOf(defaults->values.at(key))); }
};

// One profile with every action kind and, inside the sequence, every step kind.
std::vector<AppProfile> everyKind() {
    auto mapping = [](const char* id, const char* button, int64_t control, ButtonAction action) {
        return AppButtonMapping{uuid(id), button, control, std::move(action)};
    };
    // Fields are positional: id, name, isActive, boundAppBundleID, dpi, pollingRateHz,
    // acceleration, scrollSpeed, naturalScrolling, then buttonMappings, matching the member order
    // in the golden document.
    AppProfile work{
        uuid("00000000-0000-0000-0000-00000000000A"),
        "Work",
        true,
        std::nullopt,
        1600,
        1000,
        0.25,
        5,
        false,
        {
            mapping("00000000-0000-0000-0000-000000000001", "Middle", 82, ButtonAction::mouseButton(3)),
            mapping("00000000-0000-0000-0000-000000000002", "Back", 83, ButtonAction::deviceControl(195, "Back")),
            mapping("00000000-0000-0000-0000-000000000003", "Forward", 86,
                    ButtonAction::system(SystemButtonAction::missionControl)),
            mapping("00000000-0000-0000-0000-000000000004", "Thumb", 195,
                    ButtonAction::sequence("Copy & go",
                                           {Step::system(SystemButtonAction::copy),
                                            Step::keyboardShortcut("K", {"command", "shift"}),
                                            Step::openURL("https://example.com/a?b=1"), Step::delayMilliseconds(250)})),
            mapping("00000000-0000-0000-0000-000000000005", "Gesture", 196,
                    ButtonAction::gesture("Spaces", {.up = SystemButtonAction::missionControl,
                                                     .right = SystemButtonAction::desktopRight})),
            mapping("00000000-0000-0000-0000-000000000006", "Top", 215, ButtonAction::keyboardShortcut("Tab", {})),
            mapping("00000000-0000-0000-0000-000000000007", "Wheel left", 91,
                    ButtonAction::openURL("https://example.com")),
            mapping("00000000-0000-0000-0000-000000000008", "Wheel right", 93,
                    ButtonAction::shellCommand("echo \"hi\"")),
            mapping("00000000-0000-0000-0000-000000000009", "Smart shift", 196, ButtonAction::disabled()),
        }};
    AppProfile play{
        uuid("00000000-0000-0000-0000-00000000000B"), "Play", false, "com.example.game", -400, 125, -1.5, -3, true, {}};
    return {work, play};
}

TEST(UserDefaultsAppProfileStoreTest, EveryActionAndStepKindRoundTripsThroughTheDocument) {
    Fixture f;
    const auto profiles = everyKind();
    f.store.save(profiles);

    // An action or step case with one unnamed payload is encoded as {"_0": value}. Named payloads
    // become objects, disabled becomes {}, and an absent binding is left out rather than written
    // as null.
    const auto golden = Json::parse(R"({
      "schemaVersion": 1,
      "profiles": [
        {"id": "00000000-0000-0000-0000-00000000000A", "name": "Work", "isActive": true, "dpi": 1600,
         "pollingRateHz": 1000, "acceleration": 0.25, "scrollSpeed": 5, "naturalScrolling": false,
         "buttonMappings": [
           {"id": "00000000-0000-0000-0000-000000000001", "physicalButton": "Middle", "controlId": 82,
            "action": {"mouseButton": {"_0": 3}}},
           {"id": "00000000-0000-0000-0000-000000000002", "physicalButton": "Back", "controlId": 83,
            "action": {"deviceControl": {"controlId": 195, "name": "Back"}}},
           {"id": "00000000-0000-0000-0000-000000000003", "physicalButton": "Forward", "controlId": 86,
            "action": {"system": {"_0": "missionControl"}}},
           {"id": "00000000-0000-0000-0000-000000000004", "physicalButton": "Thumb", "controlId": 195,
            "action": {"sequence": {"name": "Copy & go", "steps": [
              {"system": {"_0": "copy"}},
              {"keyboardShortcut": {"key": "K", "modifiers": ["command", "shift"]}},
              {"openURL": {"_0": "https://example.com/a?b=1"}},
              {"delayMilliseconds": {"_0": 250}}]}}},
           {"id": "00000000-0000-0000-0000-000000000005", "physicalButton": "Gesture", "controlId": 196,
            "action": {"gesture": {"name": "Spaces", "actions": {"up": "missionControl", "right": "desktopRight"}}}},
           {"id": "00000000-0000-0000-0000-000000000006", "physicalButton": "Top", "controlId": 215,
            "action": {"keyboardShortcut": {"key": "Tab", "modifiers": []}}},
           {"id": "00000000-0000-0000-0000-000000000007", "physicalButton": "Wheel left", "controlId": 91,
            "action": {"openURL": {"_0": "https://example.com"}}},
           {"id": "00000000-0000-0000-0000-000000000008", "physicalButton": "Wheel right", "controlId": 93,
            "action": {"shellCommand": {"_0": "echo \"hi\""}}},
           {"id": "00000000-0000-0000-0000-000000000009", "physicalButton": "Smart shift", "controlId": 196,
            "action": {"disabled": {}}}
         ]},
        {"id": "00000000-0000-0000-0000-00000000000B", "name": "Play", "isActive": false,
         "boundAppBundleID": "com.example.game", "dpi": -400, "pollingRateHz": 125, "acceleration": -1.5,
         "scrollSpeed": -3, "naturalScrolling": true, "buttonMappings": []}
      ]})");
    EXPECT_EQ(f.storedDocument(), golden);
    const auto text = textOf(f.defaults->values.at(key));
    // A compact encoding contains no newline anywhere.
    EXPECT_EQ(text.find('\n'), std::string::npos) << "compact";
    EXPECT_EQ(f.store.load(), profiles);
    // The single write comes from save; load added none.
    EXPECT_EQ(f.defaults->writeCount, 1u) << "load never writes";
}

// Loading tolerates a missing or null binding, and ignores unknown members in a profile, in an
// action's payload and beside the action's one recognised key. Gesture directions may be missing
// or null. Each case is then saved and loaded again, to show the variant normalizes and
// round-trips.
TEST(UserDefaultsAppProfileStoreTest, AcceptedVariantsOfTheDocument) {
    const auto profileWith = [](const std::string& members, const std::string& action) {
        return R"({"schemaVersion": 1, "profiles": [{"id": "0000000a-0000-0000-0000-0000000000ff", "name": "W",
                   "isActive": true, "dpi": 800, "pollingRateHz": 500, "acceleration": 1, "scrollSpeed": 2,
                   "naturalScrolling": false)" +
               members + R"(, "buttonMappings": [{"id": "00000000-0000-0000-0000-000000000001",
                   "physicalButton": "B", "controlId": 83, "action": )" +
               action + "}]}]}";
    };
    const struct {
        const char* name;
        std::string document;
        std::optional<std::string> binding;
        ButtonAction action;
    } cases[] = {
        {"binding missing", profileWith("", R"({"disabled": {}})"), std::nullopt, ButtonAction::disabled()},
        {"binding null", profileWith(R"(, "boundAppBundleID": null)", R"({"disabled": {}})"), std::nullopt,
         ButtonAction::disabled()},
        {"binding present", profileWith(R"(, "boundAppBundleID": "com.example.x")", R"({"disabled": {}})"),
         "com.example.x", ButtonAction::disabled()},
        {"unknown members ignored", profileWith(R"(, "colour": "red")", R"({"system": {"_0": "copy", "x": 1}})"),
         std::nullopt, ButtonAction::system(SystemButtonAction::copy)},
        {"action with an extra unrecognised member", profileWith("", R"({"system": {"_0": "copy"}, "note": {}})"),
         std::nullopt, ButtonAction::system(SystemButtonAction::copy)},
        {"gesture with no directions", profileWith("", R"({"gesture": {"name": "g", "actions": {}}})"), std::nullopt,
         ButtonAction::gesture("g", {})},
        {"gesture direction null", profileWith("", R"({"gesture": {"name": "g", "actions": {"up": null,
         "left": "copy"}}})"),
         std::nullopt, ButtonAction::gesture("g", {.left = SystemButtonAction::copy})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.storeText(c.document);
        const auto profiles = f.store.load();
        ASSERT_EQ(profiles.size(), 1u);
        // The lower-case id in the document comes back upper-case from uuidString.
        EXPECT_EQ(profiles[0].id.uuidString(), "0000000A-0000-0000-0000-0000000000FF");
        EXPECT_EQ(profiles[0].boundAppBundleID, c.binding);
        ASSERT_EQ(profiles[0].buttonMappings.size(), 1u);
        EXPECT_EQ(profiles[0].buttonMappings[0].action, c.action);

        f.store.save(profiles);
        const auto saved = f.storedDocument().at("profiles").at(0);
        // A null binding is saved as no member at all, so the key appears only when a binding
        // exists.
        EXPECT_EQ(saved.contains("boundAppBundleID"), c.binding.has_value());
        EXPECT_EQ(f.store.load(), profiles);
    }
}

// Every malformed document fails the whole load with a JSONDecodingError carrying a kind and a
// coding path. The path uses dots for members and brackets for indexes, and is empty at the root.
// Defaults are never written.
TEST(UserDefaultsAppProfileStoreTest, MalformedDocumentsFailWholeWithTheirError) {
    const std::string profile = R"({"id": "00000000-0000-0000-0000-000000000001", "name": "W", "isActive": true,
        "dpi": 800, "pollingRateHz": 500, "acceleration": 1, "scrollSpeed": 2, "naturalScrolling": false,
        "buttonMappings": []})";
    const auto withAction = [](const std::string& action) {
        return R"({"schemaVersion": 1, "profiles": [{"id": "00000000-0000-0000-0000-000000000001", "name": "W",
            "isActive": true, "dpi": 800, "pollingRateHz": 500, "acceleration": 1, "scrollSpeed": 2,
            "naturalScrolling": false, "buttonMappings": [{"id": "00000000-0000-0000-0000-000000000002",
            "physicalButton": "B", "controlId": 83, "action": )" +
               action + "}]}]}";
    };
    const auto withProfile = [&](const std::string& from, const std::string& to) {
        auto changed = profile;
        changed.replace(changed.find(from), from.size(), to);
        return R"({"schemaVersion": 1, "profiles": [)" + changed + "]}";
    };
    // The exact wording used when an action or step object does not hold exactly one recognised
    // case key. Unknown keys are ignored, so an object with only an unknown key, or with a step
    // kind that steps do not accept, counts as having none.
    const std::string oneKey = "Invalid number of keys found, expected one.";
    using Kind = JSONDecodingError::Kind;
    const struct {
        const char* name;
        std::string document;
        Kind kind;
        std::string path;
        std::string message; // empty: the decoder's own wording
    } cases[] = {
        {"not JSON", "{\"schemaVersion\": 1,", Kind::dataCorrupted, "", ""},
        {"not an object", "[]", Kind::typeMismatch, "", ""},
        {"no schema version", R"({"profiles": []})", Kind::keyNotFound, "schemaVersion", ""},
        {"no profiles", R"({"schemaVersion": 1})", Kind::keyNotFound, "profiles", ""},
        {"version 2 with a profile lacking dpi",
         R"({"schemaVersion": 2, "profiles": [)" + profile.substr(0, profile.find("\"dpi\"")) +
             profile.substr(profile.find("\"pollingRateHz\"")) + "]}",
         Kind::keyNotFound, "profiles[0].dpi", ""},
        {"active flag as text", withProfile("\"isActive\": true", "\"isActive\": \"true\""), Kind::typeMismatch,
         "profiles[0].isActive", ""},
        {"name null", withProfile("\"name\": \"W\"", "\"name\": null"), Kind::valueNotFound, "profiles[0].name", ""},
        {"not a UUID", withProfile("00000000-0000-0000-0000-000000000001", "profile-1"), Kind::dataCorrupted,
         "profiles[0].id", ""},
        {"mappings missing", withProfile("\"buttonMappings\"", "\"mappings\""), Kind::keyNotFound,
         "profiles[0].buttonMappings", ""},
        {"two action members", withAction(R"({"system": {"_0": "copy"}, "openURL": {"_0": "x"}})"), Kind::typeMismatch,
         "profiles[0].buttonMappings[0].action", oneKey},
        {"empty action", withAction("{}"), Kind::typeMismatch, "profiles[0].buttonMappings[0].action", oneKey},
        {"only an unrecognised member", withAction(R"({"launch": {"_0": "x"}})"), Kind::typeMismatch,
         "profiles[0].buttonMappings[0].action", oneKey},
        {"disabled as true", withAction(R"({"disabled": true})"), Kind::typeMismatch,
         "profiles[0].buttonMappings[0].action.disabled", ""},
        {"system action in another case", withAction(R"({"system": {"_0": "MissionControl"}})"), Kind::dataCorrupted,
         "profiles[0].buttonMappings[0].action.system._0", ""},
        {"gesture direction unknown", withAction(R"({"gesture": {"name": "g", "actions": {"up": "fly"}}})"),
         Kind::dataCorrupted, "profiles[0].buttonMappings[0].action.gesture.actions.up", ""},
        {"gesture without actions", withAction(R"({"gesture": {"name": "g"}})"), Kind::keyNotFound,
         "profiles[0].buttonMappings[0].action.gesture.actions", ""},
        {"shortcut without modifiers", withAction(R"({"keyboardShortcut": {"key": "K"}})"), Kind::keyNotFound,
         "profiles[0].buttonMappings[0].action.keyboardShortcut.modifiers", ""},
        {"step with two members",
         withAction(
             R"({"sequence": {"name": "s", "steps": [{"openURL": {"_0": "x"}, "delayMilliseconds": {"_0": 1}}]}})"),
         Kind::typeMismatch, "profiles[0].buttonMappings[0].action.sequence.steps[0]", oneKey},
        {"delay as text", withAction(R"({"sequence": {"name": "s", "steps": [{"delayMilliseconds": {"_0": "1"}}]}})"),
         Kind::typeMismatch, "profiles[0].buttonMappings[0].action.sequence.steps[0].delayMilliseconds._0", ""},
        {"step kind only the editor knows", withAction(R"({"sequence": {"name": "s", "steps": [{"disabled": {}}]}})"),
         Kind::typeMismatch, "profiles[0].buttonMappings[0].action.sequence.steps[0]", oneKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.storeText(c.document);
        // The snapshot lets the test check after the throw that the failed load left the stored
        // value exactly as it was.
        const auto before = f.defaults->values;
        try {
            (void)f.store.load();
            ADD_FAILURE() << "loaded";
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(error.codingPath(), c.path) << error.what();
            if (!c.message.empty()) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
        }
        EXPECT_EQ(f.defaults->values, before);
        EXPECT_EQ(f.defaults->writeCount, 0u);
    }
}

// A well-formed document with any version but 1 decodes fully and is then refused with
// unsupportedSchemaVersion, carrying the version and a fixed message. That is why version 2 with a
// missing dpi above reports the decoding error instead.
TEST(UserDefaultsAppProfileStoreTest, AnotherSchemaVersionIsRefusedAfterDecoding) {
    for (const int64_t version : {2, 0, -1}) {
        SCOPED_TRACE(version);
        Fixture f;
        f.storeText(R"({"schemaVersion": )" + std::to_string(version) + R"(, "profiles": []})");
        try {
            (void)f.store.load();
            ADD_FAILURE() << "loaded";
        } catch (const UserDefaultsAppProfileStore::StoreError& error) {
            EXPECT_EQ(error.kind(), UserDefaultsAppProfileStore::StoreError::Kind::unsupportedSchemaVersion);
            EXPECT_EQ(error.version(), version);
            EXPECT_EQ(std::string(error.what()), "Unsupported profile schema version " + std::to_string(version) + ".");
        }
    }
}

// An absent key loads as an empty list and writes no default document.
TEST(UserDefaultsAppProfileStoreTest, NothingStoredIsAnEmptyList) {
    Fixture f;
    EXPECT_TRUE(f.store.load().empty());
    EXPECT_EQ(f.defaults->writeCount, 0u);
}

// The store accepts only byte data under its key. Even a string holding a valid document is
// refused with valueOfAnotherKind, and the value is left in place.
TEST(UserDefaultsAppProfileStoreTest, AValueOfAnotherKindIsRefusedAndLeftAsItIs) {
    const struct {
        const char* name;
        UserDefaultsValue stored;
    } cases[] = {
        {"text holding a document", UserDefaultsValue(std::string(R"({"schemaVersion": 1, "profiles": []})"))},
        {"integer", UserDefaultsValue(int64_t{1})},
        {"double", UserDefaultsValue(1.5)},
        {"boolean", UserDefaultsValue(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.defaults->values[key] = c.stored;
        try {
            (void)f.store.load();
            ADD_FAILURE() << "loaded";
        } catch (const UserDefaultsAppProfileStore::StoreError& error) {
            EXPECT_EQ(error.kind(), UserDefaultsAppProfileStore::StoreError::Kind::valueOfAnotherKind);
        }
        EXPECT_EQ(f.defaults->values.at(key), c.stored);
        EXPECT_EQ(f.defaults->writeCount, 0u);
    }
}

// The defaults tell an absent value from one they could not read.
TEST(UserDefaultsAppProfileStoreTest, ProfilesTheDefaultsCouldNotReadAreRefused) {
    // These cases go through a real file and JSONFileUserDefaults. Only failures that touch the
    // profiles' own entry, or a file that does not parse at all, make the store refuse.
    testing::TemporaryFolder folder;
    const auto file = folder.path() / "preferences.json";
    const struct {
        const char* name;
        std::string content;
        bool refused;
    } cases[] = {
        {"a file that does not parse", R"({"com.velkarin.korvel.profiles.v1": {"data": ")", true},
        {"the profiles' entry does not decode", R"({"com.velkarin.korvel.profiles.v1": {"data": "no base64!"}})", true},
        {"another entry does not decode", R"({"other": {"data": "no base64!"}})", false},
        {"no profiles in a good file", R"({"other": {"integer": 1}})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Truncating makes each case start from exactly its own content.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        UserDefaultsAppProfileStore store(std::make_shared<JSONFileUserDefaults>(JSONFileUserDefaults::load(file)),
                                          key);
        if (!c.refused) {
            EXPECT_TRUE(store.load().empty());
            continue;
        }
        try {
            (void)store.load();
            ADD_FAILURE() << "loaded";
        } catch (const UserDefaultsAppProfileStore::StoreError& error) {
            EXPECT_EQ(error.kind(), UserDefaultsAppProfileStore::StoreError::Kind::unreadableDefaults);
        }
    }
}

// Saving an empty list still writes a full document with version 1, rather than leaving the key
// absent.
TEST(UserDefaultsAppProfileStoreTest, AnEmptyListIsAnEmptyDocument) {
    Fixture f;
    f.store.save({});
    EXPECT_EQ(f.storedDocument(), Json::parse(R"({"schemaVersion": 1, "profiles": []})"));
    EXPECT_TRUE(f.store.load().empty());
}

// A save that cannot encode throws JSONEncodingError and writes nothing, so the document from the
// first save stays and loads back unchanged. Non-finite doubles report the field's path, while a
// name that is not UTF-8 reports an empty path.
TEST(UserDefaultsAppProfileStoreTest, AFailedSaveKeepsTheEarlierDocument) {
    const struct {
        const char* name;
        std::function<void(AppProfile&)> change;
        std::string path;
    } cases[] = {
        {"not a number", [](AppProfile& p) { p.acceleration = std::nan(""); }, "profiles[1].acceleration"},
        {"infinite", [](AppProfile& p) { p.acceleration = std::numeric_limits<double>::infinity(); },
         "profiles[1].acceleration"},
        {"minus infinity", [](AppProfile& p) { p.acceleration = -std::numeric_limits<double>::infinity(); },
         "profiles[1].acceleration"},
        {"name not UTF-8", [](AppProfile& p) { p.name = "Pl\xFF"; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto earlier = everyKind();
        f.store.save(earlier);
        const auto before = f.defaults->values;

        auto broken = earlier;
        // broken[1] is the Play profile, which is why the expected paths begin with profiles[1].
        c.change(broken[1]);
        try {
            f.store.save(broken);
            ADD_FAILURE() << "saved";
        } catch (const JSONEncodingError& error) {
            EXPECT_EQ(error.codingPath(), c.path) << error.what();
        }
        EXPECT_EQ(f.defaults->values, before);
        // The count stays at the one write made by the successful save before it.
        EXPECT_EQ(f.defaults->writeCount, 1u);
        EXPECT_EQ(f.store.load(), earlier);
    }
}

} // namespace
} // namespace korvel::user_defaults_app_profile_store_test
