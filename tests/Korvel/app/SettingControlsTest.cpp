/*
 * Exercises the settings page's small widgets: status badges, the capability-unavailable notice,
 * the access windows, value chips, setting rows, the setup notice, glass cards and the drawn
 * control symbols. Each test checks text, accessibility, selection, geometry or drawing through
 * the widgets' accessors. Most tests also place the widget on a ControlsPage and save screenshots
 * through testing::saveScreenshot, usually once enabled and once disabled. Widgets built with new
 * are handed to a layout, which reparents them, so the page that holds them destroys them.
 */
#include "Korvel/app/CapabilityUnavailableView.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/app/GlassCard.h"
#include "Korvel/app/KorvelSettingRow.h"
#include "Korvel/app/KorvelSetupNotice.h"
#include "Korvel/app/KorvelValueChip.h"
#include "Korvel/app/SettingStatusBadge.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "tests/Korvel/app/QtTestApplication.h"

#include <QAccessible>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel::setting_controls_test {
namespace {

class SettingControlsTest : public ::testing::Test {
protected:
    // Widgets can only be built once a Qt application exists, so it is ensured once for the whole
    // suite.
    static void SetUpTestSuite() { testing::ensureQtApplication(); }
};

// A page background with margins around one control, as a page shows it.
struct ControlsPage {
    // The layout reparents `content` into `page`, so the page owns and destroys it. heightForWidth
    // returns a non-positive value when the layout's height does not depend on its width; then the
    // size hint's height is used instead. With the default width of 320, the content gets 288
    // pixels after the 16-pixel margins.
    explicit ControlsPage(QWidget* content, int width = 320) {
        page.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(content);
        const int height = page.heightForWidth(width);
        page.resize(width, height > 0 ? height : page.sizeHint().height());
        // The layout is activated after show so that child geometries are final before tests read
        // them, as the setup notice test does.
        page.show();
        layout->activate();
    }

    // Saves the control enabled, then disabled (and leaves it disabled).
    void saveEnabledAndDisabled(QWidget* content, const std::string& name) {
        EXPECT_TRUE(testing::saveScreenshot(page, name));
        // Disabling is the last step, so anything a caller checks afterwards sees the control
        // disabled.
        content->setEnabled(false);
        EXPECT_TRUE(testing::saveScreenshot(page, name + "-disabled"));
    }

    // A temporary ControlsPage, such as ControlsPage(row, 420), destroys the page and its content
    // at the end of the statement that uses it.
    QWidget page;
};

TEST_F(SettingControlsTest, BadgeShowsTheStatusWordAsTextAndAccessibilityLabel) {
    const struct {
        const char* name;
        SettingApplyStatus status;
        const char* word;
    } cases[] = {
        {"failed", SettingApplyStatus::failed("Write timed out"), "Failed"},
        {"unsupported", SettingApplyStatus::unsupported("No DPI here"), "Unsupported"},
        {"idle", SettingApplyStatus::idle(), "Ready"},
        {"applying", SettingApplyStatus::applying(), "Applying"},
        {"confirmed", SettingApplyStatus::confirmed(), "Confirmed"},
    };
    // One badge is reused for every case, so setStatus must replace the previous status's word,
    // accessible name and size.
    SettingStatusBadge badge(SettingApplyStatus::idle());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        badge.setStatus(c.status);
        EXPECT_EQ(badge.word(), c.word);
        EXPECT_EQ(badge.accessibleName(), c.word);
        // The size hint must be at least the word's text advance, so the word is not clipped.
        EXPECT_GE(badge.sizeHint().width(), badge.fontMetrics().horizontalAdvance(c.word));
    }

    auto* row = new QWidget;
    auto* badges = new QHBoxLayout(row);
    // A second set of badges, one per status, is laid out in a row for the screenshot. The page is
    // 420 wide so that all five fit.
    for (const auto& c : cases) badges->addWidget(new SettingStatusBadge(c.status));
    badges->addStretch();
    ControlsPage(row, 420).saveEnabledAndDisabled(row, "setting-status-badges");
}

