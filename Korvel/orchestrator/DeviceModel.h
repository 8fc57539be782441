/*
 * Holds the active mouse's observable state as private fields, each with a getter, a setter and a
 * `Field` enumerator of the same name. Every setter routes through one `ChangeNotifier`, which
 * tells subscribers which `Field` was assigned according to a per-field notification policy.
 * Runtime results enter through the bulk apply methods, which write through those same setters.
 * The derived methods build display values from the stored fields on each call and have no `Field`
 * of their own. `DeviceModelKeyPath` packs a `Field` with function pointers to its getter and
 * setter, and `DeviceModelKeyPaths` holds one such constexpr key path for each of the 47 fields.
 */
#pragma once

#include "Korvel/orchestrator/DeviceCapabilityLoadState.h"
#include "Korvel/orchestrator/SettingApplyStatus.h"
#include "Korvel/profiles/AppProfile.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "KorvelServices/ButtonInfo.h"
#include "KorvelServices/DeviceCapabilityInfo.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceSnapshotResult.h"
#include "KorvelServices/ProfileInfo.h"
#include "KorvelServices/TelemetryDiagnosticSample.h"
#include "KorvelServices/WakeRecoveryLifecycleEvent.h"
#include "KorvelServices/WheelModeSetting.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel {

// Declared ahead because `value` and `setValue` inside the class take key paths, while the key
// path's definition needs `DeviceModel::Field`, so it can only be completed after the class.
template <typename Value>
struct DeviceModelKeyPath;

// The observable state of the active mouse: what the runtime reported, the user's choices shown in
// the controls and the outcome of every verified write. No I/O. Main thread only.
//
// Observers hear of a field when an assignment changes it; `buttonControls` and `runtimeProfiles`
// notify on every assignment and `lastUpdated` never.
class DeviceModel {
public:
    // One enumerator per stored field, spelled exactly like its getter. A notification carries the
    // enumerator of the field that was assigned, so an observer switches on it to decide what to
    // refresh. The key-path macro below relies on this shared spelling.
    enum class Field {
        batteryPercent,
        batteryStatusString,
        dpiValue,
        defaultDPI,
        pollingRateHz,
        deviceName,
        isConnected,
        lastUpdated,
        runtimeError,
        telemetryQuality,
        telemetryDiagnostics,
        wakeRecoveryEvents,
        currentDPI,
        currentPollingRate,
        supportedDPIValues,
        supportedPollingRates,
        dpiCapabilityLoadState,
        pollingCapabilityLoadState,
        wheelMode,
        wheelModeThreshold,
        supportedWheelModes,
        hiResScrollEnabled,
        scrollInverted,
        buttonControls,
        runtimeProfiles,
        activeButtonMappings,
        activeDeviceCapabilities,
        connectedDeviceTargetCount,
        visibleDeviceTargetCount,
        switchableDeviceTargetCount,
        hasReceiverTransport,
        activeGraphTargetID,
        activeGraphSessionGeneration,
        activeGraphTargetName,
        activeGraphTargetProductID,
        displayGraphTargetID,
        displayGraphTargetName,
        displayGraphTargetProductID,
        supportsPointerAcceleration,
        currentAcceleration,
        dpiApplyStatus,
        pollingApplyStatus,
        wheelModeApplyStatus,
        accelerationApplyStatus,
        receiverPairingPrompt,
        isReceiverPairing,
        receiverPairingFailure,
    };
    // Equals the number of enumerators in `Field` (0 through 46, so 47). Nothing here derives it
    // from the enum, so it has to be raised by hand whenever a field is added.
    static constexpr std::size_t fieldCount = 47;

    // Every member starts from its default initializer below: disconnected, no readbacks, empty
    // lists, idle apply statuses and no observers.
    DeviceModel() = default;
    // Deleting the copy operations also stops the compiler from declaring implicit moves, so a
    // `DeviceModel` can be neither copied nor moved. Holders keep it in place and pass references.
    DeviceModel(const DeviceModel&) = delete;
    DeviceModel& operator=(const DeviceModel&) = delete;

    // Hands the observer to the shared notifier; the same callback is used for every field, with
    // the `Field` telling which one. `[[nodiscard]]` makes the compiler warn when a caller drops
    // the returned subscription.
    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    // Key-path access (see DeviceModelKeyPaths below): behaves exactly like the getter and setter.
    template <typename Value>
    Value value(const DeviceModelKeyPath<Value>& keyPath) const;
    // Both templates simply forward to the key path's function pointers, so any difference in
    // notification between fields comes from the setter the key path points at.
    template <typename Value>
    void setValue(const DeviceModelKeyPath<Value>& keyPath, Value value);

