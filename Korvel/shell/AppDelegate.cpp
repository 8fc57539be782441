/*
 * Builds the application delegate from its environment and fills every replaceable operation with
 * a default. It wires the termination coordinator to the start-up clock and configures
 * observability before returning the delegate. Helpers read process variables and remove the
 * legacy launch agent under HOME.
 */
#include "Korvel/shell/AppDelegate.h"

#include "Korvel/shell/AppTerminationCoordinator.h"
#include "Korvel/shell/LegacyDaemonCleanup.h"
#include "Korvel/shell/LinuxLegacyLaunchAgentFileManager.h"
#include "Korvel/state/AppState.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelServices/NotificationService.h"
#include "concurrency/Sleep.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace korvel {

namespace {

std::optional<std::string> processEnvironmentValue(const std::string& name) {
    // getenv returns null only for an unset variable; a variable set to empty yields an empty
    // string.
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
}

void removeLegacyLaunchAgentFromHome() {
    LinuxLegacyLaunchAgentFileManager files;
    SystemLegacyDaemonProcessRunner runner;
    // Without HOME, the clean-up is given an empty home folder.
    const auto home = processEnvironmentValue("HOME").value_or("");
    LegacyDaemonCleanup::removeLegacyLaunchAgent(files, runner, home, getuid());
}

} // namespace

std::shared_ptr<AppDelegate> AppDelegate::make(Environment environment) {
    // The updater, workspace, terminator and shell may be null; the main executor is not checked.
    if (!environment.observability || !environment.startupClock || !environment.notificationService ||
        !environment.standardDefaults) {
        throw std::invalid_argument(
            "AppDelegate needs its observability client, start-up clock, notifications and preferences");
    }
    // The constructor is private, so the object is made with `new` here rather than through
    // make_shared.
    std::shared_ptr<AppDelegate> delegate(new AppDelegate());
    delegate->mainExecutor_ = std::move(environment.mainExecutor);
    delegate->observability_ = std::move(environment.observability);
    delegate->startupClock_ = environment.startupClock;
    // The start-up instant is taken before any other set-up, so every later duration is measured
    // from it.
    delegate->startupStartedAt_ = environment.startupClock->now();
    delegate->notificationService_ = std::move(environment.notificationService);
    delegate->standardDefaults_ = std::move(environment.standardDefaults);
    delegate->updaterService_ = std::move(environment.updaterService);
    delegate->instanceWorkspace_ = std::move(environment.instanceWorkspace);
    delegate->duplicateTerminator_ = std::move(environment.duplicateTerminator);
    delegate->shell_ = std::move(environment.shell);

    delegate->shouldYieldToExistingInstance = [] { return SingleInstanceCoordinator::Decision::primary; };
    delegate->terminateCurrentApplication = [](int) {};
    delegate->loginItemLaunchDetector = [] { return false; };
    delegate->replyToTermination = [](bool) {};
    // These two must be set before bootstrapObservability runs below, which reads them. The
    // explicit std::function gives both branches of ?: the same type.
    delegate->environmentValue =
        environment.environmentValue ? std::move(environment.environmentValue) : std::function(processEnvironmentValue);
    delegate->observabilityBundle =
        environment.observabilityBundle
            ? std::move(environment.observabilityBundle)
            : std::function<ObservabilityBundle()>([] { return mainObservabilityBundle(); });
    delegate->removeLegacyLaunchAgent = removeLegacyLaunchAgentFromHome;

    // A raw pointer is captured, so the clock has to outlive the coordinator's timer.
    Clock* clock = environment.startupClock;
    delegate->terminationCoordinator_ =
        AppTerminationCoordinator::make(delegate->mainExecutor_, AppTerminationCoordinator::defaultTimeout,
                                        [clock](Duration duration) { return sleepFor(*clock, duration); });

    // This runs last, once every field and operation it may read has been set.
    delegate->bootstrapObservability();
    return delegate;
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::setAppState(std::shared_ptr<AppState> state) {
    // The change goes through the notifier and is tagged appState for its observers.
    changes_.assign(appState_, std::move(state), Field::appState);
}

AppDelegate::TaskHandle AppDelegate::spawn(asio::awaitable<void> body) {
    // The identity is pre-incremented, so the first handle gets 1 and 0 is never used.
    return TaskHandle{spawnTaskLater(mainExecutor_, std::move(body)), ++nextTaskIdentity_};
}

} // namespace korvel
