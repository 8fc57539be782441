/*
 * Keeps the simulated system manager's matching state and turns the bus's plug and unplug notices
 * into matching and removal callbacks. open() subscribes to the bus and replays each endpoint
 * already present as plugged. Every notice goes through busChanged, which posts work onto the
 * scheduled run loop. There the open state, the device cache and the dictionaries are checked
 * under mutex_, and the chosen callback runs after the lock is dropped. Notices that arrive while
 * no run loop is scheduled are never posted, so they are not reported.
 */
#include "platform/hid/SimulatedHIDSystemManager.h"

#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/SimulatedHIDSystem.h"

#include <asio/post.hpp>

#include <algorithm>

namespace korvel {

std::shared_ptr<HIDSystemManager> SimulatedHIDSystem::createManager() {
    return std::make_shared<SimulatedHIDSystemManager>(bus_, inputGate_);
}

void SimulatedHIDSystemManager::setDeviceMatching(const HIDMatchingDictionary& dictionary) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier list; form_ only records which setter was used last.
    dictionaries_ = {dictionary};
    form_ = MatchingForm::single;
}

void SimulatedHIDSystemManager::setDeviceMatchingMultiple(const std::vector<HIDMatchingDictionary>& dictionaries) {
    std::lock_guard lock(mutex_);
    dictionaries_ = dictionaries;
    form_ = MatchingForm::multiple;
}

SimulatedHIDSystemManager::MatchingForm SimulatedHIDSystemManager::matchingForm() const {
    std::lock_guard lock(mutex_);
    return form_;
}

void SimulatedHIDSystemManager::registerDeviceMatchingCallback(DeviceCallback callback) {
    std::lock_guard lock(mutex_);
    matchingCallback_ = std::move(callback);
}

void SimulatedHIDSystemManager::registerDeviceRemovalCallback(DeviceCallback callback) {
    std::lock_guard lock(mutex_);
    removalCallback_ = std::move(callback);
}

void SimulatedHIDSystemManager::schedule(HIDRunLoop& runLoop) {
    std::lock_guard lock(mutex_);
    runLoop_ = &runLoop;
}

void SimulatedHIDSystemManager::unschedule(HIDRunLoop& runLoop) {
    std::lock_guard lock(mutex_);
    // Unscheduling from a run loop other than the current one leaves the current one in place.
    if (runLoop_ == &runLoop) runLoop_ = nullptr;
}

IOResult SimulatedHIDSystemManager::open() {
    {
        std::lock_guard lock(mutex_);
        // A second open() is a no-op and does not subscribe or replay again.
        if (open_) return kIOReturnSuccess;
        open_ = true;
    }
    std::weak_ptr<SimulatedHIDSystemManager> weakSelf = weak_from_this();
    // observe() is called with mutex_ released. The observer holds only a weak pointer, so a
    // notice arriving after the manager is gone does nothing.
    auto subscription = bus_.observe([weakSelf](const Endpoint& endpoint, sim::SimulatedHIDBus::Change change) {
        if (auto self = weakSelf.lock()) self->busChanged(endpoint, change);
    });
    {
        std::lock_guard lock(mutex_);
        subscription_ = std::move(subscription);
    }
    // Devices already present are reported through the matching callback, as for new arrivals.
    for (const auto& endpoint : bus_.endpoints()) busChanged(endpoint, sim::SimulatedHIDBus::Change::plugged);
    return kIOReturnSuccess;
}

IOReturn SimulatedHIDSystemManager::close() {
    sim::SimulatedHIDBus::Subscription ending;
    {
        std::lock_guard lock(mutex_);
        if (!open_) return kIOReturnNotOpen;
        open_ = false;
        // The subscription moves into a local, so it is destroyed at return, after mutex_ is
        // released.
        ending = std::move(subscription_);
    }
    return kIOReturnSuccess;
}

std::vector<std::shared_ptr<HIDSystemDevice>> SimulatedHIDSystemManager::copyDevices() {
    // The bus is read before mutex_ is taken, so the bus is never called under this lock.
    const auto endpoints = bus_.endpoints();
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<HIDSystemDevice>> matched;
    for (const auto& endpoint : endpoints) {
        auto device = deviceForLocked(endpoint);
        // A device is returned only if some dictionary matches it, but it is cached either way.
        if (matchesLocked(*device)) matched.push_back(device);
    }
    return matched;
}

std::shared_ptr<SimulatedHIDSystemDevice> SimulatedHIDSystemManager::deviceForLocked(const Endpoint& endpoint) {
    auto found =
        std::find_if(devices_.begin(), devices_.end(), [&](const auto& entry) { return entry.first == endpoint; });
    if (found != devices_.end()) {
        // A cached object is reused only for the same plug. For example, an endpoint now on plug 3
        // whose cached device was made on plug 2 gets a fresh object.
        if (found->second->plug() == endpoint->plugCount()) return found->second;
        devices_.erase(found); // unplugged and plugged again while nobody watched
    }
    auto device = std::make_shared<SimulatedHIDSystemDevice>(endpoint, inputGate_);
    devices_.emplace_back(endpoint, device);
    return device;
}

bool SimulatedHIDSystemManager::matchesLocked(const SimulatedHIDSystemDevice& device) const {
    // With no dictionaries set, any_of is false, so no device matches.
    return std::any_of(dictionaries_.begin(), dictionaries_.end(), [&](const HIDMatchingDictionary& dictionary) {
        return deviceMatchesDictionary(device, dictionary);
    });
}

void SimulatedHIDSystemManager::busChanged(const Endpoint& endpoint, sim::SimulatedHIDBus::Change change) {
    std::weak_ptr<SimulatedHIDSystemManager> weakSelf = weak_from_this();
    // The posted work captures a weak pointer and the endpoint, and runs on the run loop's thread.
    post([weakSelf, endpoint, change] {
        auto self = weakSelf.lock();
        if (!self) return;
        std::shared_ptr<SimulatedHIDSystemDevice> device;
        DeviceCallback callback;
        {
            std::lock_guard lock(self->mutex_);
            if (!self->open_) return;
            if (change == sim::SimulatedHIDBus::Change::plugged) {
                // The endpoint may have been unplugged between the notice and this run.
                if (!endpoint->isPlugged()) return; // already gone again
                device = self->deviceForLocked(endpoint);
                if (!self->matchesLocked(*device)) return;
                callback = self->matchingCallback_;
            } else {
                auto found = std::find_if(self->devices_.begin(), self->devices_.end(),
                                          [&](const auto& entry) { return entry.first == endpoint; });
                if (found == self->devices_.end()) return;
                device = found->second;
                // The cache entry is dropped even when the device does not match, so a later plug
                // builds a new object.
                self->devices_.erase(found);
                if (!self->matchesLocked(*device)) return;
                callback = self->removalCallback_;
            }
        }
        // The callback was copied under the lock and runs outside it, so it may call back into the
        // manager.
        if (callback) callback(kIOReturnSuccess, device);
    });
}

void SimulatedHIDSystemManager::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    // With no run loop scheduled, the work is discarded.
    if (runLoop_) asio::post(runLoop_->context(), std::move(work));
}

} // namespace korvel
