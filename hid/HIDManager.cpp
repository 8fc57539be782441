/*
 * Watches for matching HID devices through a system manager scheduled on a dedicated HID thread's
 * run loop. Arrivals and removals become connection events for at most one subscriber, buffered
 * while none is attached. start() and restart() tear down the previous manager, then build
 * matching dictionaries and register callbacks bound to a CallbackContext stamped with a lifecycle
 * generation. They then schedule and open the manager, and emit() drops events from every
 * generation but the current one. Device opens go through the open-session registry, so opens of
 * the same object share a handle. Where both locks are taken, connectionEventEmissionLock_ comes
 * before stateLock_, and every emit runs under the emission lock so events keep their order.
 */
#include "hid/HIDManager.h"

#include "hid/HIDCallbackRetirement.h"
#include "hid/HIDError.h"
#include "hid/HIDReportFraming.h"
#include "hid/HIDThreadError.h"
#include "hid/IOKitHIDDeviceHandle.h"
#include "platform/log/Logger.h"

namespace korvel {

namespace {

const Logger& hidManagerLogger() {
    static const Logger logger("com.velkarin.korvel", "HIDManager");
    return logger;
}

int64_t numberOrZero(const HIDSystemDevice& device, const char* key) {
    const auto value = device.property(key);
    return value && std::holds_alternative<int64_t>(*value) ? std::get<int64_t>(*value) : 0;
}

} // namespace

// Vendor and primary usage page and usage must always match. productID, transport and the usage
// pair are checked only when set. Example: a match without productID accepts every product of its
// vendor, while a set transport rejects a device that has none.
bool HIDManager::DeviceMatch::matches(const HIDDeviceProperties& properties) const {
    if (properties.vendorID != vendorID) return false;
    if (productID && properties.productID != *productID) return false;
    if (!properties.primaryUsage || properties.primaryUsage->usagePage != primaryUsagePage ||
        properties.primaryUsage->usage != primaryUsage) {
        return false;
    }
    if (transport && properties.transport != transport) return false;
    if (deviceUsagePair) {
        return std::find(properties.usagePairs.begin(), properties.usagePairs.end(), *deviceUsagePair) !=
               properties.usagePairs.end();
    }
    return true;
}

// Mirrors matches(): unset optional fields add no key.
HIDMatchingDictionary HIDManager::makeMatchingDictionary(const DeviceMatch& match) {
    HIDMatchingDictionary dictionary;
    dictionary[HIDPropertyKey::vendorID] = match.vendorID;
    dictionary[HIDPropertyKey::primaryUsagePage] = match.primaryUsagePage;
    dictionary[HIDPropertyKey::primaryUsage] = match.primaryUsage;
    if (match.productID) dictionary[HIDPropertyKey::productID] = *match.productID;
    if (match.transport) dictionary[HIDPropertyKey::transport] = *match.transport;
    if (match.deviceUsagePair) {
        dictionary[HIDPropertyKey::deviceUsagePage] = match.deviceUsagePair->usagePage;
        dictionary[HIDPropertyKey::deviceUsage] = match.deviceUsagePair->usage;
    }
    return dictionary;
}

HIDManager::HIDManager(HIDSystemProviding& system, std::shared_ptr<Clock> clock)
    : system_(system),
      clock_(std::move(clock)) {}

HIDManager::~HIDManager() { stop(); }

// No lock is held across a thread start, a drain or a device open: lifecycle changes take what
// they replace out under the state lock and finish the work outside it.
void HIDManager::start(const std::vector<DeviceMatch>& matching) {
    bool running;
    {
        std::lock_guard state(stateLock_);
        // start() keeps both the subscription and the buffered events across the teardown.
        // restart() differs in dropping buffered events and in tearing down even when nothing
        // runs.
        running = manager_ != nullptr;
    }
    // Callbacks of the replaced manager must never reach a released context.
    if (running && !tearDown(false, false)) throw HIDThreadError::callbackDrainTimedOut();
    startDeviceMatching(matching);
}

void HIDManager::restart(const std::vector<DeviceMatch>& matching) {
    if (!tearDown(false, true)) throw HIDThreadError::callbackDrainTimedOut();
    startDeviceMatching(matching);
}

// The only teardown that also ends the subscriber's stream; its drain result is ignored.
void HIDManager::stop() { tearDown(true, true); }

bool HIDManager::isRunning() const {
    std::shared_ptr<HIDThread> thread;
    {
        std::lock_guard state(stateLock_);
        if (!manager_) return false;
        thread = thread_;
    }
    // Running means a manager is installed and the thread still has a run loop.
    return thread && thread->runLoop();
}

void HIDManager::startDeviceMatching(const std::vector<DeviceMatch>& matching) {
    auto manager = system_.createManager();
    auto context = std::make_shared<CallbackContext>();
    std::shared_ptr<HIDSystemManager> replaced;
    std::shared_ptr<HIDThread> replacedThread;
    {
        std::lock_guard state(stateLock_);
        // Raising the generation makes emit() drop anything from older contexts; for example,
        // moving from 4 to 5 silences callbacks stamped 4.
        ++lifecycleGeneration_;
        // Only a start racing another start finds one here; the later one stands.
        replaced = std::exchange(manager_, manager);
        replacedThread = thread_;
        activeCallbackContext_ = context;
        // A weak pointer, so callbacks never keep the HIDManager alive.
        context->manager = weak_from_this();
        context->generation = lifecycleGeneration_;
    }
    if (replaced) {
        const auto loop = replacedThread ? replacedThread->runLoop() : nullptr;
        retireManager(replaced, loop.get());
    }
    // One match uses the single-dictionary call, and any other count goes through the multiple
    // form.
    if (matching.size() == 1) {
        manager->setDeviceMatching(makeMatchingDictionary(matching.front()));
    } else {
        std::vector<HIDMatchingDictionary> dictionaries;
        for (const auto& match : matching) dictionaries.push_back(makeMatchingDictionary(match));
        manager->setDeviceMatchingMultiple(dictionaries);
    }
    manager->registerDeviceMatchingCallback(
        [context](IOReturn, const std::shared_ptr<HIDSystemDevice>& device) { deviceMatched(context, device); });
    manager->registerDeviceRemovalCallback(
        [context](IOReturn, const std::shared_ptr<HIDSystemDevice>& device) { deviceRemoved(context, device); });

    auto thread = ensureHIDThread();
    auto loop = thread->runLoop();
    if (!loop) throw HIDThreadError::runLoopUnavailable();
    manager->schedule(*loop);
    // A failed open is only logged: the manager stays installed, so isRunning() can still report
    // true.
    const IOResult result = manager->open();
    if (result != kIOReturnSuccess) {
        // The devices present are then not seen, nor any that arrive: say why.
        hidManagerLogger().error("Cannot list the hidraw devices: {}", HIDError::reasonText(result));
    }
    bool current;
    {
        std::lock_guard state(stateLock_);
        current = manager_ == manager;
    }
    // A stop (or another start) that came while this one opened has taken the manager out and may
    // have closed it before the open: close it for good.
    if (!current) retireManager(manager, loop.get());
}

void HIDManager::retireManager(const std::shared_ptr<HIDSystemManager>& manager, HIDRunLoop* loop) {
    // Callbacks are cleared before unscheduling and closing, which also drops the contexts they
    // captured.
    manager->registerDeviceMatchingCallback(nullptr);
    manager->registerDeviceRemovalCallback(nullptr);
    if (loop) manager->unschedule(*loop);
    manager->close();
}

std::shared_ptr<HIDThread> HIDManager::hidThread() const {
    std::lock_guard state(stateLock_);
    return thread_;
}

std::shared_ptr<HIDThread> HIDManager::ensureHIDThread() {
    {
        std::lock_guard state(stateLock_);
        // Checked under the lock, then checked again after the slow start; the first thread
        // installed wins.
        if (thread_) return thread_;
    }
    auto thread = HIDThread::startNew(); // up to the start-up time-out: outside the lock
    std::shared_ptr<HIDThread> installed;
    {
        std::lock_guard state(stateLock_);
        if (!thread_) thread_ = thread;
        installed = thread_;
    }
    // Another caller started one meanwhile: this one stops and ends on its own.
    if (installed != thread) thread->runLoop()->stop();
    return installed;
}

// Returns false only when the callback drain fails. With neither a manager nor a thread there is
// nothing to drain, and it returns true.
bool HIDManager::tearDown(bool finishStream, bool emptyPendingEvents) {
    std::shared_ptr<HIDThread> thread;
    std::shared_ptr<HIDSystemManager> manager;
    std::shared_ptr<CallbackContext> context;
    {
        std::lock_guard state(stateLock_);
        manager = std::exchange(manager_, nullptr);
        context = std::exchange(activeCallbackContext_, nullptr);
        ++lifecycleGeneration_; // late callbacks of the old generation now produce nothing
        // A thread that only device opens started goes too: nothing else would ever stop it.
        thread = std::exchange(thread_, nullptr);
    }
    // Open devices close on start() and restart() too, so leases held across them stay closed and
    // must be opened again.
    openSessions_->closeAll();

    bool drained = true;
    if (manager || thread) {
        HIDCallbackRetirement retirement(thread, context);
        if (manager) {
            const auto loop = thread ? thread->runLoop() : nullptr;
            retireManager(manager, loop.get());
        }
        drained = retirement.retire();
    }
    {
        std::lock_guard state(stateLock_);
        if (emptyPendingEvents) pendingEvents_.clear();
    }
    if (finishStream) finishSubscription();
    return drained;
}

void HIDManager::finishSubscription() {
    std::optional<AsyncStream<HIDConnectionEvent>::Continuation> continuation;
    {
        std::lock_guard emission(connectionEventEmissionLock_);
        std::lock_guard state(stateLock_);
        // Taken out under both locks and finished outside them. The stream's termination handler
        // takes the same locks and finds the id already reset, so it changes nothing.
        continuation = std::move(connectionContinuation_);
        connectionContinuation_.reset();
        connectionSubscriptionID_.reset();
    }
    if (continuation) continuation->finish();
}

AsyncStream<HIDConnectionEvent> HIDManager::connectionEvents(bool replayPendingEvents) {
    auto [stream, continuation] = AsyncStream<HIDConnectionEvent>::make(StreamBuffering::unbounded());
    std::optional<AsyncStream<HIDConnectionEvent>::Continuation> replaced;
    std::vector<HIDConnectionEvent> replay;
    uint64_t id;
    {
        std::lock_guard emission(connectionEventEmissionLock_);
        {
            std::lock_guard state(stateLock_);
            id = nextSubscriptionID_++;
            replaced = std::move(connectionContinuation_);
            // One subscriber at a time: a new subscription replaces the old one, whose producer is
            // dropped further down.
            connectionContinuation_ = continuation;
            connectionSubscriptionID_ = id;
            // Buffered events reach the new subscriber only when replay is asked for; otherwise
            // they are discarded. Example: with two buffered arrivals and replay true, both reach
            // the stream first and in order, because they are yielded under the emission lock
            // before any live event.
            if (replayPendingEvents) replay.swap(pendingEvents_);
            pendingEvents_.clear();
        }
        for (auto& event : replay) continuation.yield(std::move(event));
    }
    std::weak_ptr<HIDManager> weakSelf = weak_from_this();
    // Holds a weak self, so the handler neither keeps the manager alive nor acts once it is gone.
    continuation.setOnTermination([weakSelf, id](StreamTermination) {
        auto self = weakSelf.lock();
        if (!self) return;
        std::optional<AsyncStream<HIDConnectionEvent>::Continuation> ended;
        {
            std::lock_guard emission(self->connectionEventEmissionLock_);
            std::lock_guard state(self->stateLock_);
            // The end of a replaced subscription leaves its successor installed.
            if (self->connectionSubscriptionID_ != id) return;
            // Moved into a local that is destroyed after the locks are released.
            ended = std::move(self->connectionContinuation_);
            self->connectionContinuation_.reset();
            self->connectionSubscriptionID_.reset();
        }
    });
    // Dropped outside the locks: the replaced producer may end its stream (and run its handler).
    replaced.reset();
    return std::move(stream);
}

bool HIDManager::hasConnectionEventSubscriber() const {
    std::lock_guard state(stateLock_);
    return connectionContinuation_.has_value();
}

asio::awaitable<bool> HIDManager::waitForConsumerBarrier() {
    auto [barrier, acknowledgement] = AsyncStream<std::monostate>::make(StreamBuffering::unbounded());
    // True only once the subscriber runs the acknowledge action. It is false with no subscriber,
    // with a terminated one, or with a barrier dropped unacknowledged.
    bool delivered = false;
    {
        // Only the acknowledge action keeps the producer: a barrier dropped unacknowledged ends
        // the wait instead of leaving it forever.
        auto acknowledge = [acknowledgement = std::move(acknowledgement)] {
            acknowledgement.yield(std::monostate{});
            acknowledgement.finish();
        };
        std::lock_guard emission(connectionEventEmissionLock_);
        std::optional<AsyncStream<HIDConnectionEvent>::Continuation> subscriber;
        {
            std::lock_guard state(stateLock_);
            // Copied under the state lock but yielded under the emission lock only, so the barrier
            // keeps its place among emitted events.
            subscriber = connectionContinuation_;
        }
        if (subscriber) {
            delivered = !subscriber->yield(HIDConnectionEvent::consumerBarrier(std::move(acknowledge))).isTerminated();
        }
    }
    if (!delivered) co_return false;
    // Empty when the acknowledge action was destroyed without running, since that ends the barrier
    // stream.
    auto acknowledged = co_await barrier.next();
    co_return acknowledged.has_value();
}

void HIDManager::emitConnectedDevices() {
    std::shared_ptr<HIDSystemManager> manager;
    {
        std::lock_guard state(stateLock_);
        manager = manager_;
    }
    if (!manager) return;
    for (const auto& device : manager->copyDevices()) {
        // With no generation these events pass emit()'s filter whatever the current generation,
        // and they are buffered when no one subscribes.
        std::lock_guard emission(connectionEventEmissionLock_);
        emit(connectedEvent(device), std::nullopt);
    }
}

std::vector<HIDManager::CurrentDevice> HIDManager::currentDevices() {
    std::shared_ptr<HIDSystemManager> manager;
    {
        std::lock_guard state(stateLock_);
        manager = manager_;
    }
    std::vector<CurrentDevice> devices;
    if (!manager) return devices;
    for (const auto& device : manager->copyDevices()) {
        auto event = connectedEvent(device);
        // Builds the same data as a connected event without emitting or buffering anything.
        devices.push_back(CurrentDevice{event.vendorID, event.productID, event.name, *event.device});
    }
    return devices;
}

std::shared_ptr<HIDDeviceHandle> HIDManager::openDevice(const HIDDeviceRef& device) {
    // The opener captures device by reference; lease() calls it before returning, so the reference
    // outlives its use.
    return openSessions_->lease(device.identity(), [&] { return openDeviceHandle(device); });
}

std::shared_ptr<HIDScopedInputReportHandle> HIDManager::openDeviceHandle(const HIDDeviceRef& device) {
    const auto& system = device.underlying();
    auto result = system->open();
    if (result != kIOReturnSuccess) throw HIDError::openFailed(std::move(result));
    std::shared_ptr<HIDRunLoop> loop;
    try {
        loop = ensureHIDThread()->runLoop();
        if (!loop) throw HIDThreadError::runLoopUnavailable();
    } catch (...) {
        system->close(); // opened but not usable: do not leave it open
        throw;
    }
    // Framing follows the device's transport property, which may be absent.
    const auto framing = HIDReportFramingRules::forTransport(device.transport());
    return IOKitHIDDeviceHandle::create(system, loop, framing, clock_);
}

void HIDManager::emit(HIDConnectionEvent event, std::optional<uint64_t> generation) {
    std::optional<AsyncStream<HIDConnectionEvent>::Continuation> subscriber;
    {
        std::lock_guard state(stateLock_);
        // Events of a stale generation vanish, and a missing generation always passes.
        if (generation && *generation != lifecycleGeneration_) return;
        if (!connectionContinuation_) {
            pendingEvents_.push_back(std::move(event));
            return;
        }
        subscriber = connectionContinuation_;
    }
    // Yielded outside the state lock; every caller holds the emission lock, which keeps events in
    // order.
    subscriber->yield(std::move(event));
}

HIDConnectionEvent HIDManager::connectedEvent(const std::shared_ptr<HIDSystemDevice>& device) {
    std::optional<std::string> name;
    const auto product = device->property(HIDPropertyKey::product);
    // The name is set only when the product property is text; vendor and product fall back to 0.
    if (product && std::holds_alternative<std::string>(*product)) name = std::get<std::string>(*product);
    return HIDConnectionEvent::deviceConnected(numberOrZero(*device, HIDPropertyKey::vendorID),
                                               numberOrZero(*device, HIDPropertyKey::productID), std::move(name),
                                               HIDDeviceRef(device));
}

void HIDManager::deviceMatched(const std::shared_ptr<CallbackContext>& context,
                               const std::shared_ptr<HIDSystemDevice>& device) {
    auto manager = context->manager.lock();
    if (!manager) return;
    // The event is built before the emission lock is taken.
    auto event = connectedEvent(device);
    std::lock_guard emission(manager->connectionEventEmissionLock_);
    manager->emit(std::move(event), context->generation);
}

void HIDManager::deviceRemoved(const std::shared_ptr<CallbackContext>& context,
                               const std::shared_ptr<HIDSystemDevice>& device) {
    auto manager = context->manager.lock();
    if (!manager) return;
    // A device that left answers nothing more: its waiting requests fail with closed now
    // instead of timing out, and its input streams end.
    if (device) manager->openSessions_->closeDevice(HIDDeviceRef(device).identity());
    std::lock_guard emission(manager->connectionEventEmissionLock_);
    manager->emit(HIDConnectionEvent::deviceDisconnected(), context->generation);
}

} // namespace korvel
