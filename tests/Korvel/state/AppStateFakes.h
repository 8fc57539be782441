/*
 * Test doubles for the system collaborators that the application state builds through
 * AppStateSystemServices. FakeAppStateSystemServices owns the fakes, and each make call appends a
 * "make.*" entry to one shared Journal. The fakes that start, stop, restart or cancel append to
 * that same journal, so a test can read construction and lifecycle as one ordered list. The
 * orchestrator is built fresh on each makeOrchestrator call; its asynchronous device calls stay
 * suspended in ScriptedCalls until the test answers them. The other fakes expose public fields
 * that a test sets beforehand (answers, errors) or reads afterwards (counts, recorded values),
 * plus trigger methods that invoke whatever handler the state registered.
 */
#pragma once

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/profiles/ButtonActionDispatching.h"
#include "Korvel/profiles/PointerMotionObserving.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/state/AccessibilityTrustProviding.h"
#include "Korvel/state/AppStateSystemServices.h"
#include "Korvel/state/ForegroundAppObserving.h"
#include "Korvel/state/LaunchAtLoginModel.h"
#include "Korvel/state/MouseAccelerationServicing.h"
#include "Korvel/state/NotificationPermissionModel.h"
#include "Korvel/state/SystemPowerObserving.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "KorvelServices/ProfilesResult.h"
#include "platform/identity/SequentialUUIDGenerator.h"
#include "tests/Korvel/state/LaunchAtLoginFakes.h"
#include "tests/support/ScriptedCalls.h"

#include <fmt/format.h>

#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvel::testing {

// The order in which the application state's collaborators were built, started and stopped.
using Journal = std::vector<std::string>;

// Every call of the device orchestrator waits until the test answers it (ScriptedCalls); the
// session epoch is whatever the test sets, and the test fires the capability callback whenever it
// likes, also in the middle of an await.
class ScriptedOrchestrator final : public DeviceRuntimeOrchestrating, public ScriptedCalls {
public:
    // Takes the journal shared with the services fake, so its start, stop and restart entries
    // interleave with the "make.*" entries in build order.
    ScriptedOrchestrator(OrchestratorParts parts, std::shared_ptr<Journal> journal)
        : ScriptedCalls("orchestrator"),
          parts_(std::move(parts)),
          journal_(std::move(journal)) {}

    const OrchestratorParts& parts() const { return parts_; }
    // deviceSessionEpoch returns this value unchanged, and updateDeviceSessionEpoch only bumps
    // epochUpdates. A test therefore sets the epoch directly and checks bumps by count.
    int64_t epoch = 0;
    int epochUpdates = 0;

    // Each fire method does nothing until the state has registered the matching callback, so
    // firing before setup is harmless.
    void fireProfileCapabilitiesChanged() {
        if (onProfileCapabilitiesChanged_) onProfileCapabilitiesChanged_();
    }
    void fireSnapshotApplied() {
        if (onSnapshotApplied_) onSnapshotApplied_();
    }
    void fireCapabilitiesApplied() {
        if (onCapabilitiesApplied_) onCapabilitiesApplied_();
    }
    // Exposed so a test can check that the state registered a capability callback at all.
    const Callback& onProfileCapabilitiesChanged() const { return onProfileCapabilitiesChanged_; }
    // The observed properties, as the pages see them; each change tells the observers.
    void setDeviceGraph(std::optional<DeviceGraphResult> graph) {
        deviceGraph_ = std::move(graph);
        // The int payload is ignored: observeChanges wraps each observer in a lambda that drops
        // it.
        changes_.notify(0);
    }
    void setDevices(std::vector<DeviceInfo> devices) {
        devices_ = std::move(devices);
        changes_.notify(0);
    }
    void setMonitoringActive(bool active) {
        monitoringActive_ = active;
        changes_.notify(0);
    }
    // Both values change under a single notification, so an observer never sees the refreshing
    // flag without its matching feedback state.
    void setRefreshing(bool refreshing, DeviceRefreshFeedbackState feedback) {
        refreshing_ = refreshing;
        feedback_ = feedback;
        changes_.notify(0);
    }
    void setErrorMessage(std::optional<std::string> message) {
        errorMessage_ = std::move(message);
        changes_.notify(0);
    }

