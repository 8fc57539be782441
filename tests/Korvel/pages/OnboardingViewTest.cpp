/*
 * Checks OnboardingView against a fixture that builds app state and swaps every desktop service
 * for a lambda that records what it was asked. Tests drive the view through appear, disappear,
 * updatePermissionState and finish, move the fixture clock with advance and drain, and read the
 * results from content(), redraw counts and analytics captures. The captures are filtered down to
 * the four onboarding events and compared as whole vectors, so any extra or missing report fails a
 * test. Permission and udev-rule answers are plain fixture fields that a test changes between
 * clock steps to simulate the user acting while the screen is shown.
 */
#include "Korvel/pages/OnboardingView.h"

#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "KorvelServices/UserDefaultsKey.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvel::onboarding_view_test {
namespace {

using Footer = OnboardingView::FooterButton;
using InputMonitoring = HIDPermissions::InputMonitoringState;
using Event = KorvelAnalyticsEventName;
using Property = KorvelAnalyticsProperty;
using namespace std::chrono_literals;

// Held as a std::string so the shouldPresent cases and the finish test can use it directly with
// set and value.
const std::string noticeVersionKey(UserDefaultsKey::observabilityNoticeVersion);

// The defaulted == lets a whole expected vector of events be compared in one EXPECT_EQ, properties
// included.
struct Captured {
    Event event;
    KorvelAnalyticsProperties properties;
    bool operator==(const Captured&) const = default;
};

// Onboarding version 1 is the same value that finish later writes as the notice version and
// reports as onboardingVersion.
Captured presented() {
    return {Event::onboardingPresented, {{Property::onboardingVersion, KorvelAnalyticsValue::integer(1)}}};
}

// The state is a category string; the tests below expect "granted" for a grant and "not_enabled"
// for a withdrawal.
Captured permissionChanged(const char* state) {
    return {Event::inputMonitoringPermissionChanged,
            {{Property::permissionState, KorvelAnalyticsValue::category(state)}}};
}

// Its time can be made to fail, as a sleep that cannot be scheduled does.
class FailingClock final : public Clock {
public:
    // Holds the wrapped clock by reference, so the inner clock must outlive this one.
    explicit FailingClock(Clock& inner) : inner_(inner) {}
    Instant now() const override {
        // Only reading the time can fail. The poll test expects this message to appear, prefixed,
        // in the logged error.
        if (failing) throw std::runtime_error("the clock is unavailable");
        return inner_.now();
    }
    // Scheduling is forwarded even while failing, so timers already set still run on the inner
    // clock.
    TimerToken schedule(Instant deadline, std::function<void()> work) override {
        return inner_.schedule(deadline, std::move(work));
    }
    bool failing = false;

private:
    Clock& inner_;
};

class OnboardingViewTest : public testing::AppStateFixture {
protected:
    // makeState runs first so that state exists before the services are filled in and passed to
    // each view.
    OnboardingViewTest() {
        makeState();
        // Every permission query is counted, so a test can prove that polling stopped when the
        // count stays the same.
        services.inputMonitoringState = [this] {
            ++permissionChecks;
            return inputMonitoring;
        };
        services.udevRuleInstalled = [this] { return ruleInstalled; };
        // The request always answers false, so asking never grants access by itself; only the
        // inputMonitoring field does.
        services.requestInputMonitoring = [this] {
            desktopCalls.emplace_back("request");
            return false;
        };
        services.openInputMonitoringSettings = [this] { desktopCalls.emplace_back("open settings"); };
        services.openURL = [this](const std::string& url) { desktopCalls.push_back("open " + url); };
        services.showInFileManager = [this] { desktopCalls.emplace_back("reveal"); };
        // A fixed path, so the copy test can expect exactly "copy /usr/bin/korvel".
        services.applicationPath = [] { return std::string("/usr/bin/korvel"); };
        services.copyToPasteboard = [this](const std::string& text) {
            desktopCalls.push_back("copy " + text);
            return true;
        };
    }

    // Uses the fixture clock unless a test passes another one. The dismiss callback only counts
    // calls, which lets finish be checked for exactly one dismissal.
    std::shared_ptr<OnboardingView> makeView(Clock* viewClock = nullptr) {
        return OnboardingView::make(PageEnvironment{state, services, viewClock ? viewClock : &clock},
                                    [this] { ++dismissals; });
    }

