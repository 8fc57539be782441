/*
 * Opens DeviceRuntime's internal members to tests and builds runtimes over the simulated HID
 * platform. The peer's accessors mostly return references, so a test can seed state directly, read
 * it back, and skip the steps that normally fill it. RuntimeHarness wires a runtime to in-memory
 * stores, a shared simulated clock, a fixed wall time and sequential UUIDs. By default both the
 * runtime's strand and its blocking work run on the platform's io_context. Tests call make first;
 * run and drain then drive that loop, and peer access happens only between turns of it.
 */
#pragma once

#include "KorvelDeviceRuntime/DeviceRuntime.h"
#include "KorvelServices/InMemoryProfilePersistence.h"
#include "concurrency/VirtualClock.h"
#include "platform/hid/InMemoryHIDAccessChecker.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "tests/features/SimulatedMousePlatform.h"

#include <chrono>
#include <memory>

namespace korvel {

// Reaches the runtime's state in tests, standing in for the steps (adoption, refresh, ...) that
// fill it. Used only between turns of the test's loop, so never concurrently with the strand.
struct DeviceRuntimeTestPeer {
    // Returns a mutable reference, so tests adopt a target by writing its fields.
    static ActiveTargetState& target(DeviceRuntime& runtime) { return runtime.target_; }
    static std::shared_ptr<HIDDeviceHandle>& deviceHandle(DeviceRuntime& runtime) { return runtime.deviceHandle_; }
    static int64_t discoveryGeneration(const DeviceRuntime& runtime) { return runtime.discoveryGeneration_; }
    // The epoch sits behind a pointer, and the peer returns a copy of its value, so this accessor
    // only reads.
    static int64_t mutationEpoch(const DeviceRuntime& runtime) { return runtime.mutationEpoch_->value(); }
    static int64_t featureGeneration(const DeviceRuntime& runtime) { return runtime.featureGeneration_; }
    static int64_t featureMutationEpoch(const DeviceRuntime& runtime) { return runtime.featureMutationEpoch_->value(); }
    // Returned by reference so tests can seed the generation and later check that stop left it
    // unchanged.
    static int64_t& targetSessionGeneration(DeviceRuntime& runtime) { return runtime.targetSessionGeneration_; }
    static std::shared_ptr<CPIManager>& cpiManager(DeviceRuntime& runtime) { return runtime.cpiManager_; }
    // The supported-rate mask and the feature it was read from.
    static uint16_t& supportedPollingMask(DeviceRuntime& runtime) { return runtime.supportedPollingMask_; }
    // The feature the mask was read from, empty when none is recorded.
    static std::optional<uint16_t>& supportedPollingFeatureID(DeviceRuntime& runtime) {
        return runtime.supportedPollingFeatureID_;
    }
    static bool& terminationCleanupStarted(DeviceRuntime& runtime) { return runtime.terminationCleanupStarted_; }
    static std::vector<ButtonInfo>& buttonMappings(DeviceRuntime& runtime) { return runtime.buttonMappings_; }
    // Read-only; tests that need a profile list set it through loadProfiles.
    static const std::vector<DeviceProfile>& profiles(const DeviceRuntime& runtime) { return runtime.profiles_; }
    static const std::optional<std::string>& activeProfileName(const DeviceRuntime& runtime) {
        return runtime.activeProfileName_;
    }
    // Profiles: the list and store as if loaded at creation, and the button controls they touch.
    static void loadProfiles(DeviceRuntime& runtime, std::vector<DeviceProfile> profiles,
                             std::shared_ptr<ProfilePersistence> store, std::optional<std::string> activeName) {
        // Replaces the list, the store and the active name together. Creation's own choice of the
        // first active profile is skipped, and the name is taken as given.
        runtime.profiles_ = std::move(profiles);
        runtime.profilePersistence_ = std::move(store);
        runtime.activeProfileName_ = std::move(activeName);
    }
    static std::map<std::string, KnownDevice>& knownDevices(DeviceRuntime& runtime) {
        return runtime.knownDevicesByID_;
    }
    static const ReceiverInventory& receiverInventory(const DeviceRuntime& runtime) {
        return runtime.receiverInventory_;
    }
    // Diverted-button events and the committed session.
    static const std::optional<Task<void>>& buttonEventTask(const DeviceRuntime& runtime) {
        return runtime.buttonEventTask_;
    }
    static std::size_t buttonEventSubscriberCount(const DeviceRuntime& runtime) {
        // Counts waiting subscribers rather than exposing the container.
        return runtime.buttonEventContinuations_.size();
    }
    static std::optional<TargetSessionIdentity>& lastCommittedTargetIdentity(DeviceRuntime& runtime) {
        return runtime.lastCommittedTargetIdentity_;
    }
    // Periodic refresh and receiver feature recovery.
    static RefreshBackoff& backoff(DeviceRuntime& runtime) { return runtime.backoff_; }
    static const std::optional<Task<void>>& refreshTask(const DeviceRuntime& runtime) { return runtime.refreshTask_; }
    static std::optional<ReceiverFeatureRecoverySignature>& lastReceiverFeatureRecoveryAttempt(DeviceRuntime& runtime) {
        return runtime.lastReceiverFeatureRecoveryAttempt_;
    }
    static int64_t& receiverFeatureRecoveryFailureCount(DeviceRuntime& runtime) {
        return runtime.receiverFeatureRecoveryFailureCount_;
    }
    static std::optional<ReceiverFeatureRecoverySignature>& receiverFeatureRecoveryInFlight(DeviceRuntime& runtime) {
        return runtime.receiverFeatureRecoveryInFlight_;
    }
    static std::optional<Instant>& receiverFeatureRecoveryBackoffUntil(DeviceRuntime& runtime) {
        return runtime.receiverFeatureRecoveryBackoffUntil_;
    }
    // Capability hydration.
    static const std::optional<Task<void>>& capabilityHydrationTask(const DeviceRuntime& runtime) {
        return runtime.capabilityHydrationTask_;
    }
    static int64_t capabilityHydrationGeneration(const DeviceRuntime& runtime) {
        return runtime.capabilityHydrationGeneration_;
    }
    static std::optional<int64_t> capabilityHydrationPendingGeneration(const DeviceRuntime& runtime) {
        return runtime.capabilityHydrationPendingGeneration_;
    }
    static int64_t capabilityHydrationCompletionGeneration(const DeviceRuntime& runtime) {
        return runtime.capabilityHydrationCompletionGeneration_;
    }
    static std::size_t capabilityHydrationSubscriberCount(const DeviceRuntime& runtime) {
        return runtime.capabilityHydrationEventContinuations_.size();
    }
    // Monitoring: the devices being probed and the id of each device's discovery record.
    static std::unordered_set<HIDDeviceRef>& probingDeviceRefs(DeviceRuntime& runtime) {
        return runtime.probingDeviceRefs_;
    }
    static std::map<std::string, UUID> discoveryIDs(const DeviceRuntime& runtime) {
        std::map<std::string, UUID> ids;
        // Keyed by each device's identity string and built anew on each call. The map is a copy,
        // so later changes in the runtime do not show in it.
        for (const auto& [device, record] : runtime.discoveryTasks_) ids.emplace(device.identity(), record.id);
        return ids;
    }
    static std::vector<Task<void>> discoveryTasks(const DeviceRuntime& runtime) {
        std::vector<Task<void>> tasks;
        // Copies each record's task out, so a test can await or inspect them after the call
        // returns.
        for (const auto& [device, record] : runtime.discoveryTasks_) tasks.push_back(record.task);
        return tasks;
    }
    static bool hasConnectionEventConsumer(const DeviceRuntime& runtime) {
        // True while a consumer task is held, whether or not it is still running.
        return runtime.connectionEventConsumerTask_.has_value();
    }
    static std::optional<UUID>& activeRediscoveryOperationID(DeviceRuntime& runtime) {
        return runtime.activeRediscoveryOperationID_;
    }
    static std::optional<std::string>& wakeRecoveryPreferredTransportIdentity(DeviceRuntime& runtime) {
        return runtime.wakeRecoveryPreferredTransportIdentity_;
    }
    static std::optional<std::string>& runtimeError(DeviceRuntime& runtime) { return runtime.runtimeError_; }
    static DeviceSnapshotResult telemetrySnapshotNow(const DeviceRuntime& runtime) {
        // Calls the synchronous snapshot directly, so tests outside the loop need not await
        // telemetrySnapshot.
        return runtime.telemetrySnapshotNow();
    }

