/*
 * Tests the first-run onboarding view and how it fits into the program's window. The fixture gives
 * the view closures over fields for the access state and the udev rule, and counts how often the
 * settings are opened and how often the view finishes. show builds the view and lets its first
 * tasks and events run. The tests then change those fields, advance time, click, or drive the
 * delegate, and check what the access card, the buttons and the stored completion flag become.
 */
#include "Korvel/app/QtOnboardingView.h"

#include "Korvel/app/KorvelMainWindow.h"
#include "Korvel/app/QtShellHost.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "KorvelServices/UserDefaultsKey.h"
#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/shell/AppDelegateTestSupport.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvel::qt_onboarding_view_test {
namespace {

using InputMonitoring = HIDPermissions::InputMonitoringState;
using namespace std::chrono_literals;

class QtOnboardingViewTest : public testing::AppStateFixture {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    QtOnboardingViewTest() {
        makeState();
        services.inputMonitoringState = [this] { return inputMonitoring; };
        services.udevRuleInstalled = [this] { return ruleInstalled; };
        // Returning false leaves access unchanged after a request, so only the fixture's fields
        // decide the state.
        services.requestInputMonitoring = [] { return false; };
        services.openInputMonitoringSettings = [this] { ++settingsOpened; };
    }

    // The view is destroyed before the fixture's state it was built on.
    ~QtOnboardingViewTest() override { view.reset(); }

    QtOnboardingView& show() {
        // The finish callback only counts, so a test can see how many times the view reported
        // completion.
        view = std::make_unique<QtOnboardingView>(PageEnvironment{state, services, &clock}, [this] { ++finished; });
        view->resize(420, 640);
        view->show();
        // Draining and one event pass let the view's first access check land before the test reads
        // any labels.
        drain();
        QCoreApplication::processEvents();
        return *view;
    }

    InputMonitoring inputMonitoring = InputMonitoring::denied;
    bool ruleInstalled = false;
    int settingsOpened = 0;
    int finished = 0;
    PageSystemServices services;
    std::unique_ptr<QtOnboardingView> view;
};

TEST_F(QtOnboardingViewTest, AFirstRunWithoutAccessOffersTheSetupAndSkipping) {
    auto& onboarding = show();

    EXPECT_EQ(onboarding.titleLabel()->text(), "Welcome to Korvel");
    EXPECT_EQ(onboarding.subtitleLabel()->text(), "Set up device access to control your mouse.");
    EXPECT_TRUE(onboarding.inputMonitoringCard()->isVisible());
    EXPECT_EQ(onboarding.inputMonitoringStatus()->text(), "Required for device controls");
    EXPECT_TRUE(onboarding.setupActions()->isVisible());
    EXPECT_EQ(onboarding.moreActionsButton()->accessibleName(), "More setup actions");
    ASSERT_NE(onboarding.moreActionsButton()->menu(), nullptr);
    // Two extra actions sit behind the menu, and the first shows the program in the file manager.
    EXPECT_EQ(onboarding.moreActionsButton()->menu()->actions().size(), 2);
    EXPECT_EQ(onboarding.moreActionsButton()->menu()->actions().at(0)->text(), "Show Korvel in File Manager");
    QStringList cardTexts;
    for (auto* label : onboarding.inputMonitoringCard()->findChildren<QLabel*>()) cardTexts << label->text();
    EXPECT_TRUE(cardTexts.contains("Device access")) << cardTexts.join(" | ").toStdString();
    EXPECT_TRUE(cardTexts.contains("Install Korvel's udev rule with the commands that Show udev Rule gives."))
        << cardTexts.join(" | ").toStdString();
    // The button keeps the object name openSettingsButton while its text reads Show udev Rule, and
    // a click reaches openInputMonitoringSettings, which is counted below.
    EXPECT_EQ(onboarding.findChild<QPushButton*>("openSettingsButton")->text(), "Show udev Rule");
    EXPECT_TRUE(onboarding.leadingButton()->isVisible());
    EXPECT_EQ(onboarding.leadingButton()->text(), "Skip for Now");
    EXPECT_FALSE(onboarding.trailingButton()->isVisible());
    // Both privacy switches start off.
    EXPECT_FALSE(onboarding.analyticsSwitch()->isChecked());
    EXPECT_FALSE(onboarding.crashDiagnosticsSwitch()->isChecked());
    EXPECT_TRUE(testing::saveScreenshot(onboarding, "onboarding"));

    onboarding.findChild<QPushButton*>("openSettingsButton")->click();
    EXPECT_EQ(settingsOpened, 1);
}

// The rule installed first, the receiver not plugged in yet: the card waits for the device.
TEST_F(QtOnboardingViewTest, WithTheRuleInstalledAndNoDeviceYetTheCardSaysToPlugItIn) {
    // Unknown access with the rule installed means the rule is in place but no device has been
    // seen yet.
    inputMonitoring = InputMonitoring::unknown;
    ruleInstalled = true;
    auto& onboarding = show();
    EXPECT_EQ(onboarding.inputMonitoringStatus()->text(), "Waiting for the receiver or mouse");
    EXPECT_EQ(onboarding.setupInstruction()->text().toStdString(), InputMonitoringSettings::waitingForDevice);
    EXPECT_TRUE(onboarding.setupInstruction()->isVisible());
    EXPECT_TRUE(onboarding.leadingButton()->isVisible());
    EXPECT_TRUE(testing::saveScreenshot(onboarding, "onboarding-waiting-for-device"));

    // Without the rule, the same unknown access asks for it.
    ruleInstalled = false;
    // Check Again rereads both fields, and one event pass is enough for the redraw.
    onboarding.findChild<QPushButton*>("checkAgainButton")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(onboarding.inputMonitoringStatus()->text(), "Required for device controls");
    EXPECT_EQ(onboarding.setupInstruction()->text(),
              "Install Korvel's udev rule with the commands that Show udev Rule gives.");
}

TEST_F(QtOnboardingViewTest, AGrantWhileShownTurnsTheCardReadyAndOffersGetStarted) {
    auto& onboarding = show();
    inputMonitoring = InputMonitoring::granted;
    // Advancing two seconds lets the view's periodic check see the new grant, with no click
    // involved.
    advance(2s);
    QCoreApplication::processEvents();

    EXPECT_EQ(onboarding.inputMonitoringStatus()->text(), "Ready");
    EXPECT_FALSE(onboarding.setupActions()->isVisible());
    EXPECT_FALSE(onboarding.leadingButton()->isVisible());
    EXPECT_TRUE(onboarding.trailingButton()->isVisible());
    EXPECT_EQ(onboarding.trailingButton()->text(), "Get Started");

    // The analytics switch writes to the settings at once, not when onboarding finishes.
    onboarding.analyticsSwitch()->click();
    EXPECT_TRUE(state->settings()->analyticsEnabled());
    onboarding.trailingButton()->click();
    EXPECT_EQ(finished, 1);
    // Get Started calls the finish callback once and stores the completion flag as true.
    EXPECT_EQ(standardDefaults->value(OnboardingView::onboardingCompleteKey), UserDefaultsValue(true));
}

TEST_F(QtOnboardingViewTest, ThePrivacyOnlyRunShowsNoInputMonitoringCard) {
    // With onboarding already recorded as complete, the view shows only the privacy choices.
    standardDefaults->set(OnboardingView::onboardingCompleteKey, true);
    auto& onboarding = show();
    EXPECT_EQ(onboarding.titleLabel()->text(), "Privacy & Diagnostics");
    EXPECT_FALSE(onboarding.inputMonitoringCard()->isVisible());
    EXPECT_FALSE(onboarding.leadingButton()->isVisible());
    EXPECT_EQ(onboarding.trailingButton()->text(), "Continue");
    EXPECT_TRUE(testing::saveScreenshot(onboarding, "onboarding-privacy"));
}

TEST_F(QtOnboardingViewTest, HidingEndsThePoll) {
    auto& onboarding = show();
    onboarding.hide();
    drain();
    // Hiding finishes the appear task and leaves no clock deadline, so the poll is not
    // rescheduled.
    EXPECT_TRUE(onboarding.model()->appearTask()->isFinished());
    EXPECT_FALSE(clock.nextDeadline());
}

// The program's window: the onboarding while the delegate's flag holds, the main view after it.
class QtOnboardingInShellTest : public testing::AppDelegateFixture {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }
};