TEST_F(SettingControlsTest, CapabilityNoticeOffersTheEnableButtonOnlyForPermissionIssues) {
    std::vector<std::string> calls;
    // A single click of the enable button is expected to run both actions, the request first and
    // then opening settings.
    const CapabilityUnavailableView::InputMonitoringActions actions{[&] { calls.push_back("request"); },
                                                                    [&] { calls.push_back("open settings"); }};

    // The message is a prefix plus the runtime's input-monitoring text. The view shows its own
    // permission sentence instead, so it recognises the permission issue from the message and
    // drops the prefix.
    auto* permission =
        new CapabilityUnavailableView("Open failed. " + RuntimeErrorMessages::inputMonitoringNotEnabled(), actions);
    EXPECT_EQ(permission->textLabel()->text(), "Enable device access to unlock this control for the connected mouse.");
    EXPECT_EQ(permission->iconLabel()->property("symbolName").toString(), "hand.raised.fill");
    ASSERT_NE(permission->enableButton(), nullptr);
    EXPECT_EQ(permission->enableButton()->text(), "Enable Device Access");
    ControlsPage permissionPage(permission);
    QTest::mouseClick(permission->enableButton(), Qt::LeftButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"request", "open settings"}));
    // Clicking does not hide the notice; it stays until the page removes it.
    EXPECT_TRUE(permission->enableButton()->isVisible()) << "the notice stays until the page removes it";
    permissionPage.saveEnabledAndDisabled(permission, "capability-unavailable-permission");

    // Any other message is shown word for word, with a different symbol and no button.
    auto* other = new CapabilityUnavailableView("This device did not report adjustable DPI values.", actions);
    EXPECT_EQ(other->textLabel()->text(), "This device did not report adjustable DPI values.");
    EXPECT_EQ(other->iconLabel()->property("symbolName").toString(), "exclamationmark.circle");
    EXPECT_EQ(other->enableButton(), nullptr);
    // This checks that no QPushButton child exists at all, not only that the accessor returns
    // null.
    EXPECT_EQ(other->findChildren<QPushButton*>().size(), 0);
    ControlsPage(other).saveEnabledAndDisabled(other, "capability-unavailable-message");
}

// Both access windows show their rule's commands beside the page, which stays usable.
TEST_F(SettingControlsTest, TheAccessWindowsShowTheRuleWithoutBlockingThePage) {
    const struct {
        const char* name;
        // The return value of the show function is not used. The window is found by object name
        // among the page's children, which also checks that it is parented to the page and that
        // there is only one.
        QDialog* (*show)(QWidget*);
        UdevRuleWindowContent content;
        const char* title;
    } cases[] = {
        {"input-monitoring-settings", showInputMonitoringSettings, UdevRuleWindowContent::deviceAccess(),
         "Device Access"},
        {"input-access-settings", showInputAccessSettings, UdevRuleWindowContent::inputAccess(), "Input Access"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget page;
        c.show(&page);
        // Processing events lets showing the window take effect before its visibility is checked.
        QCoreApplication::processEvents();
        const auto windows = page.findChildren<QDialog*>("udevRuleWindow");
        ASSERT_EQ(windows.size(), 1);
        EXPECT_TRUE(windows[0]->isVisible());
        // The window is not modal, which is what keeps the page usable.
        EXPECT_FALSE(windows[0]->isModal());
        EXPECT_EQ(windows[0]->windowTitle(), c.title);
        EXPECT_EQ(windows[0]->findChild<QLabel*>("udevRuleText")->text().toStdString(), c.content.text);
        EXPECT_TRUE(testing::saveScreenshot(*windows[0], c.name));
    }
}

TEST_F(SettingControlsTest, ValueChipRunsItsActionAndSpeaksItsSelection) {
    int clicks = 0;
    // The arguments are the title, the initial selection, the action and the accessible name.
    KorvelValueChip chip(
        "1600", false, [&] { ++clicks; }, "1600 dots per inch");
    QTest::mouseClick(&chip, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The click runs the action but does not toggle the selection itself.
    EXPECT_FALSE(chip.isSelected()) << "the caller changes the selection";

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&chip);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), "1600 dots per inch");
    // The accessible value text and the selected state both follow the selection.
    EXPECT_EQ(accessible->text(QAccessible::Value), "Not selected");
    EXPECT_FALSE(accessible->state().selected);
    chip.setSelected(true);
    EXPECT_EQ(accessible->text(QAccessible::Value), "Selected");
    EXPECT_TRUE(accessible->state().selected);
    // The accessibility press action runs the same action as a mouse click, so the count reaches
    // 2.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicks, 2);

    chip.setEnabled(false);
    QTest::mouseClick(&chip, Qt::LeftButton);
    // A disabled chip ignores the click, so the count stays at 2.
    EXPECT_EQ(clicks, 2) << "a disabled chip does nothing";
}