    // Getters return references to the stored members rather than copies. A caller holding one
    // sees later setter writes, and iterators into a vector field should not be kept across a call
    // to that field's setter.
    const std::optional<int64_t>& batteryPercent() const { return batteryPercent_; }
    const std::optional<std::string>& batteryStatusString() const { return batteryStatusString_; }
    const std::optional<int64_t>& dpiValue() const { return dpiValue_; }
    const std::optional<int64_t>& defaultDPI() const { return defaultDPI_; }
    const std::optional<int64_t>& pollingRateHz() const { return pollingRateHz_; }
    const std::optional<std::string>& deviceName() const { return deviceName_; }
    // Plain `bool`, not optional; it reads `false` until a setter says otherwise.
    bool isConnected() const { return isConnected_; }
    const std::optional<std::chrono::system_clock::time_point>& lastUpdated() const { return lastUpdated_; }
    const std::optional<std::string>& runtimeError() const { return runtimeError_; }
    // Unlike most text fields this one is never empty-by-absence: it starts as "unavailable" and
    // is replaced as a whole string.
    const std::string& telemetryQuality() const { return telemetryQuality_; }
    const std::vector<TelemetryDiagnosticSample>& telemetryDiagnostics() const { return telemetryDiagnostics_; }
    const std::vector<WakeRecoveryLifecycleEvent>& wakeRecoveryEvents() const { return wakeRecoveryEvents_; }
    // Not optional: it reads 1600 before any assignment, unlike `dpiValue`, which stays none until
    // set.
    int64_t currentDPI() const { return currentDPI_; }
    // Not optional: it reads 1000 before any assignment, unlike `pollingRateHz`, which stays none
    // until set.
    int64_t currentPollingRate() const { return currentPollingRate_; }
    const std::vector<int64_t>& supportedDPIValues() const { return supportedDPIValues_; }
    const std::vector<int64_t>& supportedPollingRates() const { return supportedPollingRates_; }
    // Starts `unloaded`. The value passed in comes from callers; `capabilityLoadState` below can
    // compute one from feature ids.
    const DeviceCapabilityLoadState& dpiCapabilityLoadState() const { return dpiCapabilityLoadState_; }
    const DeviceCapabilityLoadState& pollingCapabilityLoadState() const { return pollingCapabilityLoadState_; }
    const std::optional<WheelModeSetting>& wheelMode() const { return wheelMode_; }
    const std::optional<int64_t>& wheelModeThreshold() const { return wheelModeThreshold_; }
    const std::vector<WheelModeSetting>& supportedWheelModes() const { return supportedWheelModes_; }
    const std::optional<bool>& hiResScrollEnabled() const { return hiResScrollEnabled_; }
    const std::optional<bool>& scrollInverted() const { return scrollInverted_; }
    const std::vector<ButtonInfo>& buttonControls() const { return buttonControls_; }
    const std::vector<ProfileInfo>& runtimeProfiles() const { return runtimeProfiles_; }
    const std::vector<AppButtonMapping>& activeButtonMappings() const { return activeButtonMappings_; }
    const std::vector<DeviceCapabilityInfo>& activeDeviceCapabilities() const { return activeDeviceCapabilities_; }
    int64_t connectedDeviceTargetCount() const { return connectedDeviceTargetCount_; }
    int64_t visibleDeviceTargetCount() const { return visibleDeviceTargetCount_; }
    int64_t switchableDeviceTargetCount() const { return switchableDeviceTargetCount_; }
    bool hasReceiverTransport() const { return hasReceiverTransport_; }
    // The active and display target fields are separate members with separate notifications, so a
    // view bound to one does not hear changes to the other.
    const std::optional<std::string>& activeGraphTargetID() const { return activeGraphTargetID_; }
    const std::optional<int64_t>& activeGraphSessionGeneration() const { return activeGraphSessionGeneration_; }
    const std::optional<std::string>& activeGraphTargetName() const { return activeGraphTargetName_; }
    // Product ids are held as 16-bit values; none until a graph target supplies one.
    const std::optional<uint16_t>& activeGraphTargetProductID() const { return activeGraphTargetProductID_; }
    const std::optional<std::string>& displayGraphTargetID() const { return displayGraphTargetID_; }
    const std::optional<std::string>& displayGraphTargetName() const { return displayGraphTargetName_; }
    const std::optional<uint16_t>& displayGraphTargetProductID() const { return displayGraphTargetProductID_; }
    bool supportsPointerAcceleration() const { return supportsPointerAcceleration_; }
    const std::optional<double>& currentAcceleration() const { return currentAcceleration_; }
    // Each of the four apply statuses starts as `SettingApplyStatus::idle()` and is replaced as a
    // whole value through its setter.
    const SettingApplyStatus& dpiApplyStatus() const { return dpiApplyStatus_; }
    const SettingApplyStatus& pollingApplyStatus() const { return pollingApplyStatus_; }
    const SettingApplyStatus& wheelModeApplyStatus() const { return wheelModeApplyStatus_; }
    const SettingApplyStatus& accelerationApplyStatus() const { return accelerationApplyStatus_; }
    // How to enter the passkey on a device that a Bolt receiver is pairing, while it waits for it.
    const std::optional<std::string>& receiverPairingPrompt() const { return receiverPairingPrompt_; }
    // A receiver's pairing runs (a Unifying lock open, a Bolt discovery or pairing).
    bool isReceiverPairing() const { return isReceiverPairing_; }
    // How the last receiver pairing failed, until the next one starts.
    const std::optional<std::string>& receiverPairingFailure() const { return receiverPairingFailure_; }

