/*
 * Tracks three device readiness stages after launch (discovery, first data and capabilities), each
 * with an open performance span, a captured flag and a timed-out flag. readinessStageSlots maps a
 * stage to references to its own fields, so the capture, timeout and deadline paths share one code
 * path. openDeviceReadinessSpans starts the spans, startDeviceReadinessTracking starts a probe
 * timer and a span-deadline timer, and recordDeviceObservation closes stages as device snapshots
 * show progress. The probe timer only reports stages not yet captured; the deadline timer closes
 * any span still open as timed out.
 */
#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceModelOfficialFeatureControlPlan.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/state/AppState.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>
#include <vector>

namespace korvel {

namespace {

// After this delay every stage not yet captured is reported as timed out, but its span stays open.
constexpr Duration kReadinessProbeTimeout = std::chrono::seconds(3);
// After this delay every span still open is finished as timed out; a stage can still be captured
// later, just without a span to finish.
constexpr Duration kReadinessSpanDeadline = std::chrono::seconds(30);

// Lowercases byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above
// 127.
std::string readinessLowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return text;
}

// First data means a connected device reports at least one of battery, DPI or polling rate; a
// disconnected device never counts, even if it still holds values.
bool readinessHasFirstData(const DeviceModel& device) {
    return device.isConnected() && (device.batteryPercent() || device.dpiValue() || device.pollingRateHz());
}

} // namespace

// Holds references to one stage's delegate fields together with their field tags and the stage's
// reporting constants; its references point into the delegate, so it is only used within a single
// call.
struct AppDelegate::ReadinessStageSlots {
    bool& captured;
    Field capturedField;
    bool& timedOut;
    Field timedOutField;
    std::optional<KorvelPerformanceSpan>& span;
    Field spanField;
    KorvelPerformanceOperation operation;
    KorvelAnalyticsEventName event;
    KorvelAnalyticsProperty valueProperty;
    const char* probeCategory;
};

// Any stage that is neither discovery nor firstData falls out of the switch and gets the
// capabilities slots. Capabilities report a capability bucket; the other two stages report the
// connection category.
AppDelegate::ReadinessStageSlots AppDelegate::readinessStageSlots(ReadinessStage stage) {
    switch (stage) {
    case ReadinessStage::discovery:
        return {didCaptureDeviceDiscovery_,
                Field::didCaptureDeviceDiscovery,
                didCaptureDeviceDiscoveryTimeout_,
                Field::didCaptureDeviceDiscoveryTimeout,
                deviceDiscoverySpan_,
                Field::deviceDiscoverySpan,
                KorvelPerformanceOperation::deviceDiscovery,
                KorvelAnalyticsEventName::deviceDiscoveryCompleted,
                KorvelAnalyticsProperty::connectionCategory,
                "discovery"};
    case ReadinessStage::firstData:
        return {didCaptureFirstDeviceData_,
                Field::didCaptureFirstDeviceData,
                didCaptureFirstDeviceDataTimeout_,
                Field::didCaptureFirstDeviceDataTimeout,
                deviceFirstDataSpan_,
                Field::deviceFirstDataSpan,
                KorvelPerformanceOperation::deviceFirstData,
                KorvelAnalyticsEventName::deviceFirstDataReady,
                KorvelAnalyticsProperty::connectionCategory,
                "first_data"};
    case ReadinessStage::capabilities: break;
    }
    return {didCaptureDeviceCapabilities_,
            Field::didCaptureDeviceCapabilities,
            didCaptureDeviceCapabilitiesTimeout_,
            Field::didCaptureDeviceCapabilitiesTimeout,
            deviceCapabilitiesSpan_,
            Field::deviceCapabilitiesSpan,
            KorvelPerformanceOperation::deviceCapabilities,
            KorvelAnalyticsEventName::deviceCapabilitiesLoaded,
            KorvelAnalyticsProperty::capabilityBucket,
            "capabilities"};
}

// Each span slot is overwritten with a freshly started span, written through changes_ with the
// stage's field tag.
void AppDelegate::openDeviceReadinessSpans() {
    for (const auto stage : {ReadinessStage::discovery, ReadinessStage::firstData, ReadinessStage::capabilities}) {
        const auto slots = readinessStageSlots(stage);
        changes_.assign(slots.span, std::optional(observability_->startSpan(slots.operation)), slots.spanField);
    }
}

void AppDelegate::startDeviceReadinessTracking() {
    startReadinessTimer(ReadinessTimer::probeTimeout, kReadinessProbeTimeout);
    startReadinessTimer(ReadinessTimer::spanDeadline, kReadinessSpanDeadline);
}

std::optional<AppDelegate::TaskHandle>& AppDelegate::readinessTimerTask(ReadinessTimer timer) {
    return timer == ReadinessTimer::probeTimeout ? deviceReadinessTimeoutTask_ : deviceReadinessSpanDeadlineTask_;
}

