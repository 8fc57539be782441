/*
 * Tests the profiles page model against application state built by the fixture. Each test seeds
 * profiles, and often a connected mouse, through AppStateFixture. It then reads the page's
 * content, rows and sheets and presses its controls. Commands for the mouse become recorded
 * orchestrator calls that stay waiting until the test answers them and runs drain(), so assertions
 * on either side of an answer separate what changes at once from what waits for the mouse.
 * makeView rebuilds the page whenever the stored defaults change, wiring fake desktop services and
 * logging each page field notification into pageChanges.
 */
#include "Korvel/pages/ProfilesView.h"

#include "Korvel/profiles/AppProfileCoding.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvel::profiles_view_test {
namespace {

using Event = KorvelAnalyticsEventName;
using Action = ProfilesView::MenuItem::Action;

// Ids differ only in the last byte, so each tag gives a distinct, repeatable id; the row-order
// test relies on tag n being the profile stored n-th.
UUID profilesTestID(uint8_t tag) {
    UUID id;
    id.bytes[0] = 0xD0;
    id.bytes[15] = tag;
    return id;
}

AppProfile profilesTestProfile(const std::string& name, uint8_t tag, bool active, int64_t dpi, int64_t rate,
                               std::optional<std::string> binding = std::nullopt) {
    // The trailing aggregate fields are the same for every test profile, so tests vary only the
    // id, name, active flag, binding, DPI and rate.
    return AppProfile{profilesTestID(tag), name, active, std::move(binding), dpi, rate, 0, 5, false, {}};
}

class ProfilesViewTest : public testing::AppStateFixture {
protected:
    // Building the page in the constructor gives every test a live view before its body runs.
    ProfilesViewTest() { makeView(); }

    void makeView() {
        // The state is made first because PageEnvironment below takes it, and blockedStore relies
        // on this to reload from the defaults it just replaced.
        makeState();
        // An id missing from applicationNames is shown as the id itself, which the "not installed"
        // binding case depends on.
        services.applicationDisplayName = [this](const std::string& id) {
            const auto named = applicationNames.find(id);
            return named == applicationNames.end() ? id : named->second;
        };
        // The lambda captures this, so a test may fill runningApplicationIDs after the view exists
        // and the sheet still sees it.
        services.runningApplicationIDs = [this] { return runningApplicationIDs; };
        // The UUID generator is shared with the fixture so a test can predict the id a newly
        // created profile gets.
        view = ProfilesView::make(PageEnvironment{state, services, &clock}, viewUUIDs);
        // Holding the subscription keeps the log running for the fixture's lifetime; pageChanges
        // keeps notifications in the order they came.
        pageObservation = view->observe([this](ProfilesView::Field field) { pageChanges.push_back(field); });
    }

    // "Work" active (800 DPI, 1000 Hz), "Editor" bound to an application (1600 DPI, 500 Hz) and
    // "Games" (3200 DPI, 125 Hz); nothing recorded yet.
    void threeProfiles() {
        // setProfiles replaces the whole list, so whatever an earlier step stored is gone.
        profiles().setProfiles({profilesTestProfile("Work", 1, true, 800, 1000),
                                profilesTestProfile("Editor", 2, false, 1600, 500, "org.example.Editor"),
                                profilesTestProfile("Games", 3, false, 3200, 125)});
        // Clearing captures here makes later analytics counts cover only what the test itself did.
        observability->captures.clear();
    }

    // The stored profiles could not be read: the page blocks every change.
    void blockedStore(bool unreadable) {
        // Fresh defaults per call keep one loop case's stored data from leaking into the next.
        defaults = std::make_shared<InMemoryUserDefaults>();
        if (unreadable) {
            // The JSON stops right after the array's opening bracket, so decoding must fail.
            const std::string broken = R"({"schemaVersion": 1, "profiles": [)";
            defaults->values[profilesKey] = UserDefaultsData(broken.begin(), broken.end());
        } else {
            // The readable case stores the same two profiles the unreadable case later sets by
            // hand, so both cases show two rows.
            const auto stored = AppProfileCoding::encodeDocument(
                {profilesTestProfile("Work", 1, true, 800, 1000), profilesTestProfile("Games", 3, false, 3200, 125)});
            defaults->values[profilesKey] = UserDefaultsData(stored.begin(), stored.end());
        }
        // The view is rebuilt so the state loads from these defaults; the old page subscription is
        // replaced.
        makeView();
    }

