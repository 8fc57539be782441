#pragma once

#include "KorvelServices/DeviceProfile.h"
#include "features/ButtonReportingRollback.h"
#include "features/ProfileApplicationRollback.h"
#include "features/ProfileApplicationWritePlan.h"
#include "hid/HIDDeviceHandle.h"
#include "hidpp/HIDPPConstants.h"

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
// device before it is reported (ProfileApplicationRollback). Every request goes without an
// explicit time-out.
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
    using PollingWriteMode = ProfileApplicationRollback::PollingWriteMode;

    // What the polling writes need besides the rate.
    struct PollingWriteTarget {
        HIDDeviceHandle* handle = nullptr;
        uint8_t deviceIndex = 0;
        uint8_t featureIndex = 0;
        uint16_t supportedMask = 0;
        PreSendCheck check;
    };

    // The features the application writes.
    static constexpr uint16_t reprogrammableControls = HIDPPConstants::reprogrammableControlsFeatureID;
    static constexpr uint16_t adjustableDPI = HIDPPConstants::adjustableDPIFeatureID;
    static constexpr uint16_t reportRate = HIDPPConstants::reportRateFeatureID;
    static constexpr uint16_t extendedReportRate = HIDPPConstants::extendedReportRateFeatureID;
    static constexpr uint16_t onboardProfiles = HIDPPConstants::onboardProfilesFeatureID;

    // Application steps.
    asio::awaitable<std::optional<uint8_t>> ensureHostMode(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                           const FeatureIndexCache& featureIndexCache,
                                                           const PreSendCheck& check) const;
    asio::awaitable<void> writeDPI(const SensorDPI& setting, ProfileApplicationRollback& rollback,
                                   const PreSendCheck& check) const;
    asio::awaitable<void> writePollingRate(int64_t hz, uint8_t pollingEncodingVersion,
                                           ProfileApplicationRollback& rollback, const PreSendCheck& check) const;
    asio::awaitable<uint8_t> writeStandardPollingRate(int64_t hz, uint8_t version,
                                                      const PollingWriteTarget& target) const;
    asio::awaitable<void> writeExtendedPollingRate(int64_t hz, const PollingWriteTarget& target) const;
    asio::awaitable<void> applyButtonMappings(const ProfileApplicationWritePlan& plan, const PreSendCheck& check,
                                              const FinalStep& finalStep, ProfileApplicationRollback& rollback) const;
    asio::awaitable<void> writeButtonMappings(const std::vector<SavedButtonMapping>& mappings,
                                              const PreSendCheck& check,
                                              const ProfileApplicationRollback& rollback) const;
};

} // namespace korvel
