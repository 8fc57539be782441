/*
 * Tests the profiles page and its editor sheet over the fixture's profile store and fake device.
 * threeProfiles seeds three profiles and a connected mouse, makePage shows the page in a sized
 * window, and settle runs the tasks and then three event passes so redraws and deferred layouts
 * finish. Tests read rows by object name and accessible text, and drive the page with clicks, menu
 * actions and keys. Results are checked in the store through names. Some tests put unparsable
 * stored data in place before the state is built, to reach the page's storage warning.
 */
#include "Korvel/app/QtProfilesView.h"

#include "Korvel/app/QtProfileEditorSheet.h"
#include "Korvel/app/SectionCard.h"
#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvel::qt_profiles_view_test {
namespace {

// The tag sets the last byte, so tags 1, 2 and 3 give three distinct profile IDs.
UUID qtProfilesID(uint8_t tag) {
    UUID id;
    id.bytes[0] = 0xF0;
    id.bytes[15] = tag;
    return id;
}

// Fills AppProfile in field order; the fields after the rate get the same values in every test
// profile, and the binding defaults to none.
AppProfile qtProfile(const std::string& name, uint8_t tag, bool active, int64_t dpi, int64_t rate,
                     std::optional<std::string> binding = std::nullopt) {
    return AppProfile{qtProfilesID(tag), name, active, std::move(binding), dpi, rate, 0, 5, false, {}};
}

std::vector<QString> labelTexts(QWidget& root, const QString& objectName) {
    std::vector<QString> texts;
    for (auto* label : root.findChildren<QLabel*>(objectName)) texts.push_back(label->text());
    return texts;
}

// Returns an empty string when the widget has no accessible interface, so a missing element shows
// up as a failed comparison.
QString accessibleText(QWidget* widget, QAccessible::Text text) {
    auto* interface = QAccessible::queryAccessibleInterface(widget);
    return interface ? interface->text(text) : QString();
}

// Returns nullptr when no action in the button's menu has the title.
QAction* menuAction(QToolButton& button, const QString& title) {
    for (auto* action : button.menu()->actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

class QtProfilesViewTest : public testing::AppStateFixture {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    QtProfilesViewTest() {
        makeState();
        // Unknown IDs fall back to the ID itself, so xterm is shown as is while org.example.Editor
        // is shown as Text Editor.
        services.applicationDisplayName = [this](const std::string& id) {
            const auto named = applicationNames.find(id);
            return named == applicationNames.end() ? id : named->second;
        };
        // These two running applications fill the editor's menu, in this order.
        services.runningApplicationIDs = [] { return std::vector<std::string>{"org.example.Editor", "xterm"}; };
        window.setAutoFillBackground(true);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(28, 18, 28, 24);
    }

    // Deleting here takes the page out of window before window is destroyed, while the state the
    // page was built on still exists.
    ~QtProfilesViewTest() override { delete page; }

    QtProfilesView& makePage() {
        page = new QtProfilesView(PageEnvironment{state, services, &clock}, &window);
        window.layout()->addWidget(page);
        window.resize(620, 420);
        window.show();
        // makePage settles on its own, so every test starts from a drawn page.
        settle();
        return *page;
    }

    void settle() {
        drain();
        // Three passes cover a redraw that posts further events, such as layout requests from
        // rebuilt rows.
        for (int round = 0; round < 3; ++round) QCoreApplication::processEvents();
    }

    // "Work" active, "Editor" bound to an application, "Games"; a mouse with its lists loaded.
    void threeProfiles() {
        // Work is the only active profile and Editor the only bound one, so the three rows differ
        // in font weight, activate button and details.
        profiles().setProfiles({qtProfile("Work", 1, true, 800, 1000),
                                qtProfile("Editor", 2, false, 1600, 500, "org.example.Editor"),
                                qtProfile("Games", 3, false, 3200, 125)});
        connectDevice();
        device().setDpiValue(800);
        device().setPollingRateHz(1000);
    }

    std::vector<std::string> names() {
        std::vector<std::string> found;
        // The star marks the active profile, so one vector captures the order, the names and which
        // profile is active.
        for (const auto& p : profiles().profiles()) found.push_back(p.name + (p.isActive ? "*" : ""));
        return found;
    }

    // Found by object name, one per row, in row order.
    QList<QToolButton*> menuButtons() { return page->findChildren<QToolButton*>("profileMenuButton"); }

    PageSystemServices services;
    std::map<std::string, std::string> applicationNames{{"org.example.Editor", "Text Editor"}};
    QWidget window;
    QtProfilesView* page = nullptr;
};

TEST_F(QtProfilesViewTest, ShowsTheProfilesWithTheirSummariesAndControls) {
    threeProfiles();
    auto& profilesPage = makePage();

    // Our widgets have no meta-objects of their own: told apart by their C++ type.
    SectionCard* card = nullptr;
    for (auto* child : profilesPage.findChildren<QWidget*>()) {
        // Only the first SectionCard found is kept.
        if (!card) card = dynamic_cast<SectionCard*>(child);
    }
    ASSERT_TRUE(card);
    EXPECT_EQ(card->titleLabel()->text(), "PROFILES");
    auto* add = profilesPage.addButton();
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->isEnabled());
    EXPECT_EQ(add->toolTip(), "Add profile");
    EXPECT_EQ(add->accessibleName(), "Add profile");

    EXPECT_EQ(labelTexts(profilesPage, "profileName"), (std::vector<QString>{"Work", "Editor", "Games"}));
    // The details come per row in row order: DPI, rate, and for Editor the bound application under
    // its display name.
    EXPECT_EQ(labelTexts(profilesPage, "profileDetail"),
              (std::vector<QString>{"800 DPI", "1000 Hz", "1600 DPI", "500 Hz", "Text Editor", "3200 DPI", "125 Hz"}));
    const auto nameLabels = profilesPage.findChildren<QLabel*>("profileName");
    // Only the active row's name is demi-bold.
    EXPECT_EQ(nameLabels[0]->font().weight(), QFont::DemiBold);
    EXPECT_EQ(nameLabels[1]->font().weight(), QFont::Normal);
    EXPECT_EQ(profilesPage.findChildren<QLabel*>("activeMark").size(), 1);
    // Dividers sit only between rows, so three rows give two dividers.
    EXPECT_EQ(profilesPage.findChildren<QFrame*>("profileDivider").size(), 2);

    // Each information block is one accessible element read by its summary.
    std::vector<QString> summaries;
    for (auto* info : profilesPage.findChildren<QWidget*>("profileRowInfo")) {
        summaries.push_back(accessibleText(info, QAccessible::Name));
        // A child count of 0 shows that the block's labels are not exposed separately, so a screen
        // reader reads only the summary.
        EXPECT_EQ(QAccessible::queryAccessibleInterface(info)->childCount(), 0);
    }
    // The summaries spell out hertz, add active to the active row, and add "for" with the display
    // name to a bound row.
    EXPECT_EQ(summaries,
              (std::vector<QString>{"Work, 800 DPI, 1000 hertz, active", "Editor, 1600 DPI, 500 hertz, for Text Editor",
                                    "Games, 3200 DPI, 125 hertz"}));

    std::vector<QString> activateNames;
    for (auto* button : profilesPage.findChildren<QPushButton*>("activateButton")) {
        activateNames.push_back(button->accessibleName());
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(button->text(), "Activate");
        EXPECT_EQ(button->toolTip(), "Activate profile");
    }
    // Only inactive rows get an activate button, and each is named after its profile.
    EXPECT_EQ(activateNames, (std::vector<QString>{"Activate Editor", "Activate Games"}));
    ASSERT_EQ(menuButtons().size(), 3);
    EXPECT_EQ(menuButtons()[0]->accessibleName(), "Work options");
    std::vector<QString> items;
    for (auto* action : menuButtons()[0]->menu()->actions()) {
        items.push_back(action->isSeparator() ? "-" : action->text());
        EXPECT_TRUE(action->isEnabled());
    }
    // "-" stands for the separator.
    EXPECT_EQ(items, (std::vector<QString>{"Edit", "Duplicate", "-", "Delete"}));

    EXPECT_TRUE(testing::saveScreenshot(window, "profiles-page"));
}

// A device refresh that changes nothing on the page keeps its controls (and the focus on them); a
// hidden page draws what changed meanwhile when it is shown again.
TEST_F(QtProfilesViewTest, RedrawsOnlyWhatChangedAndAHiddenPageWhenShown) {
    threeProfiles();
    auto& profilesPage = makePage();
    // A QPointer turns null when its button is deleted, which is how a rebuild is detected.
    QPointer<QPushButton> activate = profilesPage.findChildren<QPushButton*>("activateButton").value(0);
    QPointer<QToolButton> add = profilesPage.addButton();
    ASSERT_TRUE(activate);
    activate->setFocus();
    // Battery and update time are not drawn on this page, and DPI keeps the same value, so nothing
    // shown changes.
    device().setBatteryPercent(55);
    device().setLastUpdated(std::chrono::system_clock::now());
    device().setDpiValue(800);
    settle();
    // Deferred deletes are flushed so that any widget a rebuild scheduled with deleteLater is gone
    // before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(activate) << "rebuilt by a refresh that changed nothing shown";
    EXPECT_EQ(add.data(), profilesPage.addButton());
    // Focus staying on the activate button shows that the button was kept, not replaced.
    EXPECT_EQ(window.focusWidget(), activate.data());

    profilesPage.hide();
    auto renamed = profiles().profiles()[2];
    renamed.name = "Play";
    // The rename reaches the store while the page is hidden, and the labels still show the old
    // name.
    profiles().updateProfile(renamed);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(activate) << "a hidden page redrew";
    EXPECT_EQ(labelTexts(profilesPage, "profileName"), (std::vector<QString>{"Work", "Editor", "Games"}));

    profilesPage.show();
    settle();
    // Showing the page again draws the rename.
    EXPECT_EQ(labelTexts(profilesPage, "profileName"), (std::vector<QString>{"Work", "Editor", "Play"}));
}

TEST_F(QtProfilesViewTest, UnreadableStorageDisablesEveryControlAndShowsTheWarning) {
    // A cut-off JSON document that cannot be parsed.
    const std::string broken = R"({"schemaVersion": 1, "profiles": [)";
    // The defaults are replaced before makeState, so the state reads the broken data when it
    // starts.
    defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->values[profilesKey] = UserDefaultsData(broken.begin(), broken.end());
    makeState();
    // Profiles set after the failed read still leave every control off.
    profiles().setProfiles({qtProfile("Work", 1, true, 800, 1000), qtProfile("Games", 3, false, 3200, 125)});
    auto& profilesPage = makePage();

    EXPECT_FALSE(profilesPage.addButton()->isEnabled());
    EXPECT_EQ(profilesPage.addButton()->toolTip(), "Profile storage is unavailable");
    EXPECT_EQ(labelTexts(profilesPage, "storageWarningText"),
              std::vector<QString>{"Saved profiles could not be read. Korvel left the stored data unchanged."});
    auto* warning = profilesPage.findChild<QWidget*>("storageWarning");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->accessibleName(),
              "Profile storage warning. Saved profiles could not be read. Korvel left the stored data unchanged.");
    // Every activate button and every menu item other than separators is disabled.
    for (auto* button : profilesPage.findChildren<QPushButton*>("activateButton")) EXPECT_FALSE(button->isEnabled());
    for (auto* button : menuButtons()) {
        for (auto* action : button->menu()->actions()) {
            if (!action->isSeparator()) {
                EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
            }
        }
    }
}

TEST_F(QtProfilesViewTest, AWarningThatNamesTheKeptFileHasADismissButton) {
    const std::string broken = R"({"schemaVersion": 1, "profiles": [)";
    defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->values[profilesKey] = UserDefaultsData(broken.begin(), broken.end());
    // With a kept file reported, the warning names its path and offers a dismiss button.
    defaults->keptFile = "/home/user/.config/Korvel/preferences.json.unreadable-20261214T043000Z";
    makeState();
    auto& profilesPage = makePage();
    EXPECT_EQ(labelTexts(profilesPage, "storageWarningText"),
              std::vector<QString>{"Saved profiles could not be read. Korvel kept them in "
                                   "/home/user/.config/Korvel/preferences.json.unreadable-20261214T043000Z."});
    EXPECT_FALSE(profilesPage.addButton()->isEnabled());
    auto* dismiss = profilesPage.findChild<QPushButton*>("storageWarningDismiss");
    ASSERT_TRUE(dismiss);
    EXPECT_TRUE(testing::saveScreenshot(window, "profiles-page-kept-file"));

    // Dismissing removes the warning, turns adding back on, and leaves a single active Default
    // profile.
    dismiss->click();
    settle();
    EXPECT_EQ(profilesPage.findChild<QWidget*>("storageWarning"), nullptr);
    EXPECT_TRUE(profilesPage.addButton()->isEnabled());
    EXPECT_EQ(names(), std::vector<std::string>{"Default*"});
}

TEST_F(QtProfilesViewTest, WithoutProfilesShowsTheEmptyState) {
    profiles().setProfiles({});
    auto& profilesPage = makePage();
    ASSERT_TRUE(profilesPage.findChild<QWidget*>("profilesEmptyState"));
    std::vector<QString> texts;
    for (auto* label : profilesPage.findChild<QWidget*>("profilesEmptyState")->findChildren<QLabel*>()) {
        // Labels without text are skipped, so only the heading and the explanation are compared.
        if (!label->text().isEmpty()) texts.push_back(label->text());
    }
    EXPECT_EQ(texts, (std::vector<QString>{"No profiles yet",
                                           "Profiles let you switch DPI, polling rate, and button mappings per app."}));
    // No rows are built when the list is empty.
    EXPECT_TRUE(profilesPage.findChildren<QWidget*>("profileRow").empty());
}

TEST_F(QtProfilesViewTest, TheAddButtonsSheetCreatesOnReturnAndCloses) {
    threeProfiles();
    auto& profilesPage = makePage();
    profilesPage.addButton()->click();
    settle();
    auto* sheet = profilesPage.newProfileSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    // Saving stays off while the name is empty.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(profiles().profiles().size(), 3u) << "Return does nothing while saving is off";

    // The name is typed with spaces around it, and the stored name comes out trimmed.
    QTest::keyClicks(sheet->nameField(), "  Browsing ");
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    settle();
    EXPECT_EQ(names(), (std::vector<std::string>{"Work*", "Editor", "Games", "Browsing"}));
    EXPECT_EQ(profiles().profiles().back().dpi, 400) << "the mouse's lowest DPI";
    EXPECT_EQ(profiles().profiles().back().pollingRateHz, 125);
    // The page closes the sheet after saving and resets the model's flag.
    EXPECT_FALSE(profilesPage.newProfileSheet()) << "closed by the page after the save";
    EXPECT_FALSE(profilesPage.model()->showingNewProfile());
}

TEST_F(QtProfilesViewTest, TheEditSheetCancelsOnEscapeAndDeleteAsksFirst) {
    threeProfiles();
    auto& profilesPage = makePage();
    // Row 1 is Editor.
    menuAction(*menuButtons()[1], "Edit")->trigger();
    settle();
    auto* sheet = profilesPage.editProfileSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->nameField()->text(), "Editor");
    QTest::keyClicks(sheet->nameField(), " changed");
    // Escape cancels the sheet and drops the typed text.
    QTest::keyClick(sheet, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(profilesPage.editProfileSheet());
    EXPECT_EQ(names(), (std::vector<std::string>{"Work*", "Editor", "Games"})) << "cancelling changes nothing";

    // Row 2 is Games, and Delete opens a confirmation instead of deleting.
    menuAction(*menuButtons()[2], "Delete")->trigger();
    settle();
    auto* box = profilesPage.deleteConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Delete Profile");
    // The quoted name uses typographic quotation marks.
    EXPECT_EQ(box->informativeText(), QString::fromUtf8("Delete \u201CGames\u201D? This cannot be undone."));
    std::vector<QString> buttons;
    for (auto* button : box->buttons()) buttons.push_back(button->text());
    EXPECT_EQ(buttons.size(), 2u);
    QAbstractButton* deleteButton = nullptr;
    for (auto* button : box->buttons()) {
        if (button->text() == "Delete") deleteButton = button;
    }
    ASSERT_TRUE(deleteButton);
    EXPECT_TRUE(std::find(buttons.begin(), buttons.end(), "Cancel") != buttons.end());
    // Confirming removes Games from the store and its row from the page.
    deleteButton->click();
    settle();
    EXPECT_FALSE(profilesPage.deleteConfirmation());
    EXPECT_EQ(names(), (std::vector<std::string>{"Work*", "Editor"}));
    EXPECT_EQ(profilesPage.findChildren<QWidget*>("profileRow").size(), 2);
}

TEST_F(QtProfilesViewTest, TheEditorOffersTheDPIChooserAndTheRunningApplications) {
    threeProfiles();
    // 800 appears twice in this list so the test can check that the chooser lists each value once.
    device().setSupportedDPIValues({400, 800, 1600, 3200, 800});
    auto& profilesPage = makePage();
    menuAction(*menuButtons()[1], "Edit")->trigger();
    settle();
    auto* sheet = profilesPage.editProfileSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), "Edit Profile");
    EXPECT_EQ(sheet->saveButton()->text(), "Save");
    EXPECT_EQ(sheet->cancelButton()->text(), "Cancel");
    // The field shows the raw application ID, not its display name.
    EXPECT_EQ(sheet->boundAppField()->text(), "org.example.Editor");
    auto* dpi = sheet->dpiButton();
    EXPECT_EQ(dpi->text(), "1600 DPI");
    // The DPI button reads DPI as its name and the chosen value as its value.
    EXPECT_EQ(accessibleText(dpi, QAccessible::Name), "DPI");
    EXPECT_EQ(accessibleText(dpi, QAccessible::Value), "1600 DPI");
    auto* rates = sheet->pollingRatePicker();
    std::vector<QString> rateTitles;
    for (int index = 0; index < rates->count(); ++index) rateTitles.push_back(rates->itemText(index));
    EXPECT_EQ(rateTitles, (std::vector<QString>{"125 Hz", "500 Hz", "1000 Hz"}));
    // The picker's current item is the profile's 500 Hz.
    EXPECT_EQ(rates->currentText(), "500 Hz");

    // The running applications fill the field.
    std::vector<QString> running;
    for (auto* action : sheet->runningApplicationsButton()->menu()->actions()) running.push_back(action->text());
    // An entry shows the display name with the ID when the two differ, and the bare ID when they
    // match.
    EXPECT_EQ(running, (std::vector<QString>{"Text Editor (org.example.Editor)", "xterm"}));
    // Index 1 is xterm, and picking it replaces the field's text.
    sheet->runningApplicationsButton()->menu()->actions()[1]->trigger();
    EXPECT_EQ(sheet->boundAppField()->text(), "xterm");

    dpi->click();
    settle();
    auto* chooser = sheet->dpiChooser();
    ASSERT_TRUE(chooser);
    std::vector<QString> options;
    std::vector<QString> values;
    QPushButton* option400 = nullptr;
    for (auto* button : chooser->findChildren<QPushButton*>("dpiChoice")) {
        options.push_back(button->text());
        values.push_back(accessibleText(button, QAccessible::Value));
        if (button->text() == "400 DPI") option400 = button;
    }
    EXPECT_EQ(options, (std::vector<QString>{"400 DPI", "800 DPI", "1600 DPI", "3200 DPI"})) << "distinct";
    // Each option gives, as its accessible value, whether it is the profile's current DPI, 1600.
    EXPECT_EQ(values, (std::vector<QString>{"Not selected", "Not selected", "Selected", "Not selected"}));
    ASSERT_TRUE(option400);
    EXPECT_TRUE(testing::saveScreenshot(*sheet, "profile-editor"));
    EXPECT_TRUE(testing::saveScreenshot(*chooser, "profile-editor-dpi-chooser"));

    // Picking an option closes the chooser and updates the button at once.
    option400->click();
    settle();
    EXPECT_FALSE(sheet->dpiChooser());
    EXPECT_EQ(dpi->text(), "400 DPI");
    sheet->saveButton()->click();
    settle();
    // Save stores both the DPI and the binding chosen in the sheet.
    EXPECT_EQ(profiles().profiles()[1].dpi, 400);
    EXPECT_EQ(profiles().profiles()[1].boundAppBundleID, "xterm");
    EXPECT_FALSE(profilesPage.editProfileSheet());
}

