#pragma once

#include "concurrency/AsyncStream.h"
#include "concurrency/Clock.h"
#include "hid/HIDConnectionEvent.h"
#include "hid/HIDDeviceOpenRegistry.h"
#include "hid/HIDDeviceProperties.h"
#include "hid/HIDThread.h"
#include "platform/hid/HIDSystemManager.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Owns the system HID manager and what hangs on it: which devices match, the callbacks for
// arrival and removal, the stream of connection events to its one subscriber, the consumer
// barrier and the shared device opens. Create it with std::make_shared.
class HIDManager : public std::enable_shared_from_this<HIDManager> {
public:
    struct DeviceMatch {
        int64_t vendorID = 0;
        std::optional<int64_t> productID;
        int64_t primaryUsagePage = 0;
        int64_t primaryUsage = 0;
        std::optional<std::string> transport;
        std::optional<HIDUsagePair> deviceUsagePair;

        bool matches(const HIDDeviceProperties& properties) const;
        bool operator==(const DeviceMatch&) const = default;
    };

    struct CurrentDevice {
        int64_t vendorID = 0;
        int64_t productID = 0;
        std::optional<std::string> name;
        HIDDeviceRef device;
    };

    static HIDMatchingDictionary makeMatchingDictionary(const DeviceMatch& match);

    // `clock` keeps counting while the system sleeps; the device handles' time-outs and circuit
    // breakers run on it, and every handle shares it. `system` must outlive the manager.
    HIDManager(HIDSystemProviding& system, std::shared_ptr<Clock> clock);
    ~HIDManager();

    HIDManager(const HIDManager&) = delete;
    HIDManager& operator=(const HIDManager&) = delete;

    // Throws HIDThreadError::runLoopUnavailable(). A running manager is torn down first.
    void start(const std::vector<DeviceMatch>& matching);
    // Throws HIDThreadError::callbackDrainTimedOut() (and stays stopped) when the old callbacks
    // did not drain, or what start throws.
    void restart(const std::vector<DeviceMatch>& matching);
    void stop();
    // A start installed a system manager on a HID thread with its run loop, and no stop or restart
    // has torn it down since.
    bool isRunning() const;

    // The one subscription, replacing any earlier one; with replay the events held while nobody
    // listened come first, else they are dropped.
    AsyncStream<HIDConnectionEvent> connectionEvents(bool replayPendingEvents);
    bool hasConnectionEventSubscriber() const;

    // True once the subscriber acknowledged a barrier, by which time it has read every event
    // emitted before it; false at once without a subscriber, or when the wait ends otherwise.
    asio::awaitable<bool> waitForConsumerBarrier();

    void emitConnectedDevices();
    std::vector<CurrentDevice> currentDevices();

    // A lease on the device's shared open. Throws HIDError::openFailed(code) or
    // HIDThreadError::runLoopUnavailable().
    std::shared_ptr<HIDDeviceHandle> openDevice(const HIDDeviceRef& device);

    // The current HID thread, if one runs.
    std::shared_ptr<HIDThread> hidThread() const;

private:
    struct CallbackContext {
        std::weak_ptr<HIDManager> manager;
        uint64_t generation;
    };

    void startDeviceMatching(const std::vector<DeviceMatch>& matching);
    bool tearDown(bool finishStream, bool emptyPendingEvents);
    std::shared_ptr<HIDThread> ensureHIDThread();
    static void retireManager(const std::shared_ptr<HIDSystemManager>& manager, HIDRunLoop* loop);
    std::shared_ptr<HIDScopedInputReportHandle> openDeviceHandle(const HIDDeviceRef& device);
    void emit(HIDConnectionEvent event, std::optional<uint64_t> generation);
    void finishSubscription();
    static HIDConnectionEvent connectedEvent(const std::shared_ptr<HIDSystemDevice>& device);
    static void deviceMatched(const std::shared_ptr<CallbackContext>& context,
                              const std::shared_ptr<HIDSystemDevice>& device);
    static void deviceRemoved(const std::shared_ptr<CallbackContext>& context,
                              const std::shared_ptr<HIDSystemDevice>& device);

    HIDSystemProviding& system_;
    const std::shared_ptr<Clock> clock_;
    const std::shared_ptr<HIDDeviceOpenRegistry> openSessions_ = std::make_shared<HIDDeviceOpenRegistry>();

    // Lock order: emission, then state. Neither is held across blocking work.
    std::recursive_mutex connectionEventEmissionLock_;
    mutable std::mutex stateLock_;

    std::shared_ptr<HIDThread> thread_;
    std::shared_ptr<HIDSystemManager> manager_;
    std::optional<AsyncStream<HIDConnectionEvent>::Continuation> connectionContinuation_;
    std::optional<uint64_t> connectionSubscriptionID_;
    uint64_t nextSubscriptionID_ = 1;
    uint64_t lifecycleGeneration_ = 0;
    std::shared_ptr<CallbackContext> activeCallbackContext_;
    std::vector<HIDConnectionEvent> pendingEvents_;
};

} // namespace korvel