    // Every field defaults to empty, so designated initializers name only the readings a test
    // cares about.
    struct Readings {
        std::optional<int64_t> batteryPercent{};
        std::optional<BatteryStatus> batteryStatus{};
        std::optional<int64_t> currentDPI{};
        std::optional<int64_t> defaultDPI{};
        std::optional<int64_t> pollingRateHz{};
        std::optional<std::vector<int64_t>> dpiList{};
        std::optional<std::vector<int64_t>> pollingRateList{};
        std::optional<WheelModeSetting> wheelMode{};
        std::optional<int64_t> wheelModeThreshold{};
        std::optional<std::vector<WheelModeSetting>> wheelModeList{};
        std::optional<bool> hiResScrollEnabled{};
        std::optional<bool> scrollInverted{};
        std::optional<std::string> runtimeError{};
    };
    // All thirteen fields are assigned, so any field a test leaves out is cleared. For example,
    // {.currentDPI = 800} also empties the battery readings and runtimeError_.
    static void setReadings(DeviceRuntime& runtime, const Readings& readings) {
        runtime.batteryPercent_ = readings.batteryPercent;
        runtime.batteryStatus_ = readings.batteryStatus;
        runtime.currentDPI_ = readings.currentDPI;
        runtime.defaultDPI_ = readings.defaultDPI;
        runtime.pollingRateHz_ = readings.pollingRateHz;
        runtime.dpiList_ = readings.dpiList;
        runtime.pollingRateList_ = readings.pollingRateList;
        runtime.wheelMode_ = readings.wheelMode;
        runtime.wheelModeThreshold_ = readings.wheelModeThreshold;
        runtime.wheelModeList_ = readings.wheelModeList;
        runtime.hiResScrollEnabled_ = readings.hiResScrollEnabled;
        runtime.scrollInverted_ = readings.scrollInverted;
        runtime.runtimeError_ = readings.runtimeError;
    }
};

namespace testing {

// A runtime over the simulated HID platform, the virtual clock and in-memory stores; the test's
// io_context runs the runtime's strand.
struct RuntimeHarness {
    // A fixed wall time, returned by the wall clock collaborator, so anything stamped from it
    // repeats between runs.
    static inline const std::chrono::system_clock::time_point wallNow =
        std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));