    // Marks the first run as done under an older privacy notice.
    void completedBeforeTheNotice() { standardDefaults->set(OnboardingView::onboardingCompleteKey, true); }

    // Keeps only the onboarding and permission events, so other captures made by the state cannot
    // break the exact comparisons below.
    std::vector<Captured> events() const {
        std::vector<Captured> captured;
        for (const auto& capture : observability->captures) {
            switch (capture.event) {
            case Event::onboardingPresented:
            case Event::onboardingCompleted:
            case Event::inputMonitoringPermissionChanged:
            case Event::inputMonitoringSettingsOpened: captured.push_back({capture.event, capture.properties}); break;
            default: break;
            }
        }
        return captured;
    }

    // Starts denied, so a fresh view shows the input-monitoring card, asks for setup and offers
    // Skip for Now.
    InputMonitoring inputMonitoring = InputMonitoring::denied;
    bool ruleInstalled = false;
    int permissionChecks = 0;
    int dismissals = 0;
    std::vector<std::string> desktopCalls;
    PageSystemServices services;
};

// Presents unless completion is stored as the bool true together with a notice version of at least
// 1. For example, completion stored as the integer 1 still counts as not completed.
TEST_F(OnboardingViewTest, ShowsUntilCompletedUnderTheCurrentPrivacyNotice) {
    const struct {
        const char* name;
        std::optional<UserDefaultsValue> complete;
        std::optional<UserDefaultsValue> noticeVersion;
        bool expected;
    } cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, true},
        {"completed before the notice", true, std::nullopt, true},
        {"completed, notice version 0", true, int64_t{0}, true},
        {"completed under notice 1", true, int64_t{1}, false},
        {"completed under a later notice", true, int64_t{2}, false},
        {"notice seen but not completed", false, int64_t{1}, true},
        {"completion stored as another kind", int64_t{1}, int64_t{1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets fresh defaults, so no stored value carries over from one case to the
        // next.
        InMemoryUserDefaults stored;
        if (c.complete) stored.set(OnboardingView::onboardingCompleteKey, *c.complete);
        if (c.noticeVersion) stored.set(noticeVersionKey, *c.noticeVersion);
        EXPECT_EQ(OnboardingView::shouldPresent(stored), c.expected);
    }
}

TEST_F(OnboardingViewTest, AFirstRunWelcomesAndAsksForInputMonitoringThenThePrivacyOnlyRunReviews) {
    auto view = makeView();
    auto content = view->content();
    EXPECT_EQ(content.title, "Welcome to Korvel");
    EXPECT_EQ(content.subtitle, "Set up device access to control your mouse.");
    EXPECT_EQ(content.privacyNotice,
              "Anonymous usage analytics and crash/performance diagnostics stay disabled until you enable them. "
              "Screen recording, screenshots, keystrokes, and Session Replay are not collected.");
    EXPECT_EQ(content.privacyDetailsURL, SupportDiagnostics::websiteURL() + "/faq#privacy-diagnostics");
    EXPECT_FALSE(content.analyticsEnabled);
    EXPECT_FALSE(content.crashDiagnosticsEnabled);
    EXPECT_TRUE(content.showsInputMonitoringCard);
    EXPECT_EQ(content.inputMonitoringStatus, "Required for device controls");
    EXPECT_EQ(content.inputMonitoringSymbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(content.inputMonitoringTint, ControlColor{ControlColor::Role::orange});
    EXPECT_TRUE(content.showsSetupActions);
    EXPECT_EQ(content.leadingButton, Footer::skipForNow);
    EXPECT_EQ(content.trailingButton, std::nullopt);

    // The same view switches to the privacy-only review once completion is stored and the state is
    // re-read; a granted permission does not bring the card back.
    completedBeforeTheNotice();
    inputMonitoring = InputMonitoring::granted;
    view->updatePermissionState();
    content = view->content();
    EXPECT_EQ(content.title, "Privacy & Diagnostics");
    EXPECT_EQ(content.subtitle, "Review Korvel\u2019s anonymous telemetry controls.");
    EXPECT_FALSE(content.showsInputMonitoringCard) << "whatever the permission state";
    EXPECT_EQ(content.leadingButton, std::nullopt);
    EXPECT_EQ(content.trailingButton, Footer::continue_);
    EXPECT_EQ(OnboardingView::footerButtonTitle(Footer::continue_), "Continue");
    EXPECT_EQ(OnboardingView::footerButtonTitle(Footer::skipForNow), "Skip for Now");
    EXPECT_EQ(OnboardingView::footerButtonTitle(Footer::getStarted), "Get Started");
}

// Unknown access is no Logitech node to check: with Korvel's rule installed the card waits for the
// receiver or mouse instead of asking for the rule; without it, or with access denied, it asks.
TEST_F(OnboardingViewTest, UnknownAccessAsksForTheRuleOnlyWhenItIsMissing) {
    // The instruction shown whenever the rule is missing or access is denied. Only unknown access
    // with the rule installed waits for the device instead.
    const std::string install = "Install Korvel's udev rule with the commands that Show udev Rule gives.";
    const struct {
        const char* name;
        InputMonitoring access;
        bool rule;
        const char* status;
        std::string instruction;
        const char* symbol;
    } cases[] = {
        {"unknown, rule installed", InputMonitoring::unknown, true, "Waiting for the receiver or mouse",
         InputMonitoringSettings::waitingForDevice, "computermouse"},
        {"unknown, no rule", InputMonitoring::unknown, false, "Required for device controls", install,
         "exclamationmark.triangle.fill"},
        {"denied, rule installed", InputMonitoring::denied, true, "Required for device controls", install,
         "exclamationmark.triangle.fill"},
    };
    // The stubs are set before the view is built, and updatePermissionState then applies them to
    // the content.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        inputMonitoring = c.access;
        ruleInstalled = c.rule;
        auto view = makeView();
        view->updatePermissionState();
        const auto content = view->content();
        EXPECT_EQ(content.inputMonitoringStatus, c.status);
        EXPECT_EQ(content.setupInstruction, c.instruction);
        EXPECT_EQ(content.inputMonitoringSymbol, c.symbol);
        EXPECT_TRUE(content.showsSetupActions);
        EXPECT_EQ(content.leadingButton, Footer::skipForNow);
        EXPECT_EQ(content.trailingButton, std::nullopt);
    }
}

// The rule installed while the screen shows: the poll and "Check Again" both see it.
TEST_F(OnboardingViewTest, ARuleInstalledWhileShownTurnsTheCardToWaitingForTheDevice) {
    // Unknown access, so whether the rule is installed decides what the card shows.
    inputMonitoring = InputMonitoring::unknown;
    auto view = makeView();
    int redraws = 0;
    const auto observation = view->observeChanges([&redraws] { ++redraws; });
    view->appear();
    drain();
    EXPECT_EQ(view->content().setupInstruction,
              "Install Korvel's udev rule with the commands that Show udev Rule gives.");
    // Reset so that only redraws caused by the rule changes below are counted.
    redraws = 0;

    ruleInstalled = true;
    // Two seconds is enough for one poll tick to re-read the rule and redraw once.
    advance(2s);
    EXPECT_EQ(view->content().setupInstruction, InputMonitoringSettings::waitingForDevice) << "the poll saw it";
    EXPECT_EQ(redraws, 1);

    ruleInstalled = false;
    view->updatePermissionState();
    EXPECT_EQ(view->content().inputMonitoringStatus, "Required for device controls") << "Check Again saw it go";
    ruleInstalled = true;
    view->updatePermissionState();
    EXPECT_EQ(view->content().inputMonitoringStatus, "Waiting for the receiver or mouse");
    // Three redraws: one from the poll, then one from each Check Again that flipped the status.
    EXPECT_EQ(redraws, 3);
    // Rule changes redraw the view but add no permission event, because the access state stayed
    // unknown.
    EXPECT_EQ(events(), std::vector<Captured>{presented()}) << "access itself did not change";
    view->disappear();
}

TEST_F(OnboardingViewTest, AccessAlreadyGrantedIsReportedOnceAndNothingPolls) {
    inputMonitoring = InputMonitoring::granted;
    auto view = makeView();
    view->appear();
    drain();

    // A grant found at the first check is reported once. The appear task then ends without ever
    // scheduling a poll.
    EXPECT_EQ(events(), (std::vector<Captured>{presented(), permissionChanged("granted")}));
    EXPECT_TRUE(view->appearTask()->isFinished());
    EXPECT_FALSE(clock.nextDeadline()) << "no poll";
    const auto content = view->content();
    EXPECT_EQ(content.inputMonitoringStatus, "Ready");
    EXPECT_EQ(content.inputMonitoringSymbol, "checkmark.circle.fill");
    EXPECT_EQ(content.inputMonitoringTint, ControlColor{ControlColor::Role::green});
    EXPECT_FALSE(content.showsSetupActions);
    EXPECT_EQ(content.leadingButton, std::nullopt);
    EXPECT_EQ(content.trailingButton, Footer::getStarted);
}

TEST_F(OnboardingViewTest, AccessGrantedWhileShownTurnsTheCardReadyWithinTwoSeconds) {
    auto view = makeView();
    int redraws = 0;
    const auto observation = view->observeChanges([&redraws] { ++redraws; });
    view->appear();
    drain();
    // Denied matches the initial state, so no change is reported on appearance.
    EXPECT_EQ(events(), std::vector<Captured>{presented()}) << "denied at first equals the initial state";
    EXPECT_FALSE(view->permissionGranted());

    // The grant lands at 2.5 s, between ticks. It is not seen until the next tick, 4 s after
    // appearing, which fits a two-second poll.
    advance(2500ms);
    inputMonitoring = InputMonitoring::granted;
    EXPECT_FALSE(view->permissionGranted());
    advance(1500ms);
    EXPECT_TRUE(view->permissionGranted());
    EXPECT_EQ(view->content().trailingButton, Footer::getStarted);
    // One redraw, for the grant. The denied ticks before it changed nothing.
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(events(), (std::vector<Captured>{presented(), permissionChanged("granted")}));
    EXPECT_TRUE(view->appearTask()->isFinished()) << "the poll ends at the first grant";
    EXPECT_FALSE(clock.nextDeadline());
}

TEST_F(OnboardingViewTest, GoingAwayEndsThePoll) {
    auto view = makeView();
    view->appear();
    advance(3s);
    // Snapshot of the checks made while shown; after disappear the count must not grow, even after
    // 10 more seconds.
    const int checksWhileShown = permissionChecks;
    view->disappear();
    drain();
    inputMonitoring = InputMonitoring::granted;
    advance(10s);

    EXPECT_EQ(permissionChecks, checksWhileShown);
    EXPECT_FALSE(view->permissionGranted());
    EXPECT_TRUE(view->appearTask()->isFinished());
    EXPECT_EQ(events(), std::vector<Captured>{presented()});

    // The next appearance checks afresh.
    view->appear();
    drain();
    EXPECT_TRUE(view->permissionGranted());
    EXPECT_EQ(events(), (std::vector<Captured>{presented(), presented(), permissionChanged("granted")}));
}

TEST_F(OnboardingViewTest, CheckAgainReportsAGrantAtOnceAndThePollReportsItAgain) {
    auto view = makeView();
    view->appear();
    advance(500ms);
    inputMonitoring = InputMonitoring::granted;
    // Check Again reports the grant at once instead of waiting for the poll.
    view->updatePermissionState();
    EXPECT_TRUE(view->permissionGranted());
    EXPECT_EQ(events(), (std::vector<Captured>{presented(), permissionChanged("granted")}));
    view->updatePermissionState();
    EXPECT_EQ(events().size(), 2u) << "an unchanged answer is not reported";

    // At 2 s the poll's own tick reports the grant a second time and then ends.
    advance(1500ms);
    EXPECT_EQ(events(),
              (std::vector<Captured>{presented(), permissionChanged("granted"), permissionChanged("granted")}));

    // Withdrawn again: reported as not enabled, and the ended poll does not come back.
    inputMonitoring = InputMonitoring::denied;
    view->updatePermissionState();
    // Withdrawn access is reported as not_enabled. With the poll already ended, no deadline is
    // pending.
    EXPECT_EQ(events().back(), permissionChanged("not_enabled"));
    EXPECT_FALSE(clock.nextDeadline());
}

TEST_F(OnboardingViewTest, ThePrivacyOnlyRunReportsOnlyItsAppearance) {
    // Completed before the notice, so this run is the privacy-only review: no permission checks
    // and no poll.
    completedBeforeTheNotice();
    auto view = makeView();
    view->appear();
    advance(10s);
    EXPECT_EQ(events(), std::vector<Captured>{presented()});
    EXPECT_EQ(permissionChecks, 0);
    EXPECT_TRUE(view->appearTask()->isFinished());
}

TEST_F(OnboardingViewTest, FinishingStoresTheNoticeAndCompletionAndCountsFromTheFirstCreation) {
    auto view = makeView();
    // The duration counts from view creation, not from appearance: 1 s + 2 s + 1 s + 250 ms + 999
    // µs = 4250.999 ms, reported as 4250.
    advance(1s);
    view->appear();
    advance(2s);
    view->disappear();
    advance(1s);
    view->appear();
    advance(250ms);
    // The extra 999 µs shows that the duration is truncated to whole milliseconds, not rounded to
    // nearest.
    clock.advanceTo(clock.now() + std::chrono::microseconds(999));

    view->finish();

    EXPECT_EQ(dismissals, 1);
    // finish writes notice version 1 into both the settings and the defaults and marks completion,
    // so shouldPresent turns false.
    EXPECT_EQ(state->settings()->observabilityNoticeVersion(), 1);
    EXPECT_EQ(standardDefaults->value(noticeVersionKey), UserDefaultsValue(int64_t{1}));
    EXPECT_EQ(standardDefaults->value(OnboardingView::onboardingCompleteKey), UserDefaultsValue(true));
    EXPECT_FALSE(OnboardingView::shouldPresent(*standardDefaults));
    const Captured completed{Event::onboardingCompleted,
                             {{Property::onboardingVersion, KorvelAnalyticsValue::integer(1)},
                              {Property::durationMilliseconds, KorvelAnalyticsValue::milliseconds(4250)}}};
    EXPECT_EQ(events().back(), completed) << "whole milliseconds, rounded down";
}

TEST_F(OnboardingViewTest, OpeningTheSettingsReportsItAsksAndOpens) {
    auto view = makeView();
    view->openInputMonitoringSettings();
    // The source property is always "onboarding" here. The request runs before the settings are
    // opened.
    EXPECT_EQ(events(), (std::vector<Captured>{{Event::inputMonitoringSettingsOpened,
                                                {{Property::source, KorvelAnalyticsValue::category("onboarding")}}}}));
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"request", "open settings"}));

    view->showInFileManager();
    view->copyAppPath();
    view->openPrivacyDetails();
    // Each desktop action reaches its service once, in call order. The privacy link opens
    // SupportDiagnostics::privacyDiagnosticsURL.
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"request", "open settings", "reveal", "copy /usr/bin/korvel",
                                                      "open " + SupportDiagnostics::privacyDiagnosticsURL()}));
}

