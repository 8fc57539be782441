/*
 * Builds and wires the application state. make checks the required services, creates the device
 * and profile models, and takes each collaborator from the injections or else from the system
 * services. It then builds the device orchestrator over them and registers callbacks that reach
 * the state only through weak pointers, and only when `start` is set does it start observers,
 * monitoring and loops. stop cancels the state's tasks and stops each collaborator, and the
 * destructor detaches the store's write observer.
 */
#include "Korvel/state/AppState.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/profiles/ButtonActionDispatching.h"
#include "Korvel/profiles/PointerMotionObserving.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/profiles/UserDefaultsAppProfileStore.h"
#include "Korvel/state/AccessibilityTrustProviding.h"
#include "Korvel/state/ForegroundAppObserving.h"
#include "Korvel/state/LaunchAtLoginModel.h"
#include "Korvel/state/MouseAccelerationServicing.h"
#include "Korvel/state/NotificationPermissionModel.h"
#include "Korvel/state/SystemPowerObserving.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "KorvelObservability/NoopObservabilityClient.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelServices/ProfilesResult.h"
#include "platform/defaults/UserDefaultsStoring.h"

#include <asio/post.hpp>

#include <chrono>
#include <stdexcept>
#include <utility>

namespace korvel {

namespace {

constexpr Duration manualRefreshTimeout = std::chrono::seconds(30);

// An injected collaborator wins; otherwise the factory is called, and a null from it throws
// logic_error rather than leaving a null member for later calls to dereference.
template <typename T, typename Make>
std::shared_ptr<T> injectedOr(std::shared_ptr<T> injected, Make make) {
    if (injected) return injected;
    auto made = make();
    if (!made) throw std::logic_error("the system services built no collaborator");
    return made;
}

} // namespace

std::shared_ptr<AppState> AppState::make(Environment environment, Injections injections,
                                         std::shared_ptr<UserDefaultsStoring> defaults, std::string profilesKey,
                                         bool start) {
    // Checked before anything is built, so a missing service throws invalid_argument with no
    // half-made state.
    if (!environment.system || !environment.observabilityClock || !environment.uuids || !defaults) {
        throw std::invalid_argument("AppState needs its system services, clock, identifiers and defaults");
    }
    auto& system = *environment.system;
    std::shared_ptr<AppState> state(new AppState());
    state->mainExecutor_ = environment.mainExecutor;
    state->observabilityClock_ = environment.observabilityClock;

    state->device_ = std::make_shared<DeviceModel>();
    state->launchAtLogin_ = system.makeLaunchAtLoginModel();
    // The launch-at-login model is required; the notification permission model is not checked for
    // null.
    if (!state->launchAtLogin_) throw std::logic_error("the system services built no launch-at-login model");
    state->notificationPermission_ = system.makeNotificationPermissionModel();
    state->settings_ = injectedOr(std::move(injections.settings), [&] { return system.makeStandardSettings(); });
    state->observability_ =
        injectedOr(std::move(injections.observability), [] { return std::make_shared<NoopObservabilityClient>(); });
    auto runtime = injectedOr(std::move(injections.runtime), [&] { return system.makeDeviceRuntime(); });
    // Keeps its own pointer to the store before `defaults` is moved into the profile store, so the
    // destructor can still detach the observer.
    state->profileDefaults_ = defaults;
    state->profile_ = std::make_shared<ProfileModel>(
        std::make_unique<UserDefaultsAppProfileStore>(std::move(defaults), std::move(profilesKey)), environment.uuids);
    // The file is written on the store's own thread; the list's warning lives on this one.
    state->profileDefaults_->setWriteOutcomeObserver(
        [weak = std::weak_ptr(state->profile_), executor = state->mainExecutor_](bool failed) {
            // Hops to the main executor; if the profile model is gone by the time the post runs,
            // the outcome is dropped.
            asio::post(executor, [weak, failed] {
                if (const auto profiles = weak.lock()) profiles->noteFileWriteOutcome(failed);
            });
        });
    state->accelerationService_ =
        injectedOr(std::move(injections.accelerationService), [&] { return system.makeAccelerationService(); });
    state->foregroundAppObserver_ =
        injectedOr(std::move(injections.foregroundAppObserver), [&] { return system.makeForegroundAppObserver(); });
    state->systemPowerObserver_ =
        injectedOr(std::move(injections.systemPowerObserver), [&] { return system.makeSystemPowerObserver(); });
    state->buttonActionDispatcher_ =
        injectedOr(std::move(injections.buttonActionDispatcher), [&] { return system.makeButtonActionDispatcher(); });
    state->pointerMotionObserver_ =
        injectedOr(std::move(injections.pointerMotionObserver), [&] { return system.makePointerMotionObserver(); });
    state->accessibilityTrust_ =
        injectedOr(std::move(injections.accessibilityTrust), [&] { return system.makeAccessibilityTrust(); });
    // Trust is read once here, when the state is built.
    state->isAccessibilityTrusted_ = state->accessibilityTrust_->isProcessTrusted();

    std::weak_ptr<ProfileModel> weakProfiles = state->profile_;
    // Once the profile model is gone, the orchestrator gets an empty profile list instead of a
    // dangling one.
    auto profileInfoProvider = [weakProfiles] {
        const auto profiles = weakProfiles.lock();
        return ProfilesResult{profiles ? profiles->runtimeProfiles() : std::vector<ProfileInfo>{}};
    };
    state->deviceRuntime_ = system.makeOrchestrator(
        OrchestratorParts{state->mainExecutor_, std::move(runtime), state->device_, state->settings_,
                          std::move(profileInfoProvider), manualRefreshTimeout});
    if (!state->deviceRuntime_) throw std::logic_error("the system services built no orchestrator");

    // Every callback holds only a weak pointer, so the collaborators keep no strong reference back
    // to the state, and after it is destroyed they do nothing.
    const std::weak_ptr<AppState> weak = state;
    state->deviceRuntime_->setOnProfileCapabilitiesChanged([weak] {
        if (const auto self = weak.lock()) self->reconcileProfileApply();
    });
    // The device model gets the current mappings and profiles before anything starts.
    state->refreshDeviceMirrors();
    state->pointerMotionObserver_->setOnMotion([weak](double deltaX, double deltaY) {
        if (const auto self = weak.lock()) self->handlePointerMotion(deltaX, deltaY);
    });
    state->foregroundAppObserver_->setOnBundleIDChange([weak](const std::optional<std::string>& bundleID) {
        if (const auto self = weak.lock()) self->handleForegroundApplicationChange(bundleID);
    });
    state->systemPowerObserver_->setOnWake([weak] {
        if (const auto self = weak.lock()) self->handleSystemWake();
    });

    // With `start` false the callbacks are registered but no observer, monitoring, loop or refresh
    // is started here.
    if (start) {
        state->pointerMotionObserver_->start();
        state->deviceRuntime_->startMonitoring();
        state->startButtonEventLoop();
        state->deviceRuntime_->restartPeriodicRefresh();
        state->refreshPointerAccelerationReadback();
        state->requestActiveProfileUntilForegroundReport();
        state->foregroundAppObserver_->start();
        state->systemPowerObserver_->start();
    }
    return state;
}

AppState::~AppState() {
    // The store outlives the state and its main executor may go with it: no more posts.
    if (profileDefaults_) profileDefaults_->setWriteOutcomeObserver(nullptr);
}

void AppState::stop() {
    // Each field is cleared through changes_ only when there is a task to cancel, and the task is
    // cancelled before its handle is dropped.
    if (buttonEventTask_) {
        buttonEventTask_->task.cancel();
        changes_.assign(buttonEventTask_, std::nullopt, Field::buttonEventTask);
    }
    cancelProfileApply();
    if (!buttonMappingTasks_.empty()) {
        // Every mapping task is cancelled before the map is replaced with an empty one.
        for (const auto& [controlId, handle] : buttonMappingTasks_) handle.task.cancel();
        changes_.assign(buttonMappingTasks_, std::map<int64_t, TaskHandle>{}, Field::buttonMappingTasks);
    }
    // Each collaborator stopped here is non-null for a state built by make, which throws on any
    // null.
    pointerMotionObserver_->stop();
    foregroundAppObserver_->stop();
    systemPowerObserver_->stop();
    buttonActionDispatcher_->cancelAll();
    deviceRuntime_->stopMonitoring();
}

AppState::TaskHandle AppState::spawn(asio::awaitable<void> body) {
    // Spawned from the main executor, a task would otherwise run inline until its first suspension
    // and could end before the handle is stored, leaving a finished task in the field.
    return TaskHandle{spawnTaskLater(mainExecutor_, std::move(body)), ++nextTaskIdentity_};
}

void AppState::refreshDeviceMirrors() {
    // Copies the profile model's mappings and runtime profiles into the device model, as make does
    // before anything starts.
    device_->setActiveButtonMappings(profile_->buttonMappings());
    device_->setRuntimeProfiles(profile_->runtimeProfiles());
}

} // namespace korvel
