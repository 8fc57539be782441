// The korvel program: a tray application over the headless delegate and application state.

#include "Korvel/app/CapabilityUnavailableView.h"
#include "Korvel/app/DisplayConnectionLoss.h"
#include "Korvel/app/ExitButtonRestore.h"
#include "Korvel/app/LinkOpening.h"
#include "Korvel/app/LinuxPageSystemServices.h"
#include "Korvel/app/MainWindowPages.h"
#include "Korvel/app/ProcessEnd.h"
#include "Korvel/app/QtMainLoop.h"
#include "Korvel/app/QtOnboardingView.h"
#include "Korvel/app/QtShellHost.h"
#include "Korvel/app/QtStatusItem.h"
#include "Korvel/app/SessionQuitGuard.h"
#include "Korvel/app/TerminationSignals.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/shell/AppTerminationCoordinator.h"
#include "Korvel/shell/DesktopAccessibilityPreferences.h"
#include "Korvel/shell/DuplicateApplicationTerminator.h"
#include "Korvel/shell/ExternalDownloadUpdaterService.h"
#include "Korvel/shell/QtNetworkManifestLoader.h"
#include "Korvel/shell/SingleInstanceCoordinator.h"
#include "Korvel/shell/SingleInstanceLock.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/shell/UpdateCheckTelemetry.h"
#include "Korvel/state/AppState.h"
#include "Korvel/state/LinuxAppStateSystemServices.h"
#include "Korvel/state/SimulatedHIDBackend.h"
#include "KorvelObservability/LiveObservabilityClient.h"
#include "KorvelObservability/ObservabilityBundle.h"
#include "KorvelServices/NotificationService.h"
#include "platform/acceleration/GSettingsDesktopAccessibility.h"
#include "platform/identity/LibuuidUUIDGenerator.h"
#include "platform/instance/DBusInstanceWorkspace.h"
#include "platform/log/Logger.h"
#include "platform/urls/XdgURLOpener.h"

#include <QApplication>
#include <QString>

