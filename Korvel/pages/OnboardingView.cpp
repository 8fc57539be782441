/*
 * Drives the first-run screen's model: content() turns the stored completion flag, the Input
 * Monitoring access last checked and the two privacy settings into the text, card and footer
 * buttons the screen shows. appear() spawns a task on the main executor that reports the
 * presentation and, on a first run, checks access and then polls it every permissionPollInterval
 * until it is granted; disappear() and the destructor cancel that task. Access goes through
 * setAccess, which notifies observers registered with observeChanges, who also hear settings
 * changes. finish() stores the notice version, reports the elapsed time, sets the completion flag
 * and only then calls dismiss.
 */
#include "Korvel/pages/OnboardingView.h"

#include "Korvel/shell/OnboardingPresentation.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/state/AppState.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"
#include "platform/defaults/UserDefaultsStoring.h"
#include "platform/log/Logger.h"

#include <exception>
#include <utility>

namespace korvel {
namespace {

// A function-local static: built on first use and shared by every later call.
const Logger& onboardingLog() {
    static const Logger logger("com.velkarin.korvel", "Onboarding");
    return logger;
}

} // namespace

bool OnboardingView::shouldPresent(const UserDefaultsStoring& defaults) { return shouldPresentOnboarding(defaults); }

// The constructor is private and std::make_shared cannot reach it, hence the plain new; owning the
// view through a shared_ptr is what lets weak_from_this() in appear() yield a usable weak pointer,
// without which the appearance task would end at its first lock.
std::shared_ptr<OnboardingView> OnboardingView::make(PageEnvironment environment, std::function<void()> dismiss) {
    return std::shared_ptr<OnboardingView>(new OnboardingView(std::move(environment), std::move(dismiss)));
}

// The measured duration starts here, once, however often the screen appears afterwards.
OnboardingView::OnboardingView(PageEnvironment environment, std::function<void()> dismiss)
    : environment_(std::move(environment)),
      dismiss_(std::move(dismiss)),
      presentedAt_(environment_.clock->now()) {}

// Cancels a running appearance task; the task holds the view only weakly, so it cannot keep a
// destroyed view alive.
OnboardingView::~OnboardingView() { disappear(); }

// Dereferenced without a check: appState and its settings must exist for as long as the view does.
SettingsModel& OnboardingView::settings() const { return *environment_.appState->settings(); }

// Both subscriptions live in one shared object, so dropping the returned pointer ends the view and
// settings subscriptions together; the field is dropped and the observer is called alike for any
// change.
OnboardingView::Observation OnboardingView::observeChanges(std::function<void()> observer) {
    struct Subscriptions {
        ChangeNotifier<Field>::Subscription view;
        ChangeNotifier<SettingsModel::Field>::Subscription settings;
    };
    auto subscriptions = std::make_shared<Subscriptions>();
    subscriptions->view = changes_.observe([observer](Field) { observer(); });
    subscriptions->settings = settings().observe([observer](SettingsModel::Field) { observer(); });
    return subscriptions;
}

// Completion needs a stored bool that is true: a missing key, or a value of another type such as
// an integer, counts as not complete.
bool OnboardingView::isComplete() const {
    const auto stored = settings().defaults()->value(onboardingCompleteKey);
    const auto* complete = stored ? std::get_if<bool>(&*stored) : nullptr;
    return complete && *complete;
}

// Every enumerator returns inside the switch; the empty title after it is reached only for a value
// outside the enumeration.
std::string OnboardingView::footerButtonTitle(FooterButton button) {
    switch (button) {
    case FooterButton::continue_: return "Continue";
    case FooterButton::skipForNow: return "Skip for Now";
    case FooterButton::getStarted: return "Get Started";
    }
    return {};
}

// Three cases in order: a completed user sees only the privacy part with Continue; a first run
// with access granted shows the card as Ready with Get Started; otherwise Skip for Now and the
// setup actions appear, and the status tells a missing device from a missing rule. For example,
// state unknown with the rule installed gives "Waiting for the receiver or mouse"; state denied
// gives the udev instruction.
OnboardingView::Content OnboardingView::content() const {
    const bool complete = isComplete();
    Content content;
    content.title = complete ? "Privacy & Diagnostics" : "Welcome to Korvel";
    content.subtitle =
        complete ? "Review Korvel\u2019s anonymous telemetry controls." : "Set up device access to control your mouse.";
    content.privacyNotice = "Anonymous usage analytics and crash/performance diagnostics stay disabled until you "
                            "enable them. Screen recording, screenshots, keystrokes, and Session Replay are not "
                            "collected.";
    content.analyticsEnabled = settings().analyticsEnabled();
    content.crashDiagnosticsEnabled = settings().crashDiagnosticsEnabled();
    content.privacyDetailsURL = SupportDiagnostics::privacyDiagnosticsURL();
    if (complete) {
        content.trailingButton = FooterButton::continue_;
        return content;
    }
    content.showsInputMonitoringCard = true;
    // Reads access_ as last stored, not a fresh check: the card shows what the latest
    // updatePermissionState or poll step found.
    if (permissionGranted()) {
        content.inputMonitoringStatus = "Ready";
        content.inputMonitoringSymbol = "checkmark.circle.fill";
        content.inputMonitoringTint = {ControlColor::Role::green};
        content.trailingButton = FooterButton::getStarted;
        return content;
    }
    content.showsSetupActions = true;
    content.leadingButton = FooterButton::skipForNow;
    if (waitsForDevice()) {
        content.inputMonitoringStatus = "Waiting for the receiver or mouse";
        content.inputMonitoringSymbol = "computermouse";
        content.inputMonitoringTint = {ControlColor::Role::secondary};
        content.setupInstruction = InputMonitoringSettings::waitingForDevice;
        return content;
    }
    content.inputMonitoringStatus = "Required for device controls";
    content.inputMonitoringSymbol = "exclamationmark.triangle.fill";
    content.inputMonitoringTint = {ControlColor::Role::orange};
    content.setupInstruction = "Install Korvel's udev rule with the commands that Show udev Rule gives.";
    return content;
}

// Analytics.

void OnboardingView::capturePresented() {
    // Properties pass through the sanitizer for this event before capture, as with every event
    // this view sends.
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::onboardingVersion, KorvelAnalyticsValue::integer(noticeVersion)},
    };
    const auto event = KorvelAnalyticsEventName::onboardingPresented;
    environment_.appState->observability()->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