TEST_F(OnboardingViewTest, TheSwitchesChangeTheConsentAtOnce) {
    auto view = makeView();
    int redraws = 0;
    const auto observation = view->observeChanges([&redraws] { ++redraws; });
    view->setAnalyticsEnabled(true);
    EXPECT_TRUE(view->content().analyticsEnabled);
    EXPECT_TRUE(state->settings()->analyticsEnabled());
    view->setCrashDiagnosticsEnabled(true);
    view->setCrashDiagnosticsEnabled(false);
    EXPECT_FALSE(state->settings()->crashDiagnosticsEnabled());
    // One redraw per setter call, including turning crash diagnostics back off, and each change
    // reaches the settings at once.
    EXPECT_EQ(redraws, 3);
}

TEST_F(OnboardingViewTest, AFailedPollSleepIsLoggedAndEndsThePoll) {
    CapturingLogSink log;
    FailingClock failingClock(clock);
    auto view = makeView(&failingClock);
    // Failing is switched on only after makeView, because the view reads the clock when it is
    // created, as the duration test shows.
    failingClock.failing = true;
    view->appear();
    drain();

    // The failed sleep ends the appear task instead of leaving it running, and the error is logged
    // under the "Onboarding" category.
    EXPECT_TRUE(view->appearTask()->isFinished());
    EXPECT_TRUE(
        log.contains(LogLevel::error, "Onboarding", "OnboardingView poll sleep failed: the clock is unavailable"))
        << log.lines().size();
    EXPECT_FALSE(view->permissionGranted());
}

} // namespace
} // namespace korvel::onboarding_view_test
