/*
 * Implements a simulated HID++ 2.0 mouse: answer turns a raw request into reply reports by running
 * SimulatedFeatureResponder on the profile and state, then shapes them by the standing or scripted
 * behaviour and by queued write failures. Spontaneous reports, diverted-button presses and the
 * reconfiguration request, go to a weakly held host through notifyHost. One mutex guards all
 * mutable state; host and diversion-observer calls happen after it is released, so they may call
 * back into the mouse. Going offline resets the volatile part of the state to the profile's
 * initial values.
 */
#include "sim/SimulatedMouse.h"

#include "sim/HIDPPReportBytes.h"
#include "sim/SimulatedFeatureResponder.h"

#include <algorithm>
#include <array>

namespace korvel::sim {

// state_ is built from profile_, which is declared first and so already holds the moved-in
// profile.
SimulatedMouse::SimulatedMouse(SimulatedMouseProfile profile)
    : profile_(std::move(profile)),
      state_(profile_.initialState()) {
    profile_.validate();
}

std::shared_ptr<SimulatedMouse> SimulatedMouse::makeDefault() {
    return std::make_shared<SimulatedMouse>(SimulatedMouseProfile::makeDefault());
}

SimulatedMouseState SimulatedMouse::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SimulatedMouse::setState(SimulatedMouseState state) {
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
}

SimulatedMouseBehaviour SimulatedMouse::behaviour() const {
    std::lock_guard lock(mutex_);
    return behaviour_;
}

void SimulatedMouse::setBehaviour(SimulatedMouseBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    behaviour_ = behaviour;
}

void SimulatedMouse::setLatency(Duration latency) {
    std::lock_guard lock(mutex_);
    behaviour_.latency = latency;
}

void SimulatedMouse::setSilent(bool silent) {
    std::lock_guard lock(mutex_);
    behaviour_.silent = silent;
}

// Each queued behaviour is taken by one request in answerLocked, even a request made while
// offline.
void SimulatedMouse::scriptNextReply(SimulatedMouseBehaviour once) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(once);
}

// Negative values clamp to zero. Example: failNextWrites(0x03, 2, 1) lets one write succeed, fails
// the next two with 0x03, then writes succeed again; reads touch neither counter.
void SimulatedMouse::failNextWrites(uint8_t errorCode, int count, int skip) {
    std::lock_guard lock(mutex_);
    writeFailureCode_ = errorCode;
    writeFailuresLeft_ = std::max(count, 0);
    writesBeforeFailure_ = std::max(skip, 0);
}

bool SimulatedMouse::isOnline() const {
    std::lock_guard lock(mutex_);
    return online_;
}

void SimulatedMouse::setOnline(bool online) {
    std::shared_ptr<SimulatedMouseHost> host;
    bool requests = false;
    {
        std::lock_guard lock(mutex_);
        // Unchanged state is a no-op, so the host is not told twice and no extra reconfiguration
        // request goes out.
        if (online_ == online) return;
        online_ = online;
        host = host_.lock();
        if (!online) forgetVolatileStateLocked();
        requests = online && requestsReconfigurationOnReconnect_;
    }
    // The host learns of the change before the reconfiguration request, both outside the lock.
    if (host) host->mouseOnlineDidChange(*this, online);
    if (requests) requestReconfiguration();
}

void SimulatedMouse::setRequestsReconfigurationOnReconnect(bool requests) {
    std::lock_guard lock(mutex_);
    requestsReconfigurationOnReconnect_ = requests;
}

bool SimulatedMouse::requestReconfiguration() {
    std::optional<uint8_t> wirelessStatusIndex;
    {
        std::lock_guard lock(mutex_);
        if (!online_) return false;
        wirelessStatusIndex = profile_.featureIndex(wirelessDeviceStatusFeatureID);
    }
    if (!wirelessStatusIndex) return false;
    // Back from off or sleep, the mouse asks its host to configure it again: a reconnection, software
    // reconfiguration needed, power switch used.
    const uint8_t status[] = {0x01, 0x01, 0x01};
    notifyHost(HIDPPReportBytes::longReport(0x00, *wirelessStatusIndex, 0x00, status));
    return true;
}

