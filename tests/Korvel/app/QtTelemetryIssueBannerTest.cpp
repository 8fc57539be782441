/*
 * Tests the banner that pages show for a telemetry issue. The message decides what the banner
 * shows: a permission message gets a settings action and a copy-rule-commands button, and a
 * timed-out message gets a refresh action. The tests check the icon symbol, the texts, the folding
 * details, and which service or orchestrator call each button makes. bannerEnvironment stubs every
 * page system service so that it records a string in desktopCalls. BannerPage sets the banner in a
 * page-width layout for screenshots. Another test checks that a refresh started by a banner
 * finishes after the banner is gone, and that every symbol the banner and the receiver menu use
 * has its own drawing.
 */
#include "Korvel/app/QtTelemetryIssueBanner.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/pages/ReceiverManagementMenu.h"
#include "hid/UdevRule.h"

#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::qt_telemetry_issue_banner_test {

using namespace korvel::testing;

namespace {

// Whether `widget` shows when `banner` does.
bool bannerShows(const QWidget* widget, const QWidget& banner) { return widget->isVisibleTo(&banner); }

// A page background around the banner, at a page's width.
struct BannerPage {
    // addWidget reparents the banner to `page`, so the page owns it and deletes it with itself.
    // This is why the tests can create banners with a bare `new`.
    explicit BannerPage(QtTelemetryIssueBanner* banner) {
        page.setAutoFillBackground(true);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(banner);
        layout->addStretch(1);
        page.resize(560, 320);
        page.show();
    }

    // The page cut to the banner's height, as it stands.
    bool save(const std::string& name) {
        // The card's layouts settle on posted events, as they do in the program's event loop.
        QCoreApplication::processEvents();
        // Layout is run once to get the real minimum height. The page is then cut to that height
        // plus 8 (a minimum of 120 gives 560×128), and layout runs again so that the children sit
        // at the new size before the grab.
        page.layout()->activate();
        page.resize(560, page.layout()->minimumSize().height() + 8);
        page.layout()->activate();
        return saveScreenshot(page, name);
    }

    QWidget page;
};

} // namespace

class QtTelemetryIssueBannerTest : public AppStateFixture {
protected:
    static void SetUpTestSuite() { ensureQtApplication(); }

    // The state must exist before bannerEnvironment hands it to a PageEnvironment.
    QtTelemetryIssueBannerTest() { makeState(); }

    PageEnvironment bannerEnvironment() {
        PageSystemServices services;
        services.requestInputMonitoring = [this] {
            desktopCalls.push_back("requestInputMonitoring");
            return false;
        };
        services.openInputMonitoringSettings = [this] { desktopCalls.push_back("openInputMonitoringSettings"); };
        services.copyToPasteboard = [this](const std::string& text) {
            desktopCalls.push_back("copy " + text);
            return true;
        };
        services.applicationPath = [] { return std::string("/usr/bin/korvel"); };
        services.diagnosticsText = [](const DeviceModel&, const std::vector<DeviceInfo>&,
                                      const std::optional<std::string>& message) {
            return "diagnostics for " + message.value_or("<none>");
        };
        services.issueReportURL = [](const DeviceModel&, const std::vector<DeviceInfo>&,
                                     const std::optional<std::string>&) {
            return std::string("mailto:?subject=Korvel");
        };
        services.openURL = [this](const std::string& url) { desktopCalls.push_back("openURL " + url); };
        // The environment carries the fixture's state, the stubbed services and a pointer to the
        // fixture clock.
        return PageEnvironment{state, services, &clock};
    }

    // Filled in call order by the stubs, then compared as a whole list.
    std::vector<std::string> desktopCalls;
};