    // Pattern shared by every setter: the argument is taken by value and moved into the notifier's
    // `assign` with the member, the field's enumerator and a notification policy. The enumerator
    // must name the same member, because observers filter on it; `skipEqual` means an assignment
    // equal to the stored value stays silent.
    void setBatteryPercent(std::optional<int64_t> value) {
        changes_.assign(batteryPercent_, std::move(value), Field::batteryPercent, NotifyPolicy::skipEqual);
    }
    void setBatteryStatusString(std::optional<std::string> value) {
        changes_.assign(batteryStatusString_, std::move(value), Field::batteryStatusString, NotifyPolicy::skipEqual);
    }
    void setDpiValue(std::optional<int64_t> value) {
        changes_.assign(dpiValue_, std::move(value), Field::dpiValue, NotifyPolicy::skipEqual);
    }
    void setDefaultDPI(std::optional<int64_t> value) {
        changes_.assign(defaultDPI_, std::move(value), Field::defaultDPI, NotifyPolicy::skipEqual);
    }
    void setPollingRateHz(std::optional<int64_t> value) {
        changes_.assign(pollingRateHz_, std::move(value), Field::pollingRateHz, NotifyPolicy::skipEqual);
    }
    void setDeviceName(std::optional<std::string> value) {
        changes_.assign(deviceName_, std::move(value), Field::deviceName, NotifyPolicy::skipEqual);
    }
    // `std::move` on a `bool` is only a copy; it is kept so every setter has the same form.
    void setIsConnected(bool value) {
        changes_.assign(isConnected_, std::move(value), Field::isConnected, NotifyPolicy::skipEqual);
    }
    // Callers may stamp this on every update without waking any binding; a view sees the new time
    // only when it reads the getter for another reason.
    void setLastUpdated(std::optional<std::chrono::system_clock::time_point> value) {
        // Changing this policy to `skipEqual` would make a notification fire on each new time
        // stamp.
        changes_.assign(lastUpdated_, std::move(value), Field::lastUpdated, NotifyPolicy::never);
    }
    void setRuntimeError(std::optional<std::string> value) {
        changes_.assign(runtimeError_, std::move(value), Field::runtimeError, NotifyPolicy::skipEqual);
    }
    void setTelemetryQuality(std::string value) {
        changes_.assign(telemetryQuality_, std::move(value), Field::telemetryQuality, NotifyPolicy::skipEqual);
    }
    void setTelemetryDiagnostics(std::vector<TelemetryDiagnosticSample> value) {
        changes_.assign(telemetryDiagnostics_, std::move(value), Field::telemetryDiagnostics, NotifyPolicy::skipEqual);
    }
    void setWakeRecoveryEvents(std::vector<WakeRecoveryLifecycleEvent> value) {
        changes_.assign(wakeRecoveryEvents_, std::move(value), Field::wakeRecoveryEvents, NotifyPolicy::skipEqual);
    }
    // Assigning 1600 to a fresh model notifies nothing under `skipEqual`, since that is already
    // the stored value.
    void setCurrentDPI(int64_t value) {
        changes_.assign(currentDPI_, std::move(value), Field::currentDPI, NotifyPolicy::skipEqual);
    }
    void setCurrentPollingRate(int64_t value) {
        changes_.assign(currentPollingRate_, std::move(value), Field::currentPollingRate, NotifyPolicy::skipEqual);
    }
    void setSupportedDPIValues(std::vector<int64_t> value) {
        changes_.assign(supportedDPIValues_, std::move(value), Field::supportedDPIValues, NotifyPolicy::skipEqual);
    }
    void setSupportedPollingRates(std::vector<int64_t> value) {
        changes_.assign(supportedPollingRates_, std::move(value), Field::supportedPollingRates,
                        NotifyPolicy::skipEqual);
    }
    void setDpiCapabilityLoadState(DeviceCapabilityLoadState value) {
        changes_.assign(dpiCapabilityLoadState_, std::move(value), Field::dpiCapabilityLoadState,
                        NotifyPolicy::skipEqual);
    }
    void setPollingCapabilityLoadState(DeviceCapabilityLoadState value) {
        changes_.assign(pollingCapabilityLoadState_, std::move(value), Field::pollingCapabilityLoadState,
                        NotifyPolicy::skipEqual);
    }
    void setWheelMode(std::optional<WheelModeSetting> value) {
        changes_.assign(wheelMode_, std::move(value), Field::wheelMode, NotifyPolicy::skipEqual);
    }
    void setWheelModeThreshold(std::optional<int64_t> value) {
        changes_.assign(wheelModeThreshold_, std::move(value), Field::wheelModeThreshold, NotifyPolicy::skipEqual);
    }
    void setSupportedWheelModes(std::vector<WheelModeSetting> value) {
        changes_.assign(supportedWheelModes_, std::move(value), Field::supportedWheelModes, NotifyPolicy::skipEqual);
    }
    void setHiResScrollEnabled(std::optional<bool> value) {
        changes_.assign(hiResScrollEnabled_, std::move(value), Field::hiResScrollEnabled, NotifyPolicy::skipEqual);
    }
    void setScrollInverted(std::optional<bool> value) {
        changes_.assign(scrollInverted_, std::move(value), Field::scrollInverted, NotifyPolicy::skipEqual);
    }
    void setButtonControls(std::vector<ButtonInfo> value) {
        // With `always`, reassigning an identical control list still notifies, so observers here
        // must tolerate repeated notices with unchanged content.
        changes_.assign(buttonControls_, std::move(value), Field::buttonControls, NotifyPolicy::always);
    }
    void setRuntimeProfiles(std::vector<ProfileInfo> value) {
        // Same policy as the button controls: every assignment notifies, even with an equal
        // profile list.
        changes_.assign(runtimeProfiles_, std::move(value), Field::runtimeProfiles, NotifyPolicy::always);
    }
    void setActiveButtonMappings(std::vector<AppButtonMapping> value) {
        changes_.assign(activeButtonMappings_, std::move(value), Field::activeButtonMappings, NotifyPolicy::skipEqual);
    }
    void setActiveDeviceCapabilities(std::vector<DeviceCapabilityInfo> value) {
        changes_.assign(activeDeviceCapabilities_, std::move(value), Field::activeDeviceCapabilities,
                        NotifyPolicy::skipEqual);
    }
    // Target counts start at 0 and are plain integers; the three counts notify separately, so a
    // view showing more than one hears up to three notices for one graph update.
    void setConnectedDeviceTargetCount(int64_t value) {
        changes_.assign(connectedDeviceTargetCount_, std::move(value), Field::connectedDeviceTargetCount,
                        NotifyPolicy::skipEqual);
    }
    void setVisibleDeviceTargetCount(int64_t value) {
        changes_.assign(visibleDeviceTargetCount_, std::move(value), Field::visibleDeviceTargetCount,
                        NotifyPolicy::skipEqual);
    }
    void setSwitchableDeviceTargetCount(int64_t value) {
        changes_.assign(switchableDeviceTargetCount_, std::move(value), Field::switchableDeviceTargetCount,
                        NotifyPolicy::skipEqual);
    }
    void setHasReceiverTransport(bool value) {
        changes_.assign(hasReceiverTransport_, std::move(value), Field::hasReceiverTransport, NotifyPolicy::skipEqual);
    }
    void setActiveGraphTargetID(std::optional<std::string> value) {
        changes_.assign(activeGraphTargetID_, std::move(value), Field::activeGraphTargetID, NotifyPolicy::skipEqual);
    }
    void setActiveGraphSessionGeneration(std::optional<int64_t> value) {
        changes_.assign(activeGraphSessionGeneration_, std::move(value), Field::activeGraphSessionGeneration,
                        NotifyPolicy::skipEqual);
    }
    void setActiveGraphTargetName(std::optional<std::string> value) {
        changes_.assign(activeGraphTargetName_, std::move(value), Field::activeGraphTargetName,
                        NotifyPolicy::skipEqual);
    }
    void setActiveGraphTargetProductID(std::optional<uint16_t> value) {
        changes_.assign(activeGraphTargetProductID_, std::move(value), Field::activeGraphTargetProductID,
                        NotifyPolicy::skipEqual);
    }
    void setDisplayGraphTargetID(std::optional<std::string> value) {
        changes_.assign(displayGraphTargetID_, std::move(value), Field::displayGraphTargetID, NotifyPolicy::skipEqual);
    }
    void setDisplayGraphTargetName(std::optional<std::string> value) {
        changes_.assign(displayGraphTargetName_, std::move(value), Field::displayGraphTargetName,
                        NotifyPolicy::skipEqual);
    }
    void setDisplayGraphTargetProductID(std::optional<uint16_t> value) {
        changes_.assign(displayGraphTargetProductID_, std::move(value), Field::displayGraphTargetProductID,
                        NotifyPolicy::skipEqual);
    }
    void setSupportsPointerAcceleration(bool value) {
        changes_.assign(supportsPointerAcceleration_, std::move(value), Field::supportsPointerAcceleration,
                        NotifyPolicy::skipEqual);
    }
    void setCurrentAcceleration(std::optional<double> value) {
        changes_.assign(currentAcceleration_, std::move(value), Field::currentAcceleration, NotifyPolicy::skipEqual);
    }
    void setDpiApplyStatus(SettingApplyStatus value) {
        changes_.assign(dpiApplyStatus_, std::move(value), Field::dpiApplyStatus, NotifyPolicy::skipEqual);
    }
    void setPollingApplyStatus(SettingApplyStatus value) {
        changes_.assign(pollingApplyStatus_, std::move(value), Field::pollingApplyStatus, NotifyPolicy::skipEqual);
    }
    void setWheelModeApplyStatus(SettingApplyStatus value) {
        changes_.assign(wheelModeApplyStatus_, std::move(value), Field::wheelModeApplyStatus, NotifyPolicy::skipEqual);
    }
    void setAccelerationApplyStatus(SettingApplyStatus value) {
        changes_.assign(accelerationApplyStatus_, std::move(value), Field::accelerationApplyStatus,
                        NotifyPolicy::skipEqual);
    }
    void setReceiverPairingPrompt(std::optional<std::string> value) {
        changes_.assign(receiverPairingPrompt_, std::move(value), Field::receiverPairingPrompt,
                        NotifyPolicy::skipEqual);
    }
    void setIsReceiverPairing(bool value) {
        changes_.assign(isReceiverPairing_, std::move(value), Field::isReceiverPairing, NotifyPolicy::skipEqual);
    }
    void setReceiverPairingFailure(std::optional<std::string> value) {
        changes_.assign(receiverPairingFailure_, std::move(value), Field::receiverPairingFailure,
                        NotifyPolicy::skipEqual);
    }