// What a real mouse keeps only while it is powered: resolution, report rate, host mode and the
// controls' reporting.
void SimulatedMouse::forgetVolatileStateLocked() {
    const auto fresh = profile_.initialState();
    state_.dpi = fresh.dpi;
    state_.otherSensorDPI = fresh.otherSensorDPI;
    state_.reportIntervalMilliseconds = fresh.reportIntervalMilliseconds;
    state_.extendedReportRateIndex = fresh.extendedReportRateIndex;
    state_.onboardMode = fresh.onboardMode;
    state_.controls = fresh.controls;
    // Clearing this means a control pressed before going offline gets no release notification
    // afterwards.
    divertedDown_ = false;
}

bool SimulatedMouse::pressControls(std::vector<uint16_t> cids) {
    std::vector<uint16_t> diverted;
    {
        std::lock_guard lock(mutex_);
        // divertedDown_ is set only after this check, which lets releaseControls and
        // diversionNotification assume 0x1B04 exists.
        if (!online_ || !profile_.featureIndex(0x1B04)) return false;
        for (auto cid : cids) {
            auto found = state_.controls.find(cid);
            // Only controls marked diverted count, in the order given, at most four: pressing five
            // diverted controls A to E reports A to D.
            if (found != state_.controls.end() && found->second.diverted && diverted.size() < 4) {
                diverted.push_back(cid);
            }
        }
        if (diverted.empty()) return false;
        divertedDown_ = true;
    }
    notifyHost(diversionNotification(diverted));
    return true;
}

bool SimulatedMouse::releaseControls() {
    {
        std::lock_guard lock(mutex_);
        if (!online_ || !divertedDown_) return false;
        // Cleared before notifying, so a second release returns false.
        divertedDown_ = false;
    }
    notifyHost(diversionNotification({}));
    return true;
}

std::size_t SimulatedMouse::requestCount() const {
    std::lock_guard lock(mutex_);
    return requestCount_;
}

void SimulatedMouse::setHost(std::weak_ptr<SimulatedMouseHost> host) {
    std::lock_guard lock(mutex_);
    host_ = std::move(host);
}

void SimulatedMouse::clearHost(const SimulatedMouseHost* host) {
    std::lock_guard lock(mutex_);
    if (auto current = host_.lock(); current && current.get() == host) host_.reset();
}

// [0x11, index, 0x1B04's feature index, event 0, up to four control ids big-endian].
std::vector<uint8_t> SimulatedMouse::diversionNotification(std::span<const uint16_t> cids) const {
    // Each id gives two bytes, high byte first: 0x00C3 gives 00 C3.
    std::vector<uint8_t> params;
    for (auto cid : cids) {
        params.push_back(static_cast<uint8_t>(cid >> 8));
        params.push_back(static_cast<uint8_t>(cid & 0xFF));
    }
    return HIDPPReportBytes::longReport(0x00, *profile_.featureIndex(0x1B04), 0x00, params);
}

void SimulatedMouse::notifyHost(std::vector<uint8_t> report) {
    std::shared_ptr<SimulatedMouseHost> host;
    {
        std::lock_guard lock(mutex_);
        host = host_.lock();
    }
    if (host) host->mouseDidNotify(*this, std::move(report));
}

// Runs with mutex_ held, from answerLocked, and only for write functions.
bool SimulatedMouse::consumeWriteFailure(uint8_t& code) {
    // The skips are spent first, one per write, before any failure is handed out.
    if (writesBeforeFailure_ > 0) {
        --writesBeforeFailure_;
        return false;
    }
    if (writeFailuresLeft_ == 0) return false;
    --writeFailuresLeft_;
    code = writeFailureCode_;
    return true;
}

void SimulatedMouse::setDiversionObserver(DiversionObserver observer) {
    std::lock_guard lock(mutex_);
    diversionObserver_ = observer ? std::make_shared<const DiversionObserver>(std::move(observer)) : nullptr;
}