TEST_F(SettingControlsTest, SelectedChipTextContrastsWithTheAccent) {
    const struct {
        const char* name;
        QColor accent;
        ContrastingForeground::Result text;
    } cases[] = {
        {"light accent gets black text", QColor(140, 205, 255), ContrastingForeground::Result::black},
        {"dark accent gets white text", QColor(25, 50, 140), ContrastingForeground::Result::white},
        // The chip's fill is drawn over the window; the text is chosen from the tint's colour alone.
        {"light accent at half opacity", QColor(140, 205, 255, 128), ContrastingForeground::Result::black},
        {"dark accent at half opacity", QColor(25, 50, 140, 128), ContrastingForeground::Result::white},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chip is created selected, so its appearance is the selected fill drawn with the
        // accent.
        KorvelValueChip chip("800", true, nullptr, "800 dots per inch");
        QPalette palette = chip.palette();
        // The accent goes in the palette's Highlight role; changing that role alone is expected to
        // change the text colour the chip chooses.
        palette.setColor(QPalette::Highlight, c.accent);
        chip.setPalette(palette);
        // appearance() gives the chosen text colour without painting, so the contrast choice can
        // be checked directly.
        EXPECT_EQ(chip.appearance().textColor, c.text);
    }

    auto* chips = new QWidget;
    auto* layout = new QHBoxLayout(chips);
    layout->setSpacing(6);
    for (const char* title : {"400", "800", "1600", "3200"})
        layout->addWidget(new KorvelValueChip(title, std::string(title) == "1600", nullptr, title));
    layout->addStretch();
    ControlsPage(chips).saveEnabledAndDisabled(chips, "value-chips");
}

TEST_F(SettingControlsTest, SettingRowShowsItsSubtitleOnlyWhenGivenAndAtMostTwoLines) {
    // With std::nullopt as the subtitle, no subtitle label is made. The checkbox is not a QLabel,
    // so the title label is the only QLabel child.
    auto* plain = new KorvelSettingRow("Smooth scrolling", std::nullopt, new QCheckBox);
    EXPECT_EQ(plain->titleLabel()->text(), "Smooth scrolling");
    EXPECT_EQ(plain->subtitleLabel(), nullptr);
    EXPECT_EQ(plain->findChildren<QLabel*>().size(), 1);
    ControlsPage(plain).saveEnabledAndDisabled(plain, "setting-row");

    // The subtitle is long enough to need more than two lines at the page's width; the check below
    // makes sure of that, so the two-line limit is really tested.
    const QString longSubtitle = "Scrolls by pixels instead of lines, so that long pages glide under the wheel and "
                                 "stop where the wheel stops, in every application that reads high-resolution "
                                 "wheel events from the mouse, which most do.";
    auto* wrapped = new KorvelSettingRow("High-resolution wheel", longSubtitle,
                                         new SettingStatusBadge(SettingApplyStatus::confirmed()));
    ASSERT_NE(wrapped->subtitleLabel(), nullptr);
    EXPECT_EQ(wrapped->subtitleLabel()->text(), longSubtitle);
    ControlsPage wrappedPage(wrapped);
    wrappedPage.saveEnabledAndDisabled(wrapped, "setting-row-subtitle");
    const int lineSpacing = wrapped->subtitleLabel()->fontMetrics().lineSpacing();
    // heightForWidth at the label's current width gives the full wrapped height. It must exceed
    // two lines, or the next check would prove nothing.
    EXPECT_GT(wrapped->subtitleLabel()->heightForWidth(wrapped->subtitleLabel()->width()), 2 * lineSpacing)
        << "the fixture's subtitle needs more than two lines";
    // The label's actual height is held to at most two lines.
    EXPECT_LE(wrapped->subtitleLabel()->height(), 2 * lineSpacing);
}