    // Derived values.
    // Every one is computed on each read from the fields above.

    // The reported DPI values the HID++ layer can encode (1 to 65535), ascending; duplicates stay.
    std::vector<int64_t> validDPIValues() const;
    // The reported rates among 125, 250, 500, 1000, 2000, 4000 and 8000 Hz, highest first.
    std::vector<int64_t> validPollingRates() const;
    // The valid DPI value closest to `dpi`; the lower one on a tie.
    std::optional<int64_t> nearestValidDPI(int64_t dpi) const;
    // Like every derived value this has no `Field`; a binding showing it has to re-read it when a
    // notice arrives for a field it reads, since no notice names the description itself.
    std::string dpiCapabilityDescription() const;
    std::string pollingCapabilityDescription() const;
    std::string wheelCapabilityDescription() const;
    // The reported wheel modes, each once, in the order free spin, SmartShift, ratchet.
    std::vector<WheelModeSetting> availableWheelModes() const;
    // Computed on each call like the other derived values, so repeated calls during one refresh
    // repeat the work.
    bool isReportRateFeatureMissing() const;
    std::string pollingReadbackStatusLabel() const;
    std::string pollingReadbackValueText() const;
    // Whether the capability of `featureIDs` is resolved after a read that did (or did not) return a
    // value list.
    DeviceCapabilityLoadState capabilityLoadState(const std::set<uint16_t>& featureIDs, bool hasReportedValues) const;
    // Declared `const` and computed from stored fields, so calling it never triggers a
    // notification.
    bool supportsHapticFeedback() const;
    bool supportsLightingEffects() const;
    std::optional<std::string> hapticCapabilityState() const;
    std::optional<std::string> lightingCapabilityState() const;
    std::optional<std::string> onboardProfilesCapabilityState() const;
    // The active mappings whose action is a gesture with at least one direction assigned.
    std::vector<AppButtonMapping> gestureMappings() const;
    int64_t assignedGestureDirectionCount() const;
    std::optional<std::string> activeRuntimeProfileName() const;

