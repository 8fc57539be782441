/*
 * Turns on two bits of the receiver's three-byte notification-flags register without changing the
 * others. The read and write helpers turn a send failure, a malformed reply or an error reply into
 * an empty or false result, so execute only branches on values. execute reads the flags, returns
 * at once when both bits are already set, and otherwise writes the merged value and reads it back
 * to confirm.
 */
#include "features/EnableReceiverNotificationsUseCase.h"

#include "hidpp/HIDPP10Register.h"

#include <optional>
#include <vector>

namespace korvel {

namespace {

constexpr uint8_t receiverIndex = HIDPP10Register::receiverDeviceIndex;
constexpr uint16_t flagsRegister = HIDPP10Register::notificationFlags;

// The first three payload bytes are packed most significant first: 0x01 0x02 0x03 gives 0x010203.
// Fewer than three bytes fail the read, and any extra bytes are ignored.
asio::awaitable<std::optional<uint32_t>> readFlags(HIDDeviceHandle& handle) {
    auto request = HIDPP10Register::makeGetRequest(flagsRegister, receiverIndex);
    HIDReport reply;
    try {
        reply = co_await handle.sendReport(std::move(request), EnableReceiverNotificationsUseCase::requestTimeout);
    } catch (...) {
        co_return std::nullopt;
    }
    const auto response = HIDPP10Register::parseGetResponse(reply, receiverIndex, flagsRegister);
    if (!response || response->isError() || response->payload.size() < 3) co_return std::nullopt;
    const auto& bytes = response->payload;
    co_return (uint32_t{bytes[0]} << 16) | (uint32_t{bytes[1]} << 8) | bytes[2];
}

asio::awaitable<bool> writeFlags(HIDDeviceHandle& handle, uint32_t flags) {
    // Splits the value back into three bytes in the same order; the casts drop any bits above bit
    // 23.
    const std::vector<uint8_t> params{static_cast<uint8_t>(flags >> 16), static_cast<uint8_t>(flags >> 8),
                                      static_cast<uint8_t>(flags)};
    auto request = HIDPP10Register::makeSetRequest(flagsRegister, receiverIndex, params);
    HIDReport reply;
    try {
        reply = co_await handle.sendReport(std::move(request), EnableReceiverNotificationsUseCase::requestTimeout);
    } catch (...) {
        co_return false;
    }
    const auto response = HIDPP10Register::parseSetResponse(reply, receiverIndex, flagsRegister);
    co_return response && !response->isError();
}

} // namespace

asio::awaitable<bool> EnableReceiverNotificationsUseCase::execute(HIDDeviceHandle& handle) const {
    const auto current = co_await readFlags(handle);
    if (!current) co_return false;
    // OR keeps every other bit as read: a current value of 0x000001 becomes 0x000901.
    const uint32_t wanted = *current | wirelessNotifications | softwarePresent;
    if (wanted == *current) co_return true;
    const bool written = co_await writeFlags(handle, wanted);
    if (!written) co_return false;
    // An acknowledged write is not always a kept one: only the flags read back count.
    const auto confirmed = co_await readFlags(handle);
    // Confirmation checks only the two bits, so other bits that read back differently do not fail
    // it.
    constexpr uint32_t both = wirelessNotifications | softwarePresent;
    co_return confirmed && (*confirmed & both) == both;
}

} // namespace korvel
