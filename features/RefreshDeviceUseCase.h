#pragma once

#include "concurrency/Clock.h"
#include "features/DeviceSnapshot.h"
#include "features/DeviceTelemetryReadDiagnostic.h"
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

// One telemetry pass over the active device: battery, current and default DPI, report rate. Each
// read is timed and recorded; a time-out or a HID++ 1.0 error ends only its own read. Cancellation
// and every other error end the pass. Throws when nothing usable was read.
// Its coroutines take the handle (and every other reference parameter) by reference and keep
// it across their awaits: the referenced objects must outlive the caller's inline co_await.
struct RefreshDeviceUseCase {
    using FeatureIndexCache = std::map<uint16_t, uint8_t>;

    // `supportedPollingMask` is the rate bitmap of the last rate-list read (0: none read);
    // `clock` times the reads.
    asio::awaitable<DeviceSnapshot> execute(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                            FeatureIndexCache featureIndexCache, std::vector<int> dpiList,
                                            uint16_t supportedPollingMask,
                                            std::optional<int> pairingPollingIntervalMilliseconds, Clock& clock) const;

    // Sends one HID++ 2.0 request with the handle's default time-out (a time-out counts for its
    // circuit breaker). Throws HIDPP10ErrorResponse for a HID++ 1.0 error of this device, and what
    // the handle throws; none for a reply that does not parse or comes from another device index.
    static asio::awaitable<std::optional<FAPResponse>> sendFeatureRequest(HIDReport request, HIDDeviceHandle& handle,
                                                                          uint8_t deviceIndex);

    // The mask a feature's current-rate parser gets: the caller's mask only for the feature it
    // was read from, else every rate. 0x8060 and 0x8061 give their bits different rates.
    static uint16_t pollingMaskFor(uint16_t featureID, const FeatureIndexCache& featureIndexCache,
                                   uint16_t supportedPollingMask);

private:
    template <typename Value>
    struct TelemetryRead {
        std::optional<Value> value;
        std::optional<std::string> failureDescription; // exactly when value is absent
        std::exception_ptr error;                      // the tolerated error that ended the read
        DeviceTelemetryReadDiagnostic diagnostic;
    };

    struct PollingAttempt {
        TelemetryRead<int> read;
        bool includeFailure = true;
    };

    struct PollingRateReading {
        std::optional<int> value;
        std::optional<std::string> fallbackFailure;
        std::vector<PollingAttempt> attempts;
    };

    struct Tallies {
        int attemptedReads = 0;
        int successfulReads = 0;
        std::exception_ptr firstError;
        std::vector<std::string> partialFailures;
        std::vector<DeviceTelemetryReadDiagnostic> readDiagnostics;

        template <typename Value>
        void record(const TelemetryRead<Value>& read, bool includeFailure) {
            ++attemptedReads;
            if (read.value) ++successfulReads;
            if (read.error && !firstError) firstError = read.error;
            if (includeFailure && read.failureDescription) partialFailures.push_back(*read.failureDescription);
            readDiagnostics.push_back(read.diagnostic);
        }
    };

    struct ReadTarget {
        std::string label;
        uint16_t featureID = 0;
        uint8_t featureIndex = 0;
    };

    template <typename Value>
    using Judge = std::function<std::optional<Value>(const FAPResponse&)>;

    template <typename Value>
    static asio::awaitable<TelemetryRead<Value>> timedRead(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                           ReadTarget target, HIDReport request, Judge<Value> judge,
                                                           Clock& clock);

    asio::awaitable<PollingRateReading> readPollingRate(HIDDeviceHandle& handle, uint8_t deviceIndex,
                                                        const FeatureIndexCache& featureIndexCache,
                                                        uint16_t supportedPollingMask,
                                                        std::optional<int> pairingPollingIntervalMilliseconds,
                                                        Clock& clock) const;
};

} // namespace korvel