    // These lifecycle calls return immediately and are only journaled, unlike the awaitable calls
    // below, which wait for a scripted answer.
    void startMonitoring() override { journal_->push_back("orchestrator.startMonitoring"); }
    void stopMonitoring() override { journal_->push_back("orchestrator.stopMonitoring"); }
    void restartPeriodicRefresh() override { journal_->push_back("orchestrator.restartPeriodicRefresh"); }
    void setOnSnapshotApplied(Callback callback) override { onSnapshotApplied_ = std::move(callback); }
    void setOnCapabilitiesApplied(Callback callback) override { onCapabilitiesApplied_ = std::move(callback); }
    void setOnProfileCapabilitiesChanged(Callback callback) override {
        onProfileCapabilitiesChanged_ = std::move(callback);
    }
    // Counts only; the reported epoch stays whatever the test assigned.
    void updateDeviceSessionEpoch() override { ++epochUpdates; }
    int64_t deviceSessionEpoch() const override { return epoch; }
    const std::vector<DeviceInfo>& devices() const override { return devices_; }
    const std::optional<DeviceGraphResult>& deviceGraph() const override { return deviceGraph_; }
    bool isMonitoringActive() const override { return monitoringActive_; }
    bool isRefreshing() const override { return refreshing_; }
    DeviceRefreshFeedbackState refreshFeedback() const override { return feedback_; }
    const std::optional<std::string>& errorMessage() const override { return errorMessage_; }
    const std::shared_ptr<DeviceRuntimeControlling>& runtime() const override { return parts_.runtime; }
    // Dereferences parts_.device, so the parts handed to makeOrchestrator must carry a device.
    DeviceModel& device() const override { return *parts_.device; }

    // Recorded as "applyProfile(<name>, <target or none>, <epoch>)".
    asio::awaitable<bool> applyProfile(DeviceProfile profile, std::optional<ProfileApplyContext> context) override {
        // A profile "Code" with target "target:1" and epoch 0 records "applyProfile(Code,
        // target:1, 0)". Without a context both fields read "none". A context with no active
        // target gives "none" for the target but still prints its epoch.
        return call<bool>("applyProfile",
                          fmt::format("{}, {}, {}", profile.name(),
                                      context && context->activeTargetID ? *context->activeTargetID : "none",
                                      context ? fmt::to_string(context->deviceSessionEpoch) : "none"));
    }
    asio::awaitable<std::optional<int64_t>> setDPI(int64_t dpi) override {
        return call<std::optional<int64_t>>("setDPI", fmt::to_string(dpi));
    }
    asio::awaitable<std::optional<int64_t>> setPollingRate(int64_t hz) override {
        return call<std::optional<int64_t>>("setPollingRate", fmt::to_string(hz));
    }
    asio::awaitable<std::optional<WheelModeSetting>> setWheelMode(WheelModeSetting mode,
                                                                  std::optional<int64_t> threshold) override {
        // The mode is recorded as its underlying integer, and a missing threshold as "none".
        return call<std::optional<WheelModeSetting>>(
            "setWheelMode",
            fmt::format("{}, {}", static_cast<int>(mode), threshold ? fmt::to_string(*threshold) : "none"));
    }
    asio::awaitable<DeviceRefreshResult> refresh(bool manual) override {
        return call<DeviceRefreshResult>("refresh", manual ? "manual" : "automatic");
    }
    asio::awaitable<DeviceTargetSelectionOutcome> selectTarget(std::string id) override {
        return call<DeviceTargetSelectionOutcome>("selectTarget", id);
    }
    asio::awaitable<bool> setButtonRemap(int64_t controlID, std::optional<int64_t> targetCID, bool diverted) override {
        // The diverted flag goes through fmt, which writes it as "true" or "false".
        return call<bool>("setButtonRemap", fmt::format("{}, {}, {}", controlID,
                                                        targetCID ? fmt::to_string(*targetCID) : "none", diverted));
    }
    asio::awaitable<bool> restoreButtonDefault(int64_t controlID) override {
        return call<bool>("restoreButtonDefault", fmt::to_string(controlID));
    }
    asio::awaitable<void> refreshButtonControls() override { return call<void>("refreshButtonControls"); }
    asio::awaitable<void> handleSystemWake() override { return call<void>("handleSystemWake"); }
    asio::awaitable<void> restoreButtonsForTermination() override { return call<void>("restoreButtonsForTermination"); }
    asio::awaitable<void> refreshRuntimeSnapshot(bool reprobe) override {
        return call<void>("refreshRuntimeSnapshot", reprobe ? "reprobe" : "no reprobe");
    }
    asio::awaitable<void> readDPI() override { return call<void>("readDPI"); }
    asio::awaitable<void> readPollingRate() override { return call<void>("readPollingRate"); }
    asio::awaitable<bool> openReceiverPairing(uint8_t timeoutSeconds) override {
        return call<bool>("openReceiverPairing", fmt::to_string(timeoutSeconds));
    }
    asio::awaitable<bool> closeReceiverPairing() override { return call<bool>("closeReceiverPairing"); }
    asio::awaitable<bool> unpairReceiverDevice(uint8_t slot) override {
        return call<bool>("unpairReceiverDevice", fmt::to_string(slot));
    }
    // The returned Observation holds the subscription that changes_ hands out. Each set* call
    // above then invokes the observer with no arguments.
    [[nodiscard]] Observation observeChanges(Callback observer) override {
        return std::make_shared<ChangeNotifier<int>::Subscription>(
            changes_.observe([observer = std::move(observer)](int) { observer(); }));
    }

private:
    OrchestratorParts parts_;
    std::shared_ptr<Journal> journal_;
    Callback onSnapshotApplied_;
    Callback onCapabilitiesApplied_;
    Callback onProfileCapabilitiesChanged_;
    std::vector<DeviceInfo> devices_;
    std::optional<DeviceGraphResult> deviceGraph_;
    std::optional<std::string> errorMessage_;
    bool monitoringActive_ = false;
    bool refreshing_ = false;
    DeviceRefreshFeedbackState feedback_ = DeviceRefreshFeedbackState::idle;
    ChangeNotifier<int> changes_;
};

