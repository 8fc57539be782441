/*
 * Implements the hidraw manager. open() makes a hot-plug monitor first, then enumerates nodes
 * outside the lock, reads each node's properties and keeps the devices that match. When the
 * manager is both open and scheduled, a Watcher on the run loop's io_context waits on a duplicate
 * of the monitor's descriptor and feeds each batch of events to handleAdded and handleRemoved.
 * announcePresentLocked separately posts the matching callback for the devices found at open.
 * Every asynchronous step carries the generation it began under and does nothing once open or
 * close has raised it, and the callbacks are invoked only after the mutex is released.
 */
#include "platform/hid/HidrawHIDSystemManager.h"

#include "platform/hid/HIDRunLoop.h"
#include "platform/hid/HidrawDevicePropertyReader.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

namespace korvel {

// Owns the monitor and does all its work on the context's thread through post and async_wait. Each
// handler holds a shared_ptr to the Watcher, so it outlives the manager's reset in
// stopWatchingLocked until the posted stop runs. The manager is held only weakly.
class HidrawHIDSystemManager::Watcher : public std::enable_shared_from_this<Watcher> {
public:
    Watcher(asio::io_context& context, std::unique_ptr<HidrawDeviceEnumerating::Monitor> monitor,
            std::weak_ptr<HidrawHIDSystemManager> manager, uint64_t generation)
        : context_(context),
          monitor_(std::move(monitor)),
          manager_(std::move(manager)),
          generation_(generation) {}

    void start() {
        // The setup is posted so that the descriptor is made on the run loop's thread. If stop()
        // came first, stopped_ turns this into a no-op.
        asio::post(context_, [self = shared_from_this()] {
            if (self->stopped_) return;
            // A duplicate, so the monitor keeps sole ownership of its own descriptor.
            const int fd = ::fcntl(self->monitor_->fd(), F_DUPFD_CLOEXEC, 0);
            // If the duplicate cannot be made, nothing is watched and no hot-plug events arrive.
            if (fd < 0) return;
            std::error_code error;
            self->descriptor_.emplace(self->context_);
            self->descriptor_->assign(fd, error);
            // The stream_descriptor did not take ownership of fd when assign failed, so it is
            // closed by hand here.
            if (error) {
                ::close(fd);
                self->descriptor_.reset();
                return;
            }
            self->awaitReadable();
        });
    }

    // stopped_ is set at once from the caller's thread, so any handler already queued returns
    // early. The monitor and descriptor are released on the context's thread, the only thread that
    // uses them once started. Destroying the descriptor also cancels a pending wait.
    void stop() {
        stopped_ = true;
        asio::post(context_, [self = shared_from_this()] {
            self->descriptor_.reset();
            self->monitor_.reset();
        });
    }

private:
    // Keeps one wait armed at a time. Each wake reads one batch of events and hands it over with
    // this watcher's generation. If the manager is gone, the batch is dropped but waiting goes on
    // until stopped.
    void awaitReadable() {
        descriptor_->async_wait(asio::posix::descriptor_base::wait_read,
                                [self = shared_from_this()](const std::error_code& error) {
                                    if (error || self->stopped_ || !self->monitor_) return;
                                    auto events = self->monitor_->receiveEvents();
                                    if (auto manager = self->manager_.lock()) {
                                        manager->handleEvents(self->generation_, std::move(events));
                                    }
                                    // The wait is re-armed only while not stopped and the
                                    // descriptor still exists.
                                    if (!self->stopped_ && self->descriptor_) self->awaitReadable();
                                });
    }

