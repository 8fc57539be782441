/*
 * Declares the simulated system HID manager. It reports plug and unplug on the simulated bus
 * through the matching and removal callbacks, on the scheduled run loop. It keeps one device
 * object per endpoint and plug, and all of its state shares one mutex.
 */
#pragma once

#include "platform/hid/HIDSystemManager.h"
#include "platform/hid/SimulatedHIDSystemDevice.h"
#include "platform/hid/SimulatedInputGate.h"
#include "sim/SimulatedHIDBus.h"

#include <memory>
#include <mutex>
#include <utility>

namespace korvel {

// A system HID manager over the simulated bus: plugging and unplugging endpoints produce the
// matching and removal callbacks on the scheduled run loop while the manager is open.
class SimulatedHIDSystemManager final : public HIDSystemManager,
                                        public std::enable_shared_from_this<SimulatedHIDSystemManager> {
public:
    // Only a reference to the bus is kept, so the bus must outlive the manager. The gate is handed
    // to every device object it creates.
    explicit SimulatedHIDSystemManager(sim::SimulatedHIDBus& bus, std::shared_ptr<SimulatedInputGate> inputGate = nullptr)
        : bus_(bus),
          inputGate_(std::move(inputGate)) {}

    void setDeviceMatching(const HIDMatchingDictionary& dictionary) override;
    void setDeviceMatchingMultiple(const std::vector<HIDMatchingDictionary>& dictionaries) override;
    void registerDeviceMatchingCallback(DeviceCallback callback) override;
    void registerDeviceRemovalCallback(DeviceCallback callback) override;
    void schedule(HIDRunLoop& runLoop) override;
    void unschedule(HIDRunLoop& runLoop) override;
    IOResult open() override;
    IOReturn close() override;
    std::vector<std::shared_ptr<HIDSystemDevice>> copyDevices() override;

    // How matching was last set, for tests: one dictionary, or a list.
    enum class MatchingForm { none, single, multiple };
    MatchingForm matchingForm() const;

private:
    using Endpoint = std::shared_ptr<sim::SimulatedHIDEndpoint>;

    // Needs mutex_ held. It returns the cached device for the endpoint's current plug or makes and
    // caches a new one.
    std::shared_ptr<SimulatedHIDSystemDevice> deviceForLocked(const Endpoint& endpoint);
    // Needs mutex_ held. True when any set dictionary matches the device.
    bool matchesLocked(const SimulatedHIDSystemDevice& device) const;
    // Called without mutex_ held; it defers the real handling to the run loop.
    void busChanged(const Endpoint& endpoint, sim::SimulatedHIDBus::Change change);
    void post(std::function<void()> work);

    sim::SimulatedHIDBus& bus_;
    const std::shared_ptr<SimulatedInputGate> inputGate_;
    // Mutable so that the const matchingForm() can lock it.
    mutable std::mutex mutex_;
    std::vector<HIDMatchingDictionary> dictionaries_;
    MatchingForm form_ = MatchingForm::none;
    DeviceCallback matchingCallback_;
    DeviceCallback removalCallback_;
    HIDRunLoop* runLoop_ = nullptr;
    bool open_ = false;
    // A linear list keyed by endpoint pointer, searched with find_if.
    std::vector<std::pair<Endpoint, std::shared_ptr<SimulatedHIDSystemDevice>>> devices_;
    // Live only between open() and close().
    sim::SimulatedHIDBus::Subscription subscription_;
};

} // namespace korvel