    // The graph node that stands for the active device: the preferred target when it is a connected
    // target and no receiver; else the first connected supported target; else the first connected
    // target that is no receiver. None without a graph.
    static const DeviceGraphNode* displayTargetNode(const std::optional<DeviceGraphResult>& graph,
                                                    const std::optional<std::string>& preferring);
    // True when one of the node's capabilities is an available controllable feature.
    static bool isSupportedAvailableTarget(const DeviceGraphNode& node);

    // Bulk updates from the runtime.
    // Each writes through the setters, so observers hear only of fields that changed.

    void applyRuntimeSnapshot(const DeviceSnapshotResult& snapshot);
    // No graph clears every target field and counts 0.
    void applyGraphTargets(const std::optional<DeviceGraphResult>& graph);
    // Stores the controls in display order with their compatible controls filled in.
    void applyButtonControls(const std::vector<ButtonInfo>& controls);

private:
    void clearTelemetryReadbacks();
    void clearCapabilities();
    // Not `const`, so it can update the pending-drop member below while choosing the value to
    // store. With the 50-point threshold on that member, a discharging reading of 25 after 80 (a
    // 55-point drop) waits for confirmation, while 40 after 80 (a 40-point drop) does not.
    std::optional<int64_t> filteredBatteryPercent(std::optional<int64_t> previous, std::optional<int64_t> reported,
                                                  const std::optional<std::string>& status);

