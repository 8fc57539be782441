/*
 * Checks ProfileEditorSheet, which is built from a create or edit mode, the active device's DPI
 * options and polling rates, a save callback, a dismiss callback and a shared UUID generator. The
 * fixture records every saved profile, counts dismissals and keeps a subscription that logs each
 * changed Field. Tests set fields through the sheet's setters and chooser, then compare its
 * labels, notices and saved AppProfile values exactly. Options only shape the labels and the
 * initial values on create; an edited profile's values are kept even when the device does not
 * offer them.
 */
#include "Korvel/pages/ProfileEditorSheet.h"

#include "platform/identity/SequentialUUIDGenerator.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::profile_editor_sheet_test {
namespace {

using Mode = ProfileEditorSheet::Mode;
using Field = ProfileEditorSheet::Field;

// Test ids differ only in their first and last bytes, so each tag gives a distinct UUID that is
// never the all-zero default.
UUID editorTestID(uint8_t tag) {
    UUID id;
    id.bytes[0] = 0xE0;
    id.bytes[15] = tag;
    return id;
}

// An active profile bound to an application, with a mapping and non-default scrolling values.
AppProfile editedProfile() {
    const AppButtonMapping back{editorTestID(0x80), "Back", 0x53, ButtonAction::disabled()};
    // The positional fields, as the tests read them: id, name, active flag, bound app, DPI 1200,
    // polling rate 500, acceleration 1.5, scroll speed 7, natural scrolling and one mapping.
    return AppProfile{editorTestID(1), "Work", true, "org.example.Editor", 1200, 500, 1.5, 7, true, {back}};
}

class ProfileEditorSheetTest : public ::testing::Test {
protected:
    // Each call replaces the fixture's single subscription, so changes only records notifications
    // from the most recently made editor.
    std::unique_ptr<ProfileEditorSheet> make(Mode mode, std::vector<int64_t> dpiOptions = {400, 800, 1600},
                                             std::vector<int64_t> rates = {125, 500, 1000}) {
        auto editor = std::make_unique<ProfileEditorSheet>(
            std::move(mode), std::move(dpiOptions), std::move(rates),
            [this](const AppProfile& profile) { saved.push_back(profile); }, [this] { ++dismissals; }, uuids);
        observation = editor->observe([this](Field field) { changes.push_back(field); });
        return editor;
    }

