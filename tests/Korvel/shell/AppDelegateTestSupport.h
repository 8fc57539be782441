#pragma once

#include "Korvel/shell/AppDelegate.h"
#include "Korvel/shell/AppShellHosting.h"
#include "Korvel/shell/DuplicateApplicationTerminator.h"
#include "Korvel/shell/UpdaterService.h"
#include "KorvelObservability/ObservabilityVocabulary.h"
#include "KorvelServices/NotificationService.h"
#include "platform/instance/InstanceWorkspacing.h"
#include "platform/notifications/InMemoryNotificationCenter.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvel::testing {

// A captured property value as text: a category's text, a number as written.
inline std::string analyticsValueText(const KorvelAnalyticsValue& value) {
    return std::visit(
        [](const auto& payload) {
            if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, KorvelAnalyticsValue::Category>) {
                return payload.text;
            } else {
                return fmt::to_string(payload.value);
            }
        },
        value.payload);
}

// Records what the delegate asks of the windowed shell, in order: "configureStatusItem",
// "applyPresentationSettings(true)", "presentMainWindow", ...
class RecordingShellHost final : public AppShellHosting {
public:
    std::vector<std::string> calls;

    long count(const std::string& call) const { return std::count(calls.begin(), calls.end(), call); }

    void configureStatusItem() override { calls.push_back("configureStatusItem"); }
    void startMenuBarStatusObservation() override { calls.push_back("startMenuBarStatusObservation"); }
    void configureMenuBarPopover() override { calls.push_back("configureMenuBarPopover"); }
    void applyPresentationSettings(bool activateOnChange) override {
        calls.push_back(activateOnChange ? "applyPresentationSettings(true)" : "applyPresentationSettings(false)");
    }
    void updateStatusItem() override { calls.push_back("updateStatusItem"); }
    void setRegularActivationPolicy() override { calls.push_back("setRegularActivationPolicy"); }
    void presentMainWindow() override { calls.push_back("presentMainWindow"); }
};

// The receiving side of open-dashboard requests: the test sends one with openDashboard(). The
// launch observation is counted only.
class DashboardServingWorkspace final : public InstanceWorkspacing {
public:
    bool isServing() const { return static_cast<bool>(onOpenDashboard_); }
    // Runs the served handler at once; false when nothing is served.
    bool openDashboard() {
        if (!onOpenDashboard_) return false;
        onOpenDashboard_();
        return true;
    }
    int launchObservationStops = 0;

    std::vector<std::shared_ptr<DuplicateApplicationProcess>> runningApplications(const std::string&) override {
        return {};
    }
    std::optional<DuplicateApplicationProcess::LaunchDate> currentLaunchDate() override { return std::nullopt; }
    void postOpenDashboard() override {}
    void startObservingLaunches(asio::any_io_executor, LaunchHandler) override {}
    void stopObservingLaunches() override { ++launchObservationStops; }
    bool startServingOpenDashboard(asio::any_io_executor, OpenDashboardHandler onOpenDashboard) override {
        onOpenDashboard_ = std::move(onOpenDashboard);
        return true;
    }
    void stopServingOpenDashboard() override { onOpenDashboard_ = nullptr; }

private:
    OpenDashboardHandler onOpenDashboard_;
};

// A delegate over the recording observability client, notifications kept in memory and a
// recording shell, with an application state over fakes (AppStateFixture); the start-up instant is
// the clock's start. The process environment and the build's keys are the test's own (none, and an
// empty bundle, unless a test sets them before makeDelegate).
class AppDelegateFixture : public AppStateFixture {
protected:
    // Builds the application state too, unless `withState` is false.
    void makeDelegate(bool withState = true) {
        AppDelegate::Environment environment;
        environment.mainExecutor = executor();
        environment.observability = observability;
        environment.startupClock = &clock;
        environment.notificationService = notifications;
        environment.standardDefaults =
            delegateDefaults ? delegateDefaults : std::shared_ptr<UserDefaultsStoring>(standardDefaults);
        environment.instanceWorkspace = workspace;
        environment.duplicateTerminator = duplicateTerminator;
        environment.shell = shell;
        environment.updaterService = updaterService;
        environment.environmentValue = [this](const std::string& name) -> std::optional<std::string> {
            const auto found = environmentVariables.find(name);
            if (found == environmentVariables.end()) return std::nullopt;
            return found->second;
        };
        environment.observabilityBundle = [this] { return bundle; };
        delegate = AppDelegate::make(std::move(environment));
        if (!withState) return;
        makeState();
        delegate->setAppState(state);
    }

    // Replaces the delegate's operations with recording ones: the application state is built over
    // the fakes (not started), exits and quit answers are recorded, the login-item detector answers
    // `loginItemAnswers` in turn (then false) and the single-instance decision is `decision`.
    void installLaunchOperations() {
        delegate->makeApplicationState = [this](std::shared_ptr<ObservabilityClient> client) {
            ++statesMade;
            AppState::Injections injections;
            injections.observability = std::move(client);
            makeState(false, std::move(injections));
            return state;
        };
        delegate->terminateCurrentApplication = [this](int status) { exitStatuses.push_back(status); };
        delegate->loginItemLaunchDetector = [this] {
            if (loginItemAnswers.empty()) return false;
            const bool answer = loginItemAnswers.front();
            loginItemAnswers.pop_front();
            return answer;
        };
        delegate->shouldYieldToExistingInstance = [this] { return decision; };
        delegate->replyToTermination = [this](bool terminate) { replies.push_back(terminate); };
        delegate->removeLegacyLaunchAgent = [this] { ++legacyAgentRemovals; };
    }

    // The platform's two launch callbacks, in their order.
    void launch() {
        delegate->applicationWillFinishLaunchingBody();
        delegate->applicationDidFinishLaunchingBody();
    }

    std::shared_ptr<InMemoryNotificationCenter> notificationCenter = std::make_shared<InMemoryNotificationCenter>();
    std::shared_ptr<NotificationService> notifications = std::make_shared<NotificationService>(notificationCenter);
    std::shared_ptr<RecordingShellHost> shell = std::make_shared<RecordingShellHost>();
    std::shared_ptr<DashboardServingWorkspace> workspace = std::make_shared<DashboardServingWorkspace>();
    // None unless a test makes one before makeDelegate.
    std::shared_ptr<DuplicateApplicationTerminator> duplicateTerminator;
    std::map<std::string, std::string> environmentVariables;
    ObservabilityBundle bundle;
    // Absent unless a test gives one before makeDelegate().
    std::shared_ptr<UpdaterService> updaterService;
    // The delegate's standard defaults when a test gives them before makeDelegate(); else `standardDefaults`.
    std::shared_ptr<UserDefaultsStoring> delegateDefaults;

    SingleInstanceCoordinator::Decision decision = SingleInstanceCoordinator::Decision::primary;
    std::deque<bool> loginItemAnswers;
    int statesMade = 0;
    std::vector<int> exitStatuses;
    std::vector<bool> replies;
    int legacyAgentRemovals = 0;

    std::shared_ptr<AppDelegate> delegate;
};

} // namespace korvel::testing