// Escape (as a click outside) closes the chooser; it stays closed while the user types and the
// next click on the DPI button opens it again.
TEST_F(QtProfilesViewTest, ADismissedDPIChooserStaysClosed) {
    threeProfiles();
    device().setSupportedDPIValues({400, 800, 1600, 3200});
    auto& profilesPage = makePage();
    // Row 0 is Work.
    menuAction(*menuButtons()[0], "Edit")->trigger();
    settle();
    auto* sheet = profilesPage.editProfileSheet();
    ASSERT_TRUE(sheet);
    sheet->dpiButton()->click();
    settle();
    ASSERT_TRUE(sheet->dpiChooser());
    QTest::keyClick(sheet->dpiChooser(), Qt::Key_Escape);
    // Deferred deletes are flushed so the closed chooser is really gone before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_FALSE(sheet->dpiChooser());
    EXPECT_FALSE(sheet->model().showingDPIOptions());

    QTest::keyClicks(sheet->nameField(), "x");
    settle();
    EXPECT_FALSE(sheet->dpiChooser()) << "typing reopened the chooser";
    // Typing went to the name field and appended to Work.
    EXPECT_EQ(sheet->nameField()->text(), "Workx");

    sheet->dpiButton()->click();
    settle();
    EXPECT_TRUE(sheet->dpiChooser());
}