    // The single dispatcher for every setter in the model; subscriptions from `observe` attach
    // here.
    ChangeNotifier<Field> changes_;
    std::optional<int64_t> batteryPercent_ = std::nullopt;
    std::optional<std::string> batteryStatusString_ = std::nullopt;
    std::optional<int64_t> dpiValue_ = std::nullopt;
    std::optional<int64_t> defaultDPI_ = std::nullopt;
    std::optional<int64_t> pollingRateHz_ = std::nullopt;
    std::optional<std::string> deviceName_ = std::nullopt;
    bool isConnected_ = false;
    std::optional<std::chrono::system_clock::time_point> lastUpdated_ = std::nullopt;
    std::optional<std::string> runtimeError_ = std::nullopt;
    // The initial text shown before any telemetry reading arrives.
    std::string telemetryQuality_ = "unavailable";
    std::vector<TelemetryDiagnosticSample> telemetryDiagnostics_;
    std::vector<WakeRecoveryLifecycleEvent> wakeRecoveryEvents_;
    // Default shown before any DPI is assigned; `setCurrentDPI` replaces it.
    int64_t currentDPI_ = 1600;
    // Default shown before any polling rate is assigned; `setCurrentPollingRate` replaces it.
    int64_t currentPollingRate_ = 1000;
    std::vector<int64_t> supportedDPIValues_;
    std::vector<int64_t> supportedPollingRates_;
    // Both capability load states start `unloaded` and change only through their setters.
    DeviceCapabilityLoadState dpiCapabilityLoadState_ = DeviceCapabilityLoadState::unloaded;
    DeviceCapabilityLoadState pollingCapabilityLoadState_ = DeviceCapabilityLoadState::unloaded;
    std::optional<WheelModeSetting> wheelMode_ = std::nullopt;
    std::optional<int64_t> wheelModeThreshold_ = std::nullopt;
    std::vector<WheelModeSetting> supportedWheelModes_;
    std::optional<bool> hiResScrollEnabled_ = std::nullopt;
    std::optional<bool> scrollInverted_ = std::nullopt;
    std::vector<ButtonInfo> buttonControls_;
    std::vector<ProfileInfo> runtimeProfiles_;
    std::vector<AppButtonMapping> activeButtonMappings_;
    std::vector<DeviceCapabilityInfo> activeDeviceCapabilities_;
    // Counts start at 0; the comment on `applyGraphTargets` says a missing graph also returns them
    // to 0.
    int64_t connectedDeviceTargetCount_ = 0;
    int64_t visibleDeviceTargetCount_ = 0;
    int64_t switchableDeviceTargetCount_ = 0;
    bool hasReceiverTransport_ = false;
    std::optional<std::string> activeGraphTargetID_ = std::nullopt;
    std::optional<int64_t> activeGraphSessionGeneration_ = std::nullopt;
    std::optional<std::string> activeGraphTargetName_ = std::nullopt;
    std::optional<uint16_t> activeGraphTargetProductID_ = std::nullopt;
    std::optional<std::string> displayGraphTargetID_ = std::nullopt;
    std::optional<std::string> displayGraphTargetName_ = std::nullopt;
    std::optional<uint16_t> displayGraphTargetProductID_ = std::nullopt;
    bool supportsPointerAcceleration_ = false;
    std::optional<double> currentAcceleration_ = std::nullopt;
    // Each apply status starts idle, built by the `SettingApplyStatus::idle()` factory.
    SettingApplyStatus dpiApplyStatus_ = SettingApplyStatus::idle();
    SettingApplyStatus pollingApplyStatus_ = SettingApplyStatus::idle();
    SettingApplyStatus wheelModeApplyStatus_ = SettingApplyStatus::idle();
    SettingApplyStatus accelerationApplyStatus_ = SettingApplyStatus::idle();
    std::optional<std::string> receiverPairingPrompt_ = std::nullopt;
    // Starts `false`; the prompt and failure beside it are optional text that stays none until
    // set.
    bool isReceiverPairing_ = false;
    std::optional<std::string> receiverPairingFailure_ = std::nullopt;

