#pragma once

#include "platform/power/SystemWakeObserving.h"

#include <memory>
#include <string>

namespace korvel {

// Wakes as logind announces them: its PrepareForSleep(false) signal on the system bus, received
// through sd-bus on a thread of the observer's own and posted to the handler's executor. Only
// logind's broadcast counts: the same signal from another sender, path or interface, or sent to
// this connection alone, is ignored, and so is PrepareForSleep(true), the system going to sleep.
class LogindSystemWakeObserver final : public SystemWakeObserving {
public:
    // An empty address means the system bus. Nothing connects before start().
    explicit LogindSystemWakeObserver(std::string busAddress = {});
    ~LogindSystemWakeObserver() override;

    LogindSystemWakeObserver(const LogindSystemWakeObserver&) = delete;
    LogindSystemWakeObserver& operator=(const LogindSystemWakeObserver&) = delete;

    // False, with one logged line, when the bus cannot be reached or refuses the signal match;
    // the application then runs without wake reports. logind itself need not be running yet.
    asio::awaitable<bool> start(asio::any_io_executor executor, WakeHandler onWake) override;
    void stop() override;

private:
    class BusThread;

    const std::string busAddress_;
    std::unique_ptr<BusThread> busThread_;
};

} // namespace korvel
