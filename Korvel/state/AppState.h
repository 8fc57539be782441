#pragma once

#include "Korvel/orchestrator/DeviceRuntimeOrchestratorTypes.h"
#include "Korvel/profiles/AppProfile.h"
#include "Korvel/profiles/ButtonGestureRecognizer.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/profiles/GestureDistance.h"
#include "Korvel/state/AppStateSystemServices.h"
#include "Korvel/state/ProfileApplyIntent.h"
#include "KorvelObservability/ObservabilityVocabulary.h"
#include "KorvelServices/ButtonControlEvent.h"
#include "KorvelServices/DeviceProfile.h"
#include "KorvelServices/WheelModeSetting.h"
#include "concurrency/Clock.h"
#include "concurrency/Task.h"
#include "platform/identity/UUID.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace korvel {

// The collaborators' own declarations come with AppStateSystemServices.h.
class ObservabilityClient;
class ProfileModel;
class UserDefaultsStoring;
class UUIDGenerating;

// The application's central object: it builds the models, the platform services and the device
// orchestrator, joins them, puts application profiles on the mouse, turns diverted button presses
// into actions and reports the user flows. One per process; main thread only. Every callback and
// task it hands out holds it weakly and does nothing once it is gone.
class AppState : public std::enable_shared_from_this<AppState> {
public:
    enum class Field {
        isAccessibilityTrusted,
        pressedButtonControlIds,
        buttonEventTask,
        profileApplyTask,
        profileApplyTaskContext,
        profileApplyTaskWritePlan,
        profileApplyNeedsReconciliation,
        pendingProfileID,
        profileApplyIntent,
        lastAppliedProfileID,
        lastAppliedProfileContext,
        lastAppliedProfileWritePlan,
        profileApplyGeneration,
        buttonMappingTasks,
        buttonMappingGenerations,
    };

    enum class ButtonRemapAvailability {
        available,
        accessibilityPermissionRequired,
    };

    using TaskHandle = korvel::TaskHandle<void>;

    // Collaborators a caller may inject; each absent one is built by the system services.
    struct Injections {
        std::shared_ptr<DeviceRuntimeControlling> runtime;
        std::shared_ptr<MouseAccelerationServicing> accelerationService;
        std::shared_ptr<ForegroundAppObserving> foregroundAppObserver;
        std::shared_ptr<SystemPowerObserving> systemPowerObserver;
        std::shared_ptr<ButtonActionDispatching> buttonActionDispatcher;
        std::shared_ptr<PointerMotionObserving> pointerMotionObserver;
        std::shared_ptr<AccessibilityTrustProviding> accessibilityTrust;
        // A no-op client when absent.
        std::shared_ptr<ObservabilityClient> observability;
        std::shared_ptr<SettingsModel> settings;
    };

    // What every application state needs and the program gives once.
    struct Environment {
        asio::any_io_executor mainExecutor;
        std::shared_ptr<AppStateSystemServices> system;
        // Times the user flows; continuous in the program. Must outlive the application state.
        Clock* observabilityClock = nullptr;
        std::shared_ptr<UUIDGenerating> uuids;
    };

    // The composition root. `defaults` and `profilesKey` hold the application profiles; with
    // `start` false the graph is complete but nothing observes, monitors or loops.
    static std::shared_ptr<AppState> make(Environment environment, Injections injections,
                                          std::shared_ptr<UserDefaultsStoring> defaults, std::string profilesKey,
                                          bool start);

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    ~AppState();

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    // The orderly stop at termination: cancels without waiting; nothing restarts it.
    void stop();

    // Models and services; fixed for the object's life.
    const std::shared_ptr<DeviceModel>& device() const { return device_; }
    const std::shared_ptr<SettingsModel>& settings() const { return settings_; }
    const std::shared_ptr<LaunchAtLoginModel>& launchAtLogin() const { return launchAtLogin_; }
    const std::shared_ptr<NotificationPermissionModel>& notificationPermission() const {
        return notificationPermission_;
    }
    const std::shared_ptr<ProfileModel>& profile() const { return profile_; }
    const std::shared_ptr<DeviceRuntimeOrchestrating>& deviceRuntime() const { return deviceRuntime_; }
    const std::shared_ptr<ObservabilityClient>& observability() const { return observability_; }
    Clock& observabilityClock() const { return *observabilityClock_; }
    const std::shared_ptr<MouseAccelerationServicing>& accelerationService() const { return accelerationService_; }
    const std::shared_ptr<ForegroundAppObserving>& foregroundAppObserver() const { return foregroundAppObserver_; }
    const std::shared_ptr<SystemPowerObserving>& systemPowerObserver() const { return systemPowerObserver_; }
    const std::shared_ptr<ButtonActionDispatching>& buttonActionDispatcher() const { return buttonActionDispatcher_; }
    const std::shared_ptr<PointerMotionObserving>& pointerMotionObserver() const { return pointerMotionObserver_; }
    const std::shared_ptr<AccessibilityTrustProviding>& accessibilityTrust() const { return accessibilityTrust_; }
    const asio::any_io_executor& mainExecutor() const { return mainExecutor_; }

