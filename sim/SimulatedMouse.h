#pragma once

#include "sim/SimulatedMouseBehaviour.h"
#include "sim/SimulatedMouseHost.h"
#include "sim/SimulatedMouseProfile.h"
#include "sim/SimulatedMouseState.h"
#include "sim/SimulatedReplies.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace korvel::sim {

// A HID++ 2.0 mouse: its feature table, state and quirks. Transport-free: a receiver slot or a
// Bluetooth endpoint hands it requests and delivers what it answers. Thread-safe.
class SimulatedMouse {
public:
    explicit SimulatedMouse(SimulatedMouseProfile profile);

    static std::shared_ptr<SimulatedMouse> makeDefault();

    const SimulatedMouseProfile& profile() const { return profile_; }

    SimulatedMouseState state() const;
    void setState(SimulatedMouseState state);

    // Applies to every reply from now on.
    SimulatedMouseBehaviour behaviour() const;
    void setBehaviour(SimulatedMouseBehaviour behaviour);
    void setLatency(Duration latency);
    void setSilent(bool silent);

    // Queued one-shot behaviours: each of the next requests takes one instead of the standing one.
    void scriptNextReply(SimulatedMouseBehaviour once);

    // After `skip` writes that succeed, the next `count` writes fail with `errorCode` and change
    // nothing. A write is a function that changes state (set DPI, set reporting, ...).
    void failNextWrites(uint8_t errorCode, int count = 1, int skip = 0);

    // Offline: out of range, switched off or asleep; a receiver then answers for it. Going offline
    // forgets the resolution, report rate, host mode and control reporting, as a real mouse does;
    // coming back, a mouse with 0x1D4B broadcasts its reconfiguration request.
    static constexpr uint16_t wirelessDeviceStatusFeatureID = 0x1D4B;
    bool isOnline() const;
    void setOnline(bool online);
    // Whether coming back sends the reconfiguration request at once (the default); without, it waits
    // for requestReconfiguration(), as a mouse whose request comes late.
    void setRequestsReconfigurationOnReconnect(bool requests);
    // Broadcasts the 0x1D4B reconfiguration request now; false without the feature or offline.
    bool requestReconfiguration();

    // Presses controls: a 0x1B04 diverted-buttons notification lists the diverted ones among them
    // (up to four). False when nothing was sent (no diverted control, offline, no 0x1B04).
    bool pressControls(std::vector<uint16_t> cids);
    // Releases every control: an empty notification when a diverted control was down.
    bool releaseControls();

    // Called after a request changed which controls are diverted, with the diverted ones in
    // ascending order; on the answering thread, outside the mouse's lock.
    using DiversionObserver = std::function<void(const std::vector<uint16_t>& diverted)>;
    void setDiversionObserver(DiversionObserver observer);

    // How many requests reached the mouse, answered or not.
    std::size_t requestCount() const;

    // Host side. A request of at least 4 bytes (short or long); the reply is long, at deviceIndex.
    SimulatedReplies answer(std::span<const uint8_t> request, uint8_t deviceIndex);
    void setHost(std::weak_ptr<SimulatedMouseHost> host);
    void clearHost(const SimulatedMouseHost* host); // only when it is still the host

private:
    std::vector<uint8_t> diversionNotification(std::span<const uint16_t> cids) const;
    void notifyHost(std::vector<uint8_t> report);
    bool consumeWriteFailure(uint8_t& code);
    void forgetVolatileStateLocked();

    const SimulatedMouseProfile profile_;
    SimulatedReplies answerLocked(std::span<const uint8_t> request, uint8_t deviceIndex,
                                  std::shared_ptr<const DiversionObserver>& observer,
                                  std::vector<uint16_t>& divertedAfter);

    mutable std::mutex mutex_;
    std::shared_ptr<const DiversionObserver> diversionObserver_;
    SimulatedMouseState state_;
    SimulatedMouseBehaviour behaviour_;
    std::deque<SimulatedMouseBehaviour> scripted_;
    uint8_t writeFailureCode_ = 0;
    int writeFailuresLeft_ = 0;
    int writesBeforeFailure_ = 0;
    bool online_ = true;
    bool requestsReconfigurationOnReconnect_ = true;
    bool divertedDown_ = false;
    std::size_t requestCount_ = 0;
    std::weak_ptr<SimulatedMouseHost> host_;
};

} // namespace korvel::sim