    // A battery drop of 50 points or more while discharging is believed only when the next reading
    // confirms it; this is the reading waiting for that confirmation. Not observed.
    std::optional<int64_t> unconfirmedBatteryDrop_ = std::nullopt;
};

// A field of `DeviceModel` as a value, for the pages' two-way bindings and the application state's
// generic writers: reads go through the getter and writes through the setter, so a write notifies
// exactly as the setter does, and `field` names what to observe.
template <typename Value>
struct DeviceModelKeyPath {
    // The enumerator an observer receives when `write` changes this field; it lets generic code
    // subscribe to the same field it binds.
    DeviceModel::Field field;
    // A plain function pointer rather than `std::function`, so a key path holds no captured state,
    // copies freely and can be a `constexpr` constant. It returns `Value` by value, so reading a
    // vector field through a key path copies the vector, unlike the getter's reference.
    Value (*read)(const DeviceModel&);
    // Receives the value by value and hands it to the field's setter, which applies that setter's
    // notification policy.
    void (*write)(DeviceModel&, Value);
};

// Copies the field out through `read`; for list fields this costs a full vector copy on each call.
template <typename Value>
Value DeviceModel::value(const DeviceModelKeyPath<Value>& keyPath) const {
    return keyPath.read(*this);
}

// Moves the value on into `write`, so a caller passing an rvalue avoids a second copy of a vector.
template <typename Value>
void DeviceModel::setValue(const DeviceModelKeyPath<Value>& keyPath, Value value) {
    keyPath.write(*this, std::move(value));
}

