/*
 * Drives the delegate's status-item and menu-bar entry points with local fakes: a popover that
 * counts toggles, an updater whose check ends after 250 ms of virtual time, and callbacks that
 * count menus, reveals and opened URLs. The tests check how each click routes to the menu, popover
 * or main window, and which analytics events are sent once per run. They also cover the
 * issue-report and download flows and image-key caching. Finally, they check that observers or
 * checks outliving the delegate record nothing.
 */
#include "Korvel/shell/MenuBarPopoverControlling.h"
#include "Korvel/shell/MenuBarStatusObserver.h"
#include "Korvel/shell/UpdaterService.h"
#include "concurrency/Sleep.h"
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace korvel::app_delegate_status_item_test {

using namespace korvel::testing;
using namespace std::chrono_literals;
using Click = AppDelegate::StatusItemClick;

namespace {

// toggle() flips and counts, while close() only clears shown without counting, so toggle counts
// reflect clicks alone.
class StatusItemTestPopover final : public MenuBarPopoverControlling {
public:
    bool isShown() const override { return shown; }
    void toggle() override {
        shown = !shown;
        ++toggles;
    }
    void close() override { shown = false; }

    bool shown = false;
    int toggles = 0;
};

// Answers "update available" after a quarter of a second of virtual time.
class StatusItemTestUpdater final : public UpdaterService {
public:
    explicit StatusItemTestUpdater(Clock& clock) : clock_(clock) {}
    void openDownloadPage() override { ++pagesOpenedByService; }
    // Records the version before sleeping, so an empty list proves the check has not started; the
    // result is always success with an update available.
    asio::awaitable<UpdateCheckResult> checkForUpdate(std::string currentVersion) override {
        checkedVersions.push_back(currentVersion);
        co_await sleepFor(clock_, 250ms);
        co_return UpdateCheckResult::succeeded(true);
    }
    const std::string& downloadURL() const override { return url_; }

    std::vector<std::string> checkedVersions;
    int pagesOpenedByService = 0;

private:
    Clock& clock_;
    std::string url_ = "https://korvel.example/download";
};

KorvelAnalyticsValue statusItemCategory(const char* text) { return KorvelAnalyticsValue::category(text); }

class AppDelegateStatusItemTest : public AppDelegateFixture {
protected:
    // Operations are bound after makeDelegate() because they are fields of that delegate instance.
    void SetUp() override {
        makeDelegate();
        installOperations();
    }

    // Must run after every makeDelegate(), since a new delegate starts without these callbacks.
    void installOperations() {
        delegate->showStatusMenu = [this] { ++menusShown; };
        delegate->openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        delegate->revealRunningApplication = [this] { ++reveals; };
    }

    // As makeDelegate, with an update service and a running version.
    void makeDelegateWithUpdater() {
        // Set before makeDelegate() so the new delegate sees the updater; "1.3.9" is the version
        // checkForUpdate receives.
        updaterService = updater;
        bundle = {{ObservabilityBundleKey::shortVersion, "1.3.9"}};
        makeDelegate();
        installOperations();
    }

    long eventCount(KorvelAnalyticsEventName event) const {
        return static_cast<long>(observability->capturesOf(event).size());
    }

    std::shared_ptr<StatusItemTestPopover> popover = std::make_shared<StatusItemTestPopover>();
    // Built on the fixture's clock, so advance() is what ends the 250 ms check.
    std::shared_ptr<StatusItemTestUpdater> updater = std::make_shared<StatusItemTestUpdater>(clock);
    int menusShown = 0;
    int reveals = 0;
    std::vector<std::string> openedURLs;
};

} // namespace

// A right click always shows the menu. A left click toggles the popover when one is set, counting
// menuBarOpened only when that toggle opens it; without a popover it presents the main window.
TEST_F(AppDelegateStatusItemTest, ClickTable) {
    struct ClickCase {
        const char* name;
        bool withPopover;
        bool popoverShown;
        Click click;
        int menus;
        int toggles;
        long windows;
        long openedEvents;
    };
    const std::vector<ClickCase> cases{
        {"right", true, false, Click::right, 1, 0, 0, 0},
        {"right while the popover shows", true, true, Click::right, 1, 0, 0, 0},
        {"right without a popover", false, false, Click::right, 1, 0, 0, 0},
        {"left opens the popover", true, false, Click::left, 0, 1, 0, 1},
        {"left closes the popover", true, true, Click::left, 0, 1, 0, 0},
        {"left without a popover", false, false, Click::left, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh recorders, shell and popover per case, so events, calls and toggle counts start at
        // zero.
        observability = std::make_shared<RecordingObservabilityClient>();
        shell = std::make_shared<RecordingShellHost>();
        menusShown = 0;
        popover = std::make_shared<StatusItemTestPopover>();
        popover->shown = c.popoverShown;
        makeDelegate();
        installOperations();
        if (c.withPopover) delegate->setMenuBarPopover(popover);

        delegate->handleStatusItemClick(c.click);

        EXPECT_EQ(menusShown, c.menus);
        EXPECT_EQ(popover->toggles, c.toggles);
        EXPECT_EQ(shell->count("presentMainWindow"), c.windows);
        EXPECT_EQ(eventCount(KorvelAnalyticsEventName::menuBarOpened), c.openedEvents);
        EXPECT_EQ(delegate->didCaptureMenuBarOpened(), c.openedEvents == 1);
    }
}

// Four lefts, a right and a left make 5 toggles; the popover opens on the first and fifth, but
// menuBarOpened is sent only for the first.
TEST_F(AppDelegateStatusItemTest, MenuBarOpenedIsSentOncePerRun) {
    delegate->setMenuBarPopover(popover);
    for (int click = 0; click < 4; ++click) delegate->handleStatusItemClick(Click::left);
    // A right click between keeps the popover as it is.
    delegate->handleStatusItemClick(Click::right);
    delegate->handleStatusItemClick(Click::left);

    EXPECT_EQ(popover->toggles, 5);
    const auto opened = observability->capturesOf(KorvelAnalyticsEventName::menuBarOpened);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0],
              (KorvelAnalyticsProperties{{KorvelAnalyticsProperty::source, statusItemCategory("status_item")}}));
    EXPECT_EQ(observability->unsanitizedCaptures, 0);
}