TEST_F(QtTelemetryIssueBannerTest, APermissionIssueOffersTheSettingsAndTheRulesCommands) {
    // A message about access being disabled selects the permission kind.
    auto* banner = new QtTelemetryIssueBanner(bannerEnvironment(), "Device access is not enabled for Korvel.");
    BannerPage page(banner);
    // The symbol is read from the widget property that names it. The icon's accessible name stays
    // empty.
    EXPECT_EQ(banner->iconLabel()->property("symbolName").toString(), "hand.raised.fill");
    EXPECT_TRUE(banner->iconLabel()->accessibleName().isEmpty());
    EXPECT_EQ(banner->titleLabel()->text(), "Device access required");
    EXPECT_EQ(banner->subtitleLabel()->text(), "Allow Korvel to read the connected mouse.");
    EXPECT_EQ(banner->actionButton()->text(), "Open Settings");
    EXPECT_EQ(banner->detailsToggle()->text(), "Details");
    // Collapsed at first: the message shows only inside the details.
    EXPECT_FALSE(banner->detailsToggle()->isChecked());
    // isVisibleTo judges against the banner, not the screen, so it tracks the details toggle
    // however the page is shown.
    EXPECT_FALSE(bannerShows(banner->details(), *banner));
    EXPECT_TRUE(page.save("telemetry-issue-banner-permission"));

    banner->actionButton()->click();
    // The request returned false, so the settings are opened after it: two calls in this order.
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"requestInputMonitoring", "openInputMonitoringSettings"}));

    banner->detailsToggle()->click();
    EXPECT_TRUE(bannerShows(banner->details(), *banner));
    EXPECT_EQ(banner->messageLabel()->text(), "Device access is not enabled for Korvel.");
    EXPECT_TRUE(bannerShows(banner->copyRuleCommandsButton(), *banner));
    EXPECT_EQ(banner->copyRuleCommandsButton()->text(), "Copy Commands");
    EXPECT_EQ(banner->copyDebugInfoButton()->text(), "Copy Debug Info");
    EXPECT_EQ(banner->emailDiagnosticsButton()->text(), "Email Diagnostics");
    EXPECT_TRUE(page.save("telemetry-issue-banner-permission-details"));

    desktopCalls.clear();
    banner->copyRuleCommandsButton()->click();
    banner->copyDebugInfoButton()->click();
    banner->emailDiagnosticsButton()->click();
    // Each button records one call. The copied commands equal UdevRule::installCommands(), and the
    // debug info embeds the banner's message. None of them reached the orchestrator.
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"copy " + UdevRule::installCommands(),
                                                      "copy diagnostics for Device access is not enabled for Korvel.",
                                                      "openURL mailto:?subject=Korvel"}));
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{});
}

TEST_F(QtTelemetryIssueBannerTest, ANewMessageChangesTheLayoutAndKeepsTheDetailsOpen) {
    auto* banner = new QtTelemetryIssueBanner(bannerEnvironment(), "Device access is not enabled");
    BannerPage page(banner);
    // The details are opened before the message changes, so the test can show that they stay open.
    banner->detailsToggle()->click();

    // A timed-out message switches the kind: new symbol, title, subtitle and action. The
    // copy-rule-commands button goes hidden for this kind.
    banner->setMessage("HID++ read of the battery TIMED OUT");
    EXPECT_TRUE(banner->detailsToggle()->isChecked());
    EXPECT_TRUE(bannerShows(banner->details(), *banner));
    EXPECT_EQ(banner->iconLabel()->property("symbolName").toString(), "arrow.clockwise.circle.fill");
    EXPECT_EQ(banner->titleLabel()->text(), "Mouse not ready");
    EXPECT_EQ(banner->subtitleLabel()->text(), "Wake or reconnect the selected mouse, then refresh.");
    EXPECT_EQ(banner->actionButton()->text(), "Refresh");
    EXPECT_EQ(banner->messageLabel()->text(), "HID++ read of the battery TIMED OUT");
    EXPECT_FALSE(bannerShows(banner->copyRuleCommandsButton(), *banner));
    EXPECT_TRUE(page.save("telemetry-issue-banner-timed-out-details"));

    // The refresh reaches the orchestrator only once the posted work is drained, as
    // refresh(manual), and no desktop service is called.
    banner->actionButton()->click();
    drain();
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"refresh(manual)"});
    EXPECT_EQ(desktopCalls, std::vector<std::string>{});

    // An empty message keeps its line above the buttons.
    banner->setMessage("");
    // The subtitle is not the timed-out one, while the message label stays visible with a nonzero
    // minimum height.
    EXPECT_EQ(banner->subtitleLabel()->text(), "Verified controls are not available yet.");
    EXPECT_EQ(banner->messageLabel()->text(), "");
    EXPECT_TRUE(bannerShows(banner->messageLabel(), *banner));
    EXPECT_GT(banner->messageLabel()->minimumHeight(), 0);

    // Toggling again folds the details, and the banner's model follows.
    banner->detailsToggle()->click();
    EXPECT_FALSE(bannerShows(banner->details(), *banner));
    EXPECT_FALSE(banner->model().showsDetails());
    EXPECT_TRUE(page.save("telemetry-issue-banner-not-ready"));
}