// One key path per field, named after it.
namespace DeviceModelKeyPaths {

// `name` is used three ways: as the `Field` enumerator, as the getter and as the constant's own
// name, so all three must stay spelled alike. The lambdas capture nothing, which lets them convert
// to the struct's function pointers. `Type` must be the value type the getter returns by
// reference.
#define KORVEL_DEVICE_MODEL_KEY_PATH(Type, name, setter)                                                               \
    inline constexpr DeviceModelKeyPath<Type> name{                                                                    \
        DeviceModel::Field::name, [](const DeviceModel& model) -> Type { return model.name(); },                       \
        [](DeviceModel& model, Type value) { model.setter(std::move(value)); }};

// One invocation per `Field`, in the enum's order: 47 in all, matching `fieldCount`. A new field
// needs a line here as well as its enumerator, getter, setter and member.
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<int64_t>, batteryPercent, setBatteryPercent)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::string>, batteryStatusString, setBatteryStatusString)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<int64_t>, dpiValue, setDpiValue)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<int64_t>, defaultDPI, setDefaultDPI)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<int64_t>, pollingRateHz, setPollingRateHz)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::string>, deviceName, setDeviceName)
KORVEL_DEVICE_MODEL_KEY_PATH(bool, isConnected, setIsConnected)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::chrono::system_clock::time_point>, lastUpdated, setLastUpdated)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::string>, runtimeError, setRuntimeError)
KORVEL_DEVICE_MODEL_KEY_PATH(std::string, telemetryQuality, setTelemetryQuality)
KORVEL_DEVICE_MODEL_KEY_PATH(std::vector<TelemetryDiagnosticSample>, telemetryDiagnostics, setTelemetryDiagnostics)
KORVEL_DEVICE_MODEL_KEY_PATH(std::vector<WakeRecoveryLifecycleEvent>, wakeRecoveryEvents, setWakeRecoveryEvents)
KORVEL_DEVICE_MODEL_KEY_PATH(int64_t, currentDPI, setCurrentDPI)
KORVEL_DEVICE_MODEL_KEY_PATH(int64_t, currentPollingRate, setCurrentPollingRate)
KORVEL_DEVICE_MODEL_KEY_PATH(std::vector<int64_t>, supportedDPIValues, setSupportedDPIValues)
KORVEL_DEVICE_MODEL_KEY_PATH(std::vector<int64_t>, supportedPollingRates, setSupportedPollingRates)
KORVEL_DEVICE_MODEL_KEY_PATH(DeviceCapabilityLoadState, dpiCapabilityLoadState, setDpiCapabilityLoadState)
KORVEL_DEVICE_MODEL_KEY_PATH(DeviceCapabilityLoadState, pollingCapabilityLoadState, setPollingCapabilityLoadState)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<WheelModeSetting>, wheelMode, setWheelMode)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<int64_t>, wheelModeThreshold, setWheelModeThreshold)
KORVEL_DEVICE_MODEL_KEY_PATH(std::vector<WheelModeSetting>, supportedWheelModes, setSupportedWheelModes)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<bool>, hiResScrollEnabled, setHiResScrollEnabled)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<bool>, scrollInverted, setScrollInverted)
KORVEL_DEVICE_MODEL_KEY_PATH(std::vector<ButtonInfo>, buttonControls, setButtonControls)
KORVEL_DEVICE_MODEL_KEY_PATH(std::vector<ProfileInfo>, runtimeProfiles, setRuntimeProfiles)
KORVEL_DEVICE_MODEL_KEY_PATH(std::vector<AppButtonMapping>, activeButtonMappings, setActiveButtonMappings)
KORVEL_DEVICE_MODEL_KEY_PATH(std::vector<DeviceCapabilityInfo>, activeDeviceCapabilities, setActiveDeviceCapabilities)
KORVEL_DEVICE_MODEL_KEY_PATH(int64_t, connectedDeviceTargetCount, setConnectedDeviceTargetCount)
KORVEL_DEVICE_MODEL_KEY_PATH(int64_t, visibleDeviceTargetCount, setVisibleDeviceTargetCount)
KORVEL_DEVICE_MODEL_KEY_PATH(int64_t, switchableDeviceTargetCount, setSwitchableDeviceTargetCount)
KORVEL_DEVICE_MODEL_KEY_PATH(bool, hasReceiverTransport, setHasReceiverTransport)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::string>, activeGraphTargetID, setActiveGraphTargetID)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<int64_t>, activeGraphSessionGeneration, setActiveGraphSessionGeneration)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::string>, activeGraphTargetName, setActiveGraphTargetName)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<uint16_t>, activeGraphTargetProductID, setActiveGraphTargetProductID)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::string>, displayGraphTargetID, setDisplayGraphTargetID)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::string>, displayGraphTargetName, setDisplayGraphTargetName)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<uint16_t>, displayGraphTargetProductID, setDisplayGraphTargetProductID)
KORVEL_DEVICE_MODEL_KEY_PATH(bool, supportsPointerAcceleration, setSupportsPointerAcceleration)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<double>, currentAcceleration, setCurrentAcceleration)
KORVEL_DEVICE_MODEL_KEY_PATH(SettingApplyStatus, dpiApplyStatus, setDpiApplyStatus)
KORVEL_DEVICE_MODEL_KEY_PATH(SettingApplyStatus, pollingApplyStatus, setPollingApplyStatus)
KORVEL_DEVICE_MODEL_KEY_PATH(SettingApplyStatus, wheelModeApplyStatus, setWheelModeApplyStatus)
KORVEL_DEVICE_MODEL_KEY_PATH(SettingApplyStatus, accelerationApplyStatus, setAccelerationApplyStatus)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::string>, receiverPairingPrompt, setReceiverPairingPrompt)
KORVEL_DEVICE_MODEL_KEY_PATH(bool, isReceiverPairing, setIsReceiverPairing)
KORVEL_DEVICE_MODEL_KEY_PATH(std::optional<std::string>, receiverPairingFailure, setReceiverPairingFailure)

#undef KORVEL_DEVICE_MODEL_KEY_PATH

} // namespace DeviceModelKeyPaths

// The HID++ feature id of a capability, read from its hexadecimal text ("0x2201", "2201"); none when
// the text is not a 16-bit hexadecimal number.
std::optional<uint16_t> parsedFeatureID(const DeviceCapabilityInfo& capability);

} // namespace korvel
