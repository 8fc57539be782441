/*
 * Builds the Linux implementations of the application state's collaborators. The constructor makes
 * the shared pieces once: the two clocks on queue_'s executor, the UUID generator, the udev hidraw
 * enumerator, the access checker and the URL opener. The make methods draw on these, so their
 * products share the same instances. An injected HIDBackend replaces the hidraw system and the
 * access check that the device runtime uses. Three owned executors carry separate work: queue_
 * runs the device runtime, blockingWork_ its blocking calls, and autostartWrites_ the autostart
 * writes. The destructor shuts all three down.
 */
#include "Korvel/state/LinuxAppStateSystemServices.h"

#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/profiles/ButtonActionDispatcher.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/profiles/SystemButtonActionExecutor.h"
#include "Korvel/profiles/SystemPointerMotionObserver.h"
#include "Korvel/state/LaunchAtLoginModel.h"
#include "Korvel/state/MouseAccelerationService.h"
#include "Korvel/state/NotificationPermissionModel.h"
#include "Korvel/state/SystemAccessibilityTrustProvider.h"
#include "Korvel/state/SystemLaunchAtLoginService.h"
#include "Korvel/state/SystemPowerObserver.h"
#include "Korvel/state/UnifiedLaunchAtLoginDiagnosticsRecorder.h"
#include "Korvel/state/X11ForegroundAppObserver.h"
#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelObservability/ObservabilityBundle.h"
#include "KorvelServices/NotificationService.h"
#include "KorvelServices/ProfilePersistenceFactory.h"
#include "concurrency/ContinuousClock.h"
#include "concurrency/Sleep.h"
#include "concurrency/SuspendingClock.h"
#include "hid/HIDManager.h"
#include "platform/acceleration/GSettingsMouseAccelerationBackend.h"
#include "platform/defaults/InMemoryUserDefaults.h"
#include "platform/defaults/JSONFileUserDefaults.h"
#include "platform/hid/HidrawHIDSystem.h"
#include "platform/hid/LinuxHIDAccessChecker.h"
#include "platform/hid/UdevHIDDeviceEnumerator.h"
#include "platform/identity/LibuuidUUIDGenerator.h"
#include "platform/input/UinputSyntheticInputPoster.h"
#include "platform/log/Logger.h"
#include "platform/pointer/EvdevPointerMotionMonitor.h"
#include "platform/power/LogindSystemWakeObserver.h"
#include "platform/urls/XdgURLOpener.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace korvel {

// With a hidBackend, both its system and its access check are used, and both must be non-null.
// Without one, the hidraw system and the Linux checker are made here. access_ is the Linux checker
// either way. devRoot is the folder under which the checker looks and the uinput and input nodes
// are opened.
LinuxAppStateSystemServices::LinuxAppStateSystemServices(asio::any_io_executor mainExecutor,
                                                         std::shared_ptr<UserDefaultsStoring> standardDefaults,
                                                         std::filesystem::path devRoot,
                                                         std::optional<HIDBackend> hidBackend)
    : mainExecutor_(std::move(mainExecutor)),
      standardDefaults_(std::move(standardDefaults)),
      devRoot_(std::move(devRoot)),
      continuousClock_(std::make_shared<ContinuousClock>(queue_.executor())),
      suspendingClock_(std::make_shared<SuspendingClock>(queue_.executor())),
      uuids_(std::make_shared<LibuuidUUIDGenerator>()),
      hidrawNodes_(std::make_shared<UdevHIDDeviceEnumerator>()),
      access_(std::make_shared<LinuxHIDAccessChecker>(hidrawNodes_, devRoot_)),
      hidSystem_(hidBackend ? hidBackend->system : std::make_shared<HidrawHIDSystem>(hidrawNodes_)),
      deviceAccess_(hidBackend ? hidBackend->access : access_),
      urlOpener_(std::make_shared<XdgURLOpener>(mainExecutor_)) {
    // Checked once every member is built, so a null defaults store fails here, at construction,
    // rather than later in makeStandardSettings.
    if (!standardDefaults_) throw std::invalid_argument("the system services need the standard user defaults");
    if (!hidSystem_ || !deviceAccess_) throw std::invalid_argument("a HID back-end needs its system and access check");
}

LinuxAppStateSystemServices::~LinuxAppStateSystemServices() {
    // Work on either may still hand work to the other: both stop before either goes.
    blockingWork_.shutdown();
    queue_.shutdown();
    autostartWrites_.shutdown();
}

// Any exception from finding or loading the JSON file is logged. The run then continues on an
// in-memory store, so nothing set during this run is kept.
std::shared_ptr<UserDefaultsStoring> LinuxAppStateSystemServices::openStandardDefaults() {
    try {
        return std::make_shared<JSONFileUserDefaults>(
            JSONFileUserDefaults::load(JSONFileUserDefaults::defaultFileURLFromEnvironment()));
    } catch (const std::exception& error) {
        const Logger logger("com.velkarin.korvel", "UserDefaults");
        logger.error("Cannot name the preferences file ({}); preferences are kept for this run only", error.what());
        return std::make_shared<InMemoryUserDefaults>();
    }
}

// The reference stays valid while this object holds continuousClock_.
Clock& LinuxAppStateSystemServices::continuousClock() { return *continuousClock_; }