TEST_F(QtTelemetryIssueBannerTest, ABannerGoneWhileItsRefreshRunsLetsTheRefreshFinish) {
    // Owned here and never put on a page. The click starts a refresh, and drain lets it reach the
    // orchestrator before the banner is destroyed.
    auto banner = std::make_unique<QtTelemetryIssueBanner>(bannerEnvironment(), "timed out");
    banner->actionButton()->click();
    drain();
    banner.reset();
    // The refresh is answered only after the banner is gone. The follow-up
    // refreshRuntimeSnapshot(reprobe) still runs, so finishing the refresh does not need the
    // banner alive.
    orchestrator().answer<DeviceRefreshResult>("refresh", DeviceRefreshResult::refreshed());
    drain();
    EXPECT_EQ(orchestrator().calls(), (std::vector<std::string>{"refresh(manual)", "refreshRuntimeSnapshot(reprobe)"}));
}

// Every symbol the banner and the receiver menu name is drawn, not left to the unknown symbol's dot.
TEST(TelemetryIssueBannerSymbolsTest, EverySymbolOfTheBannerAndTheReceiverMenuHasItsOwnGlyph) {
    // A plain TEST has no fixture, so it sets up the application itself.
    ensureQtApplication();
    using Banner = TelemetryIssueBanner;
    using Menu = ReceiverManagementMenu;
    // Names come from the menu's four symbols, then from each kind's header, action button and
    // detail buttons.
    std::vector<std::string> names = {Menu::buttonSymbol, Menu::pairSymbol, Menu::stopPairingSymbol,
                                      Menu::unpairSymbol};
    for (const auto kind : {Banner::Kind::permission, Banner::Kind::timedOut}) {
        names.push_back(Banner::header(kind).symbol);
        names.push_back(Banner::actionButton(kind).symbol);
        for (const auto& button : Banner::detailButtons(kind)) names.push_back(button.symbol);
    }
    // A name with no drawing, drawn in the same colour and size, so an equal image means a
    // fallback dot.
    const QImage unknown = drawnControlSymbol("no.such.symbol", Qt::black, 16).toImage();
    QWidget sheet;
    sheet.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&sheet);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // Each name is compared at black and 16 pixels. The sheet also holds a 48-pixel and a
        // 16-pixel copy of each name, for a person to view. The layout parents both labels to
        // `sheet`.
        EXPECT_NE(drawnControlSymbol(name, Qt::black, 16).toImage(), unknown);
        auto* big = new QLabel;
        big->setPixmap(drawnControlSymbol(name, QColor(0x3A, 0x3A, 0x3C), 48));
        layout->addWidget(big);
        auto* small = new QLabel;
        small->setPixmap(drawnControlSymbol(name, Qt::darkGray, 16));
        layout->addWidget(small);
    }
    sheet.show();
    EXPECT_TRUE(saveScreenshot(sheet, "receiver-menu-and-banner-symbols"));
}

} // namespace korvel::qt_telemetry_issue_banner_test
