#pragma once

#include "features/ButtonReportingRollback.h"
#include "hid/HIDDeviceHandle.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>

namespace korvel {

// Sets how one reprogrammable control reports itself (feature 0x1B04, set control reporting),
// and writes the control's previous reporting back when a write that may have reached the device
// fails. Every request goes without an explicit time-out.
// Its coroutines take the handle (and every other reference parameter) by reference and keep
// it across their awaits: the referenced objects must outlive the caller's inline co_await.
struct RemapButtonUseCase {
    // Throws when the operation is no longer current.
    using PreSendCheck = std::function<void()>;

    asio::awaitable<void> execute(uint16_t controlId, std::optional<uint16_t> targetCID, bool diverted,
                                  HIDDeviceHandle& handle, uint8_t deviceIndex, uint8_t featureIndex,
                                  PreSendCheck check, std::optional<ButtonReportingRollback> previous) const;

    // Back to the control's own function, writing `previous` back if the write fails.
    asio::awaitable<void> resetToDefault(uint16_t controlId, ButtonReportingRollback previous, HIDDeviceHandle& handle,
                                         uint8_t deviceIndex, uint8_t featureIndex, PreSendCheck check) const;

    // Back to the control's own function, with nothing written back on failure.
    asio::awaitable<void> resetToDefault(uint16_t controlId, HIDDeviceHandle& handle, uint8_t deviceIndex,
                                         uint8_t featureIndex, PreSendCheck check) const;

    // One plain write of a kept reporting state: no check, no restore.
    asio::awaitable<void> restoreReporting(ButtonReportingRollback reporting, HIDDeviceHandle& handle,
                                           uint8_t deviceIndex, uint8_t featureIndex) const;

    // The 20-byte setCidReporting request.
    static HIDReport makeReportingWrite(uint8_t deviceIndex, uint8_t featureIndex, uint16_t controlId,
                                        std::optional<uint16_t> targetCID, bool diverted);

    // A HID++ 2.0 reply of the addressed device that is no error reply.
    static bool isAccepted(const HIDReport& reply, uint8_t deviceIndex);

private:
    enum class CheckFailure { notSent, unchanged };

    asio::awaitable<void> guardedWrite(uint16_t controlId, std::optional<uint16_t> targetCID, bool diverted,
                                       HIDDeviceHandle& handle, uint8_t deviceIndex, uint8_t featureIndex,
                                       const PreSendCheck& check, CheckFailure firstCheck,
                                       std::optional<ButtonReportingRollback> previous) const;
};

} // namespace korvel
