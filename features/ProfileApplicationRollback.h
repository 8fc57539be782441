#pragma once

#include "features/ButtonReportingRollback.h"
#include "hid/HIDDeviceHandle.h"
#include "hidpp/FAPResponse.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The undo of a profile application: what the application may have changed on the device,
// recorded as it goes, and the writes that put each of those back (buttons, polling rate, DPI,
// onboard mode), without any check, each read back. Lives in the application's frame; the handle
// must outlive it.
struct ProfileApplicationRollback {
    using FeatureIndexCache = std::map<uint16_t, uint8_t>;

    // How the polling rate was written, so that the undo writes it the same way.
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

    // Onboard profiles' get-mode function, which the undo and the switch to host mode read back.
    static constexpr uint8_t getOnboardModeFunction = 2;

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

    // Writes back what was attempted (the buttons only when `restoreButtons`), then always throws:
    // `cause` when everything is back, else DeviceError rollbackFailed naming every failure.
    asio::awaitable<void> run(std::exception_ptr cause, bool restoreButtons) const;

    // A reply to a read-back: this device, the feature and function read, no error.
    static std::optional<FAPResponse> readBackReply(const HIDReport& reply, uint8_t deviceIndex, uint8_t featureIndex,
                                                    uint8_t function);

private:
    asio::awaitable<void> restoreButtonReporting() const;
    asio::awaitable<std::optional<std::string>> restorePollingRate() const;
    asio::awaitable<void> restoreStandardPollingRate(uint8_t version, int hz) const;
    asio::awaitable<void> restoreExtendedPollingRate(int hz) const;
    asio::awaitable<std::optional<std::string>> restoreDPI() const;
    asio::awaitable<void> restoreOnboardMode() const;
};

} // namespace korvel