    // Observed state.
    bool isAccessibilityTrusted() const { return isAccessibilityTrusted_; }
    const ButtonGestureRecognizer& buttonGestureRecognizer() const { return buttonGestureRecognizer_; }
    const std::set<int64_t>& pressedButtonControlIds() const { return pressedButtonControlIds_; }
    const std::optional<TaskHandle>& buttonEventTask() const { return buttonEventTask_; }
    const std::optional<TaskHandle>& profileApplyTask() const { return profileApplyTask_; }
    const std::optional<ProfileApplyContext>& profileApplyTaskContext() const { return profileApplyTaskContext_; }
    const std::optional<ProfileWritePlan>& profileApplyTaskWritePlan() const { return profileApplyTaskWritePlan_; }
    bool profileApplyNeedsReconciliation() const { return profileApplyNeedsReconciliation_; }
    const std::optional<UUID>& pendingProfileID() const { return pendingProfileID_; }
    const std::optional<ProfileApplyIntent>& profileApplyIntent() const { return profileApplyIntent_; }
    const std::optional<UUID>& lastAppliedProfileID() const { return lastAppliedProfileID_; }
    const std::optional<ProfileApplyContext>& lastAppliedProfileContext() const { return lastAppliedProfileContext_; }
    const std::optional<ProfileWritePlan>& lastAppliedProfileWritePlan() const { return lastAppliedProfileWritePlan_; }
    uint64_t profileApplyGeneration() const { return profileApplyGeneration_; }
    const std::map<int64_t, TaskHandle>& buttonMappingTasks() const { return buttonMappingTasks_; }
    const std::map<int64_t, uint64_t>& buttonMappingGenerations() const { return buttonMappingGenerations_; }

    // Profile-apply pipeline (AppStateProfileApply.cpp).
    void activateProfile(const AppProfile& profile);
    void beginProfileApply(const AppProfile& profile, ProfileIntentSessionPolicy sessionPolicy,
                           std::function<void()> commit);
    void cancelProfileApply();
    void reconcileProfileApply();
    void revalidateProfileApplyIntent();
    bool intentTargetMatches(const ProfileApplyContext& boundContext, const std::optional<std::string>& activeTargetID,
                             int64_t deviceSessionEpoch);
    std::optional<DeviceProfile> makeDeviceProfile(const AppProfile& profile);

    // Foreground switching (AppStateForegroundSwitching.cpp): the profile chosen for the application.
    std::optional<AppProfile> handleForegroundApplicationChange(const std::optional<std::string>& bundleID);
    // The active profile as the standing request, unless some request already stands: made at the
    // start, before the foreground observer may name an application, which it may never do (no
    // display, Wayland, a window manager that names no active window). A report replaces it.
    void requestActiveProfileUntilForegroundReport();

    // Button events to actions (AppStateButtonEvents.cpp).
    void startButtonEventLoop();
    void handleButtonEvent(const ButtonControlEvent& event);
    void handlePointerMotion(double deltaX, double deltaY);
    void handleGestureButton(int64_t controlId, bool isPressed, const ButtonGestureActions& actions);
    void dispatchGestureAction(int64_t controlId, GestureDirection direction, const ButtonGestureActions& actions,
                               double distance);
    void resetButtonPressState();
    bool refreshAccessibilityTrust();
    void trackAccessibilitySettingsOpened(const std::string& source);
    ButtonRemapAvailability buttonRemapAvailability() const;

    // Profile and button-mapping commands (AppStateCommands.cpp).
    void createProfile(const AppProfile& profile);
    void saveEditedProfile(const AppProfile& profile);
    void duplicateProfile(const AppProfile& profile);
    void deleteProfile(const AppProfile& profile);
    void saveButtonMapping(const AppButtonMapping& mapping);
    void resetButtonMapping(const AppButtonMapping& mapping);

    // Wake (AppStateWake.cpp): starts the device's wake recovery between two breadcrumbs and
    // returns at once.
    void handleSystemWake();