    std::vector<std::string> namesAndActive() {
        std::vector<std::string> names;
        // Marks the active profile with "*", e.g. {"Work*", "Editor", "Games"}, so one comparison
        // checks both order and which profile is active.
        for (const auto& p : profiles().profiles()) names.push_back(p.name + (p.isActive ? "*" : ""));
        return names;
    }

    std::vector<std::string> applyCalls() {
        std::vector<std::string> found;
        for (const auto& call : orchestrator().calls()) {
            // Only applyProfile calls are kept, so other calls the fixture records do not disturb
            // the comparisons.
            if (call.starts_with("applyProfile")) found.push_back(call);
        }
        return found;
    }

    // The reference points into the live list; copy the profile first (as the rename case does)
    // before changing the list.
    const AppProfile& listed(const std::string& name) {
        for (const auto& profile : profiles().profiles()) {
            if (profile.name == name) return profile;
        }
        // Throwing here fails the test with the missing name instead of handing back a reference
        // to nothing.
        throw std::runtime_error("no profile " + name);
    }

    PageSystemServices services;
    // Only this bundle id has a display name; every other id falls back to itself.
    std::map<std::string, std::string> applicationNames{{"org.example.Editor", "Text Editor"}};
    std::vector<std::string> runningApplicationIDs;
    // Starting the generator at a fixed value makes the first created id equal
    // SequentialUUIDGenerator(0x100).makeUUID().
    std::shared_ptr<SequentialUUIDGenerator> viewUUIDs = std::make_shared<SequentialUUIDGenerator>(0x100);
    std::shared_ptr<ProfilesView> view;
    std::vector<ProfilesView::Field> pageChanges;
    // Destroying the subscription ends the page logging, so it lives as long as the fixture.
    ChangeNotifier<ProfilesView::Field>::Subscription pageObservation;
};

// rowValue shows nothing without a mouse or loaded lists. An inactive row shows its stored value
// only if the list holds it. An active row shows the read-back instead, accepted when the list
// holds it or the list is empty: active, read-back 1200, empty list gives 1200, while inactive
// with an empty list gives nothing.
TEST_F(ProfilesViewTest, RowValuesFollowTheMouseAndItsLists) {
    const std::vector<int64_t> valid = {400, 800, 1600};
    const struct {
        const char* name;
        bool connected, loaded, active;
        int64_t stored;
        std::optional<int64_t> readBack;
        std::vector<int64_t> valid;
        std::optional<int64_t> expected;
    } cases[] = {
        {"no mouse", false, true, false, 800, 800, valid, std::nullopt},
        {"lists not loaded", true, false, false, 800, 800, valid, std::nullopt},
        {"inactive: the stored value", true, true, false, 1600, 400, valid, 1600},
        {"inactive: stored value missing from the list", true, true, false, 1200, 400, valid, std::nullopt},
        {"inactive: empty list", true, true, false, 800, 800, {}, std::nullopt},
        {"active: the read-back, not the stored value", true, true, true, 800, 1600, valid, 1600},
        {"active: nothing read back", true, true, true, 800, std::nullopt, valid, std::nullopt},
        {"active: read-back missing from the list", true, true, true, 800, 1200, valid, std::nullopt},
        {"active: empty list", true, true, true, 800, 1200, {}, 1200},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE tags each failure with the case name, since all cases share one test.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProfilesView::rowValue(c.connected, c.loaded, c.active, c.stored, c.readBack, c.valid), c.expected);
    }
}