TEST_F(QtProfilesViewTest, AnUnavailableDPIShowsItsNoticeAndNoOptionsShowPlainText) {
    threeProfiles();
    // Replaces the three profiles with one at 1200 DPI, a value the mouse does not list.
    profiles().setProfiles({qtProfile("Work", 1, true, 1200, 1000)});
    auto& profilesPage = makePage();
    menuAction(*menuButtons()[0], "Edit")->trigger();
    settle();
    auto* sheet = profilesPage.editProfileSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->dpiButton()->text(), "1200 DPI (Unavailable)");
    auto* notice = sheet->findChild<QLabel*>("dpiNotice");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text(), "Saved value is unavailable on this device and will not be applied.");

    // The mouse goes: the open sheet follows its lists, the values stay.
    device().setSupportedDPIValues({});
    device().setSupportedPollingRates({});
    settle();
    // With no DPI list, the button is hidden and a plain text label shows the saved value.
    EXPECT_FALSE(sheet->dpiButton()->isVisible());
    EXPECT_EQ(sheet->findChild<QLabel*>("dpiText")->text(), "1200 DPI (Unavailable)");
    EXPECT_EQ(notice->text(), "No supported DPI values were reported. This profile's DPI will not be applied.");
    EXPECT_FALSE(sheet->pollingRatePicker()->isVisible());
    EXPECT_TRUE(sheet->findChild<QLabel*>("pollingNotice")->isVisible());
    // The model keeps the saved 1200 even though no list offers it.
    EXPECT_EQ(sheet->model().dpi(), 1200);
}

} // namespace
} // namespace korvel::qt_profiles_view_test
