/*
 * Tests a profile list model over a store. The model keeps exactly one profile active, mirrors the
 * active profile's settings and button mappings, saves each real change, and notifies observers
 * for each field that changed. Most tests use an in-memory store that counts its saves. Others use
 * a user-defaults store and a JSON preferences file. Those show that profiles which cannot be read
 * are never written over, and that the file is moved aside and named. The warning persists across
 * starts until the user dismisses it. A sequential identifier generator makes the ids of new
 * profiles predictable.
 */
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/profiles/InMemoryAppProfileStore.h"
#include "Korvel/profiles/UserDefaultsAppProfileStore.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/defaults/JSONFileUserDefaults.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvel::profile_model_test {
namespace {

using Field = ProfileModel::Field;

// Profile ids differ in their last byte, and their first byte differs from the mapping ids built
// below, so each tag picks a distinct id in either kind.
UUID idOf(uint8_t tag) {
    UUID id;
    id.bytes[0] = 0xA0;
    id.bytes[15] = tag;
    return id;
}

AppProfile profileNamed(const std::string& name, uint8_t tag, bool active = false,
                        std::optional<std::string> binding = std::nullopt) {
    // Every setting except the 500 follows the tag, so neighbouring tags differ in each mirrored
    // field. For example, tag 2 gives 802, acceleration 0.2, scroll speed 2 and natural scrolling
    // on.
    return AppProfile{idOf(tag), name, active, std::move(binding), 800 + tag, 500, 0.1 * tag, tag, tag % 2 == 0, {}};
}

// A mapping whose name follows its tag; the action is disabled unless one is given.
AppButtonMapping mappingOf(uint8_t tag, int64_t controlId, ButtonAction action = ButtonAction::disabled()) {
    UUID id;
    id.bytes[0] = 0xB0;
    id.bytes[15] = tag;
    return AppButtonMapping{id, "Button " + std::to_string(tag), controlId, std::move(action)};
}

// The model over an in-memory store holding `stored`; the store stays reachable for assertions.
// The default profile when it takes the generator's first identifier.
AppProfile defaultWithFirstID() {
    // The Default the model creates when it draws its generator's first id. It only matches while
    // no other id has been generated yet.
    return {UUID::fromString("00000000-0000-0000-0000-000000000001").value(),
            "Default",
            true,
            std::nullopt,
            1600,
            1000,
            0,
            5,
            false,
            {}};
}

struct Fixture {
    // Keeps a raw pointer to the store before the model takes ownership, so tests can read its
    // saves and its list. The pointer is valid only while model lives.
    explicit Fixture(std::vector<AppProfile> stored = {}) {
        auto owned = std::make_unique<InMemoryAppProfileStore>();
        owned->profiles = std::move(stored);
        store = owned.get();
        model = std::make_unique<ProfileModel>(std::move(owned), std::make_shared<SequentialUUIDGenerator>());
    }

    // Each name is marked with * when active, so one vector shows both the order and the active
    // profile.
    std::vector<std::string> namesAndActive() const {
        std::vector<std::string> names;
        for (const auto& p : model->profiles()) names.push_back(p.name + (p.isActive ? "*" : ""));
        return names;
    }