TEST_F(ProfilesViewTest, RowsSummariseEachProfileInStoredOrder) {
    threeProfiles();
    // Narrowing the rates to {125, 1000} below drops Editor's stored 500 Hz from its row, while
    // Games' 125 Hz stays.
    connectDevice(); // 400, 800, 1600, 3200 DPI; 125, 500, 1000 Hz
    // Work is active, so its row shows this read-back of 1600 DPI rather than its stored 800.
    device().setDpiValue(1600);
    device().setPollingRateHz(1000);
    device().setSupportedPollingRates({125, 1000});

    const auto content = view->content();
    EXPECT_EQ(content.title, "Profiles");
    EXPECT_FALSE(content.storageWarning);
    EXPECT_FALSE(content.emptyState);
    // ASSERT stops the test before the loop could index past a short row list.
    ASSERT_EQ(content.rows.size(), 3u);
    using Detail = ProfilesView::Detail;
    const struct {
        std::string name;
        bool active;
        std::vector<Detail> details;
        std::string accessibility;
        bool divider;
    } expected[] = {
        {"Work", true, {{"1600 DPI", "target"}, {"1000 Hz", "waveform"}}, "Work, 1600 DPI, 1000 hertz, active", true},
        {"Editor", false, {{"1600 DPI", "target"}, {"Text Editor", "app"}}, "Editor, 1600 DPI, for Text Editor", true},
        {"Games", false, {{"3200 DPI", "target"}, {"125 Hz", "waveform"}}, "Games, 3200 DPI, 125 hertz", false},
    };
    // The active row has no activate button, a check symbol and "active" in its label; the last
    // row has no divider; a bound row shows the application where the rate would go.
    for (std::size_t index = 0; index < 3; ++index) {
        SCOPED_TRACE(expected[index].name);
        const auto& row = content.rows[index];
        EXPECT_EQ(row.id, profilesTestID(uint8_t(index + 1)));
        EXPECT_EQ(row.name, expected[index].name);
        EXPECT_EQ(row.isActive, expected[index].active);
        EXPECT_EQ(row.activeSymbol.has_value(), expected[index].active);
        EXPECT_EQ(row.details, expected[index].details);
        EXPECT_EQ(row.accessibilityLabel, expected[index].accessibility);
        EXPECT_EQ(row.showsActivate, !expected[index].active);
        EXPECT_EQ(row.isActivateEnabled, !expected[index].active);
        EXPECT_EQ(row.activateAccessibilityLabel, "Activate " + expected[index].name);
        EXPECT_EQ(row.menuAccessibilityLabel, expected[index].name + " options");
        EXPECT_EQ(row.showsDivider, expected[index].divider);
        using Item = ProfilesView::MenuItem;
        // With three profiles every row gets the same three menu items; only Delete differs from
        // the others in all three flags.
        EXPECT_EQ(row.menuItems, (std::vector<Item>{{Action::edit, "Edit", "pencil", false, true, false},
                                                    {Action::duplicate, "Duplicate", "doc.on.doc", false, true, false},
                                                    {Action::remove, "Delete", "trash", true, true, true}}));
    }
    EXPECT_EQ(content.rows[0].activeSymbol, "checkmark.circle.fill");

    // Without a mouse only the application stays.
    device().setIsConnected(false);
    // rows() is recomputed on demand: with the mouse gone rowValue yields nothing, so DPI and rate
    // drop and only the binding detail remains.
    const auto rows = view->rows();
    EXPECT_TRUE(rows[0].details.empty());
    EXPECT_EQ(rows[1].details, (std::vector<Detail>{{"Text Editor", "app"}}));
    EXPECT_EQ(rows[0].accessibilityLabel, "Work, active");
}

TEST_F(ProfilesViewTest, ABoundApplicationIsNamedByTheDesktopOrByItsID) {
    const struct {
        const char* name;
        std::optional<std::string> binding;
        std::optional<std::string> shown;
    } cases[] = {
        {"named", "org.example.Editor", "Text Editor"},
        {"not installed", "com.example.Missing", "com.example.Missing"},
        {"empty id", "", std::nullopt},
        {"unbound", std::nullopt, std::nullopt},
    };
    // An empty bundle id counts as no binding, while an unknown id is still shown, as itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto profile = profilesTestProfile("Bound", 9, false, 800, 1000, c.binding);
        EXPECT_EQ(view->applicationName(profile), c.shown);
    }
    // An empty binding adds neither a detail nor a "for …" part to the label.
    profiles().setProfiles({profilesTestProfile("Only", 1, true, 800, 1000, "")});
    EXPECT_TRUE(view->rows()[0].details.empty());
    EXPECT_EQ(view->rows()[0].accessibilityLabel, "Only, active");
}

