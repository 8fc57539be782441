#pragma once

#include "KorvelServices/DeviceProfile.h"
#include "features/ButtonReportingRollback.h"
#include "features/ProfileApplicationWritePlan.h"
#include "hid/HIDDeviceHandle.h"
#include "hidpp/FAPResponse.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Writes a stored profile to the mouse: onboard mode off, DPI, polling rate, button reporting, then
// the caller's final step. Only what differs from the device is written, the caller's check runs
// before every write, and a failure undoes (and reads back) everything that may have reached the
// device before it is reported. Every request goes without an explicit time-out.
// Its coroutines take the handle (and every other reference parameter) by reference and keep
// it across their awaits: the referenced objects must outlive the caller's inline co_await.
struct ApplyProfileUseCase {
    using FeatureIndexCache = std::map<uint16_t, uint8_t>;
    // Throws when the operation is no longer current.
    using PreSendCheck = std::function<void()>;
    // Runs after the button writes; its failure undoes the whole application.
    using FinalStep = std::function<asio::awaitable<void>()>;

    // Returns normally only when every write was accepted and the final step succeeded. Any error
    // but DeviceError rollbackFailed means that everything attempted was written back and verified.
    asio::awaitable<void> execute(DeviceProfile profile, HIDDeviceHandle& handle, uint8_t deviceIndex,
                                  FeatureIndexCache featureIndexCache, uint16_t supportedPollingMask,
                                  uint8_t pollingEncodingVersion, std::optional<int> currentDPI,
                                  std::optional<int> currentPollingRateHz,
                                  std::vector<ButtonReportingRollback> currentMappings, PreSendCheck check,
                                  FinalStep finalStep) const;

    // The profile reduced to what differs from the device, with the restore list of the controls it
    // still writes.
    static ProfileApplicationWritePlan changedSettings(const DeviceProfile& profile, std::optional<int> currentDPI,
                                                       std::optional<int> currentPollingRateHz,
                                                       const std::vector<ButtonReportingRollback>& currentMappings);

    // Whether the profile writes anything the device's features allow.
    static bool hasApplicableWrites(const DeviceProfile& profile, const FeatureIndexCache& featureIndexCache);

    // Every mapped control must have exactly one restore entry; throws DeviceError unexpectedResponse.
    static void validateRollbackPlan(const std::vector<SavedButtonMapping>& mappings,
                                     const std::vector<ButtonReportingRollback>& rollback);

private:
    struct PollingWriteMode {
        enum class Kind { standard, extended };
        Kind kind = Kind::standard;
        uint8_t version = 0; // standard only: 0 interval encoding, else the legacy rate index

        static PollingWriteMode standard(uint8_t version) { return {Kind::standard, version}; }
        static PollingWriteMode extended() { return {Kind::extended, 0}; }

        bool operator==(const PollingWriteMode& other) const {
            return kind == other.kind && (kind == Kind::extended || version == other.version);
        }
    };

    // What one application keeps while it runs, and all the undo works from.
    struct ProfileRollbackContext {
        HIDDeviceHandle* deviceHandle = nullptr;
        uint8_t deviceIndex = 0;
        FeatureIndexCache featureIndexCache;
        uint16_t supportedPollingMask = 0;
        std::optional<uint8_t> onboardFeatureIndex; // set when the application left onboard mode
        std::optional<int> dpi;                     // baselines
        std::optional<int> pollingRateHz;
        std::vector<ButtonReportingRollback> buttonMappings;
        bool attemptedDPI = false;
        bool attemptedPolling = false;
        std::optional<uint8_t> dpiSensorIndex;
        std::optional<PollingWriteMode> pollingWriteMode;
    };

    // What the polling writes need besides the rate.
    struct PollingWriteTarget {
        HIDDeviceHandle* handle = nullptr;
        uint8_t deviceIndex = 0;
        uint8_t featureIndex = 0;
        uint16_t supportedMask = 0;
        PreSendCheck check;
    };

    // The features the application writes, and the function that reads a mode back.
    static constexpr uint16_t reprogrammableControls = 0x1B04;
    static constexpr uint16_t adjustableDPI = 0x2201;
    static constexpr uint16_t reportRate = 0x8060;
    static constexpr uint16_t extendedReportRate = 0x8061;
    static constexpr uint16_t onboardProfiles = 0x8100;
    static constexpr uint8_t getModeFunction = 2;

    // Application steps.
    asio::awaitable<std::optional<uint8_t>> ensureHostMode(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                           const FeatureIndexCache& featureIndexCache,
                                                           const PreSendCheck& check) const;
    asio::awaitable<void> writeDPI(const SensorDPI& setting, ProfileRollbackContext& context,
                                   const PreSendCheck& check) const;
    asio::awaitable<void> writePollingRate(int64_t hz, uint8_t pollingEncodingVersion, ProfileRollbackContext& context,
                                           const PreSendCheck& check) const;
    asio::awaitable<uint8_t> writeStandardPollingRate(int64_t hz, uint8_t version,
                                                      const PollingWriteTarget& target) const;
    asio::awaitable<void> writeExtendedPollingRate(int64_t hz, const PollingWriteTarget& target) const;
    asio::awaitable<void> applyButtonMappings(const ProfileApplicationWritePlan& plan, const PreSendCheck& check,
                                              const FinalStep& finalStep, ProfileRollbackContext& context) const;
    asio::awaitable<void> writeButtonMappings(const std::vector<SavedButtonMapping>& mappings,
                                              const PreSendCheck& check, const ProfileRollbackContext& context) const;

    // Undo.
    asio::awaitable<void> rollbackSettings(std::exception_ptr cause, ProfileRollbackContext& context,
                                           bool restoreButtons) const;
    asio::awaitable<void> restoreButtonReporting(std::vector<ButtonReportingRollback> mappings, HIDDeviceHandle& handle,
                                                 uint8_t deviceIndex, const FeatureIndexCache& featureIndexCache) const;
    asio::awaitable<std::optional<std::string>> restorePollingRate(const ProfileRollbackContext& context) const;
    asio::awaitable<void> restoreStandardPollingRate(uint8_t version, int hz,
                                                     const ProfileRollbackContext& context) const;
    asio::awaitable<void> restoreExtendedPollingRate(int hz, const ProfileRollbackContext& context) const;
    asio::awaitable<std::optional<std::string>> restoreDPI(const ProfileRollbackContext& context) const;
    asio::awaitable<void> restoreOnboardMode(const ProfileRollbackContext& context) const;

    // A reply to a read: this device, the feature and function read, no error.
    static std::optional<FAPResponse> readBackReply(const HIDReport& reply, uint8_t deviceIndex, uint8_t featureIndex,
                                                    uint8_t function);
    // The error's own text.
    static std::string describe(const std::exception_ptr& error);
};

} // namespace korvel