TEST_F(AppDelegateStatusItemTest, LeftClickWithoutPopoverOpensTheWindowFromTheStatusItem) {
    delegate->handleStatusItemClick(Click::left);
    const auto opened = observability->capturesOf(KorvelAnalyticsEventName::mainWindowOpened);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].at(KorvelAnalyticsProperty::source), statusItemCategory("status_item"));
}

TEST_F(AppDelegateStatusItemTest, ReportIssueSendsBothEventsThenOpensTheReport) {
    // The check inside the builder proves both events were captured before the report URL is made.
    delegate->makeIssueReportURL = [this] {
        // The events are out before the report is built.
        EXPECT_EQ(observability->captures.size(), 2u);
        return std::string("mailto:help@example.org?subject=x");
    };
    delegate->reportIssue();

    ASSERT_EQ(observability->captures.size(), 2u);
    EXPECT_EQ(observability->captures[0].event, KorvelAnalyticsEventName::supportReportGenerated);
    EXPECT_EQ(observability->captures[0].properties,
              (KorvelAnalyticsProperties{{KorvelAnalyticsProperty::source, statusItemCategory("menu_bar")},
                                         {KorvelAnalyticsProperty::outcome, statusItemCategory("generated_locally")}}));
    EXPECT_EQ(observability->captures[1].event, KorvelAnalyticsEventName::supportIssueOpened);
    EXPECT_EQ(observability->captures[1].properties,
              (KorvelAnalyticsProperties{{KorvelAnalyticsProperty::source, statusItemCategory("menu_bar")},
                                         {KorvelAnalyticsProperty::outcome, statusItemCategory("opened")}}));
    EXPECT_EQ(openedURLs, (std::vector<std::string>{"mailto:help@example.org?subject=x"}));
}

// With no builder set, the default makes a mailto URL whose subject carries the device name and
// whose body lists diagnostics.
TEST_F(AppDelegateStatusItemTest, ReportIssueByDefaultMailsTheDiagnosticsReport) {
    device().setDeviceName("MX Master 3S");
    delegate->reportIssue();
    ASSERT_EQ(openedURLs.size(), 1u);
    EXPECT_TRUE(openedURLs[0].starts_with("mailto:")) << openedURLs[0];
    EXPECT_NE(openedURLs[0].find("?subject=%5BBug%5D%20Device%20telemetry%3A%20MX%20Master%203S&body="),
              std::string::npos)
        << openedURLs[0];
    // The body carries the diagnostics list.
    EXPECT_NE(openedURLs[0].find("Diagnostics"), std::string::npos);
}

TEST_F(AppDelegateStatusItemTest, ShowRunningAppInFileManagerReveals) {
    delegate->showRunningAppInFileManager();
    EXPECT_EQ(reveals, 1);
}