TEST_F(ProfilesViewTest, OneProfileHasNoDividerAndCannotBeDeletedAndNoneShowsTheEmptyState) {
    // With a single profile deleting is off: the Delete item is disabled and requestDelete leaves
    // nothing pending.
    profiles().setProfiles({profilesTestProfile("Only", 1, true, 800, 1000)});
    const auto rows = view->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].showsDivider);
    EXPECT_FALSE(rows[0].menuItems[2].isEnabled);
    view->requestDelete(rows[0].id);
    EXPECT_FALSE(view->profileToDelete());

    // An empty list gives no rows and the empty-state message instead.
    profiles().setProfiles({});
    const auto content = view->content();
    EXPECT_TRUE(content.rows.empty());
    EXPECT_EQ(content.emptyState,
              (ProfilesView::EmptyState{"person.2", "No profiles yet",
                                        "Profiles let you switch DPI, polling rate, and button mappings per app."}));
}

TEST_F(ProfilesViewTest, UnreadableStorageBlocksEveryChangeAndSaysWhy) {
    const struct {
        const char* name;
        bool unreadable;
        std::string addHelp;
        std::optional<std::string> warning;
    } cases[] = {
        {"readable", false, "Add profile", std::nullopt},
        {"unreadable", true, "Profile storage is unavailable",
         "Saved profiles could not be read. Korvel left the stored data unchanged."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // blockedStore rebuilds the defaults and the view, so the two cases share no state.
        blockedStore(c.unreadable);
        if (c.unreadable) {
            // A blocked model still holds a list: its rows show, with every control off.
            profiles().setProfiles(
                {profilesTestProfile("Work", 1, true, 800, 1000), profilesTestProfile("Games", 3, false, 3200, 125)});
        }
        // A connected mouse lets activation reach the orchestrator in the readable case, which
        // makes the call count differ between cases.
        connectDevice();
        const auto content = view->content();
        EXPECT_EQ(content.addButton, (ProfilesView::AddButton{"plus", !c.unreadable, c.addHelp, "Add profile"}));
        if (c.warning) {
            EXPECT_EQ(content.storageWarning,
                      (ProfilesView::StorageWarning{*c.warning, "exclamationmark.triangle.fill",
                                                    "Profile storage warning. " + *c.warning, std::nullopt}));
        } else {
            EXPECT_FALSE(content.storageWarning);
        }
        ASSERT_EQ(content.rows.size(), 2u);
        const auto& games = content.rows[1];
        EXPECT_TRUE(games.showsActivate);
        EXPECT_EQ(games.isActivateEnabled, !c.unreadable);
        for (const auto& item : games.menuItems) EXPECT_EQ(item.isEnabled, !c.unreadable) << item.title;

        // The controls do nothing while they are off.
        view->addProfile();
        view->editProfile(games.id);
        view->requestDelete(games.id);
        view->duplicateProfile(games.id);
        view->activateProfile(games.id);
        drain();
        EXPECT_EQ(view->showingNewProfile(), !c.unreadable);
        EXPECT_EQ(view->editingProfile().has_value(), !c.unreadable);
        EXPECT_EQ(view->profileToDelete().has_value(), !c.unreadable);
        EXPECT_EQ(profiles().profiles().size(), c.unreadable ? 2u : 3u);
        EXPECT_EQ(orchestrator().calls().empty(), c.unreadable);
        // Ending the waiting apply keeps it from being answered during the next case.
        endWaitingCalls();
    }
}

TEST_F(ProfilesViewTest, TheStorageWarningShowsTheModelsTextVerbatim) {
    // A failed save is reported with the model's own text and, unlike unreadable storage, leaves
    // the controls enabled.
    profiles().setProfilePersistenceIssue("Profile changes could not be saved.");
    const auto content = view->content();
    ASSERT_TRUE(content.storageWarning);
    EXPECT_EQ(content.storageWarning->text, "Profile changes could not be saved.");
    EXPECT_EQ(content.storageWarning->accessibilityLabel,
              "Profile storage warning. Profile changes could not be saved.");
    EXPECT_TRUE(content.addButton.isEnabled) << "a failed save does not block";
}

TEST_F(ProfilesViewTest, AWarningThatNamesAKeptFileStaysUntilDismissed) {
    const std::string kept = "/home/user/.config/Korvel/preferences.json.unreadable-20260101T000000Z";
    const struct {
        const char* name;
        bool profilesUnreadable;
        std::string warning;
        // The list shown is the saved one from now on: saved unless it was the stored one already.
        std::size_t writes;
    } cases[] = {
        {"the profiles were in it", true, "Saved profiles could not be read. Korvel kept them in " + kept + ".", 1},
        {"only other preferences were", false,
         "Some saved preferences could not be read. Korvel kept them in " + kept + ".", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        blockedStore(c.profilesUnreadable);
        // keptFile is set after blockedStore made fresh defaults, and the view is rebuilt so the
        // state reads it.
        defaults->keptFile = kept;
        makeView();
        const auto warning = view->content().storageWarning;
        ASSERT_TRUE(warning);
        EXPECT_EQ(warning->text, c.warning);
        EXPECT_EQ(warning->dismissTitle, "Dismiss");
        // Write count is taken before dismissing so only writes caused by the dismissal are
        // compared.
        const auto writes = defaults->writeCount;

        // Dismissing clears the kept file and the warning; when the profiles were the unreadable
        // part, the shown list is saved once, otherwise nothing is written.
        view->dismissStorageWarning();
        EXPECT_FALSE(view->content().storageWarning);
        EXPECT_EQ(defaults->keptFile, std::nullopt);
        EXPECT_TRUE(view->content().addButton.isEnabled);
        EXPECT_EQ(defaults->writeCount, writes + c.writes);
    }
}

TEST_F(ProfilesViewTest, RowControlsGoThroughTheApplicationState) {
    threeProfiles();
    connectDevice();
    const auto games = profilesTestID(3);

    // Activation only sends applyProfile; the active mark moves when the mouse answers true.
    view->activateProfile(games);
    drain();
    EXPECT_EQ(applyCalls(), std::vector<std::string>{"applyProfile(Games, target:1, 0)"});
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Work*", "Editor", "Games"})) << "until the mouse accepts";
    orchestrator().answer<bool>("applyProfile", true);
    drain();
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Work", "Editor", "Games*"}));

    // A copy keeps the source's binding, gets " Copy" appended to its name and goes to the end of
    // the list.
    view->duplicateProfile(profilesTestID(2));
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Work", "Editor", "Games*", "Editor Copy"}));
    EXPECT_EQ(profiles().profiles()[3].boundAppBundleID, "org.example.Editor");
    EXPECT_EQ(observability->capturesOf(Event::profileDuplicated).size(), 1u);

    view->editProfile(profilesTestID(1));
    ASSERT_TRUE(view->editingProfile());
    EXPECT_EQ(view->editingProfile()->name, "Work");

    // A row whose profile is gone meanwhile does nothing.
    view->activateProfile(profilesTestID(42));
    view->duplicateProfile(profilesTestID(42));
    drain();
    EXPECT_EQ(profiles().profiles().size(), 4u);
    EXPECT_EQ(applyCalls().size(), 1u);
    // Only editProfile changed a field of the page itself; activation and duplication changed the
    // state's profiles, not page fields.
    EXPECT_EQ(pageChanges, std::vector<ProfilesView::Field>{ProfilesView::Field::editingProfile});
}

TEST_F(ProfilesViewTest, DeletingAsksFirstAndCancelKeepsTheProfile) {
    threeProfiles();
    // No confirmation exists until a delete is requested.
    EXPECT_FALSE(view->deleteConfirmation());
    view->requestDelete(profilesTestID(3));
    EXPECT_EQ(view->deleteConfirmation(),
              (ProfilesView::DeleteConfirmation{"Delete Profile", "Delete \u201CGames\u201D? This cannot be undone.",
                                                "Cancel", "Delete"}));
    view->cancelDelete();
    EXPECT_FALSE(view->profileToDelete());
    EXPECT_FALSE(view->deleteConfirmation());
    EXPECT_EQ(profiles().profiles().size(), 3u);

    view->requestDelete(profilesTestID(3));
    // Games is not the active profile, so it is removed at once without any orchestrator call.
    view->confirmDelete();
    EXPECT_FALSE(view->profileToDelete());
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Work*", "Editor"})) << "not on the mouse: gone at once";
    EXPECT_EQ(observability->capturesOf(Event::profileDeleted).size(), 1u);
    EXPECT_TRUE(orchestrator().calls().empty());

    // Confirming with nothing pending does nothing.
    view->confirmDelete();
    EXPECT_EQ(profiles().profiles().size(), 2u);
}

TEST_F(ProfilesViewTest, DeletingTheActiveProfileFirstAppliesTheFirstOtherOne) {
    threeProfiles();
    connectDevice();
    // Work is active, so confirming first applies Editor, the first other profile, and keeps Work
    // listed until the mouse accepts.
    view->requestDelete(profilesTestID(1));
    view->confirmDelete();
    drain();
    EXPECT_FALSE(view->profileToDelete());
    EXPECT_EQ(applyCalls(), std::vector<std::string>{"applyProfile(Editor, target:1, 0)"});
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Work*", "Editor", "Games"})) << "still listed meanwhile";

    orchestrator().answer<bool>("applyProfile", true);
    drain();
    // The answer both moves the active mark to Editor and removes Work, counting a single
    // deletion.
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Editor*", "Games"}));
    EXPECT_EQ(observability->capturesOf(Event::profileDeleted).size(), 1u);
}

TEST_F(ProfilesViewTest, TheNewProfileSheetStartsAtTheMousesLowestValuesAndCreatesThroughTheState) {
    threeProfiles();
    connectDevice(); // 400...3200 DPI; 125, 500, 1000 Hz
    // The duplicate xterm and the empty id check that the sheet lists each running application
    // once and drops empty ids.
    runningApplicationIDs = {"xterm", "org.example.Editor", "", "xterm", "Firefox"};

    view->addProfile();
    EXPECT_TRUE(view->showingNewProfile());
    auto editor = view->makeNewProfileEditor();
    EXPECT_TRUE(editor->isCreating());
    EXPECT_EQ(editor->dpiOptions(), (std::vector<int64_t>{400, 800, 1600, 3200}));
    EXPECT_EQ(editor->pollingRateOptions(), (std::vector<int64_t>{125, 500, 1000})) << "ascending";
    // A new profile starts at the lowest DPI and rate the mouse supports, here 400 DPI and 125 Hz.
    EXPECT_EQ(editor->dpi(), 400);
    EXPECT_EQ(editor->pollingRate(), 125);
    using Running = ProfileEditorSheet::RunningApplication;
    // Sorted by display name, so "Text Editor" sorts by its name, not its bundle id.
    EXPECT_EQ(editor->runningApplications(),
              (std::vector<Running>{{"Firefox", "Firefox"}, {"org.example.Editor", "Text Editor"}, {"xterm", "xterm"}}))
        << "each once, by name";

    // Cancelling closes the sheet and changes nothing.
    editor->cancel();
    EXPECT_FALSE(view->showingNewProfile());
    EXPECT_EQ(profiles().profiles().size(), 3u);

    view->addProfile();
    editor = view->makeNewProfileEditor();
    editor->setName("Browsing");
    editor->chooseRunningApplication("Firefox");
    editor->save();
    EXPECT_FALSE(view->showingNewProfile());
    EXPECT_EQ(namesAndActive(), (std::vector<std::string>{"Work*", "Editor", "Games", "Browsing"}));
    const auto& created = profiles().profiles().back();
    // The first id drawn from viewUUIDs goes to the new profile.
    EXPECT_EQ(created.id, SequentialUUIDGenerator(0x100).makeUUID());
    EXPECT_EQ(created.boundAppBundleID, "Firefox");
    EXPECT_EQ(created.dpi, 400);
    EXPECT_EQ(observability->capturesOf(Event::profileCreated).size(), 1u);
    // Creating a profile stores it without applying anything to the mouse.
    EXPECT_TRUE(applyCalls().empty());
}

TEST_F(ProfilesViewTest, TheEditSheetSavesThroughTheStateWithoutApplying) {
    threeProfiles();
    connectDevice();
    view->editProfile(profilesTestID(2));
    // The editor is filled from the profile that editProfile picked.
    auto editor = view->makeEditProfileEditor();
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->name(), "Editor");
    EXPECT_EQ(editor->boundApp(), "org.example.Editor");
    EXPECT_EQ(editor->dpi(), 1600);
    EXPECT_EQ(editor->pollingRate(), 500);

    editor->cancel();
    EXPECT_FALSE(view->editingProfile());
    EXPECT_EQ(listed("Editor").boundAppBundleID, "org.example.Editor");

    view->editProfile(profilesTestID(2));
    editor = view->makeEditProfileEditor();
    editor->setName("Writing");
    // A whitespace-only binding is saved as no binding, as the nullopt check below shows.
    editor->setBoundApp("  ");
    editor->chooseDPI(800);
    editor->save();
    EXPECT_FALSE(view->editingProfile());
    const auto& edited = listed("Writing");
    EXPECT_EQ(edited.id, profilesTestID(2));
    EXPECT_EQ(edited.boundAppBundleID, std::nullopt);
    EXPECT_EQ(edited.dpi, 800);
    EXPECT_EQ(observability->capturesOf(Event::profileUpdated).size(), 1u);
    EXPECT_TRUE(applyCalls().empty()) << "an edit is not applied to the mouse";

    // Saving cleared the profile in edit, so no editor can be made.
    EXPECT_FALSE(view->makeEditProfileEditor()) << "no profile in edit";
}

// A device refresh rewrites many fields every few seconds; only what the page shows redraws it.
TEST_F(ProfilesViewTest, RedrawsOnlyWhenWhatThePageShowsChanges) {
    threeProfiles();
    connectDevice();
    device().setDpiValue(800);
    int redraws = 0;
    // The counter goes up on each redraw notification; observation stays alive to the end of the
    // test.
    const auto observation = view->observeChanges([&] { ++redraws; });
    const struct {
        const char* name;
        std::function<void()> change;
        bool redraws;
    } cases[] = {
        {"battery", [&] { device().setBatteryPercent(42); }, false},
        {"refresh time", [&] { device().setLastUpdated(std::chrono::system_clock::now()); }, false},
        {"same read-back again", [&] { device().setDpiValue(800); }, false},
        {"apply status", [&] { device().setDpiApplyStatus(SettingApplyStatus::applying()); }, false},
        {"active row's read-back", [&] { device().setDpiValue(1600); }, true},
        {"editor options only",
         [&] {
             // The supported list feeds the sheet's options, so changing it redraws even though no
             // row value changes.
             device().setSupportedDPIValues({400, 800, 1600, 3200, 6400});
         },
         true},
        {"a profile renamed",
         [&] {
             // A copy is taken because listed returns a reference into the list that updateProfile
             // changes.
             auto renamed = listed("Games");
             renamed.name = "Play";
             profiles().updateProfile(renamed);
         },
         true},
        {"mouse gone", [&] { device().setIsConnected(false); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is reset per case, but the changes build on each other in order; the mouse
        // is disconnected last so every earlier case runs with it connected.
        redraws = 0;
        c.change();
        EXPECT_EQ(redraws > 0, c.redraws);
    }
}

} // namespace
} // namespace korvel::profiles_view_test