    asio::io_context& context_;
    std::unique_ptr<HidrawDeviceEnumerating::Monitor> monitor_; // run loop's thread once started
    const std::weak_ptr<HidrawHIDSystemManager> manager_;
    // The manager's generation when this watcher was made. The manager ignores events whose
    // generation no longer matches.
    const uint64_t generation_;
    std::atomic<bool> stopped_{false};
    std::optional<asio::posix::stream_descriptor> descriptor_;
};

HidrawHIDSystemManager::HidrawHIDSystemManager(std::shared_ptr<HidrawDeviceEnumerating> enumerator)
    : enumerator_(std::move(enumerator)) {}

// Stopping posts a lambda that holds the Watcher, so the Watcher can outlive the manager; its weak
// pointer then fails to lock.
HidrawHIDSystemManager::~HidrawHIDSystemManager() {
    std::lock_guard lock(mutex_);
    stopWatchingLocked();
}

void HidrawHIDSystemManager::setDeviceMatching(const HIDMatchingDictionary& dictionary) {
    setDeviceMatchingMultiple({dictionary});
}

// Stored for the next open and for later hot-plug additions through matchesLocked. Devices already
// present are not filtered again.
void HidrawHIDSystemManager::setDeviceMatchingMultiple(const std::vector<HIDMatchingDictionary>& dictionaries) {
    std::lock_guard lock(mutex_);
    matching_ = dictionaries;
}

void HidrawHIDSystemManager::registerDeviceMatchingCallback(DeviceCallback callback) {
    std::lock_guard lock(mutex_);
    matchingCallback_ = std::move(callback);
}

void HidrawHIDSystemManager::registerDeviceRemovalCallback(DeviceCallback callback) {
    std::lock_guard lock(mutex_);
    removalCallback_ = std::move(callback);
}

// Scheduling on the same run loop does nothing. Moving to another stops the old watcher and, if
// open, starts a new one. announced_ keeps the present devices from being announced twice in one
// open.
void HidrawHIDSystemManager::schedule(HIDRunLoop& runLoop) {
    std::lock_guard lock(mutex_);
    if (runLoop_ == &runLoop) return;
    stopWatchingLocked();
    runLoop_ = &runLoop;
    if (!open_) return;
    startWatchingLocked();
    announcePresentLocked();
}

// A run loop other than the current one is ignored. A later schedule makes a fresh monitor,
// because the one from open was already consumed.
void HidrawHIDSystemManager::unschedule(HIDRunLoop& runLoop) {
    std::lock_guard lock(mutex_);
    if (runLoop_ != &runLoop) return;
    stopWatchingLocked();
    runLoop_ = nullptr;
}

IOResult HidrawHIDSystemManager::open() {
    std::optional<std::vector<HIDMatchingDictionary>> matching;
    {
        std::lock_guard lock(mutex_);
        // A second open while already open succeeds without enumerating again.
        if (open_) return kIOReturnSuccess;
        matching = matching_;
    }
    // Enumerating asks every node for its properties: done outside the lock.
    std::unique_ptr<HidrawDeviceEnumerating::Monitor> monitor;
    std::vector<HidrawDeviceEnumerating::Node> nodes;
    try {
        // The monitor first, so a node arriving during the enumeration is not missed.
        try {
            monitor = enumerator_->makeMonitor();
        } catch (const std::system_error&) {
            // Without a monitor the devices present still work; only hot-plug is lost.
        }
        nodes = enumerator_->enumerate();
    } catch (const std::system_error& error) {
        // No node path is given, because the failure belongs to the enumeration rather than to one
        // node.
        return IOResult::ofErrno(error.code().value(), {});
    }
    std::vector<std::shared_ptr<HidrawHIDSystemDevice>> found;
    for (const auto& node : nodes) {
        auto properties = HidrawDevicePropertyReader::read(node);
        // Nodes whose properties cannot be read are skipped, not counted as failures.
        if (!properties) continue;
        auto device = std::make_shared<HidrawHIDSystemDevice>(node, std::move(*properties));
        if (matches(matching, *device)) found.push_back(std::move(device));
    }
    std::lock_guard lock(mutex_);
    if (open_) return kIOReturnSuccess; // another open came first; what this one found goes
    if (matching_ != matching) {
        // The matching changed while enumerating: apply the current one.
        std::erase_if(found, [&](const auto& device) { return !matchesLocked(*device); });
    }
    // Raising the generation makes announcements and events still queued from before do nothing.
    ++generation_;
    devices_ = std::move(found);
    open_ = true;
    // Reset so that the devices just found are announced once, either now or on the next schedule.
    announced_ = false;
    // Kept until startWatchingLocked consumes it. Because it was made before enumerating, its
    // events may repeat nodes already found.
    pendingMonitor_ = std::move(monitor);
    if (runLoop_) {
        startWatchingLocked();
        announcePresentLocked();
    }
    return kIOReturnSuccess;
}

// The devices dropped here get no removal callback. The raised generation silences anything still
// queued on the run loop.
IOReturn HidrawHIDSystemManager::close() {
    std::lock_guard lock(mutex_);
    if (!open_) return kIOReturnNotOpen;
    open_ = false;
    ++generation_;
    stopWatchingLocked();
    pendingMonitor_.reset();
    devices_.clear();
    return kIOReturnSuccess;
}

// A snapshot converted to base pointers; later arrivals and removals do not change it.
std::vector<std::shared_ptr<HIDSystemDevice>> HidrawHIDSystemManager::copyDevices() {
    std::lock_guard lock(mutex_);
    return {devices_.begin(), devices_.end()};
}

// Needs runLoop_ to be set. It uses the monitor made at open, or else makes a new one. If that
// fails, watcher_ stays null and only hot-plug is lost.
void HidrawHIDSystemManager::startWatchingLocked() {
    auto monitor = std::move(pendingMonitor_);
    if (!monitor) {
        try {
            monitor = enumerator_->makeMonitor();
        } catch (const std::system_error&) {
            return;
        }
    }
    watcher_ = std::make_shared<Watcher>(runLoop_->context(), std::move(monitor), weak_from_this(), generation_);
    watcher_->start();
}

void HidrawHIDSystemManager::stopWatchingLocked() {
    if (!watcher_) return;
    watcher_->stop();
    watcher_.reset();
}

// Posts a copy of devices_ together with the current generation. On the run loop's thread, each
// device is checked again under the lock: a close, a new open or a destroyed manager ends the
// whole loop, and a device removed since is skipped. The callback is read afresh for each device.
void HidrawHIDSystemManager::announcePresentLocked() {
    if (announced_) return;
    announced_ = true;
    asio::post(runLoop_->context(), [weak = weak_from_this(), generation = generation_, devices = devices_] {
        for (const auto& device : devices) {
            auto self = weak.lock();
            if (!self) return;
            DeviceCallback callback;
            {
                std::lock_guard lock(self->mutex_);
                if (generation != self->generation_ || !self->open_) return;
                // A device removed since the open is not announced.
                if (std::find(self->devices_.begin(), self->devices_.end(), device) == self->devices_.end()) continue;
                callback = self->matchingCallback_;
            }
            if (callback) callback(kIOReturnSuccess, device);
        }
    });
}

bool HidrawHIDSystemManager::matches(const std::optional<std::vector<HIDMatchingDictionary>>& matching,
                                     const HIDSystemDevice& device) {
    if (!matching) return true;
    // A device matches when any one dictionary matches it.
    return std::any_of(matching->begin(), matching->end(), [&](const HIDMatchingDictionary& dictionary) {
        return deviceMatchesDictionary(device, dictionary);
    });
}

bool HidrawHIDSystemManager::matchesLocked(const HIDSystemDevice& device) const { return matches(matching_, device); }

// Events are handled in arrival order, and each one checks the generation itself.
void HidrawHIDSystemManager::handleEvents(uint64_t generation, std::vector<HidrawDeviceEnumerating::Event> events) {
    for (const auto& event : events) {
        if (event.action == HidrawDeviceEnumerating::Event::Action::added) {
            handleAdded(generation, event.node);
        } else {
            handleRemoved(generation, event.node);
        }
    }
}

void HidrawHIDSystemManager::handleAdded(uint64_t generation, const HidrawDeviceEnumerating::Node& node) {
    // Properties are read outside the lock: it opens the node and asks it.
    auto properties = HidrawDevicePropertyReader::read(node);
    if (!properties) return;
    auto device = std::make_shared<HidrawHIDSystemDevice>(node, std::move(*properties));
    DeviceCallback callback;
    {
        std::lock_guard lock(mutex_);
        // On a stale generation or a closed manager, the device just built is discarded.
        if (generation != generation_ || !open_) return;
        // Matching by node name drops an added event for a node already enumerated at open, so it
        // is not announced twice.
        const bool known = std::any_of(devices_.begin(), devices_.end(),
                                       [&](const auto& present) { return present->node().name == node.name; });
        if (known || !matchesLocked(*device)) return;
        devices_.push_back(device);
        callback = matchingCallback_;
    }
    if (callback) callback(kIOReturnSuccess, device);
}

// The device is taken out of devices_ before the callback, so copyDevices no longer returns it.
// Nodes that never matched are ignored.
void HidrawHIDSystemManager::handleRemoved(uint64_t generation, const HidrawDeviceEnumerating::Node& node) {
    std::shared_ptr<HidrawHIDSystemDevice> device;
    DeviceCallback callback;
    {
        std::lock_guard lock(mutex_);
        if (generation != generation_ || !open_) return;
        const auto found = std::find_if(devices_.begin(), devices_.end(),
                                        [&](const auto& present) { return present->node().name == node.name; });
        if (found == devices_.end()) return;
        device = *found;
        devices_.erase(found);
        callback = removalCallback_;
    }
    if (callback) callback(kIOReturnSuccess, device);
}

} // namespace korvel