    // Owns the io_context, the HID manager and the simulated clock that the runtime is wired to.
    SimulatedMousePlatform platform;
    std::shared_ptr<InMemoryHIDAccessChecker> access = std::make_shared<InMemoryHIDAccessChecker>();
    std::shared_ptr<InMemoryProfilePersistence> persistence = std::make_shared<InMemoryProfilePersistence>();
    // Holds the runtime made last; a second make replaces it.
    std::shared_ptr<DeviceRuntime> runtime;

    // Sets the access checker's listenPreflight flag before any runtime is made.
    RuntimeHarness() { access->listenPreflight = true; }

    // The blocking calls run on the test's loop unless `blocking` is given; the runtime's strand sits
    // on `executor` when given, else on the test's loop.
    DeviceRuntime& make(std::shared_ptr<ProfilePersistence> store = nullptr,
                        std::optional<asio::any_io_executor> blocking = std::nullopt,
                        std::optional<asio::any_io_executor> executor = std::nullopt) {
        DeviceRuntime::Collaborators collaborators;
        collaborators.hidManager = platform.manager;
        collaborators.accessChecker = access;
        // A store passed to make takes the place of the harness's in-memory one; otherwise tests
        // seed profiles through persistence before make.
        collaborators.profilePersistence = store ? std::move(store) : persistence;
        // Both clocks share the one simulated clock, so advancing it moves both.
        collaborators.continuousClock = platform.sharedClock;
        collaborators.suspendingClock = platform.sharedClock;
        collaborators.wallClock = [] { return wallNow; };
        // Each runtime gets its own sequential generator, apart from the one a test uses to build
        // profiles.
        collaborators.uuids = std::make_shared<SequentialUUIDGenerator>();
        // By default the blocking executor is the test's loop, so blocking work also runs during
        // poll.
        collaborators.blockingExecutor = blocking.value_or(platform.io.get_executor());
        runtime = DeviceRuntime::make(executor.value_or(platform.io.get_executor()), std::move(collaborators));
        return *runtime;
    }

    template <typename T>
    T run(asio::awaitable<T> operation) {
        // Hands the awaitable to the platform, which drives the loop and returns the operation's
        // result or rethrows its exception.
        return platform.run(std::move(operation));
    }

    void drain() {
        // restart is needed because poll leaves the io_context stopped once it runs out of ready
        // work.
        platform.io.restart();
        // Runs only the handlers ready now and returns without waiting.
        platform.io.poll();
    }
};

} // namespace testing
} // namespace korvel