// The flag maps onto two categories only, so unknown and denied both report "not_enabled".
void OnboardingView::capturePermissionChanged(bool granted) {
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::permissionState, KorvelAnalyticsValue::category(granted ? "granted" : "not_enabled")},
    };
    const auto event = KorvelAnalyticsEventName::inputMonitoringPermissionChanged;
    environment_.appState->observability()->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

// Input Monitoring.

OnboardingView::Access OnboardingView::checkAccess() const {
    using State = HIDPermissions::InputMonitoringState;
    const auto& system = environment_.system;
    // Without a way to ask, access is missing.
    Access access{system.inputMonitoringState ? system.inputMonitoringState() : State::denied, false};
    // Unknown is no Logitech node to check: the rule decides whether the user has anything to install.
    if (access.state == State::unknown) access.ruleInstalled = system.udevRuleInstalled && system.udevRuleInstalled();
    // ruleInstalled is looked up only for unknown and stays false for any other state, so two
    // checks with the same state compare equal in setAccess whatever happens to the rule file
    // meanwhile.
    return access;
}

void OnboardingView::setAccess(Access access) {
    // An equal access sends no notification, so a poll step that finds nothing new redraws
    // nothing.
    if (access_ == access) return;
    access_ = access;
    changes_.notify(Field::permissionGranted);
}

bool OnboardingView::waitsForDevice() const {
    return access_.state == HIDPermissions::InputMonitoringState::unknown && access_.ruleInstalled;
}

void OnboardingView::updatePermissionState() {
    // Only a flip of granted is reported; going from denied to unknown changes the card but sends
    // no event.
    const bool wasGranted = permissionGranted();
    setAccess(checkAccess());
    if (permissionGranted() != wasGranted) capturePermissionChanged(permissionGranted());
}

bool OnboardingView::pollFoundAccess() {
    // A rule installed, or a receiver plugged in, while the screen shows changes what it says.
    setAccess(checkAccess());
    // Anything short of granted keeps the poll going.
    if (!permissionGranted()) return false;
    // Reported on every grant the poll sees, even one "Check Again" reported already.
    capturePermissionChanged(true);
    return true;
}