    // One generator is shared by every editor in a test, so two creations never reuse an id.
    std::shared_ptr<SequentialUUIDGenerator> uuids = std::make_shared<SequentialUUIDGenerator>();
    std::vector<AppProfile> saved;
    int dismissals = 0;
    std::vector<Field> changes;
    ChangeNotifier<Field>::Subscription observation;
};

// On create, the sheet starts at the lowest offered DPI and rate; with no options it falls back to
// 1600 and 1000. On edit, it keeps the profile's own values even when they are not offered.
TEST_F(ProfileEditorSheetTest, StartsFromTheModeAndItsOptions) {
    const struct {
        const char* name;
        Mode mode;
        std::vector<int64_t> dpiOptions;
        std::vector<int64_t> rates;
        std::string title, saveTitle, name_, boundApp;
        int64_t dpi, rate;
        double acceleration;
        int64_t scrollSpeed;
        bool naturalScrolling;
    } cases[] = {
        {"create: the lowest offered values",
         Mode::create(),
         {400, 800, 1600},
         {125, 500, 1000},
         "New Profile",
         "Create",
         "",
         "",
         400,
         125,
         0,
         5,
         false},
        {"create without options", Mode::create(), {}, {}, "New Profile", "Create", "", "", 1600, 1000, 0, 5, false},
        {"edit: the profile's values, options aside",
         Mode::edit(editedProfile()),
         {400, 800},
         {1000},
         "Edit Profile",
         "Save",
         "Work",
         "org.example.Editor",
         1200,
         500,
         1.5,
         7,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto editor = make(c.mode, c.dpiOptions, c.rates);
        EXPECT_EQ(editor->title(), c.title);
        EXPECT_EQ(editor->saveTitle(), c.saveTitle);
        EXPECT_EQ(editor->name(), c.name_);
        EXPECT_EQ(editor->boundApp(), c.boundApp);
        EXPECT_EQ(editor->dpi(), c.dpi);
        EXPECT_EQ(editor->pollingRate(), c.rate);
        EXPECT_EQ(editor->acceleration(), c.acceleration);
        EXPECT_EQ(editor->scrollSpeed(), c.scrollSpeed);
        EXPECT_EQ(editor->naturalScrolling(), c.naturalScrolling);
        EXPECT_FALSE(editor->showingDPIOptions());
    }

    // A profile with no bound app shows an empty string in the binding field.
    auto unbound = editedProfile();
    unbound.boundAppBundleID.reset();
    EXPECT_EQ(make(Mode::edit(unbound))->boundApp(), "");
}

// Saving is enabled only when the name still has text after trimming. No-break and em spaces count
// as blank, while inner spacing is kept.
TEST_F(ProfileEditorSheetTest, OnlyATrimmedNameEnablesSavingAndEachPressSavesOnce) {
    const struct {
        const char* name;
        std::string typed;
        std::optional<std::string> saved;
    } cases[] = {
        {"empty", "", std::nullopt},
        {"spaces", "   ", std::nullopt},
        {"newlines and tabs", "\n\t \r\n", std::nullopt},
        {"no-break spaces", "\u00A0\u2003", std::nullopt},
        {"blanks around", "  Games \n", "Games"},
        {"inner blanks stay", "My  Work", "My  Work"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saved.clear();
        const auto editor = make(Mode::create());
        editor->setName(c.typed);
        EXPECT_EQ(editor->isSaveEnabled(), c.saved.has_value());
        editor->save();
        if (c.saved) {
            ASSERT_EQ(saved.size(), 1u);
            EXPECT_EQ(saved[0].name, *c.saved);
            editor->save();
            EXPECT_EQ(saved.size(), 2u) << "one call per press";
        } else {
            EXPECT_TRUE(saved.empty());
        }
    }
    // Neither saving nor a refused save dismisses the sheet; closing it is left to whoever
    // presented it.
    EXPECT_EQ(dismissals, 0) << "saving leaves the closing to the presenter";
}

TEST_F(ProfileEditorSheetTest, CancelOnlyDismisses) {
    const auto editor = make(Mode::edit(editedProfile()));
    editor->setName("Changed");
    editor->cancel();
    EXPECT_EQ(dismissals, 1);
    EXPECT_TRUE(saved.empty());
}

// DPI options are de-duplicated and sorted. A value the device lacks gets an "(Unavailable)" label
// and a notice. With no options at all, the block's first flag turns false and a different notice
// is shown.
TEST_F(ProfileEditorSheetTest, DPIOptionsLabelsAndNotices) {
    using Block = ProfileEditorSheet::DPIBlock;
    const std::string unavailable = ProfileEditorSheet::unavailableDPINotice;
    const std::string none = ProfileEditorSheet::noDPIOptionsNotice;
    const struct {
        const char* name;
        std::vector<int64_t> options;
        int64_t dpi;
        std::vector<int64_t> distinct;
        Block block;
    } cases[] = {
        {"an offered value", {1600, 400, 800}, 800, {400, 800, 1600}, {true, "800 DPI", std::nullopt}},
        {"duplicates appear once", {800, 400, 800, 400}, 400, {400, 800}, {true, "400 DPI", std::nullopt}},
        {"a saved value the mouse lacks", {400, 800}, 1200, {400, 800}, {true, "1200 DPI (Unavailable)", unavailable}},
        {"no options at all", {}, 1600, {}, {false, "1600 DPI (Unavailable)", none}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto profile = editedProfile();
        profile.dpi = c.dpi;
        const auto editor = make(Mode::edit(profile), c.options);
        EXPECT_EQ(editor->dpiOptions(), c.distinct);
        EXPECT_EQ(editor->dpiBlock(), c.block);
        EXPECT_EQ(editor->dpi(), c.dpi) << "never moved to a valid value by the sheet";
    }
}

TEST_F(ProfileEditorSheetTest, TheChooserMarksTheValueAndAChoiceClosesIt) {
    auto profile = editedProfile();
    profile.dpi = 800;
    // The unsorted, duplicated options collapse to three sorted choices, and only the current
    // value is marked as selected.
    const auto editor = make(Mode::edit(profile), {1600, 800, 400, 800});
    using Choice = ProfileEditorSheet::DPIChoice;
    EXPECT_EQ(editor->dpiChoices(), (std::vector<Choice>{{400, "400 DPI", false, "Not selected"},
                                                         {800, "800 DPI", true, "Selected"},
                                                         {1600, "1600 DPI", false, "Not selected"}}));

    editor->toggleDPIOptions();
    EXPECT_TRUE(editor->showingDPIOptions());
    changes.clear();
    editor->chooseDPI(800);
    EXPECT_EQ(editor->dpi(), 800);
    EXPECT_FALSE(editor->showingDPIOptions());
    // Choosing the value already set only closes the chooser, so the only notification is for
    // showingDPIOptions.
    EXPECT_EQ(changes, std::vector<Field>{Field::showingDPIOptions}) << "the same value changes nothing";

    editor->toggleDPIOptions();
    editor->chooseDPI(1600);
    EXPECT_EQ(editor->dpi(), 1600);
    EXPECT_FALSE(editor->showingDPIOptions());
    EXPECT_EQ(editor->dpiBlock().valueLabel, "1600 DPI");
    editor->toggleDPIOptions();
    editor->toggleDPIOptions();
    EXPECT_FALSE(editor->showingDPIOptions()) << "the button toggles";
}

TEST_F(ProfileEditorSheetTest, PollingRatesInTheGivenOrderOrTheNotice) {
    using Row = ProfileEditorSheet::PollingRow;
    auto profile = editedProfile();
    profile.pollingRateHz = 250;
    // Polling rates keep the given order. A saved rate the device lacks is kept and gets no
    // notice, unlike the DPI block.
    EXPECT_EQ(make(Mode::edit(profile), {800}, {1000, 125, 500})->pollingRow(),
              (Row{{{1000, "1000 Hz"}, {125, "125 Hz"}, {500, "500 Hz"}}, 250, std::nullopt}))
        << "a rate the mouse lacks gets no notice";
    EXPECT_EQ(make(Mode::edit(profile), {800}, {})->pollingRow(),
              (Row{{}, 250, "No polling rates reported by the active device."}));

    const auto editor = make(Mode::create());
    editor->setPollingRate(500);
    EXPECT_EQ(editor->pollingRow().selected, 500);
}

TEST_F(ProfileEditorSheetTest, NewOptionsChangeTheLabelsButNotTheValues) {
    const auto editor = make(Mode::create(), {400, 800}, {125, 1000});
    ASSERT_EQ(editor->dpi(), 400);
    // New options redraw the labels but leave the chosen values alone, even when those values are
    // no longer offered.
    editor->setOptions({800, 1600}, {});
    EXPECT_EQ(editor->dpi(), 400);
    EXPECT_EQ(editor->pollingRate(), 125);
    EXPECT_EQ(editor->dpiBlock().valueLabel, "400 DPI (Unavailable)");
    EXPECT_EQ(editor->dpiBlock().notice, std::string(ProfileEditorSheet::unavailableDPINotice));
    EXPECT_EQ(editor->pollingRow().notice, std::string(ProfileEditorSheet::noPollingRatesNotice));
}

TEST_F(ProfileEditorSheetTest, CreatingBuildsAFreshInactiveProfile) {
    const auto editor = make(Mode::create(), {400, 800, 1600}, {125, 500, 1000});
    // Surrounding blanks in both the name and the bound app are trimmed when the profile is built.
    editor->setName(" Games ");
    editor->setBoundApp("  org.example.Game\n");
    editor->toggleDPIOptions();
    editor->chooseDPI(1600);
    editor->setPollingRate(500);
    editor->save();
    editor->save();

    ASSERT_EQ(saved.size(), 2u);
    // A created profile is inactive, with acceleration 0, scroll speed 5, natural scrolling off
    // and no mappings.
    const AppProfile expected{saved[0].id, "Games", false, "org.example.Game", 1600, 500, 0, 5, false, {}};
    EXPECT_EQ(saved[0], expected);
    EXPECT_NE(saved[0].id, UUID{});
    EXPECT_NE(saved[1].id, saved[0].id) << "each created profile gets its own identifier";

    // With no options the created profile takes the 1600 DPI and 1000 Hz fallbacks, and a blank
    // bound app is stored as no binding.
    const auto unbound = make(Mode::create(), {}, {});
    unbound->setName("Plain");
    unbound->setBoundApp(" \t ");
    unbound->save();
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[2].boundAppBundleID, std::nullopt) << "a blank id binds nothing";
    EXPECT_EQ(saved[2].dpi, 1600);
    EXPECT_EQ(saved[2].pollingRateHz, 1000);
}

TEST_F(ProfileEditorSheetTest, EditingReplacesOnlyTheEditedFields) {
    const struct {
        const char* name;
        std::string boundApp;
        std::optional<std::string> expected;
    } cases[] = {
        {"kept", "org.example.Editor", "org.example.Editor"},
        {"rebound, trimmed", " firefox ", "firefox"},
        {"a blank id unbinds", "   ", std::nullopt},
        {"an empty id unbinds", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saved.clear();
        const auto editor = make(Mode::edit(editedProfile()), {400, 800, 1600}, {125, 500, 1000});
        editor->setName("Work 2");
        editor->setBoundApp(c.boundApp);
        // chooseDPI works with the chooser closed, and here it picks the lowest offered value.
        editor->chooseDPI(400);
        editor->setPollingRate(1000);
        editor->save();
        ASSERT_EQ(saved.size(), 1u);
        auto expected = editedProfile();
        expected.name = "Work 2";
        expected.boundAppBundleID = c.expected;
        expected.dpi = 400;
        expected.pollingRateHz = 1000;
        // Only the name, binding, DPI and polling rate change; everything else comes from the
        // profile passed to edit.
        EXPECT_EQ(saved[0], expected) << "id, active flag, mappings, acceleration and scrolling stay";
    }
}

TEST_F(ProfileEditorSheetTest, OffersEachRunningApplicationOnceToFillTheBinding) {
    using Running = ProfileEditorSheet::RunningApplication;
    const auto editor = make(Mode::create());
    // Entries with a blank id are dropped, and a repeated id keeps its first entry.
    editor->setRunningApplications({{"org.example.Editor", "Editor"},
                                    {"  ", "Nothing"},
                                    {"xterm", "xterm"},
                                    {"org.example.Editor", "Editor again"}});
    EXPECT_EQ(editor->runningApplications(),
              (std::vector<Running>{{"org.example.Editor", "Editor"}, {"xterm", "xterm"}}));
    // The title adds the id in parentheses only when it differs from the application name; xterm's
    // name equals its id, so it shows once.
    EXPECT_EQ(editor->runningApplications()[0].title(), "Editor (org.example.Editor)");
    EXPECT_EQ(editor->runningApplications()[1].title(), "xterm");

    editor->chooseRunningApplication("org.example.Editor");
    EXPECT_EQ(editor->boundApp(), "org.example.Editor");
    editor->setName("Writing");
    editor->save();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].boundAppBundleID, "org.example.Editor");
}

} // namespace
} // namespace korvel::profile_editor_sheet_test