std::shared_ptr<LaunchAtLoginModel> LinuxAppStateSystemServices::makeLaunchAtLoginModel() {
    // Without a folder to name, the entry is looked for, and would be written, nowhere useful: the
    // model then reads disabled and a change fails with the reason.
    const auto folder = SystemLaunchAtLoginService::autostartFolderFromEnvironment().value_or("");
    // If /proc/self/exe cannot be read, the error goes into unknown and executable is an empty
    // path. No exception is thrown.
    std::error_code unknown;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", unknown);
    auto openURL = [opener = urlOpener_](const std::string& url) { opener->open(url); };
    // The service is handed both the main executor and the executor for autostart writes, so the
    // writes run on autostartWrites_.
    auto service = std::make_shared<SystemLaunchAtLoginService>(folder, std::move(executable), std::move(openURL),
                                                                mainExecutor_, autostartWrites_.executor());
    return std::make_shared<LaunchAtLoginModel>(std::move(service),
                                                std::make_shared<UnifiedLaunchAtLoginDiagnosticsRecorder>());
}

std::shared_ptr<NotificationPermissionModel> LinuxAppStateSystemServices::makeNotificationPermissionModel() {
    // Nothing is read back: the pane reads the permission again when it is next shown.
    auto openURL = [opener = urlOpener_](const std::string& url) { opener->open(url); };
    // Without a main bundle identifier, the model is given an empty one.
    return std::make_shared<NotificationPermissionModel>(std::make_shared<NotificationService>(), std::move(openURL),
                                                         mainBundleIdentifier().value_or(""));
}

std::shared_ptr<SettingsModel> LinuxAppStateSystemServices::makeStandardSettings() {
    return std::make_shared<SettingsModel>(standardDefaults_);
}

std::shared_ptr<DeviceRuntimeControlling> LinuxAppStateSystemServices::makeDeviceRuntime() {
    DeviceRuntime::Collaborators collaborators;
    // The HID manager is built over hidSystem_, which is the injected back-end's system when there
    // is one, and runs on the continuous clock.
    collaborators.hidManager = std::make_shared<HIDManager>(*hidSystem_, continuousClock_);
    // This is the back-end's access check when one was injected, otherwise the Linux checker.
    collaborators.accessChecker = deviceAccess_;
    collaborators.profilePersistence = ProfilePersistenceFactory::makeDefault(collaborators.logger);
    collaborators.continuousClock = continuousClock_;
    collaborators.suspendingClock = suspendingClock_;
    collaborators.uuids = uuids_;
    // Blocking calls go to blockingWork_, which keeps them off the runtime's queue_.
    collaborators.blockingExecutor = blockingWork_.executor();
    // An actor of its own: a strand on the global queue, off the main thread.
    return DeviceRuntime::make(queue_.executor(), std::move(collaborators));
}

std::shared_ptr<MouseAccelerationServicing> LinuxAppStateSystemServices::makeAccelerationService() {
    // The desktop's libinput settings; without their schema the service reads as unsupported.
    return std::make_shared<MouseAccelerationService>(std::make_shared<GSettingsMouseAccelerationBackend>());
}

std::shared_ptr<ForegroundAppObserving> LinuxAppStateSystemServices::makeForegroundAppObserver() {
    return X11ForegroundAppObserver::makeForSessionDisplay(mainExecutor_);
}

std::shared_ptr<SystemPowerObserving> LinuxAppStateSystemServices::makeSystemPowerObserver() {
    return SystemPowerObserver::make(mainExecutor_, std::make_shared<LogindSystemWakeObserver>());
}

std::shared_ptr<ButtonActionDispatching> LinuxAppStateSystemServices::makeButtonActionDispatcher() {
    // The node is uinput under devRoot_; for example, /dev/uinput when devRoot_ is /dev.
    auto input = std::make_shared<UinputSyntheticInputPoster>((devRoot_ / "uinput").string());
    // Made now, so the desktop has picked the device up before the first button press; where
    // uinput is not writable yet, the first post tries again.
    input->open();
    auto executor = std::make_shared<SystemButtonActionExecutor>(std::move(input), urlOpener_);
    // The dispatcher runs on the main executor and keeps its time with the shared continuous
    // clock.
    return SystemButtonActionDispatcher::create(mainExecutor_, continuousClock_, std::move(executor));
}

std::shared_ptr<PointerMotionObserving> LinuxAppStateSystemServices::makePointerMotionObserver() {
    // Motion is read from the evdev nodes under devRoot_/input, and delivered on the main
    // executor.
    return SystemPointerMotionObserver::make(
        mainExecutor_, std::make_shared<EvdevPointerMotionMonitor>(mainExecutor_, devRoot_ / "input"));
}

std::shared_ptr<AccessibilityTrustProviding> LinuxAppStateSystemServices::makeAccessibilityTrust() {
    // Uses access_, the Linux checker, rather than deviceAccess_, so an injected back-end does not
    // change what this provider checks.
    return std::make_shared<SystemAccessibilityTrustProvider>(access_, showInputAccessSettings_);
}

std::shared_ptr<DeviceRuntimeOrchestrating> LinuxAppStateSystemServices::makeOrchestrator(OrchestratorParts parts) {
    // Both the sleep and the clock handed to the orchestrator use continuousClock_, so the
    // orchestrator's timeouts and delays share one timebase.
    auto sleep = [clock = continuousClock_](Duration duration) { return sleepFor(*clock, duration); };
    // manualRefreshTimeout is copied and every other part is moved into the orchestrator, so parts
    // holds nothing useful after this call.
    return DeviceRuntimeOrchestrator::make(
        std::move(parts.mainExecutor), std::move(parts.runtime), std::move(parts.device), std::move(parts.settings),
        std::move(parts.profileInfoProvider), parts.manualRefreshTimeout, *continuousClock_, std::move(sleep), uuids_);
}

} // namespace korvel