// Records what reaches the client, in order. The application state sanitizes before it captures;
// `unsanitizedCaptures` counts properties that the real sanitizer would have changed.
class RecordingObservabilityClient final : public ObservabilityClient {
public:
    // Holds the properties exactly as received, before any sanitizing here.
    struct Capture {
        KorvelAnalyticsEventName event;
        KorvelAnalyticsProperties properties;
    };

    std::vector<Capture> captures;
    // "capture <event>", "breadcrumb <event> <category>", "span.start <operation>",
    // "span.finish <operation> <outcome>".
    std::vector<std::string> log;
    // Counts captures whose properties differ from ObservabilitySanitizer::sanitize's output for
    // that event. The capture is stored either way, and a test can expect zero.
    int unsanitizedCaptures = 0;
    struct Configuration {
        ObservabilityConfiguration configuration;
        ObservabilityPreferences preferences;
    };
    // Every configure and every preference update, in order.
    std::vector<Configuration> configurations;
    std::vector<ObservabilityPreferences> preferenceUpdates;

    void configure(const ObservabilityConfiguration& configuration,
                   const ObservabilityPreferences& preferences) override {
        configurations.push_back({configuration, preferences});
    }
    void updatePreferences(const ObservabilityPreferences& preferences) override {
        preferenceUpdates.push_back(preferences);
    }
    void capture(KorvelAnalyticsEventName event, const KorvelAnalyticsProperties& properties) override {
        // The event is passed to the sanitizer as well, so whether properties count as changed can
        // depend on which event carries them.
        if (ObservabilitySanitizer::sanitize(properties, event) != properties) ++unsanitizedCaptures;
        captures.push_back({event, properties});
        log.push_back(fmt::format("capture {}", rawValue(event)));
    }
    void captureFault(KorvelFaultCode code, KorvelPerformanceOperation operation) override {
        log.push_back(fmt::format("fault {} {}", rawValue(code), rawValue(operation)));
    }
    void addBreadcrumb(KorvelBreadcrumbEvent event, const std::optional<std::string>& category) override {
        log.push_back(fmt::format("breadcrumb {} {}", rawValue(event), category.value_or("none")));
    }
    KorvelPerformanceSpan startSpan(KorvelPerformanceOperation operation) override {
        // Each span gets the generator's next identifier, so finishSpan can tell spans apart even
        // when they share an operation.
        KorvelPerformanceSpan span{spanIDs_.makeUUID()};
        spans_.push_back({span, operation});
        log.push_back(fmt::format("span.start {}", rawValue(operation)));
        return span;
    }
    // Spans are never removed, so the operation is found by a linear scan where the last matching
    // entry wins. A span that was never started logs as "unknown", and finishing one twice logs
    // twice.
    void finishSpan(const KorvelPerformanceSpan& span, KorvelPerformanceOutcome outcome) override {
        std::string operation = "unknown";
        for (const auto& [started, name] : spans_) {
            if (started == span) operation = rawValue(name);
        }
        log.push_back(fmt::format("span.finish {} {}", operation, rawValue(outcome)));
    }

    // The captures of one event, in order.
    std::vector<KorvelAnalyticsProperties> capturesOf(KorvelAnalyticsEventName event) const {
        std::vector<KorvelAnalyticsProperties> found;
        for (const auto& capture : captures) {
            if (capture.event == event) found.push_back(capture.properties);
        }
        return found;
    }

private:
    SequentialUUIDGenerator spanIDs_;
    std::vector<std::pair<KorvelPerformanceSpan, KorvelPerformanceOperation>> spans_;
};