TEST_F(QtOnboardingInShellTest, TheWindowShowsTheOnboardingUntilItIsFinished) {
    makeDelegate();
    auto host = std::make_shared<QtShellHost>(executor(), [] {});
    host->attach(delegate);
    PageSystemServices services;
    services.inputMonitoringState = [] { return InputMonitoring::granted; };
    // The factory builds the onboarding with the finish callback the host passes in, which is how
    // the host learns that onboarding is done.
    host->setOnboardingPage([&](std::function<void()> finish) -> std::unique_ptr<QWidget> {
        return std::make_unique<QtOnboardingView>(PageEnvironment{state, services, &clock}, std::move(finish));
    });
    // Fresh defaults hold no completion flag, so the delegate starts with onboarding on.
    delegate->setShowOnboarding(OnboardingView::shouldPresent(*standardDefaults));
    ASSERT_TRUE(delegate->showOnboarding());
    host->presentMainWindow();
    drain();
    QCoreApplication::processEvents();

    auto* onboarding = host->mainWindow()->findChild<QtOnboardingView*>();
    ASSERT_NE(onboarding, nullptr);
    // Access is granted, so the trailing button is shown straight away.
    ASSERT_TRUE(onboarding->isVisible());
    ASSERT_TRUE(onboarding->trailingButton()->isVisible());
    onboarding->trailingButton()->click();
    QCoreApplication::processEvents();

    // Finishing clears the delegate's flag, hides the onboarding, shows the main view and stores
    // completion.
    EXPECT_FALSE(delegate->showOnboarding());
    EXPECT_FALSE(onboarding->isVisible());
    auto* mainView = host->mainWindow()->findChild<KorvelMainWindow*>();
    ASSERT_NE(mainView, nullptr);
    EXPECT_TRUE(mainView->isVisible());
    EXPECT_FALSE(OnboardingView::shouldPresent(*standardDefaults));
    host->releaseWidgets();
}

} // namespace
} // namespace korvel::qt_onboarding_view_test
