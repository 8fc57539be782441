/*
 * Tests QtAboutPaneView over the state from AppStateFixture. The PageSystemServices stubs record
 * copied texts, opened URLs and file-manager reveals, and return fixed diagnostics and mail URLs.
 * `makePage` builds the page for a given release channel with version 1.4.2. It shows the page,
 * calls `sectionShown` and processes pending events before the test inspects it. The copy feedback
 * resets after a delay, which is driven by the fixture's clock through `advance`. No test waits in
 * real time.
 */
#include "Korvel/app/QtAboutPaneView.h"

#include "Korvel/app/MainWindowPages.h"
#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::qt_about_pane_view_test {
namespace {

using namespace std::chrono_literals;

class QtAboutPaneViewTest : public testing::AppStateFixture {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    QtAboutPaneViewTest() {
        makeState();
        // Fixed texts make it possible to match what the copy row copied and what the email row
        // opened.
        services.diagnosticsText = [](const DeviceModel&, const std::vector<DeviceInfo>&,
                                      const std::optional<std::string>&) { return std::string("diagnostics"); };
        services.issueReportURL = [](const DeviceModel&, const std::vector<DeviceInfo>&,
                                     const std::optional<std::string>&) {
            return std::string("mailto:?subject=report");
        };
        services.copyToPasteboard = [this](const std::string& text) {
            copiedTexts.push_back(text);
            return true;
        };
        services.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        services.showInFileManager = [this] { ++reveals; };
        window.setAutoFillBackground(true);
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(28, 18, 28, 24);
    }

    // `page` is a child of `window`. Deleting it first removes it from the window's children, so
    // the window's later destruction does not delete it again. Deleting a null `page` does nothing
    // when no page was made.
    ~QtAboutPaneViewTest() override { delete page; }

    QtAboutPaneView& makePage(ReleaseChannel channel) {
        // The channel getter decides whether the beta badge shows. The bundle's short version
        // string becomes the "v1.4.2" label.
        AboutPaneView::Build build{[channel] { return channel; },
                                   [] {
                                       return ObservabilityBundle{{"CFBundleShortVersionString", "1.4.2"}};
                                   }};
        page = new QtAboutPaneView(PageEnvironment{state, services, &clock}, &window, build);
        window.layout()->addWidget(page);
        window.resize(620, 640);
        window.show();
        page->sectionShown();
        // Handles the pending show and layout events so that visibility and text are settled
        // before the checks.
        QCoreApplication::processEvents();
        return *page;
    }

    std::vector<std::string> rowTitles() const {
        std::vector<std::string> titles;
        for (auto* row : page->rowButtons()) titles.push_back(row->text().toStdString());
        return titles;
    }

    std::vector<std::string> copiedTexts;
    std::vector<std::string> openedURLs;
    int reveals = 0;
    PageSystemServices services;
    QWidget window;
    QtAboutPaneView* page = nullptr;
};

TEST_F(QtAboutPaneViewTest, ShowsTheNameVersionChannelAndTheFiveActions) {
    auto& about = makePage(ReleaseChannel::beta);

    EXPECT_EQ(about.versionLabel()->text(), "v1.4.2");
    EXPECT_TRUE(about.betaBadge()->isVisible());
    EXPECT_EQ(about.betaBadge()->accessibleName(), "Beta channel");
    EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Copy Debug Info", "Email Diagnostics",
                                                     "Show Korvel in File Manager", "Website", "Send feedback"}));
    const auto& rows = about.rowButtons();
    // Only the external-link row adds a note to its accessible name. Its description is the
    // model's destination for row 3.
    EXPECT_EQ(rows[3]->accessibleName(), "Website, opens external link");
    EXPECT_EQ(rows[3]->accessibleDescription().toStdString(), about.model()->content().rows[3].destination);
    EXPECT_EQ(rows[0]->accessibleName(), "Copy Debug Info");
    EXPECT_TRUE(testing::saveScreenshot(window, "about-page"));
}

TEST_F(QtAboutPaneViewTest, TheStableChannelShowsNoBadge) {
    auto& about = makePage(ReleaseChannel::stable);
    EXPECT_FALSE(about.betaBadge()->isVisible());
}

TEST_F(QtAboutPaneViewTest, RowsForwardTheirClicksAndTheCopyFeedbackRedraws) {
    auto& about = makePage(ReleaseChannel::stable);
    const auto& rows = about.rowButtons();

    rows[0]->click();
    EXPECT_EQ(copiedTexts, std::vector<std::string>{"diagnostics"});
    EXPECT_EQ(rows[0]->text(), "Debug info copied");
    // The fixture clock is moved past the reset delay, and the copy row's title comes back.
    advance(2s);
    EXPECT_EQ(rows[0]->text(), "Copy Debug Info");

    // The email, Website and feedback rows open URLs; the file-manager row calls
    // `showInFileManager`. That is why there are three URLs and one reveal.
    rows[1]->click();
    rows[2]->click();
    rows[3]->click();
    rows[4]->click();
    ASSERT_EQ(openedURLs.size(), 3u);
    EXPECT_EQ(openedURLs[0], "mailto:?subject=report");
    EXPECT_EQ(openedURLs[1], about.model()->content().rows[3].destination);
    EXPECT_EQ(openedURLs[2], about.model()->content().rows[4].destination);
    EXPECT_EQ(reveals, 1);
}

TEST_F(QtAboutPaneViewTest, HidingCancelsTheResetAndTheNextShowingStartsClean) {
    auto& about = makePage(ReleaseChannel::stable);
    about.rowButtons()[0]->click();
    // While the page is hidden, advancing 3 seconds does not reset the title, so hiding cancelled
    // the pending reset.
    about.hide();
    advance(3s);
    EXPECT_EQ(about.rowButtons()[0]->text(), "Debug info copied");

    about.show();
    // Calling `sectionShown` again on showing puts the copy row back to its starting title.
    about.sectionShown();
    EXPECT_EQ(about.rowButtons()[0]->text(), "Copy Debug Info");
}

TEST_F(QtAboutPaneViewTest, TheMainWindowMakesItForTheAboutSection) {
    // The main window maps each section to a factory. The factory is called here with no parent,
    // and the unique_ptr takes ownership of the page it makes.
    const auto pages = mainWindowSectionPages([this] { return PageEnvironment{state, services, &clock}; });
    const auto about = pages.find(MainWindowSection::about);
    ASSERT_NE(about, pages.end());
    std::unique_ptr<MainWindowSectionPage> made(about->second(nullptr));
    EXPECT_NE(dynamic_cast<QtAboutPaneView*>(made.get()), nullptr);
}

} // namespace
} // namespace korvel::qt_about_pane_view_test