namespace {

std::vector<uint16_t> divertedControlIDs(const SimulatedMouseState& state) {
    std::vector<uint16_t> diverted;
    for (const auto& [cid, control] : state.controls) {
        if (control.diverted) diverted.push_back(cid);
    }
    return diverted;
}

} // namespace

SimulatedReplies SimulatedMouse::answer(std::span<const uint8_t> request, uint8_t deviceIndex) {
    std::shared_ptr<const DiversionObserver> observer;
    std::vector<uint16_t> divertedAfter;
    // The observer is picked under the lock but called here, after it is released.
    auto replies = answerLocked(request, deviceIndex, observer, divertedAfter);
    if (observer) (*observer)(divertedAfter);
    return replies;
}

SimulatedReplies SimulatedMouse::answerLocked(std::span<const uint8_t> request, uint8_t deviceIndex,
                                              std::shared_ptr<const DiversionObserver>& observer,
                                              std::vector<uint16_t>& divertedAfter) {
    // Shorter requests are dropped before being counted.
    if (request.size() < 4) return {};
    std::lock_guard lock(mutex_);
    ++requestCount_;
    auto behaviour = behaviour_;
    if (!scripted_.empty()) {
        behaviour = scripted_.front();
        scripted_.pop_front();
    }
    // Offline or silent: the request is counted, but no report is sent.
    if (!online_ || behaviour.silent) return {};

    const uint8_t featureIndex = request[2];
    const uint8_t functionByte = request[3];
    // The high nibble is the function and the low nibble the software id; the reply echoes the
    // whole byte.
    const uint8_t function = functionByte >> 4;
    std::array<uint8_t, 16> params{};
    // Bytes past 16 are ignored and short requests are zero-padded: a 7-byte request gives 3 real
    // bytes and 13 zeros.
    std::copy_n(request.begin() + 4, std::min<std::size_t>(request.size() - 4, params.size()), params.begin());

    const auto featureID = featureIndex < profile_.features.size() ? profile_.features[featureIndex].id : 0xFFFF;
    SimulatedFeatureResponder::Outcome outcome;
    uint8_t failureCode = 0;
    // A failed write skips the responder, so the state stays unchanged.
    if (SimulatedFeatureResponder::isWrite(featureID, function) && consumeWriteFailure(failureCode)) {
        outcome.error = failureCode;
    } else {
        // The diverted lists are built only when an observer is set, and the observer is handed
        // back only if the list changed.
        const auto divertedBefore = diversionObserver_ ? divertedControlIDs(state_) : std::vector<uint16_t>{};
        outcome = SimulatedFeatureResponder::answer(profile_, state_, featureIndex, function, params);
        if (diversionObserver_) {
            divertedAfter = divertedControlIDs(state_);
            if (divertedAfter != divertedBefore) observer = diversionObserver_;
        }
    }

    std::vector<uint8_t> reply;
    if (outcome.error) {
        reply = HIDPPReportBytes::hidpp20Error(deviceIndex, featureIndex, functionByte, *outcome.error);
    } else {
        if (featureID == 0x1B04 && function == 3 && behaviour.zeroSetReportingReply) outcome.params.clear();
        reply = HIDPPReportBytes::longReport(deviceIndex, featureIndex, functionByte, outcome.params);
    }

    // Every report shares the behaviour's latency, so deliver sends them together.
    SimulatedReplies replies{behaviour.latency, {}};
    if (behaviour.interleaveOtherSoftwareID) {
        // Another client's reply to the same function: other software id, parameters of its own.
        const uint8_t softwareID = functionByte & 0x0F;
        // Keeps the function nibble but takes another software id from 1 to 15: 0x15 gives 0x16,
        // and software id 15 or 0 gives 1.
        const uint8_t other = static_cast<uint8_t>((functionByte & 0xF0) | (softwareID % 15 + 1));
        // This stray reply has no parameters and comes before the real one.
        replies.reports.push_back(HIDPPReportBytes::longReport(deviceIndex, featureIndex, other));
    }
    replies.reports.push_back(reply);
    if (behaviour.repeatReply) replies.reports.push_back(reply);
    return replies;
}

} // namespace korvel::sim
