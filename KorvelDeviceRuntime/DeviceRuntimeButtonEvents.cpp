/*
 * Turns the device's diverted-button notifications into press and release events and fans them out
 * to subscriber streams. startButtonEventTask spawns a loop on the strand that reads input
 * reports. Link-status reports go to handleDeviceLinkReport, and each diverted-buttons report is
 * diffed against the one before it. Subscribers get a stream through buttonControlEvents, and its
 * continuation is kept in buttonEventContinuations_ under a fresh UUID until the stream terminates
 * or finishButtonEventStreams ends them all. A generation counter, bumped on every cancel, lets a
 * loop that resumes from an already queued report see that it is stale and stop.
 */
#include "KorvelDeviceRuntime/DeviceRuntime.h"

#include "concurrency/Cancellation.h"
#include "hidpp/HIDPPConstants.h"

#include <asio/post.hpp>

#include <algorithm>

namespace korvel {

namespace button_event_operations {

constexpr uint16_t featureID = HIDPPConstants::reprogrammableControlsFeatureID;
// Four header bytes (report id, device index, feature index, function) followed by four 16-bit
// control ids.
constexpr std::size_t notificationLength = 12;
constexpr uint8_t longReportID = 0x11;
// Function 0 with software id 0: the device's own notification, never a reply to us.
constexpr uint8_t notificationFunction = 0x00;
// Per-subscriber bound passed to StreamBuffering::newest when each stream is made.
constexpr std::size_t undeliveredEventLimit = 64;

bool contains(const std::vector<int64_t>& ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// A stream cannot be copied out of a task: it travels in a shared box.
asio::awaitable<std::shared_ptr<AsyncStream<ButtonControlEvent>>> makeStreamBox(std::shared_ptr<DeviceRuntime> self) {
    co_return std::make_shared<AsyncStream<ButtonControlEvent>>(self->makeButtonEventStream());
}

} // namespace button_event_operations

std::optional<std::vector<int64_t>>
DeviceRuntime::parseDivertedButtonsReport(std::span<const uint8_t> report, uint8_t deviceIndex, uint8_t featureIndex) {
    using namespace button_event_operations;
    // Checked first, so the reads below never index past the span: they reach up to byte 11.
    if (report.size() < notificationLength) return std::nullopt;
    if (report[0] != longReportID || report[1] != deviceIndex || report[2] != featureIndex ||
        report[3] != notificationFunction) {
        return std::nullopt;
    }
    std::vector<int64_t> ids;
    // Offsets 4, 6, 8 and 10 give four slots, and zero marks an empty slot. For example, bytes 00
    // 52 00 00 00 00 00 00 after the header yield {0x52}.
    for (std::size_t offset = 4; offset < notificationLength; offset += 2) {
        // Big-endian: bytes 0x01 0x2C give 0x012C.
        const int64_t id = (report[offset] << 8) | report[offset + 1];
        if (id != 0) ids.push_back(id);
    }
    return ids;
}

// Releases come before presses. For example, previous {0x52, 0x53} and current {0x53, 0x56} give
// (0x52, released) then (0x56, pressed), and 0x53 yields nothing.
std::vector<ButtonControlEvent> DeviceRuntime::buttonEventsForTransition(const std::vector<int64_t>& previous,
                                                                         const std::vector<int64_t>& current) {
    using button_event_operations::contains;
    std::vector<ButtonControlEvent> events;
    for (const auto id : previous) {
        if (!contains(current, id)) events.push_back({id, false});
    }
    for (const auto id : current) {
        if (!contains(previous, id)) events.push_back({id, true});
    }
    return events;
}

void DeviceRuntime::startButtonEventTask(std::shared_ptr<HIDDeviceHandle> handle, uint8_t deviceIndex,
                                         const std::map<uint16_t, uint8_t>& featureIndexCache) {
    // Keeps at most one loop per runtime: the old one is cancelled and its generation invalidated
    // before a new one starts.
    cancelButtonEventTask();
    const auto indexOf = [&featureIndexCache](uint16_t featureID) -> std::optional<uint8_t> {
        const auto found = featureIndexCache.find(featureID);
        if (found == featureIndexCache.end()) return std::nullopt;
        return found->second;
    };
    // Either feature index may be absent, and a missing transport product id is looked up as 0
    // when deciding whether the target is a receiver.
    const DeviceReportRoute route{deviceIndex, indexOf(button_event_operations::featureID),
                                  indexOf(wirelessDeviceStatusFeatureID),
                                  HIDPPConstants::isKnownReceiver(target_.activeTransportProductID.value_or(0))};
    // Nothing to listen for: neither diverted buttons, nor a link that could come back.
    if (!handle || (!route.controlsFeatureIndex && !route.wirelessStatusFeatureIndex && !route.isReceiver)) return;
    auto reports = handle->inputReports();
    // The generation is captured here, and the loop compares it with the runtime's current value
    // on every report.
    auto loop = runButtonEventLoop(weak_from_this(), std::move(reports), route, buttonEventTaskGeneration_);
    buttonEventTask_ = spawnTask(asio::any_io_executor(strand_), std::move(loop));
}

void DeviceRuntime::cancelButtonEventTask() {
    // Bumped before the cancel, because a loop already resumed by a queued report only sees this
    // counter and not the task flag.
    ++buttonEventTaskGeneration_;
    if (buttonEventTask_) buttonEventTask_->cancel();
    buttonEventTask_.reset();
    // A recovery started by a report of this task belongs to the same transport.
    for (const auto& [slot, recovery] : linkRecoveries_) recovery.cancel();
    linkRecoveries_.clear();
}

// Holds the runtime weakly: a runtime that is gone ends the task at its next report.
asio::awaitable<void> DeviceRuntime::runButtonEventLoop(std::weak_ptr<DeviceRuntime> weakSelf,
                                                        HIDInputReportStream reports, DeviceReportRoute route,
                                                        uint64_t generation) {
    // Starts empty, so the first diverted-buttons report reports every id it lists as a press.
    std::vector<int64_t> previous;
    for (;;) {
        auto report = co_await reports.next();
        // The end of the report stream ends the task.
        if (!report) break;
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) break;
        auto self = weakSelf.lock();
        // The cancel reaches the task's flag only after a report resumption queued before it.
        if (!self || self->buttonEventTaskGeneration_ != generation) break;
        // Link reports are tried first and never reach the button parser.
        if (const auto link = parseDeviceLinkReport(report->bytes(), route)) {
            self->handleDeviceLinkReport(*link);
            continue;
        }
        // Without the controls feature only link reports matter.
        if (!route.controlsFeatureIndex) continue;
        auto ids = parseDivertedButtonsReport(report->bytes(), route.deviceIndex, *route.controlsFeatureIndex);
        if (!ids) continue;
        for (const auto& event : buttonEventsForTransition(previous, *ids)) self->broadcastButtonEvent(event);
        // Only a parsed report replaces the baseline, so reports from other features or functions
        // leave it as it was.
        previous = std::move(*ids);
    }
    co_return;
}

asio::awaitable<AsyncStream<ButtonControlEvent>> DeviceRuntime::buttonControlEvents() {
    // Built as a task and run on the strand, so the continuation is inserted into
    // buttonEventContinuations_ only there.
    auto operation = button_event_operations::makeStreamBox(shared_from_this());
    auto box = co_await runOn(strand_, std::move(operation));
    co_return std::move(*box);
}

AsyncStream<ButtonControlEvent> DeviceRuntime::makeButtonEventStream() {
    const UUID id = uuids_->makeUUID();
    auto [stream, continuation] =
        AsyncStream<ButtonControlEvent>::make(StreamBuffering::newest(button_event_operations::undeliveredEventLimit));
    // May run on any thread: only the holder of the id removes it, on the strand, and never
    // keeps the runtime alive for it.
    continuation.setOnTermination([weakSelf = weak_from_this(), strand = strand_, id](StreamTermination) {
        asio::post(strand, [weakSelf, id] {
            if (auto self = weakSelf.lock()) self->removeButtonEventContinuation(id);
        });
    });
    // The UUID is fresh from uuids_, so each call adds its own entry.
    buttonEventContinuations_.insert_or_assign(id, std::move(continuation));
    return std::move(stream);
}

void DeviceRuntime::broadcastButtonEvent(const ButtonControlEvent& event) {
    // Every live subscriber gets every event. Within each stream's buffering bound, delivery is up
    // to that stream.
    for (const auto& [id, continuation] : buttonEventContinuations_) continuation.yield(event);
}

void DeviceRuntime::removeButtonEventContinuation(const UUID& id) { buttonEventContinuations_.erase(id); }

void DeviceRuntime::finishButtonEventStreams() {
    // The member is emptied before any finish runs, so the removals that termination handlers post
    // to the strand find nothing. Streams made after this point are not finished by this call. The
    // clear leaves the moved-from map in a known empty state.
    auto finishing = std::move(buttonEventContinuations_);
    buttonEventContinuations_.clear();
    for (const auto& [id, continuation] : finishing) continuation.finish();
}

} // namespace korvel
