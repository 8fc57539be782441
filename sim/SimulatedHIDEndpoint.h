#pragma once

#include "concurrency/Clock.h"
#include "sim/HIDEndpointDescription.h"
#include "sim/SimulatedReplies.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace korvel::sim {

// One simulated HID interface as the host sees it: output reports in, input reports out.
// Device models (receivers, mice) derive from it and answer in handleOutputReport.
class SimulatedHIDEndpoint {
public:
    using InputReportHandler = std::function<void(std::vector<uint8_t> report)>;
    using OutputReportObserver = std::function<void(std::span<const uint8_t> report)>;

    explicit SimulatedHIDEndpoint(HIDEndpointDescription description);
    virtual ~SimulatedHIDEndpoint() = default;

    SimulatedHIDEndpoint(const SimulatedHIDEndpoint&) = delete;
    SimulatedHIDEndpoint& operator=(const SimulatedHIDEndpoint&) = delete;

    const HIDEndpointDescription& description() const { return description_; }
    bool isPlugged() const;
    // Counts plugs: each plug is a new device to the host.
    uint64_t plugCount() const;

    // Host side. The report starts with its report id. False when the endpoint is unplugged.
    bool writeOutputReport(std::span<const uint8_t> report);

    // Where input reports go; may be called on any thread. Without a handler they are dropped.
    void setInputReportHandler(InputReportHandler handler);
    // Whether a host holds the endpoint open: an input report handler is set.
    bool hasInputReportHandler() const;

    // Sees each output report before the device does, on the writing thread, so that a test can
    // fault one given request. When it unplugs the endpoint the report is lost, as one written
    // after the unplug.
    void setOutputReportObserver(OutputReportObserver observer);

protected:
    // Device side: runs on the writing thread, outside the endpoint's lock.
    virtual void handleOutputReport(std::vector<uint8_t> report) = 0;

    // Device side: delivers one input report now, unless unplugged.
    void sendInputReport(std::vector<uint8_t> report);

    // Device side: sends the replies now, or after their delay on `clock` unless `self` is gone by then.
    static void deliver(SimulatedReplies replies, Clock& clock, std::weak_ptr<SimulatedHIDEndpoint> self);

private:
    friend class SimulatedHIDBus;
    void setPlugged(bool plugged);

    const HIDEndpointDescription description_;
    mutable std::mutex mutex_;
    bool plugged_ = false;
    uint64_t plugCount_ = 0;
    InputReportHandler handler_;
    std::shared_ptr<const OutputReportObserver> outputObserver_;
};

} // namespace korvel::sim