#include <asio/post.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace korvel {
namespace {

constexpr const char* profilesKey = "com.velkarin.korvel.profiles.v1";

// One budget for a quit, from the first request to end the program (the menu, a signal, the
// session's logout, a lost display) to the end of the buttons' restore, the last preferences
// write and the release of the stopped state: the termination coordinator's time-out.
constexpr auto quitBudget = AppTerminationCoordinator::defaultTimeout;

using SteadyClock = std::chrono::steady_clock;

// When the first quit request came, in ticks of SteadyClock; zero before. A lost display may be
// reported on a thread of Qt's platform plugin.
std::atomic<SteadyClock::rep>& quitRequestedAt() {
    static std::atomic<SteadyClock::rep> requestedAt{0};
    return requestedAt;
}

void noteQuitRequest() {
    SteadyClock::rep none = 0;
    quitRequestedAt().compare_exchange_strong(none, SteadyClock::now().time_since_epoch().count());
}

std::chrono::milliseconds quitBudgetLeft() {
    noteQuitRequest();
    const SteadyClock::time_point requestedAt{SteadyClock::duration(quitRequestedAt().load())};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(requestedAt + quitBudget - SteadyClock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

// Set from before the first write of the start until the event loop has ended.
std::function<void()>& restoreOnDisplayLoss() {
    static std::function<void()> restore;
    return restore;
}

// It refers to run()'s locals: gone on every way out of run().
class DisplayLossRestore {
public:
    explicit DisplayLossRestore(std::function<void()> restore) { restoreOnDisplayLoss() = std::move(restore); }
    ~DisplayLossRestore() { restoreOnDisplayLoss() = nullptr; }
    DisplayLossRestore(const DisplayLossRestore&) = delete;
    DisplayLossRestore& operator=(const DisplayLossRestore&) = delete;
};

QtMessageHandler& previousQtMessageHandler() {
    static QtMessageHandler previous = nullptr;
    return previous;
}

// Qt ends the process right after reporting a lost display, with the exit status below and from
// inside the event loop: the buttons are handed back first, within what is left of the quit's
// budget, and the process ends here instead, without exit handlers.
[[noreturn]] void endAfterDisplayLoss() {
    constexpr int qtDisplayLossStatus = 1;
    static std::atomic<bool> ending{false};
    if (ending.exchange(true)) {
        // Another thread is ending the process.
        for (;;) ::pause();
    }
    auto restore = std::exchange(restoreOnDisplayLoss(), nullptr);
    if (restore) restore();
    endProcessWithoutExitHandlers(qtDisplayLossStatus);
}

void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (const auto previous = previousQtMessageHandler()) {
        previous(type, context, message);
    } else {
        std::cerr << message.toStdString() << '\n';
    }
    if (isDisplayConnectionLoss(message.toStdString())) endAfterDisplayLoss();
}

std::optional<std::string> environmentText(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// Qt aborts without a display; say why in one line instead.
bool hasGraphicalSession() {
    return environmentText("DISPLAY") || environmentText("WAYLAND_DISPLAY") || environmentText("QT_QPA_PLATFORM");
}

void applyLogLevelFromEnvironment() {
    const auto name = environmentText("KORVEL_LOG_LEVEL");
    if (!name) return;
    if (const auto level = logLevelNamed(*name)) {
        setStandardErrorLogLevel(*level);
        return;
    }
    std::cerr << "korvel: KORVEL_LOG_LEVEL \"" << *name << "\" is not debug, info, notice, error or fault; ignored\n";
}

int run(int argc, char** argv) {
    applyLogLevelFromEnvironment();
    if (!hasGraphicalSession()) {
        std::cerr << "Korvel needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set.\n";
        return 1;
    }
    const std::vector<std::string> arguments(argv, argv + argc);

    std::shared_ptr<SimulatedHIDBackend> simulated;
    try {
        simulated = SimulatedHIDBackend::fromEnvironment();
    } catch (const std::exception& error) {
        std::cerr << "korvel: " << error.what() << '\n';
        return 2;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName("Korvel");
    QApplication::setApplicationVersion(
        QString::fromStdString(UpdateCheckTelemetry::runningVersion(mainObservabilityBundle())));
    QApplication::setDesktopFileName("com.velkarin.korvel");
    // A tray application: closing the window keeps it running.
    QApplication::setQuitOnLastWindowClosed(false);

    QtMainLoop loop;
    const auto executor = loop.executor();

    std::weak_ptr<AppDelegate> weakDelegate;
    // Every way of asking the program to end comes here.
    const auto requestQuit = [&weakDelegate] {
        noteQuitRequest();
        if (const auto delegate = weakDelegate.lock()) delegate->beginTermination();
    };
    // Every way of quitting goes through the delegate, which hands the mouse's buttons back first.
    // In place before the start reads or writes anything: a signal that comes during the start is
    // taken up once the event loop runs, and the quit then still restores and writes what it must.
    TerminationSignals terminationSignals([&requestQuit](int) { requestQuit(); });

    const auto standardDefaults = LinuxAppStateSystemServices::openStandardDefaults();
    // Before the first write, too: a display lost during the start still ends with the writes done.
    const DisplayLossRestore displayLossRestore([&weakDelegate, standardDefaults] {
        const auto delegate = weakDelegate.lock();
        if (delegate && !delegate->didStopRuntimeForTermination() && delegate->appState()) {
            Logger("com.velkarin.korvel", "Application")
                .notice("The display is gone; restoring the buttons before exit");
            restoreButtonsOutsideMainLoop(delegate->appState()->deviceRuntime()->runtime(), quitBudgetLeft());
        }
        // Written behind the window: what is pending goes out in what is left of the budget, without
        // the event loop. The stores log what they could not write.
        const auto deadline = SteadyClock::now() + quitBudgetLeft();
        if (delegate) {
            delegate->finishWrites(deadline);
        } else {
            standardDefaults->finishWrites(deadline);
        }
    });
    previousQtMessageHandler() = qInstallMessageHandler(handleQtMessage);

    const auto services = std::make_shared<LinuxAppStateSystemServices>(
        executor, standardDefaults, "/dev", simulated ? std::optional(simulated->hidBackend()) : std::nullopt);
    // Accessibility's settings are the window with the uinput rule.
    services->setShowInputAccessSettings([] { showInputAccessSettings(QApplication::activeWindow()); });
    // Not an owner: the services outlive everything below, and a timer still pending at exit
    // would otherwise keep them alive through the clock's own queue.
    const std::shared_ptr<Clock> continuousClock(&services->continuousClock(), [](Clock*) {});

    const auto observability = std::make_shared<LiveObservabilityClient>(
        standardDefaults, [executor](std::function<void()> work) { asio::post(executor, std::move(work)); });

    const auto workspace = std::make_shared<DBusInstanceWorkspace>(SingleInstanceCoordinator::bundleIdentifier);
    const auto lock = std::make_shared<SingleInstanceLock>(SingleInstanceLock::standardFolder());
    const auto terminator = DuplicateApplicationTerminator::make(executor, workspace, continuousClock);
    SingleInstanceCoordinator coordinator(workspace, lock, terminator, std::cerr);

    const auto updater = std::make_shared<ExternalDownloadUpdaterService>(
        ExternalDownloadUpdaterService::productDownloadURL, ExternalDownloadUpdaterService::productManifestURL,
        QtNetworkManifestLoader::makeManifestLoader(), std::make_shared<XdgURLOpener>(executor));

    const auto shell = std::make_shared<QtShellHost>(executor, requestQuit);

    // The desktop's accessibility preferences, followed while the program runs.
    GSettingsDesktopAccessibility desktopAccessibility;
    const auto applyDesktopAccessibility = [&desktopAccessibility, shell] {
        const auto settings = desktopAccessibility.read();
        shell->setDesktopAccessibility(DesktopAccessibilityPreferences::of(
            settings.enableAnimations, settings.textScalingFactor, settings.highContrast));
    };
    applyDesktopAccessibility();
    desktopAccessibility.setOnChange(applyDesktopAccessibility);

    AppDelegate::Environment environment;
    environment.mainExecutor = executor;
    environment.observability = observability;
    environment.startupClock = continuousClock.get();
    environment.notificationService = std::make_shared<NotificationService>();
    environment.standardDefaults = standardDefaults;
    environment.updaterService = updater;
    environment.instanceWorkspace = workspace;
    environment.duplicateTerminator = terminator;
    environment.shell = shell;
    auto delegate = AppDelegate::make(std::move(environment));
    weakDelegate = delegate;
    shell->attach(delegate);

    std::optional<int> earlyExit;
    delegate->shouldYieldToExistingInstance = [&coordinator] {
        return coordinator.decide(SingleInstanceCoordinator::bundleIdentifier, static_cast<int32_t>(::getpid()));
    };
    delegate->terminateCurrentApplication = [&earlyExit](int status) { earlyExit = status; };
    delegate->loginItemLaunchDetector = [arguments] { return AppDelegate::isLaunchedAsLoginItem(arguments); };
    const auto openLink = desktopLinkOpener(executor);
    delegate->openURL = openLink;
    delegate->showStatusMenu = [shell] {
        if (auto* item = shell->statusItem()) item->showMenu();
    };
    // Every request to end the loop (the session manager's at logout among them) waits for the
    // buttons to be handed back; only the termination's reply ends it.
    SessionQuitGuard quitGuard(application, requestQuit);
    delegate->replyToTermination = [&quitGuard](bool terminateNow) {
        if (terminateNow) quitGuard.quitNow();
    };
    const auto uuids = std::make_shared<LibuuidUUIDGenerator>();
    delegate->makeApplicationState = [&](std::shared_ptr<ObservabilityClient> client) {
        AppState::Injections injections;
        injections.observability = std::move(client);
        return AppState::make({executor, services, continuousClock.get(), uuids}, std::move(injections),
                              standardDefaults, profilesKey, true);
    };

    // The application state is made during the delegate's start-up and the window makes a page on
    // the first selection of its section, after that: each page reads the state as it is made.
    const auto pageServices = LinuxPageSystemServices::make(
        executor, services->inputMonitoringAccess(),
        [&weakDelegate] {
            const auto delegate = weakDelegate.lock();
            // Asked afresh (the cached flag changes only when an action or a page asks): the udev
            // rule may have been installed since.
            const bool trusted = delegate && delegate->appState() && delegate->appState()->refreshAccessibilityTrust();
            return trusted ? AccessibilityPermissions::TrustState::granted
                           : AccessibilityPermissions::TrustState::denied;
        },
        openLink);
    const auto pageEnvironment = [&weakDelegate, pageServices, clock = continuousClock.get()] {
        const auto delegate = weakDelegate.lock();
        return PageEnvironment{delegate ? delegate->appState() : nullptr, pageServices, clock};
    };
    shell->setSectionPages(mainWindowSectionPages(pageEnvironment));
    // Shown in the window while the delegate's onboarding flag holds.
    shell->setOnboardingPage([pageEnvironment](std::function<void()> finish) -> std::unique_ptr<QWidget> {
        return std::make_unique<QtOnboardingView>(pageEnvironment(), std::move(finish));
    });
    // The status menu shows the program as the pages do: selected in the file manager.
    delegate->revealRunningApplication = pageServices.showInFileManager;
    // The status menu's report asks the permissions as the pages' does.
    delegate->makeIssueReportURL = [&weakDelegate, pageServices] {
        const auto delegate = weakDelegate.lock();
        const auto state = delegate ? delegate->appState() : nullptr;
        if (!state) return SupportDiagnostics::supportMailURL(SupportDiagnostics::supportAddress());
        return pageServices.issueReportURL(*state->device(), state->deviceRuntime()->devices(), std::nullopt);
    };

    delegate->applicationWillFinishLaunchingBody();
    delegate->applicationDidFinishLaunchingBody();
    if (earlyExit) return *earlyExit;

    // Saving the session is no reason to quit: only the session manager's quit at logout is, and
    // that arrives as a quit request above.
    const int status = QApplication::exec();
    restoreOnDisplayLoss() = nullptr;
    const bool writesFinished = delegate->applicationWillTerminateBody(SteadyClock::now() + quitBudgetLeft());
    // The stopped state's tasks end over a few hops between threads; what is left after that is
    // dropped before the services it refers to.
    const std::weak_ptr<AppState> stoppedState = delegate->appState();
    const std::weak_ptr<DeviceRuntimeControlling> stoppedRuntime =
        delegate->appState() ? delegate->appState()->deviceRuntime()->runtime() : nullptr;
    delegate.reset();
    shell->releaseWidgets();
    const auto released = [&] { return stoppedState.expired() && stoppedRuntime.expired(); };
    if (!loop.runUntil(released, quitBudgetLeft())) {
        Logger("com.velkarin.korvel", "Application")
            .notice("Tasks of the application state were still running at exit");
        endProcessWithoutExitHandlers(status);
    }
    // A write given up at the end of the budget still holds its thread, which the services would
    // wait for as they go.
    if (!writesFinished) endProcessWithoutExitHandlers(status);
    loop.shutdown();
    return status;
}

} // namespace
} // namespace korvel

int main(int argc, char** argv) {
    try {
        return korvel::run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "korvel: " << error.what() << '\n';
        return 1;
    }
}
