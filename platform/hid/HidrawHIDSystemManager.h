#pragma once

#include "platform/hid/HIDSystemManager.h"
#include "platform/hid/HidrawDeviceEnumerating.h"
#include "platform/hid/HidrawHIDSystemDevice.h"

#include <memory>
#include <mutex>
#include <optional>

namespace korvel {

// The hidraw nodes that meet the matching dictionaries. open() enumerates what is present;
// while open and scheduled, a hot-plug monitor watched on the run loop's thread turns nodes
// arriving and leaving into the matching and removal callbacks. As on the system it imitates,
// the devices present at open are also announced through the matching callback.
// Without any matching set, every node matches; an empty list matches none.
class HidrawHIDSystemManager final : public HIDSystemManager,
                                     public std::enable_shared_from_this<HidrawHIDSystemManager> {
public:
    explicit HidrawHIDSystemManager(std::shared_ptr<HidrawDeviceEnumerating> enumerator);
    ~HidrawHIDSystemManager() override;

    void setDeviceMatching(const HIDMatchingDictionary& dictionary) override;
    void setDeviceMatchingMultiple(const std::vector<HIDMatchingDictionary>& dictionaries) override;
    void registerDeviceMatchingCallback(DeviceCallback callback) override;
    void registerDeviceRemovalCallback(DeviceCallback callback) override;
    void schedule(HIDRunLoop& runLoop) override;
    void unschedule(HIDRunLoop& runLoop) override;
    IOResult open() override;
    IOReturn close() override;
    std::vector<std::shared_ptr<HIDSystemDevice>> copyDevices() override;

private:
    class Watcher; // the monitor on the run loop's thread

    void startWatchingLocked();
    void stopWatchingLocked();
    void announcePresentLocked();
    static bool matches(const std::optional<std::vector<HIDMatchingDictionary>>& matching,
                        const HIDSystemDevice& device);
    bool matchesLocked(const HIDSystemDevice& device) const;
    // On the run loop's thread.
    void handleEvents(uint64_t generation, std::vector<HidrawDeviceEnumerating::Event> events);
    void handleAdded(uint64_t generation, const HidrawDeviceEnumerating::Node& node);
    void handleRemoved(uint64_t generation, const HidrawDeviceEnumerating::Node& node);

    const std::shared_ptr<HidrawDeviceEnumerating> enumerator_;

    std::mutex mutex_; // guards everything below; never held while calling back
    std::optional<std::vector<HIDMatchingDictionary>> matching_;
    DeviceCallback matchingCallback_;
    DeviceCallback removalCallback_;
    HIDRunLoop* runLoop_ = nullptr;
    bool open_ = false;
    bool announced_ = false;
    uint64_t generation_ = 0; // raised by open and close, so work of an earlier open does nothing
    std::vector<std::shared_ptr<HidrawHIDSystemDevice>> devices_;      // in order of arrival
    std::unique_ptr<HidrawDeviceEnumerating::Monitor> pendingMonitor_; // made at open, until scheduled
    std::shared_ptr<Watcher> watcher_;
};

} // namespace korvel