TEST_F(SettingControlsTest, SetupNoticeIsAGlassCardWithItsTextsAndActions) {
    auto* later = new QPushButton("Later");
    auto* open = new QPushButton("Open Settings");
    // The action buttons are passed as a list, and the notice reparents them, as the parent checks
    // below show.
    auto* notice = new KorvelSetupNotice("Allow device access",
                                         "Korvel needs the udev rule to read the mouse and change its settings.",
                                         "exclamationmark.triangle.fill", QColor(0xFF, 0x95, 0x00), {later, open});
    EXPECT_EQ(notice->titleLabel()->text(), "Allow device access");
    EXPECT_EQ(notice->messageLabel()->text(), "Korvel needs the udev rule to read the mouse and change its settings.");
    EXPECT_EQ(later->parentWidget(), notice);
    EXPECT_EQ(open->parentWidget(), notice);
    // card() exposes the glass card settings, here a corner radius of 8.
    EXPECT_EQ(notice->card().cornerRadius, 8);
    ControlsPage page(notice, 520);
    // Button positions are read after the 520-wide page has laid out the notice.
    EXPECT_LT(later->geometry().left(), open->geometry().left()) << "actions in the caller's order";
    page.saveEnabledAndDisabled(notice, "setup-notice");
    // The actions are placed to the right of the message's right edge.
    EXPECT_GT(open->geometry().left(), notice->messageLabel()->geometry().right()) << "actions trail the texts";
}

TEST_F(SettingControlsTest, GlassCardKeepsItsSizeWhenReduceTransparencyChanges) {
    const struct {
        const char* name;
        double cornerRadius;
    } cases[] = {{"rounded", 8}, {"square", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget page;
        page.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(16, 16, 16, 16);
        auto* card = new GlassCard(c.cornerRadius);
        auto* content = new QVBoxLayout(card);
        content->setContentsMargins(12, 12, 12, 12);
        content->addWidget(new QLabel("Pointer speed and acceleration"));
        layout->addWidget(card);
        page.resize(320, page.sizeHint().height());
        page.show();
        // The size is taken after show. Turning on reduce transparency switches the background to
        // tertiaryBackground and must not change the card's size.
        const QSize size = card->size();
        EXPECT_TRUE(testing::saveScreenshot(page, std::string("glass-card-") + c.name));
        card->setReduceTransparency(true);
        EXPECT_EQ(card->card().background(), LiquidGlassCardModifier::Background::tertiaryBackground);
        EXPECT_EQ(card->size(), size);
        EXPECT_TRUE(testing::saveScreenshot(page, std::string("glass-card-") + c.name + "-reduce-transparency"));
    }
}

TEST_F(SettingControlsTest, EverySymbolOfTheControlsHasItsOwnDrawnGlyph) {
    const char* names[] = {"hand.raised.fill",       "hand.raised",
                           "exclamationmark.circle", "exclamationmark.triangle.fill",
                           "checkmark.circle.fill",  "clock"};
    // The glyph drawn for an unknown name is the reference. Each known name must draw something
    // different from it, so a name that falls back to the default drawing fails.
    const QImage unknown = drawnControlSymbol("no.such.symbol", Qt::black, 16).toImage();
    QWidget sheet;
    auto* layout = new QHBoxLayout(&sheet);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        // The comparison uses the same colour and 16-pixel size as the reference, so only the
        // shape can differ.
        EXPECT_NE(drawnControlSymbol(name, Qt::black, 16).toImage(), unknown);
        auto* big = new QLabel;
        // For the screenshot sheet, each symbol is drawn at 48 pixels in orange and at 16 pixels
        // in dark grey.
        big->setPixmap(drawnControlSymbol(name, QColor(0xFF, 0x95, 0x00), 48));
        layout->addWidget(big);
        auto* small = new QLabel;
        small->setPixmap(drawnControlSymbol(name, Qt::darkGray, 16));
        layout->addWidget(small);
    }
    sheet.show();
    EXPECT_TRUE(testing::saveScreenshot(sheet, "control-symbols"));
}

} // namespace
} // namespace korvel::setting_controls_test