class FakeMouseAccelerationService final : public MouseAccelerationServicing {
public:
    explicit FakeMouseAccelerationService(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    // Returned whenever nextReads is empty.
    MouseAccelerationState state{true, 0.5};
    // Answered first, one per read, before `state`.
    std::deque<MouseAccelerationState> nextReads;
    std::optional<std::string> writeError;
    std::vector<double> writes;
    int reads = 0;

    // With nextReads holding A then B, the reads return A, then B, then `state` from then on.
    // Every read is counted and journaled, including the queued ones.
    MouseAccelerationState readAccelerationState() override {
        ++reads;
        journal_->push_back("acceleration.read");
        if (nextReads.empty()) return state;
        auto next = nextReads.front();
        nextReads.pop_front();
        return next;
    }
    // The value is recorded before the throw, so a failed write still appears in writes.
    void writeAcceleration(double value) override {
        writes.push_back(value);
        if (writeError) throw std::runtime_error(*writeError);
    }

private:
    std::shared_ptr<Journal> journal_;
};

class FakeForegroundAppObserver final : public ForegroundAppObserving {
public:
    explicit FakeForegroundAppObserver(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    // The identifier reaches the handler unaltered, including nullopt, blank or padded strings, so
    // any normalizing is the state's own.
    void bringToFront(const std::optional<std::string>& bundleID) {
        if (handler_) handler_(bundleID);
    }
    const BundleIDHandler& onBundleIDChange() const override { return handler_; }
    void setOnBundleIDChange(BundleIDHandler handler) override { handler_ = std::move(handler); }
    void start() override { journal_->push_back("foreground.start"); }
    void stop() override { journal_->push_back("foreground.stop"); }

private:
    std::shared_ptr<Journal> journal_;
    BundleIDHandler handler_;
};

class FakeSystemPowerObserver final : public SystemPowerObserving {
public:
    explicit FakeSystemPowerObserver(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    // Invokes the wake handler synchronously if one is set; otherwise nothing happens.
    void wake() {
        if (handler_) handler_();
    }
    const WakeHandler& onWake() const override { return handler_; }
    void setOnWake(WakeHandler handler) override { handler_ = std::move(handler); }
    void start() override { journal_->push_back("power.start"); }
    void stop() override { journal_->push_back("power.stop"); }

private:
    std::shared_ptr<Journal> journal_;
    WakeHandler handler_;
};

class RecordingButtonActionDispatcher final : public ButtonActionDispatching {
public:
    explicit RecordingButtonActionDispatcher(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    std::vector<ButtonAction> dispatched;

    // Dispatches go only to `dispatched`; only cancelAll reaches the journal, since it belongs to
    // the lifecycle order tests check.
    void dispatch(const ButtonAction& action) override { dispatched.push_back(action); }
    void cancelAll() override { journal_->push_back("dispatcher.cancelAll"); }

private:
    std::shared_ptr<Journal> journal_;
};

class FakePointerMotionObserver final : public PointerMotionObserving {
public:
    explicit FakePointerMotionObserver(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}

    void move(double deltaX, double deltaY) {
        if (handler_) handler_(deltaX, deltaY);
    }
    const MotionHandler& onMotion() const override { return handler_; }
    void setOnMotion(MotionHandler handler) override { handler_ = std::move(handler); }
    void start() override { journal_->push_back("pointer.start"); }
    void stop() override { journal_->push_back("pointer.stop"); }

private:
    std::shared_ptr<Journal> journal_;
    MotionHandler handler_;
};

class FakeAccessibilityTrust final : public AccessibilityTrustProviding {
public:
    bool trusted = true;
    int queries = 0;
    int settingsOpened = 0;

    // Each query is counted, so a test can see how often the state rechecks trust.
    bool isProcessTrusted() override {
        ++queries;
        return trusted;
    }
    void openAccessibilitySettings() override { ++settingsOpened; }
};

class FakeNotificationAuthority final : public NotificationAuthorizing {
public:
    NotificationAuthorization current = NotificationAuthorization::notDetermined;
    NotificationAuthorization afterRequest = NotificationAuthorization::authorized;