    InMemoryAppProfileStore* store = nullptr;
    std::unique_ptr<ProfileModel> model;
};

// Exactly one active profile, mirrored; or nothing and the empty mirror.
void expectMirrored(const ProfileModel& model) {
    const auto& profiles = model.profiles();
    // With no profiles the mirror falls back to acceleration 0, scroll speed 5 and natural
    // scrolling off, the same values the fresh Default carries.
    if (profiles.empty()) {
        EXPECT_EQ(model.activeProfile(), std::nullopt);
        EXPECT_TRUE(model.buttonMappings().empty());
        EXPECT_EQ(model.acceleration(), 0);
        EXPECT_EQ(model.scrollSpeed(), 5);
        EXPECT_FALSE(model.naturalScrolling());
        return;
    }
    // ASSERT stops the check here unless exactly one profile is active, so the find below never
    // dereferences end.
    ASSERT_EQ(std::count_if(profiles.begin(), profiles.end(), [](const auto& p) { return p.isActive; }), 1);
    const auto active = *std::find_if(profiles.begin(), profiles.end(), [](const auto& p) { return p.isActive; });
    EXPECT_EQ(model.activeProfile(), active);
    EXPECT_EQ(model.buttonMappings(), active.buttonMappings);
    EXPECT_EQ(model.acceleration(), active.acceleration);
    EXPECT_EQ(model.scrollSpeed(), active.scrollSpeed);
    EXPECT_EQ(model.naturalScrolling(), active.naturalScrolling);
}

TEST(ProfileModelTest, LoadingAStoredList) {
    const auto a = profileNamed("A", 1, true);
    const auto b = profileNamed("B", 2);
    const auto activeB = profileNamed("B", 2, true);
    // saves counts the writes made while loading. A list is written back only when loading had to
    // repair it: two active flags become the first one, and no active flag makes the first profile
    // active.
    const struct {
        const char* name;
        std::vector<AppProfile> stored;
        std::vector<std::string> expected;
        std::size_t saves;
    } cases[] = {
        {"nothing stored: Default, saved once", {}, {"Default*"}, 1},
        {"consistent: not written", {a, b}, {"A*", "B"}, 0},
        {"two active: the first kept and saved", {a, activeB}, {"A*", "B"}, 1},
        {"none active: the first made active and saved", {profileNamed("A", 1), b}, {"A*", "B"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.stored);
        EXPECT_EQ(f.namesAndActive(), c.expected);
        EXPECT_EQ(f.store->saveCount, c.saves);
        if (c.saves > 0) {
            // The last write holds the repaired list, equal to what the model shows.
            EXPECT_EQ(f.store->savedLists.back(), f.model->profiles());
        }
        EXPECT_EQ(f.model->profilePersistenceIssue(), std::nullopt);
        expectMirrored(*f.model);
    }

    Fixture empty;
    const auto expectedDefault = defaultWithFirstID();
    // A store with nothing in it yields the Default carrying the generator's first id.
    EXPECT_EQ(empty.model->profiles(), std::vector{expectedDefault});
}

// Wraps the bytes of a text as a data value, the form a readable stored document takes.
UserDefaultsValue storedDocument(const std::string& text) { return UserDefaultsData(text.begin(), text.end()); }

TEST(ProfileModelTest, AListThatCannotBeReadIsNeverSavedOver) {
    const struct {
        const char* name;
        UserDefaultsValue stored;
        std::string error;
    } cases[] = {
        {"not JSON", storedDocument("{\"schemaVersion\": 1, \"profiles\": ["), "Not valid JSON"},
        {"another schema version", storedDocument(R"({"schemaVersion": 2, "profiles": []})"),
         "Unsupported profile schema version 2."},
        // Not "nothing stored": a default list saved over it would lose whatever it is.
        {"a text where the document belongs", UserDefaultsValue(std::string(R"({"schemaVersion": 1, "profiles": []})")),
         "The stored profiles are not a data value."},
        {"a number where the document belongs", UserDefaultsValue(int64_t{1}),
         "The stored profiles are not a data value."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturingLogSink logs;
        const auto defaults = std::make_shared<InMemoryUserDefaults>();
        const std::string key(UserDefaultsAppProfileStore::standardKey);
        // Each case seeds the standard key with a value the store cannot turn into profiles: bad
        // JSON, another schema, or a value that is not data at all.
        defaults->values[key] = c.stored;
        ProfileModel model(std::make_unique<UserDefaultsAppProfileStore>(defaults, key),
                           std::make_shared<SequentialUUIDGenerator>());

        // The model falls back to a Default in memory, but it flags the problem instead of
        // treating the data as absent.
        ASSERT_EQ(model.profiles().size(), 1u);
        EXPECT_EQ(model.profiles()[0].name, "Default");
        EXPECT_EQ(model.profilePersistenceIssue(),
                  "Saved profiles could not be read. Korvel left the stored data unchanged.");
        const auto lines = logs.linesOf("ProfileModel");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, LogLevel::error);
        EXPECT_EQ(lines[0].subsystem, "com.velkarin.korvel");
        // Only the prefix is compared: the shown warning followed by the specific reading error,
        // after which the message may carry more detail.
        EXPECT_TRUE(lines[0].message.starts_with(
            "Saved profiles could not be read. Korvel left the stored data unchanged. Error: " + c.error))
            << lines[0].message;

        // Every mutating operation runs here. None may write, so writeCount stays 0 and the seeded
        // value is still there, compared by equality.
        model.addProfile(profileNamed("A", 1));
        model.markActive(idOf(1));
        model.setButtonMapping(mappingOf(1, 80));
        model.duplicateProfile(model.profiles()[0]);
        model.deleteProfile(model.profiles()[0].id);
        model.setProfiles({});
        EXPECT_EQ(defaults->writeCount, 0u);
        EXPECT_EQ(defaults->values.at(key), c.stored);
        EXPECT_EQ(model.profilePersistenceIssue(),
                  "Saved profiles could not be read. Korvel left the stored data unchanged.");
    }
}

// A preferences file whose profiles entry is cut short; each start makes the store and the model
// over it as the program does.
struct DamagedPreferences {
    // Members initialise in declaration order, so folder exists before file is built from its
    // path.
    testing::TemporaryFolder folder;
    std::filesystem::path file = folder.path() / "Korvel" / "preferences.json";
    std::string damaged = R"({"com.velkarin.korvel.profiles.v1": {"data": "eyJzY2hlbWFWZXJzaW9uIjoxLCJwcm9m)";

    // Writes the damaged text before any start, creating the Korvel folder first.
    DamagedPreferences() {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << damaged;
    }

    // Each call loads the file afresh and builds a new store, model and generator, as one program
    // start would. The defaults are returned too, so a test can set other preferences and flush
    // them.
    std::pair<std::shared_ptr<JSONFileUserDefaults>, std::unique_ptr<ProfileModel>> start() const {
        auto defaults = std::make_shared<JSONFileUserDefaults>(JSONFileUserDefaults::load(file));
        auto model =
            std::make_unique<ProfileModel>(std::make_unique<UserDefaultsAppProfileStore>(
                                               defaults, std::string(UserDefaultsAppProfileStore::standardKey)),
                                           std::make_shared<SequentialUUIDGenerator>());
        return {defaults, std::move(model)};
    }
};

// The preferences file did not parse: its profiles are unknown, not absent, so the list warns
// and saves nothing rather than a new "Default" that looks like the user's whole list.
TEST(ProfileModelTest, ProfilesInAPreferencesFileThatCannotBeReadAreNotTakenForNone) {
    const DamagedPreferences preferences;
    auto [defaults, model] = preferences.start();
    ASSERT_EQ(model->profiles().size(), 1u);
    EXPECT_EQ(model->profiles()[0].name, "Default");
    EXPECT_EQ(model->profilePersistenceIssue(),
              "Saved profiles could not be read. Korvel left the stored data unchanged.");

    // A change that would normally save must leave the file exactly as it was written.
    model->addProfile(profileNamed("A", 1));
    std::ifstream kept(preferences.file, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, preferences.damaged) << "the file was written or moved aside for the profiles";
}

// A change of any other preference moves the unreadable file aside: from then on, at every start,
// the warning says where the profiles are, and no "Default" is saved until the user dismisses it.
TEST(ProfileModelTest, UnreadableProfilesStayNamedAcrossStartsUntilDismissed) {
    const DamagedPreferences preferences;
    const auto& file = preferences.file;
    // Lists the files moved aside, found by the unreadable- suffix after preferences.json in the
    // same folder.
    const auto keptFiles = [&file] {
        std::vector<std::filesystem::path> kept;
        for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
            if (entry.path().filename().string().starts_with("preferences.json.unreadable-"))
                kept.push_back(entry.path());
        }
        return kept;
    };
    // Flushes with a 60 second deadline; a false return fails the test rather than letting it read
    // a file that has not been written yet.
    const auto flushed = [](UserDefaultsStoring& defaults) {
        ASSERT_TRUE(defaults.flush(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    };

    std::filesystem::path kept;
    {
        auto [defaults, model] = preferences.start();
        EXPECT_FALSE(model->canDismissPersistenceIssue()) << "nothing moved yet: the data is where it was";
        // An unrelated preference change rewrites the defaults file, and that rewrite is what
        // moves the unreadable one aside.
        defaults->set("SelectedSection", std::string("buttons"));
        flushed(*defaults);
        // Exactly one moved-aside file appears, and the warning switches from "left unchanged" to
        // naming it.
        ASSERT_EQ(keptFiles().size(), 1u);
        kept = keptFiles()[0];
        EXPECT_EQ(model->profilePersistenceIssue(),
                  "Saved profiles could not be read. Korvel kept them in " + kept.string() + ".");
    }
    std::ifstream keptStream(kept, std::ios::binary);
    // The moved-aside file holds the damaged text unchanged.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptStream), std::istreambuf_iterator<char>()),
              preferences.damaged);

    // Two more starts show the state survives restarts: the same path is named, saving stays
    // blocked, and dismissal is now offered.
    for (int launch = 2; launch <= 3; ++launch) {
        SCOPED_TRACE(launch);
        auto [defaults, model] = preferences.start();
        EXPECT_EQ(model->profilePersistenceIssue(),
                  "Saved profiles could not be read. Korvel kept them in " + kept.string() + ".");
        EXPECT_TRUE(model->isPersistenceBlocked());
        EXPECT_TRUE(model->canDismissPersistenceIssue());
        model->addProfile(profileNamed("A", 1));
        flushed(*defaults);
        // The profiles key is still absent after the flush, so the added profile was never
        // written.
        EXPECT_EQ(JSONFileUserDefaults::load(file).value(std::string(UserDefaultsAppProfileStore::standardKey)),
                  std::nullopt)
            << "no profile was saved over the unreadable ones";
    }

    {
        auto [defaults, model] = preferences.start();
        // Dismissing clears the warning and unblocks saving within this start.
        model->dismissPersistenceIssue();
        EXPECT_EQ(model->profilePersistenceIssue(), std::nullopt);
        EXPECT_FALSE(model->isPersistenceBlocked());
    }
    // On the next start nothing blocks saving, so the Default is created and saved, and no second
    // file is moved aside.
    auto [defaults, model] = preferences.start();
    EXPECT_EQ(model->profilePersistenceIssue(), std::nullopt);
    ASSERT_EQ(model->profiles().size(), 1u);
    EXPECT_EQ(model->profiles()[0].name, "Default") << "saved once the user had seen the warning";
    EXPECT_EQ(keptFiles(), std::vector{kept});
}

TEST(ProfileModelTest, Operations) {
    const std::vector<AppProfile> start = {profileNamed("A", 1, true), profileNamed("B", 2),
                                           profileNamed("C", 3, false, "com.example.c")};
    const struct {
        const char* name;
        // Each row runs one operation on a fresh A*, B, C list and states the resulting order, the
        // save count, and the name of any profile the operation returned.
        std::function<std::optional<AppProfile>(ProfileModel&)> run;
        std::vector<std::string> expected;
        std::size_t saves;
        std::optional<std::string> returned = std::nullopt;
    } cases[] = {
        {"add",
         [](auto& m) {
             m.addProfile(profileNamed("D", 4));
             return std::nullopt;
         },
         {"A*", "B", "C", "D"},
         1},
        {"add an active-flagged profile",
         [](auto& m) {
             // The added profile's own active flag is ignored, so A stays the only active profile.
             m.addProfile(profileNamed("D", 4, true));
             return std::nullopt;
         },
         {"A*", "B", "C", "D"},
         1},
        {"duplicate",
         [](auto& m) {
             m.duplicateProfile(m.profiles()[2]);
             return std::nullopt;
         },
         {"A*", "B", "C", "C Copy"},
         1},
        {"duplicate the active profile",
         [](auto& m) {
             // Copies are appended at the end with " Copy" added to the name, and they never take
             // the active flag, even when copied from A.
             m.duplicateProfile(m.profiles()[0]);
             return std::nullopt;
         },
         {"A*", "B", "C", "A Copy"},
         1},
        {"delete the active profile", [](auto& m) { return m.deleteProfile(m.profiles()[0].id); }, {"B*", "C"}, 1, "B"},
        {"delete an inactive profile", [](auto& m) { return m.deleteProfile(m.profiles()[1].id); }, {"A*", "C"}, 1},
        {"delete an unknown id", [](auto& m) { return m.deleteProfile(idOf(99)); }, {"A*", "B", "C"}, 0},
        {"mark active",
         [](auto& m) {
             // Marking C moves the flag from A and saves once.
             m.markActive(m.profiles()[2].id);
             return std::nullopt;
         },
         {"A", "B", "C*"},
         1},
        {"mark an unknown id active",
         [](auto& m) {
             // An unknown id changes nothing, so nothing is saved.
             m.markActive(idOf(99));
             return std::nullopt;
         },
         {"A*", "B", "C"},
         0},
        {"mark the active profile active again",
         [](auto& m) {
             // Re-marking the active profile is not a change, so nothing is saved.
             m.markActive(m.profiles()[0].id);
             return std::nullopt;
         },
         {"A*", "B", "C"},
         0},
        {"update",
         [](auto& m) {
             auto b = m.profiles()[1];
             b.name = "Bee";
             m.updateProfile(b);
             return std::nullopt;
         },
         {"A*", "Bee", "C"},
         1},
        {"update in place from the list itself",
         [](auto& m) {
             // An unchanged profile saves nothing, because no value differs.
             m.updateProfile(m.profiles()[0]);
             return std::nullopt;
         },
         {"A*", "B", "C"},
         0},
        {"update an unknown id",
         [](auto& m) {
             m.updateProfile(profileNamed("Z", 99));
             return std::nullopt;
         },
         {"A*", "B", "C"},
         0},
        {"assign the same list",
         [](auto& m) {
             // Assigning an equal list is not a change and is not saved.
             m.setProfiles(m.profiles());
             return std::nullopt;
         },
         {"A*", "B", "C"},
         0},
        {"assign a list without an active profile",
         [](auto& m) {
             // A list with no active profile is repaired as on load: the first becomes active and
             // the list is saved once.
             m.setProfiles({profileNamed("X", 7), profileNamed("Y", 8)});
             return std::nullopt;
         },
         {"X*", "Y"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(start);
        const auto returned = c.run(*f.model);
        EXPECT_EQ(f.namesAndActive(), c.expected);
        EXPECT_EQ(f.store->saveCount, c.saves);
        // The store's final list must equal the model's, so each save writes the whole current
        // list.
        EXPECT_EQ(f.store->profiles, f.model->profiles()) << "the final list is the one saved";
        // Only deleting the active profile returns something, the newly active B; every other row
        // returns nothing.
        EXPECT_EQ(returned ? std::optional(returned->name) : std::nullopt, c.returned);
        if (returned) {
            // Whatever is returned must be the profile the model now treats as active.
            EXPECT_EQ(returned, f.model->activeProfile());
        }
        expectMirrored(*f.model);
    }
}

// Duplicating C gives C Copy at index 2. Duplicating that gives C Copy Copy at index 3, equal to C
// in every field except name and id, binding included.
TEST(ProfileModelTest, CopiesKeepTheirSourceBindingAndFieldsUnderANewId) {
    Fixture f({profileNamed("A", 1, true), profileNamed("C", 3, false, "com.example.c")});
    f.model->duplicateProfile(f.model->profiles()[1]);
    f.model->duplicateProfile(f.model->profiles()[2]);
    const auto& profiles = f.model->profiles();
    ASSERT_EQ(profiles.size(), 4u);
    auto expected = profiles[1];
    expected.name = "C Copy Copy";
    expected.id = profiles[3].id;
    EXPECT_EQ(profiles[3], expected);
    EXPECT_NE(profiles[2].id, profiles[1].id);
    EXPECT_NE(profiles[3].id, profiles[2].id);
    // The original and both copies share the binding; lookup returns the first in list order,
    // which is the original.
    EXPECT_EQ(f.model->profile("com.example.c")->id, profiles[1].id) << "the earlier of two bound profiles";
}

TEST(ProfileModelTest, AddingToAnEmptyListActivates) {
    Fixture f({profileNamed("A", 1, true)});
    f.model->setButtonMapping(mappingOf(1, 80));
    // Clearing the list saves it empty and leaves no active profile to mirror.
    f.model->setProfiles({});
    EXPECT_TRUE(f.store->profiles.empty()) << "the empty list is saved";
    expectMirrored(*f.model);
    const auto saves = f.store->saveCount;

    // With no active profile, a mapping has no profile to live in.
    f.model->setButtonMapping(mappingOf(2, 81));
    EXPECT_EQ(f.model->buttonMappings(), std::vector{mappingOf(2, 81)}) << "only the mirror changes";
    EXPECT_EQ(f.store->saveCount, saves);

    // Adding to an empty list makes the new profile active. The mirror then takes B's empty
    // mappings, dropping the mapping set while no profile was active.
    f.model->addProfile(profileNamed("B", 2));
    EXPECT_EQ(f.namesAndActive(), std::vector<std::string>{"B*"});
    expectMirrored(*f.model);
}

TEST(ProfileModelTest, DeletingTheOnlyProfileLeavesAFreshDefault) {
    auto only = profileNamed("Work", 1, true, "com.example.work");
    only.buttonMappings = {mappingOf(1, 80)};
    Fixture f({only});
    // Deleting the last profile puts a new Default in its place instead of leaving the list empty.
    const auto returned = f.model->deleteProfile(idOf(1));

    // The fixture's generator has made no identifier yet: the default gets the first one.
    const auto expectedDefault = defaultWithFirstID();
    EXPECT_EQ(returned, expectedDefault) << "returned as the newly active profile";
    EXPECT_EQ(f.model->profiles(), std::vector{expectedDefault});
    EXPECT_EQ(f.store->saveCount, 1u);
    EXPECT_EQ(f.store->profiles, f.model->profiles());
    expectMirrored(*f.model);
    EXPECT_TRUE(f.model->buttonMappings().empty()) << "the deleted profile's mappings are gone";

    // Deleting that Default again draws the generator's next id for its replacement.
    const auto again = f.model->deleteProfile(expectedDefault.id);
    ASSERT_TRUE(again);
    EXPECT_NE(again->id, expectedDefault.id) << "each replacement is a new profile";
    EXPECT_EQ(f.namesAndActive(), std::vector<std::string>{"Default*"});

    EXPECT_EQ(f.model->deleteProfile(idOf(99)), std::nullopt) << "an unknown id removes nothing";
    EXPECT_EQ(f.model->profiles(), std::vector{*again});
}

TEST(ProfileModelTest, UpdateKeepsTheStoredActiveFlag) {
    Fixture f({profileNamed("A", 1, true), profileNamed("B", 2)});
    const auto staleA = f.model->profiles()[0]; // active when copied
    f.model->markActive(idOf(2));

    // The stale copy still says active. update takes its other fields but keeps each stored active
    // flag, so A gets dpi 3200 and stays inactive.
    auto update = staleA;
    update.dpi = 3200;
    f.model->updateProfile(update);
    EXPECT_EQ(f.namesAndActive(), (std::vector<std::string>{"A", "B*"})) << "a stale copy must not re-activate";
    EXPECT_EQ(f.model->profiles()[0].dpi, 3200);
    EXPECT_EQ(f.store->profiles, f.model->profiles());

    auto inactiveB = f.model->profiles()[1];
    inactiveB.isActive = false;
    inactiveB.acceleration = 2.5;
    // Likewise, B's active flag survives a copy that says inactive, while its acceleration reaches
    // the mirror.
    f.model->updateProfile(inactiveB);
    EXPECT_EQ(f.namesAndActive(), (std::vector<std::string>{"A", "B*"})) << "nor deactivate";
    EXPECT_EQ(f.model->acceleration(), 2.5);
    expectMirrored(*f.model);
}

TEST(ProfileModelTest, SettingAndRemovingMappingsOfTheActiveProfile) {
    const auto m1 = mappingOf(1, 80);
    const auto m2 = mappingOf(2, 81);
    const auto m3 = mappingOf(3, 82);
    // Keeps the source's id but moves it to another control and gives it another action, so a
    // replaced entry visibly differs.
    const auto withId = [](const AppButtonMapping& source, int64_t controlId) {
        auto mapping = source;
        mapping.controlId = controlId;
        mapping.action = ButtonAction::system(SystemButtonAction::copy);
        return mapping;
    };
    // A mapping with an id no entry has, so it can match an existing entry only by control.
    const auto fresh = [](int64_t controlId) { return mappingOf(9, controlId, ButtonAction::mouseButton(1)); };
    // When the id matches one entry and the control another, both entries go. In these rows the
    // new mapping takes the id match's place, capped at the shortened length. m3's index 2, in a
    // list now two long, puts it last; m1's index 0 puts it first.
    const struct {
        const char* name;
        std::function<void(ProfileModel&)> run;
        std::vector<AppButtonMapping> expected;
        std::size_t saves = 1;
    } cases[] = {
        {"same id replaced in place", [&](auto& m) { m.setButtonMapping(withId(m1, 80)); }, {withId(m1, 80), m2, m3}},
        {"same control replaced in place", [&](auto& m) { m.setButtonMapping(fresh(81)); }, {m1, fresh(81), m3}},
        {"new control appended", [&](auto& m) { m.setButtonMapping(fresh(90)); }, {m1, m2, m3, fresh(90)}},
        {"id of the last, control of the first: both go, at most the new length",
         [&](auto& m) { m.setButtonMapping(withId(m3, 80)); },
         {m2, withId(m3, 80)}},
        {"id of the first, control of the last",
         [&](auto& m) { m.setButtonMapping(withId(m1, 82)); },
         {withId(m1, 82), m2}},
        {"a mapping of the list itself", [&](auto& m) { m.setButtonMapping(m.buttonMappings()[1]); }, {m1, m2, m3}, 0},
        {"remove", [&](auto& m) { m.removeButtonMapping(m2.id); }, {m1, m3}},
        {"remove an unknown id", [&](auto& m) { m.removeButtonMapping(idOf(42)); }, {m1, m2, m3}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto active = profileNamed("A", 1, true);
        // A carries three mappings and B none; B must stay empty, because mapping changes go only
        // to the active profile.
        active.buttonMappings = {m1, m2, m3};
        Fixture f({active, profileNamed("B", 2)});
        c.run(*f.model);
        EXPECT_EQ(f.model->buttonMappings(), c.expected);
        EXPECT_EQ(f.model->profiles()[0].buttonMappings, c.expected);
        EXPECT_TRUE(f.model->profiles()[1].buttonMappings.empty());
        // The default of one save applies unless the row says 0 for a no-op.
        EXPECT_EQ(f.store->saveCount, c.saves);
        EXPECT_EQ(f.store->profiles, f.model->profiles());
        expectMirrored(*f.model);
    }
}

TEST(ProfileModelTest, ProfileForTheApplicationInFront) {
    const auto unbound = [](const char* name, uint8_t tag, bool active = false) {
        return profileNamed(name, tag, active);
    };
    const auto bound = [](const char* name, uint8_t tag, const char* binding, bool active = false) {
        return profileNamed(name, tag, active, std::string(binding));
    };
    // Default is active and unbound. The bindings carry surrounding whitespace, and Blank's
    // binding is whitespace only, so trimming is tested on both sides of the comparison.
    const std::vector<AppProfile> usual = {unbound("Default", 1, true), bound("Editor", 2, " com.editor\n"),
                                           bound("Game", 3, "com.game"), bound("Game Copy", 4, "com.game"),
                                           bound("Blank", 5, " \t")};
    const std::vector<AppProfile> activeBound = {bound("Editor", 2, "com.editor", true), bound("Blank", 5, "  "),
                                                 unbound("Default", 1)};
    const std::vector<AppProfile> allBound = {bound("Game", 3, "com.game"), bound("Editor", 2, "com.editor", true)};
    // Matching trims both the binding and the identifier but keeps case; a missing, empty or blank
    // identifier matches nothing. With no match, an unbound active profile is returned. When the
    // active profile is bound, activeBound shows Blank, whose binding trims to empty, picked ahead
    // of the later Default. With every profile bound, the active one is returned.
    const struct {
        const char* name;
        std::vector<AppProfile> profiles;
        std::optional<std::string> bundleID;
        std::optional<std::string> expected;
    } cases[] = {
        {"bound, binding trimmed", usual, "com.editor", "Editor"},
        {"identifier trimmed, first of two", usual, "\n com.game ", "Game"},
        {"case matters", usual, "com.Editor", "Default"},
        {"no identifier", usual, std::nullopt, "Default"},
        {"empty identifier", usual, "", "Default"},
        {"blank identifier matches no blank binding", usual, " \t", "Default"},
        {"unknown application: the unbound active profile", usual, "com.other", "Default"},
        {"active bound: the first blank binding", activeBound, "com.other", "Blank"},
        {"active bound, its own application", activeBound, "com.editor", "Editor"},
        {"all bound: the active profile", allBound, "com.other", "Editor"},
        {"nothing", {}, "com.game", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.profiles);
        // A fixture over an empty store creates a Default, so the list is cleared explicitly for
        // the row that expects nothing.
        if (c.profiles.empty()) f.model->setProfiles({});
        const auto found = f.model->profile(c.bundleID);
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.expected);
    }
}

TEST(ProfileModelTest, RuntimeProfilesInTheDeviceLayersForm) {
    Fixture f({profileNamed("A", 1), profileNamed("B", 2, true)});
    // Each profile becomes its name, its active flag, a one-pair list whose second value is the
    // dpi of 800 plus the tag, and the 500 it was built with.
    EXPECT_EQ(f.model->runtimeProfiles(),
              (std::vector<ProfileInfo>{{"A", false, {{0, 801}}, 500}, {"B", true, {{0, 802}}, 500}}));
}

TEST(ProfileModelTest, AFailedSaveKeepsTheChangeAndWarnsUntilTheNextSave) {
    CapturingLogSink logs;
    Fixture f({profileNamed("A", 1, true)});
    // Every save now throws. The model must keep the change in memory and report the failure
    // rather than roll back.
    f.store->saveError = std::make_exception_ptr(std::runtime_error("disk full"));
    f.model->addProfile(profileNamed("B", 2));
    EXPECT_EQ(f.namesAndActive(), (std::vector<std::string>{"A*", "B"}));
    EXPECT_EQ(f.model->profilePersistenceIssue(), "Profile changes could not be saved.");
    EXPECT_TRUE(logs.contains(LogLevel::error, "ProfileModel", "Profile save failed: disk full"));

    f.store->saveError = nullptr;
    // An equal list would normally save nothing, but after a failed save this assignment writes.
    // That brings the store up to date and clears the warning.
    f.model->setProfiles(f.model->profiles());
    EXPECT_EQ(f.store->profiles, f.model->profiles()) << "unchanged, but not yet in the store";
    EXPECT_EQ(f.model->profilePersistenceIssue(), std::nullopt);
    // A later ordinary change saves normally, and no warning comes back.
    f.model->markActive(idOf(2));
    EXPECT_EQ(f.model->profilePersistenceIssue(), std::nullopt);
    EXPECT_EQ(f.store->profiles, f.model->profiles());
}

TEST(ProfileModelTest, NotificationsFollowChangesNotAssignments) {
    Fixture f({profileNamed("A", 1, true), profileNamed("B", 2)});
    std::vector<Field> notified;
    const auto subscription = f.model->observe([&](Field field) { notified.push_back(field); });

    f.model->setProfiles(f.model->profiles());
    EXPECT_TRUE(notified.empty());
    EXPECT_EQ(f.store->saveCount, 0u) << "the store holds that list already";

    // update notifies the profiles field even when the replacement equals what was stored, though,
    // as the Operations rows show, it saves nothing.
    f.model->updateProfile(f.model->profiles()[1]);
    EXPECT_EQ(notified, std::vector{Field::profiles}) << "an in-place replacement always notifies";

    notified.clear();
    // A and B differ in acceleration, scroll speed and natural scrolling, but both have no
    // mappings, so no mapping change is reported. Each mirrored field notifies only when its value
    // changed.
    f.model->markActive(idOf(2));
    EXPECT_EQ(notified, (std::vector{Field::profiles, Field::activeProfile, Field::acceleration, Field::scrollSpeed,
                                     Field::naturalScrolling}));

    notified.clear();
    // NaN never compares equal to itself, so each assignment counts as a change.
    f.model->setAcceleration(std::nan(""));
    f.model->setAcceleration(std::nan(""));
    EXPECT_EQ(notified, (std::vector{Field::acceleration, Field::acceleration})) << "a NaN always differs";
}

} // namespace
} // namespace korvel::profile_model_test
