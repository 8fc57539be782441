/*
 * Tests the use case that turns on the receiver's notification flags. It reads the three flag
 * bytes, ORs 0x09 into the middle byte and writes the result back, then reads the flags again to
 * confirm. It reports true only when that re-read shows both bits, or when the first read already
 * had them and no write was needed. Each case queues replies in order and checks the exact bytes
 * sent.
 */
#include "features/EnableReceiverNotificationsUseCase.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvel::enable_receiver_notifications_use_case_test {
namespace {

using namespace korvel::testing;
using namespace std::chrono_literals;

// The receiver's notification flags: short register 0x00 at index 0xFF, three bytes.
const HIDReport readFlags = {0x10, 0xFF, 0x81, 0x00, 0x00, 0x00, 0x00};
// The receiver's reply to readFlags, holding the three flag bytes at positions 4 to 6.
HIDReport flagsReply(uint8_t high, uint8_t middle, uint8_t low) { return {0x10, 0xFF, 0x81, 0x00, high, middle, low}; }
// The write request uses sub ID 0x80 on the same register, and the receiver acknowledges it with
// the zeroed writeAck.
HIDReport writeFlags(uint8_t high, uint8_t middle, uint8_t low) { return {0x10, 0xFF, 0x80, 0x00, high, middle, low}; }
const HIDReport writeAck = {0x10, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00};
// Byte 3 names the refused sub ID: 0x81 for the read, 0x80 for the write.
HIDReport receiverError(uint8_t subID) { return {0x10, 0xFF, 0x8F, subID, 0x00, 0x03, 0x00}; }

TEST(EnableReceiverNotificationsUseCaseTest, AddsTheWirelessAndSoftwarePresentBitsKeepingTheOthers) {
    const struct {
        const char* name;
        std::vector<HIDReport> replies;
        std::vector<HIDReport> requests;
        bool enabled;
    } cases[] = {
        {"at power-up",
         {flagsReply(0x00, 0x00, 0x00), writeAck, flagsReply(0x00, 0x09, 0x00)},
         {readFlags, writeFlags(0x00, 0x09, 0x00), readFlags},
         true},
        {"battery reporting kept",
         {flagsReply(0x10, 0x00, 0x00), writeAck, flagsReply(0x10, 0x09, 0x00)},
         {readFlags, writeFlags(0x10, 0x09, 0x00), readFlags},
         true},
        {"wireless only",
         {flagsReply(0x00, 0x01, 0x01), writeAck, flagsReply(0x00, 0x09, 0x01)},
         {readFlags, writeFlags(0x00, 0x09, 0x01), readFlags},
         true},
        {"acknowledged but not kept",
         {flagsReply(0x00, 0x00, 0x00), writeAck, flagsReply(0x00, 0x00, 0x00)},
         {readFlags, writeFlags(0x00, 0x09, 0x00), readFlags},
         false},
        {"only the wireless bit kept",
         {flagsReply(0x00, 0x00, 0x00), writeAck, flagsReply(0x00, 0x01, 0x00)},
         {readFlags, writeFlags(0x00, 0x09, 0x00), readFlags},
         false},
        {"confirmation lost",
         {flagsReply(0x00, 0x00, 0x00), writeAck, receiverError(0x81)},
         {readFlags, writeFlags(0x00, 0x09, 0x00), readFlags},
         false},
        {"already set: no write", {flagsReply(0x00, 0x09, 0x00)}, {readFlags}, true},
        {"read refused", {receiverError(0x81)}, {readFlags}, false},
        {"write refused",
         {flagsReply(0x00, 0x00, 0x00), receiverError(0x80)},
         {readFlags, writeFlags(0x00, 0x09, 0x00)},
         false},
        {"another register's ack",
         {flagsReply(0x00, 0x00, 0x00), {0x10, 0xFF, 0x80, 0x02, 0x00, 0x00, 0x00}},
         {readFlags, writeFlags(0x00, 0x09, 0x00)},
         false},
    };
    const EnableReceiverNotificationsUseCase useCase;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        // Replies are queued in order, one used per request sent.
        for (const auto& reply : c.replies) handle.reply(reply);
        EXPECT_EQ(runToEnd(useCase.execute(handle)), c.enabled);
        EXPECT_EQ(handle.sentReports(), c.requests);
        // Every request, the write and both reads, uses the 1200 ms timeout.
        for (const auto& request : handle.requests()) EXPECT_EQ(request.timeout, Duration(1200ms));
    }
}

TEST(EnableReceiverNotificationsUseCaseTest, ANoAnswerIsFalseNotAnError) {
    ScriptedHIDDeviceHandle handle;
    // A timeout on the first read ends the use case with false instead of passing the error to the
    // caller.
    handle.timeOut();
    EXPECT_FALSE(runToEnd(EnableReceiverNotificationsUseCase().execute(handle)));
}

} // namespace
} // namespace korvel::enable_receiver_notifications_use_case_test
