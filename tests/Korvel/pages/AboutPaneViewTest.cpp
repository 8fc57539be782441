/*
 * Tests the about page's view: the header drawn from the release channel and bundle information,
 * the list of rows and what each row does, and the timed feedback after copying debug info. The
 * fixture wires every page system service to a lambda that records copied text, opened URLs and
 * file-manager reveals. The view is built over a test clock that advance() moves. The Build
 * callbacks read the fixture's channel and information fields at each call, so a test can change
 * them between drawings. Copy feedback is read through the first row's title.
 */
#include "Korvel/pages/AboutPaneView.h"

#include "Korvel/shell/SupportDiagnostics.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::about_pane_view_test {
namespace {

using Action = AboutPaneView::RowAction;
using namespace std::chrono_literals;

class AboutPaneViewTest : public testing::AppStateFixture {
protected:
    // Each service hook is installed before AboutPaneView::make receives services. The view
    // therefore never sees an unset hook, whether it keeps the services by reference or by copy.
    AboutPaneViewTest() {
        makeState();
        // The text names the device and the message, or "no message", so a test sees which model
        // and message reached the builder. With the fixture's device this gives "diagnostics of MX
        // Master 3S / no message".
        services.diagnosticsText = [](const DeviceModel& device, const std::vector<DeviceInfo>&,
                                      const std::optional<std::string>& message) {
            return "diagnostics of " + device.deviceName().value_or("nothing") + " / " + message.value_or("no message");
        };
        // Builds a mailto URL whose subject is the device name and whose body is the passed
        // message. It does not read the model's runtime error.
        services.issueReportURL = [](const DeviceModel& device, const std::vector<DeviceInfo>&,
                                     const std::optional<std::string>& message) {
            return "mailto:?subject=" + device.deviceName().value_or("nothing") +
                   "&body=" + message.value_or("no message");
        };
        // Records every text offered to the pasteboard and answers with copySucceeds. Tests flip
        // that flag to make the clipboard fail to keep the text.
        services.copyToPasteboard = [this](const std::string& text) {
            copiedTexts.push_back(text);
            return copySucceeds;
        };
        services.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        services.showInFileManager = [this] { ++reveals; };
        device().setDeviceName("MX Master 3S");
        view = AboutPaneView::make(PageEnvironment{state, services, &clock}, build());
    }

    // Both lambdas capture this and return the fields as they are at call time. That is what lets
    // the header test change channel and information without rebuilding the view.
    AboutPaneView::Build build() {
        return {[this] { return channel; }, [this] { return information; }};
    }

    // The copy row is the first of the rows, as the row-list test pins.
    std::string copyTitle() const { return view->content().rows.front().title; }