    // Device setting flows (AppStateSettingFlows.cpp).
    asio::awaitable<void> applyDPI(int64_t dpi);
    asio::awaitable<void> applyPollingRate(int64_t hz);
    asio::awaitable<void> applyWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold);
    asio::awaitable<void> applyPointerAcceleration(double acceleration);
    void refreshPointerAccelerationReadback();

    // Manual refresh and target selection (AppStateRefreshAndSelection.cpp).
    asio::awaitable<DeviceRefreshResult> refreshDevice();
    asio::awaitable<void> selectDeviceTarget(std::string targetID);

    // User-flow telemetry (AppStateTelemetry.cpp).
    void trackSettingChange(const std::string& category, const std::string& outcome, Instant startedAt);
    void trackProfileEvent(KorvelAnalyticsEventName event, bool hasAppBinding);
    void trackProfileSwitch(bool automatic, bool hasAppBinding, Instant startedAt, const std::string& outcome);
    std::string profileCountBucket() const;
    // Whole milliseconds from `startedAt` to now on the observability clock, truncated toward zero.
    int64_t millisecondsSince(Instant startedAt) const;

private:
    AppState() = default;

    // Spawns `body` on the main executor as a task that counts as a field value.
    TaskHandle spawn(asio::awaitable<void> body);

    // The device mirrors: the active profile's mappings and the profile summaries into the device model.
    void refreshDeviceMirrors();

    // Pipeline internals (AppStateProfileApply.cpp).
    ProfileApplyContext currentApplyContext();
    // Cancels the running apply task and forgets its context, plan and reconciliation flag.
    void dropProfileApplyTask();
    static asio::awaitable<void> runProfileApply(std::weak_ptr<AppState> weak, ProfileIntentSessionPolicy policy,
                                                 AppProfile profile, uint64_t generation, DeviceProfile deviceProfile,
                                                 ProfileApplyContext context, std::function<void()> commit);
    void setProfileApplyIntent(std::optional<ProfileApplyIntent> intent);
    void bindProfileApplyIntent(const ProfileApplyContext& context);
    // Remembers a failed try of the active profile on `context`, begun at `triedAt`.
    void scheduleProfileApplyRetry(const ProfileApplyContext& context, Instant triedAt);
    void acceptProfileApply(const AppProfile& profile, ProfileIntentSessionPolicy sessionPolicy,
                            const DeviceProfile& deviceProfile, const ProfileApplyContext& context,
                            const std::function<void()>& commit);
    // Lets a test put the generation next to its wrap.
    friend struct AppStateProfileApplyTestAccess;

    // Command internals (AppStateCommands.cpp).
    void performProfileCommand(const AppProfile& profile, KorvelAnalyticsEventName event);
    void startButtonMappingTask(const AppButtonMapping& mapping);
    void startButtonRestoreTask(const AppButtonMapping& mapping);
    void reportButtonMappingUnavailable(const ButtonAction& action);
    // The device write of a mapping: a remap target and whether presses come to the application.
    struct ButtonRemapRequest {
        std::optional<int64_t> target;
        bool divert = true;
    };
    static ButtonRemapRequest remapRequest(const ButtonAction& action);
    // Starts the control's one committing task: a remap, or a restore of its default when `remap`
    // is absent.
    void startButtonWriteTask(const AppButtonMapping& mapping, std::optional<ButtonRemapRequest> remap);
    static asio::awaitable<void> runButtonWriteTask(std::weak_ptr<AppState> weak, uint64_t generation,
                                                    AppButtonMapping mapping, std::optional<ButtonRemapRequest> remap);
    bool isCurrentButtonMappingGeneration(int64_t controlId, uint64_t generation) const;
    void finishButtonWriteTask(int64_t controlId, uint64_t generation);
    void captureButtonMappingChanged(const std::string& actionCategory, const std::string& outcome);

    // Private steps of the foreground switching: declared here.
    // Private steps of the button events: declared here.
    // The button-event loop's body: holds the state from its first step until the stream or the task ends.
    static asio::awaitable<void> runButtonEventLoop(std::weak_ptr<AppState> weak);
    // Private steps of the setting flows, refresh and selection: declared here.
    // Times one setting write between a span and its analytics event; `body` yields the outcome text.
    asio::awaitable<void> runSettingFlow(std::string category, asio::awaitable<std::string> body);
    asio::awaitable<std::string> writeDPI(int64_t dpi);
    asio::awaitable<std::string> writePollingRate(int64_t hz);
    asio::awaitable<std::string> writeWheelMode(WheelModeSetting mode, std::optional<int64_t> threshold);
    asio::awaitable<std::string> writePointerAcceleration(double requested);
    // The outcome of a DPI or report-rate write; a confirmed value goes into the active profile.
    // `statusIdle`: the setting's apply status was idle when the write returned.
    std::string settleDeviceValueWrite(const std::optional<int64_t>& applied, bool taskCancelled, bool statusIdle,
                                       int64_t AppProfile::*field);
    // A user's DPI or report-rate write from its start to its outcome.
    struct UserValueWrite {
        uint64_t identity = 0;
        int64_t value = 0;
    };
    // Records the write as the newest of its setting; returns its identity.
    uint64_t beginUserValueWrite(std::optional<UserValueWrite>& inFlight, int64_t value);
    // Forgets the write, unless a newer write of the setting replaced it.
    static void endUserValueWrite(std::optional<UserValueWrite>& inFlight, uint64_t identity);
    // `profile` as an apply writes it: the active profile with the values of the user's writes in flight.
    AppProfile withUserValueWritesInFlight(AppProfile profile) const;
    // Copies a confirmed value into the active profile (when there is one), then the device mirrors.
    void synchroniseActiveProfile(const std::function<void(AppProfile&)>& change);
    // Private steps of the wake handler: declared here.
    static asio::awaitable<void> runSystemWakeRecovery(std::weak_ptr<AppState> weak);

    ChangeNotifier<Field> changes_;
    asio::any_io_executor mainExecutor_;
    uint64_t nextTaskIdentity_ = 0;

    // Models.
    std::shared_ptr<DeviceModel> device_;
    std::shared_ptr<SettingsModel> settings_;
    std::shared_ptr<LaunchAtLoginModel> launchAtLogin_;
    std::shared_ptr<NotificationPermissionModel> notificationPermission_;
    std::shared_ptr<ProfileModel> profile_;
    // The profiles' store, told where a failed file write goes.
    std::shared_ptr<UserDefaultsStoring> profileDefaults_;
    std::shared_ptr<DeviceRuntimeOrchestrating> deviceRuntime_;

    // Observability.
    std::shared_ptr<ObservabilityClient> observability_;
    Clock* observabilityClock_ = nullptr;

    // Platform services.
    std::shared_ptr<MouseAccelerationServicing> accelerationService_;
    std::shared_ptr<ForegroundAppObserving> foregroundAppObserver_;
    std::shared_ptr<SystemPowerObserving> systemPowerObserver_;
    std::shared_ptr<ButtonActionDispatching> buttonActionDispatcher_;
    std::shared_ptr<PointerMotionObserving> pointerMotionObserver_;
    std::shared_ptr<AccessibilityTrustProviding> accessibilityTrust_;

    // Accessibility.
    bool isAccessibilityTrusted_ = true;

    // Button events.
    ButtonGestureRecognizer buttonGestureRecognizer_;
    std::set<int64_t> pressedButtonControlIds_;
    std::optional<TaskHandle> buttonEventTask_;

    // Profile apply.
    std::optional<TaskHandle> profileApplyTask_;
    std::optional<ProfileApplyContext> profileApplyTaskContext_;
    std::optional<ProfileWritePlan> profileApplyTaskWritePlan_;
    bool profileApplyNeedsReconciliation_ = false;
    std::optional<UUID> pendingProfileID_;
    std::optional<ProfileApplyIntent> profileApplyIntent_;
    std::optional<UUID> lastAppliedProfileID_;
    std::optional<ProfileApplyContext> lastAppliedProfileContext_;
    std::optional<ProfileWritePlan> lastAppliedProfileWritePlan_;
    uint64_t profileApplyGeneration_ = 0;
    // The active profile takes a clicked value only once the device confirmed it; until then an
    // apply must write the clicked value, not the profile's older one, which would undo the click.
    // After a failed apply of the active profile, the reconciliation tries it again no sooner than
    // this on the same target and session: from 5 s after the failed try began, doubling up to 5
    // minutes. A new session (the mouse back, another target) or a success starts over.
    struct ProfileApplyRetry {
        ProfileApplyContext context;
        Instant notBefore;
        Duration delay;
    };
    std::optional<ProfileApplyRetry> profileApplyRetry_;
    std::optional<UserValueWrite> dpiWriteInFlight_;
    std::optional<UserValueWrite> pollingRateWriteInFlight_;
    uint64_t nextUserValueWriteIdentity_ = 0;

    // Mapping commands.
    std::map<int64_t, TaskHandle> buttonMappingTasks_;
    std::map<int64_t, uint64_t> buttonMappingGenerations_;
};

} // namespace korvel