// Each round checks cancellation, locks the view just long enough for one access check, then
// sleeps with the lock released so the view can be destroyed while the task waits. The loop ends
// on cancellation, on a vanished view, on granted access, or on any other error from the sleep,
// which is logged.
asio::awaitable<void> OnboardingView::pollInputMonitoringPermission(std::weak_ptr<OnboardingView> weakView,
                                                                    Clock* clock) {
    while (true) {
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) co_return;
        {
            const auto view = weakView.lock();
            if (!view || view->pollFoundAccess()) co_return;
        }
        try {
            // clock is dereferenced on every round, so it must be non-null for the task's whole
            // life.
            co_await sleepFor(*clock, permissionPollInterval);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            onboardingLog().error("OnboardingView poll sleep failed: {}", error.what());
            co_return;
        }
    }
}

// The task holds the view weakly between its steps: a view gone meanwhile ends it.
asio::awaitable<void> OnboardingView::runAppearance(std::weak_ptr<OnboardingView> weakView, Clock* clock) {
    {
        // The presentation is reported on every appearance, even for a completed user; a completed
        // user skips the access check, and a grant found here skips the poll, having already been
        // reported by updatePermissionState as a change from the default denied.
        const auto view = weakView.lock();
        if (!view) co_return;
        view->capturePresented();
        if (view->isComplete()) co_return;
        view->updatePermissionState();
        if (view->permissionGranted()) co_return;
    }
    // The lock above is released before the poll, which takes its own lock each round.
    co_await pollInputMonitoringPermission(weakView, clock);
}

// Cancelling the previous task before replacing it leaves one live appearance task: appearing
// twice reports the presentation twice but runs one poll.
void OnboardingView::appear() {
    if (appearTask_) appearTask_->cancel();
    appearTask_ =
        spawnTaskLater(environment_.appState->mainExecutor(), runAppearance(weak_from_this(), environment_.clock));
}

// Only stops the task; access_ keeps the value last seen, so content() goes on showing it.
void OnboardingView::disappear() {
    if (appearTask_) appearTask_->cancel();
}

// Actions.

void OnboardingView::openInputMonitoringSettings() {
    // Reported before the system calls and whether or not either of them is set.
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::source, KorvelAnalyticsValue::category("onboarding")},
    };
    const auto event = KorvelAnalyticsEventName::inputMonitoringSettingsOpened;
    environment_.appState->observability()->capture(event, ObservabilitySanitizer::sanitize(properties, event));
    const auto& system = environment_.system;
    // The answer does not matter: the settings open either way.
    if (system.requestInputMonitoring) static_cast<void>(system.requestInputMonitoring());
    if (system.openInputMonitoringSettings) system.openInputMonitoringSettings();
}

void OnboardingView::showInFileManager() {
    if (environment_.system.showInFileManager) environment_.system.showInFileManager();
}

void OnboardingView::copyAppPath() {
    const auto& system = environment_.system;
    // Both operations must be set or nothing happens; whether the text reads back is ignored.
    if (!system.applicationPath || !system.copyToPasteboard) return;
    static_cast<void>(system.copyToPasteboard(system.applicationPath()));
}

void OnboardingView::setAnalyticsEnabled(bool enabled) { settings().setAnalyticsEnabled(enabled); }

void OnboardingView::setCrashDiagnosticsEnabled(bool enabled) { settings().setCrashDiagnosticsEnabled(enabled); }

void OnboardingView::openPrivacyDetails() {
    if (environment_.system.openURL) environment_.system.openURL(SupportDiagnostics::privacyDiagnosticsURL());
}

// Elapsed time runs from construction, not from appear(): built at 0 s and finished at 12.5 s
// gives 12500 ms. The notice version and event come first, the completion flag after, and dismiss
// last; Skip for Now completes the onboarding just as Get Started does.
void OnboardingView::finish() {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(environment_.clock->now() - presentedAt_).count();
    settings().setObservabilityNoticeVersion(noticeVersion);
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::onboardingVersion, KorvelAnalyticsValue::integer(noticeVersion)},
        {KorvelAnalyticsProperty::durationMilliseconds, KorvelAnalyticsValue::milliseconds(elapsed)},
    };
    const auto event = KorvelAnalyticsEventName::onboardingCompleted;
    environment_.appState->observability()->capture(event, ObservabilitySanitizer::sanitize(properties, event));
    settings().defaults()->set(onboardingCompleteKey, true);
    if (dismiss_) dismiss_();
}

} // namespace korvel
