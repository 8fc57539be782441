#pragma once

#include "platform/hid/HIDSystemDevice.h"
#include "platform/hid/SimulatedInputGate.h"
#include "sim/SimulatedHIDEndpoint.h"

#include <memory>
#include <mutex>
#include <vector>

namespace korvel {

// One device object over a simulated endpoint. A re-plugged endpoint gets a new object, as a new
// hidraw node would.
class SimulatedHIDSystemDevice final : public HIDSystemDevice,
                                       public std::enable_shared_from_this<SimulatedHIDSystemDevice> {
public:
    // Input reports go through `inputGate` when one is given.
    explicit SimulatedHIDSystemDevice(std::shared_ptr<sim::SimulatedHIDEndpoint> endpoint,
                                      std::shared_ptr<SimulatedInputGate> inputGate = nullptr);

    // Which plug of the endpoint this object stands for.
    uint64_t plug() const { return plug_; }
    ~SimulatedHIDSystemDevice() override;

    const std::shared_ptr<sim::SimulatedHIDEndpoint>& endpoint() const { return endpoint_; }

    std::optional<HIDPropertyValue> property(std::string_view key) const override;
    IOResult open() override;
    IOReturn close() override;
    IOResult setOutputReport(std::span<const uint8_t> report) override;
    void registerInputReportCallback(std::size_t bufferSize, InputReportCallback callback) override;
    void schedule(HIDRunLoop& runLoop) override;
    void unschedule(HIDRunLoop& runLoop) override;

private:
    void receive(std::vector<uint8_t> report);
    void handOn(std::vector<uint8_t> report);
    void deliver(const std::vector<uint8_t>& report);

    const std::shared_ptr<sim::SimulatedHIDEndpoint> endpoint_;
    const uint64_t plug_;
    const std::shared_ptr<SimulatedInputGate> inputGate_;
    std::mutex mutex_;
    bool open_ = false;
    HIDRunLoop* runLoop_ = nullptr;
    std::size_t bufferSize_ = 0;
    std::shared_ptr<const InputReportCallback> callback_; // shared: taking it per report allocates nothing
};

} // namespace korvel