void AppDelegate::setReadinessTimerTask(ReadinessTimer timer, std::optional<TaskHandle> handle) {
    const auto field = timer == ReadinessTimer::probeTimeout ? Field::deviceReadinessTimeoutTask
                                                             : Field::deviceReadinessSpanDeadlineTask;
    changes_.assign(readinessTimerTask(timer), std::move(handle), field);
}

// Cancels a running timer of the same kind before storing the new handle, so at most one task per
// kind stays referenced.
void AppDelegate::startReadinessTimer(ReadinessTimer timer, Duration delay) {
    auto& stored = readinessTimerTask(timer);
    if (stored) stored->task.cancel();
    setReadinessTimerTask(timer, spawn(runReadinessTimer(weak_from_this(), *startupClock_, delay, timer)));
}

// Clearing the handle after cancelling lets start and stop be called repeatedly without keeping a
// dead task around.
void AppDelegate::stopReadinessTimer(ReadinessTimer timer) {
    auto& stored = readinessTimerTask(timer);
    if (stored) stored->task.cancel();
    setReadinessTimerTask(timer, std::nullopt);
}

asio::awaitable<void> AppDelegate::runReadinessTimer(std::weak_ptr<AppDelegate> weak, Clock& clock, Duration delay,
                                                     ReadinessTimer timer) {
    // The clock outlives the delegate; the delegate itself is only held while the step runs.
    try {
        co_await sleepFor(clock, delay);
    } catch (const CancellationError&) {
        co_return;
    }
    // The sleep may complete just as the task is cancelled; this second check keeps a cancelled
    // timer from still firing.
    const bool cancelled = co_await isTaskCancelled();
    const auto self = weak.lock();
    // If the delegate is gone, the timer ends without touching anything.
    if (!self || cancelled) co_return;
    if (timer == ReadinessTimer::probeTimeout) {
        self->captureReadinessTimeouts();
    } else {
        self->finishReadinessSpansAtDeadline();
    }
    // The fired timer clears its own handle, so a later stop does not cancel a finished task.
    self->setReadinessTimerTask(timer, std::nullopt);
    co_return;
}

// Called for each applied snapshot and each capabilities update; every stage it reaches is
// captured at most once.
void AppDelegate::recordDeviceObservation() {
    if (!appState_) return;
    const auto& device = *appState_->device();
    const bool connected = device.isConnected();
    const auto category = deviceConnectionCategory();

    // Discovery is captured the first time the device is seen connected.
    if (!didCaptureDeviceDiscovery_ && connected) captureDeviceDiscovery(category);

    // Comparing the optional with a bool is also true when nothing is stored yet, so the first
    // observation always reports a breadcrumb and an event.
    if (lastObservedConnectionState_ != connected) {
        changes_.assign(lastObservedConnectionState_, std::optional(connected), Field::lastObservedConnectionState);
        observability_->addBreadcrumb(
            connected ? KorvelBreadcrumbEvent::deviceConnected : KorvelBreadcrumbEvent::deviceDisconnected, category);
        const KorvelAnalyticsProperties properties{
            {KorvelAnalyticsProperty::connectionCategory, KorvelAnalyticsValue::category(category)},
            {KorvelAnalyticsProperty::outcome,
             KorvelAnalyticsValue::category(connected ? "connected" : "disconnected")},
        };
        const auto event = KorvelAnalyticsEventName::deviceConnectionChanged;
        observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));
    }

    if (readinessHasFirstData(device) && !didCaptureFirstDeviceData_) captureFirstDeviceData(category);

    if (hasLoadedWriteCapabilities(device) && !didCaptureDeviceCapabilities_) {
        captureDeviceCapabilities(deviceCapabilityBucket());
    }

    // Both timers stop once all three spans are closed, whether by capture or by the deadline.
    if (!deviceDiscoverySpan_ && !deviceFirstDataSpan_ && !deviceCapabilitiesSpan_) {
        stopReadinessTimer(ReadinessTimer::probeTimeout);
        stopReadinessTimer(ReadinessTimer::spanDeadline);
    }
}

void AppDelegate::captureDeviceDiscovery(const std::string& connectionCategory) {
    captureReadinessStage(ReadinessStage::discovery, connectionCategory);
}

void AppDelegate::captureFirstDeviceData(const std::string& connectionCategory) {
    captureReadinessStage(ReadinessStage::firstData, connectionCategory);
}

void AppDelegate::captureDeviceCapabilities(const std::string& capabilityBucket) {
    captureReadinessStage(ReadinessStage::capabilities, capabilityBucket);
}