    asio::awaitable<NotificationAuthorization> currentAuthorization() override { co_return current; }
    // Stores the request's result in current, so later currentAuthorization reads return the
    // post-request value.
    asio::awaitable<NotificationAuthorization> requestAuthorization() override {
        current = afterRequest;
        co_return current;
    }
};

// Builds fakes in place of the system implementations and journals each build, so a test sees
// which collaborators the application state made itself, and in which order.
class FakeAppStateSystemServices final : public AppStateSystemServices {
public:
    // The standard settings model is backed by this defaults store rather than one the fake
    // creates.
    explicit FakeAppStateSystemServices(std::shared_ptr<UserDefaultsStoring> standardDefaults)
        : standardDefaults_(std::move(standardDefaults)) {}

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<FakeNotificationAuthority> notificationAuthority = std::make_shared<FakeNotificationAuthority>();
    std::vector<std::string> openedURLs;
    std::shared_ptr<FakeLaunchAtLoginService> launchAtLoginService = std::make_shared<FakeLaunchAtLoginService>();
    std::shared_ptr<RecordingLaunchAtLoginDiagnostics> launchAtLoginDiagnostics =
        std::make_shared<RecordingLaunchAtLoginDiagnostics>();
    // Null until a test assigns it; makeDeviceRuntime hands out whatever is here at call time.
    std::shared_ptr<DeviceRuntimeControlling> runtime;
    // Declared after journal on purpose: members initialize in declaration order, so moving
    // journal below these fakes would pass them a null journal.
    std::shared_ptr<FakeMouseAccelerationService> acceleration =
        std::make_shared<FakeMouseAccelerationService>(journal);
    std::shared_ptr<FakeForegroundAppObserver> foreground = std::make_shared<FakeForegroundAppObserver>(journal);
    std::shared_ptr<FakeSystemPowerObserver> power = std::make_shared<FakeSystemPowerObserver>(journal);
    std::shared_ptr<RecordingButtonActionDispatcher> dispatcher =
        std::make_shared<RecordingButtonActionDispatcher>(journal);
    std::shared_ptr<FakePointerMotionObserver> pointer = std::make_shared<FakePointerMotionObserver>(journal);
    std::shared_ptr<FakeAccessibilityTrust> trust = std::make_shared<FakeAccessibilityTrust>();
    // The last orchestrator built.
    std::shared_ptr<ScriptedOrchestrator> orchestrator;

    std::shared_ptr<LaunchAtLoginModel> makeLaunchAtLoginModel() override {
        journal->push_back("make.launchAtLogin");
        return std::make_shared<LaunchAtLoginModel>(launchAtLoginService, launchAtLoginDiagnostics);
    }
    std::shared_ptr<NotificationPermissionModel> makeNotificationPermissionModel() override {
        journal->push_back("make.notificationPermission");
        // The URL opener captures this, so the services fake must outlive the model it builds.
        // Opened URLs accumulate in openedURLs.
        return std::make_shared<NotificationPermissionModel>(
            notificationAuthority, [this](const std::string& url) { openedURLs.push_back(url); }, "");
    }
    std::shared_ptr<SettingsModel> makeStandardSettings() override {
        journal->push_back("make.settings");
        return std::make_shared<SettingsModel>(standardDefaults_);
    }
    std::shared_ptr<DeviceRuntimeControlling> makeDeviceRuntime() override {
        journal->push_back("make.runtime");
        return runtime;
    }
    std::shared_ptr<MouseAccelerationServicing> makeAccelerationService() override {
        journal->push_back("make.acceleration");
        return acceleration;
    }
    std::shared_ptr<ForegroundAppObserving> makeForegroundAppObserver() override {
        journal->push_back("make.foreground");
        return foreground;
    }
    std::shared_ptr<SystemPowerObserving> makeSystemPowerObserver() override {
        journal->push_back("make.power");
        return power;
    }
    std::shared_ptr<ButtonActionDispatching> makeButtonActionDispatcher() override {
        journal->push_back("make.dispatcher");
        return dispatcher;
    }
    std::shared_ptr<PointerMotionObserving> makePointerMotionObserver() override {
        journal->push_back("make.pointer");
        return pointer;
    }
    std::shared_ptr<AccessibilityTrustProviding> makeAccessibilityTrust() override {
        journal->push_back("make.trust");
        return trust;
    }
    std::shared_ptr<DeviceRuntimeOrchestrating> makeOrchestrator(OrchestratorParts parts) override {
        journal->push_back("make.orchestrator");
        // Replaces the earlier orchestrator pointer, so tests always reach the latest one.
        orchestrator = std::make_shared<ScriptedOrchestrator>(std::move(parts), journal);
        return orchestrator;
    }

private:
    std::shared_ptr<UserDefaultsStoring> standardDefaults_;
};

} // namespace korvel::testing