    ReleaseChannel channel = ReleaseChannel::stable;
    // The header shows "v" plus CFBundleShortVersionString. The header cases show that
    // CFBundleVersion alone still yields "v0.0.0".
    ObservabilityBundle information = {{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "57"}};
    bool copySucceeds = true;
    std::vector<std::string> copiedTexts;
    std::vector<std::string> openedURLs;
    int reveals = 0;
    PageSystemServices services;
    std::shared_ptr<AboutPaneView> view;
};

// Four cases: the badge follows only the beta channel, and the version line never uses the build
// number.
TEST_F(AboutPaneViewTest, TheHeaderReadsTheChannelAndTheShortVersionOnEveryDrawing) {
    const struct {
        const char* name;
        ReleaseChannel channel;
        ObservabilityBundle information;
        bool badge;
        std::string versionLine;
    } cases[] = {
        {"stable, version and build",
         ReleaseChannel::stable,
         {{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "57"}},
         false,
         "v1.4.2"},
        {"beta", ReleaseChannel::beta, {{"CFBundleShortVersionString", "2.0.0"}}, true, "v2.0.0"},
        {"no short version, only a build", ReleaseChannel::stable, {{"CFBundleVersion", "57"}}, false, "v0.0.0"},
        {"nothing configured", ReleaseChannel::beta, {}, true, "v0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same page: nothing is cached between drawings.
        channel = c.channel;
        information = c.information;
        const auto content = view->content();
        EXPECT_EQ(content.title, "Korvel");
        EXPECT_EQ(content.symbol, "computermouse");
        EXPECT_EQ(content.showsBetaBadge, c.badge);
        EXPECT_EQ(content.versionLine, c.versionLine);
    }
}

TEST_F(AboutPaneViewTest, RowsAreTheSupportActionsAndLinksCarryTheirDestination) {
    const auto website = SupportDiagnostics::websiteURL();
    const auto feedback = SupportDiagnostics::supportMailURL(SupportDiagnostics::supportAddress());
    // Only the two link rows have the flag set and a destination. Their label adds ", opens
    // external link" to the title, while the other rows repeat their title.
    const std::vector<AboutPaneView::Row> expected = {
        {Action::copyDebugInfo, "doc.on.clipboard", "Copy Debug Info", false, "", "Copy Debug Info", ""},
        {Action::emailDiagnostics, "envelope.badge", "Email Diagnostics", false, "", "Email Diagnostics", ""},
        {Action::showInFileManager, "folder", "Show Korvel in File Manager", false, "", "Show Korvel in File Manager",
         ""},
        {Action::openWebsite, "globe", "Website", true, website, "Website, opens external link", website},
        {Action::sendFeedback, "envelope", "Send feedback", true, feedback, "Send feedback, opens external link",
         feedback},
    };
    EXPECT_EQ(view->content().rows, expected);
    EXPECT_TRUE(website.starts_with("https://")) << website;
    EXPECT_TRUE(feedback.starts_with("mailto:")) << feedback;

    // Each row does what it names.
    for (const auto& row : view->content().rows) {
        // The copy row is skipped because it writes to the pasteboard instead of opening or
        // revealing anything. The other four rows give three URLs and one reveal.
        if (row.action != Action::copyDebugInfo) view->perform(row);
    }
    // The order follows the rows: Email Diagnostics comes before the two links. The
    // show-in-file-manager row adds to reveals, not to openedURLs.
    EXPECT_EQ(openedURLs,
              (std::vector<std::string>{"mailto:?subject=MX Master 3S&body=no message", website, feedback}));
    EXPECT_EQ(reveals, 1);
}

// When both flags are set, the copied title wins over the failed one.
TEST_F(AboutPaneViewTest, TheCopyRowTitleFollowsTheFeedbackFlags) {
    const struct {
        bool copied;
        bool failed;
        const char* title;
    } cases[] = {
        {false, false, "Copy Debug Info"},
        {true, false, "Debug info copied"},
        {false, true, "Copy failed"},
        {true, true, "Debug info copied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AboutPaneView::rows(c.copied, c.failed).front().title, c.title) << c.copied << c.failed;
    }
}

TEST_F(AboutPaneViewTest, ACopyShowsItsResultForTwoSecondsOnThePageClock) {
    const struct {
        const char* name;
        bool succeeds;
        const char* shown;
    } cases[] = {
        {"the text read back", true, "Debug info copied"},
        {"the clipboard did not keep it", false, "Copy failed"},
    };
    int redraws = 0;
    // redraws counts each field notification. Each case expects exactly two: one for the copy and
    // one for the reset.
    const auto observation = view->observe([&redraws](AboutPaneView::Field) { ++redraws; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copySucceeds = c.succeeds;
        copiedTexts.clear();
        redraws = 0;
        EXPECT_EQ(copyTitle(), "Copy Debug Info");

        view->copyDebugInfo();
        // The diagnostics of the device model without a message of its own: the copy is the whole list.
        EXPECT_EQ(copiedTexts, std::vector<std::string>{"diagnostics of MX Master 3S / no message"});
        EXPECT_EQ(copyTitle(), c.shown);
        EXPECT_EQ(view->copiedDebugInfo(), c.succeeds);
        EXPECT_EQ(view->debugInfoCopyFailed(), !c.succeeds);

        // At 1999 ms the result still shows and at 2000 ms it is cleared, which pins the reset to
        // exactly two seconds after the copy.
        advance(1999ms);
        EXPECT_EQ(copyTitle(), c.shown);
        advance(1ms);
        EXPECT_EQ(copyTitle(), "Copy Debug Info");
        EXPECT_FALSE(view->copiedDebugInfo());
        EXPECT_FALSE(view->debugInfoCopyFailed());
        EXPECT_EQ(redraws, 2) << "the copy and the reset";
    }
}

// The second copy comes 1500 ms into the first copy's window, so the first reset would fire 500 ms
// later. Instead the title must hold until 500 + 1499 + 1 = 2000 ms after the second copy.
TEST_F(AboutPaneViewTest, ASecondCopyShowsItsOwnResultForAFullTwoSeconds) {
    view->copyDebugInfo();
    advance(1500ms);
    copySucceeds = false;
    view->copyDebugInfo();
    EXPECT_EQ(copyTitle(), "Copy failed");
    EXPECT_TRUE(view->copyFeedbackResetTask()->isValid());

    advance(500ms);
    EXPECT_EQ(copyTitle(), "Copy failed") << "the first copy's reset was cancelled";
    advance(1499ms);
    EXPECT_EQ(copyTitle(), "Copy failed");
    advance(1ms);
    EXPECT_EQ(copyTitle(), "Copy Debug Info");
    // An empty nextDeadline shows that neither copy left a reset scheduled on the page clock.
    EXPECT_FALSE(clock.nextDeadline()) << "no reset left pending";
}

TEST_F(AboutPaneViewTest, LeavingThePageCancelsTheResetAndShowingItAgainStartsWithoutFeedback) {
    view->copyDebugInfo();
    advance(1s);
    // Hidden 1 s into the window, with 5 s then passing. The flags survive because the reset was
    // cancelled, not run.
    view->pageHidden();
    advance(5s);
    EXPECT_TRUE(view->copyFeedbackResetTask()->isCancelled());
    EXPECT_EQ(copyTitle(), "Debug info copied") << "leaving keeps the flags as they are";

    // The window keeps its pages: the next visit must not show the old feedback forever.
    view->pageShown();
    EXPECT_EQ(copyTitle(), "Copy Debug Info");
    EXPECT_FALSE(view->debugInfoCopyFailed());
}

TEST_F(AboutPaneViewTest, ShowingThePageAgainClearsAPendingFeedbackAndItsReset) {
    copySucceeds = false;
    view->copyDebugInfo();
    advance(500ms);
    // pageShown clears the flags and cancels the pending reset even while a result is being shown.
    view->pageShown();
    EXPECT_EQ(copyTitle(), "Copy Debug Info");
    EXPECT_TRUE(view->copyFeedbackResetTask()->isCancelled());

    // A new copy after that gets its full two seconds again.
    copySucceeds = true;
    view->copyDebugInfo();
    advance(1999ms);
    EXPECT_EQ(copyTitle(), "Debug info copied");
    advance(1ms);
    EXPECT_EQ(copyTitle(), "Copy Debug Info");
}

TEST_F(AboutPaneViewTest, APageGoneBeforeItsResetIsLeftAlone) {
    view->copyDebugInfo();
    // Dropping the only shared_ptr to the view before its reset fires must leave no deadline on
    // the clock 3 s later.
    view.reset();
    advance(3s);
    EXPECT_FALSE(clock.nextDeadline());
}

TEST_F(AboutPaneViewTest, EmailDiagnosticsOpensTheIssueReportOfTheDeviceState) {
    // The fixture's URL builder prints only the passed message, so the body reads "no message"
    // despite the model's error. The check is that the page passed no message of its own and
    // copied nothing.
    device().setRuntimeError("Receiver not responding");
    view->emailDiagnostics();
    // No message of the page's own: the report builder reads the model's error itself.
    EXPECT_EQ(openedURLs, std::vector<std::string>{"mailto:?subject=MX Master 3S&body=no message"});
    EXPECT_TRUE(copiedTexts.empty());
}

} // namespace
} // namespace korvel::about_pane_view_test