// The stage is marked captured first, so a repeat call returns at the guard. The span is copied
// out, finished as succeeded and then cleared. A stage that already timed out can still succeed
// here, so it may report both a timed_out and a succeeded event.
void AppDelegate::captureReadinessStage(ReadinessStage stage, const std::string& value) {
    const auto slots = readinessStageSlots(stage);
    if (slots.captured) return;
    changes_.assign(slots.captured, true, slots.capturedField);
    if (const auto span = slots.span) {
        observability_->finishSpan(*span, KorvelPerformanceOutcome::succeeded);
        changes_.assign(slots.span, std::nullopt, slots.spanField);
    }
    captureReadinessEvent(slots, "succeeded", value);
}

void AppDelegate::captureReadinessEvent(const ReadinessStageSlots& slots, const char* outcome,
                                        const std::string& value) {
    // The duration is time since startup, not since the span began: a stage captured 1.2 s after
    // launch reports 1200 ms whatever the stage.
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::durationMilliseconds, KorvelAnalyticsValue::milliseconds(millisecondsSinceStartup())},
        {KorvelAnalyticsProperty::outcome, KorvelAnalyticsValue::category(outcome)},
        {slots.valueProperty, KorvelAnalyticsValue::category(value)},
    };
    observability_->capture(slots.event, ObservabilitySanitizer::sanitize(properties, slots.event));
}

// A stage already captured or already reported as timed out is skipped, so each stage reports at
// most one timeout. Its span is left open for the deadline timer.
void AppDelegate::captureReadinessTimeouts() {
    for (const auto stage : {ReadinessStage::discovery, ReadinessStage::firstData, ReadinessStage::capabilities}) {
        const auto slots = readinessStageSlots(stage);
        if (slots.captured || slots.timedOut) continue;
        changes_.assign(slots.timedOut, true, slots.timedOutField);
        observability_->addBreadcrumb(KorvelBreadcrumbEvent::deviceProbeTimedOut, std::string(slots.probeCategory));
        // The value matches what a success would report: the capability bucket for capabilities,
        // the connection category otherwise.
        const auto value =
            stage == ReadinessStage::capabilities ? deviceCapabilityBucket() : deviceConnectionCategory();
        captureReadinessEvent(slots, "timed_out", value);
    }
}

// The open spans are collected first, then each is finished as timed out, then all three slots are
// cleared, including ones already empty.
void AppDelegate::finishReadinessSpansAtDeadline() {
    std::vector<KorvelPerformanceSpan> open;
    for (const auto* span : {&deviceDiscoverySpan_, &deviceFirstDataSpan_, &deviceCapabilitiesSpan_}) {
        if (*span) open.push_back(**span);
    }
    for (const auto& span : open) observability_->finishSpan(span, KorvelPerformanceOutcome::timedOut);
    changes_.assign(deviceDiscoverySpan_, std::nullopt, Field::deviceDiscoverySpan);
    changes_.assign(deviceFirstDataSpan_, std::nullopt, Field::deviceFirstDataSpan);
    changes_.assign(deviceCapabilitiesSpan_, std::nullopt, Field::deviceCapabilitiesSpan);
}

// Maps the active graph node's connection type to a fixed category. No state or no connection
// gives "unavailable"; a missing graph, target ID or matching node gives "unknown".
std::string AppDelegate::deviceConnectionCategory() const {
    if (!appState_ || !appState_->device()->isConnected()) return "unavailable";
    const auto& targetID = appState_->device()->activeGraphTargetID();
    const auto& graph = appState_->deviceRuntime()->deviceGraph();
    if (!graph || !targetID) return "unknown";
    const auto node = std::find_if(graph->nodes.begin(), graph->nodes.end(),
                                   [&](const DeviceGraphNode& candidate) { return candidate.id == *targetID; });
    if (node == graph->nodes.end()) return "unknown";
    const auto type = readinessLowercased(node->connectionType);
    // Receiver before USB: a "usb receiver" type is a receiver.
    if (type.find("bluetooth") != std::string::npos) return "bluetooth";
    if (type.find("receiver") != std::string::npos) return "receiver";
    // Bluetooth is checked first, so "Bluetooth Receiver" gives "bluetooth"; a type containing
    // "usb" but not "receiver" gives "usb_receiver".
    if (type.find("usb") != std::string::npos) return "usb_receiver";
    return "unknown";
}

// Example: five active capabilities give "four_to_seven"; with no state the count is zero and the
// bucket is "none".
std::string AppDelegate::deviceCapabilityBucket() const {
    const auto count = appState_ ? appState_->device()->activeDeviceCapabilities().size() : 0;
    if (count == 0) return "none";
    if (count <= 3) return "one_to_three";
    if (count <= 7) return "four_to_seven";
    return "eight_plus";
}

int64_t AppDelegate::millisecondsSinceStartup() const {
    // duration_cast truncates toward zero.
    return std::chrono::duration_cast<std::chrono::milliseconds>(startupClock_->now() - startupStartedAt_).count();
}

} // namespace korvel