// The delegate's openURL opens the download URL, so the service's own opener stays unused. The
// event and span start are logged at once, and the span finishes before the completion event,
// which carries 250 ms and an available update.
TEST_F(AppDelegateStatusItemTest, OpenLatestDownloadOpensThePageThenReportsTheCheck) {
    makeDelegateWithUpdater();
    delegate->openLatestDownload();

    EXPECT_EQ(openedURLs, (std::vector<std::string>{"https://korvel.example/download"}));
    EXPECT_EQ(updater->pagesOpenedByService, 0);
    EXPECT_EQ(observability->log,
              (std::vector<std::string>{"capture update_download_opened", "span.start update.check"}));
    // The check starts on a later turn.
    EXPECT_TRUE(updater->checkedVersions.empty());

    advance(250ms);
    EXPECT_EQ(updater->checkedVersions, (std::vector<std::string>{"1.3.9"}));
    EXPECT_EQ(observability->log,
              (std::vector<std::string>{"capture update_download_opened", "span.start update.check",
                                        "span.finish update.check succeeded", "capture update_check_completed"}));
    const auto completed = observability->capturesOf(KorvelAnalyticsEventName::updateCheckCompleted);
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed[0].at(KorvelAnalyticsProperty::durationMilliseconds), KorvelAnalyticsValue::milliseconds(250));
    EXPECT_EQ(completed[0].at(KorvelAnalyticsProperty::updateAvailable), KorvelAnalyticsValue::boolean(true));
}

// With openURL null, the service's openDownloadPage is the fallback, and the opened event is still
// captured; the advance lets the check finish.
TEST_F(AppDelegateStatusItemTest, WithoutAnURLOpenerTheServiceOpensThePage) {
    makeDelegateWithUpdater();
    delegate->openURL = nullptr;
    delegate->openLatestDownload();
    EXPECT_EQ(updater->pagesOpenedByService, 1);
    EXPECT_EQ(eventCount(KorvelAnalyticsEventName::updateDownloadOpened), 1);
    advance(250ms);
}

// drain() starts the check, so the delegate is gone while the check sleeps; its completion then
// records no event.
TEST_F(AppDelegateStatusItemTest, CheckEndingAfterTheDelegateRecordsNothing) {
    makeDelegateWithUpdater();
    delegate->openLatestDownload();
    drain();
    delegate.reset();
    advance(250ms);
    EXPECT_EQ(eventCount(KorvelAnalyticsEventName::updateCheckCompleted), 0);
}

// Battery mode with 49% gives key "battery:49". A repeat refresh reuses the image, and 50%
// rebuilds it. iconOnly empties only the title, keeping the key, and an unknown battery switches
// to the "mouse" key.
TEST_F(AppDelegateStatusItemTest, ImageIsRebuiltOnlyWhenItsKeyChanges) {
    state->settings()->setMenuBarDisplay(MenuBarDisplayMode::battery);
    device().setIsConnected(true);
    device().setBatteryPercent(49);

    // Applies a refresh as the status item does: makes the image only when asked to.
    int imagesMade = 0;
    // Stores the key only after rebuilding, as the status item does, so the next content is
    // compared against the last image made.
    const auto refresh = [&] {
        const auto content = delegate->statusItemContent();
        if (content->imageNeedsRebuild) {
            ++imagesMade;
            delegate->setStatusItemImageKey(content->imageKey);
        }
        return *content;
    };

    const auto first = refresh();
    EXPECT_EQ(first.strings.title, " 49%");
    EXPECT_EQ(first.imageKey, "battery:49");
    refresh();
    EXPECT_EQ(imagesMade, 1);

    device().setBatteryPercent(50);
    EXPECT_EQ(refresh().strings.accessibilityText, "Battery 50 percent");
    EXPECT_EQ(imagesMade, 2);

    // Only the title depends on the display mode.
    state->settings()->setMenuBarDisplay(MenuBarDisplayMode::iconOnly);
    EXPECT_EQ(refresh().strings.title, "");
    EXPECT_EQ(imagesMade, 2);

    device().setBatteryPercent(std::nullopt);
    EXPECT_EQ(refresh().imageKey, "mouse");
    EXPECT_EQ(imagesMade, 3);
}

// Without application state there is nothing to show, so the content is empty.
TEST_F(AppDelegateStatusItemTest, NoContentWithoutApplicationState) {
    makeDelegate(false);
    EXPECT_FALSE(delegate->statusItemContent());
}

// Starting the observer causes no refresh by itself, and each device change then causes exactly
// one. After the delegate is reset, the kept observer stays armed but refreshes nothing.
TEST_F(AppDelegateStatusItemTest, StatusObserverRefreshesTheItemOnDeviceChanges) {
    delegate->startMenuBarStatusObserver();
    ASSERT_TRUE(delegate->menuBarStatusObserver());
    drain();
    EXPECT_EQ(shell->count("updateStatusItem"), 0);

    device().setBatteryPercent(70);
    drain();
    EXPECT_EQ(shell->count("updateStatusItem"), 1);
    device().setDpiValue(3200);
    drain();
    EXPECT_EQ(shell->count("updateStatusItem"), 2);

    // Kept past the delegate: its change then reaches nothing.
    const auto kept = delegate->menuBarStatusObserver();
    delegate.reset();
    device().setBatteryPercent(71);
    drain();
    EXPECT_EQ(shell->count("updateStatusItem"), 2);
    EXPECT_TRUE(kept->isArmed());
}

} // namespace korvel::app_delegate_status_item_test
