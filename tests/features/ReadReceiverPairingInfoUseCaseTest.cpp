/*
 * Tests ReadReceiverPairingInfoUseCase, which reads a receiver slot's pairing data through GETs of
 * long register 0xB5, trying either the Unifying or the Bolt request layout first. Each case
 * scripts an ordered list of exchanges: the replies are queued on the handle, and afterwards the
 * request halves are compared with what was actually sent. The tests therefore fix both the result
 * and the exact order and count of GETs, including when a read falls back to the other family.
 * They cover the full read, the identity-only read, the walk over all slots and the per-slot
 * inventory classification.
 */
#include "features/ReadReceiverPairingInfoUseCase.h"
#include "tests/features/ReceiverResultPrinters.h"
#include "tests/features/ScriptedHIDDeviceHandle.h"

#include <gtest/gtest.h>

namespace korvel::read_receiver_pairing_info_use_case_test {
namespace {

using namespace korvel::testing;
using namespace std::chrono_literals;
using Reply = std::variant<HIDReport, std::exception_ptr>;
using Result = ReceiverSlotInventoryResult;

// GET of the receiver's long register 0xB5 at index 0xFF: a short request.
HIDReport get(std::initializer_list<uint8_t> params) {
    // Copies the parameters over bytes 4 onward, leaving the rest zero; the request stays a short
    // report even though the register is long.
    HIDReport report = {0x10, 0xFF, 0x83, 0xB5, 0x00, 0x00, 0x00};
    std::copy(params.begin(), params.end(), report.begin() + 4);
    return report;
}
// Its long reply with a payload (bytes 4 to 19).
HIDReport info(std::initializer_list<uint8_t> payload) {
    // The reply is a 20-byte long report: the header, the payload from byte 4, and zero padding
    // after it.
    HIDReport report(20, 0);
    report[0] = 0x11;
    report[1] = 0xFF;
    report[2] = 0x83;
    report[3] = 0xB5;
    std::copy(payload.begin(), payload.end(), report.begin() + 4);
    return report;
}
// The receiver's HID++ 1.0 error for that GET.
HIDReport infoError(uint8_t code) { return {0x10, 0xFF, 0x8F, 0x83, 0xB5, code, 0x00}; }
// A reply slot holding an exception makes the scripted handle fail that request instead of
// answering it.
Reply timeout() { return std::make_exception_ptr(HIDError::timeout()); }

// Slot 2 as a Unifying receiver describes it: interval 8 ms, product 0x4082 (big-endian), kind 2.
const HIDReport unifyingPairing = info({0x21, 0x02, 0x08, 0x40, 0x82, 0x00, 0x00, 0x02});
// unifyingFull expects serial "0A0B0C0D", taken from the four payload bytes after the parameter.
const HIDReport unifyingSerial = info({0x31, 0x0A, 0x0B, 0x0C, 0x0D, 0x00, 0x00, 0x00, 0x0F, 0x01});
// The byte before the characters matches the name length, as 0x04 for "M720" here and 0x02 for
// "M1" in the all-pairings test.
const HIDReport unifyingName = info({0x41, 0x04, 'M', '7', '2', '0'});
// Slot 2 as a Bolt receiver describes it: kind 2, product 0x4082 (little-endian), serial 12AB00FF.
const HIDReport boltPairing = info({0x52, 0x02, 0x82, 0x40, 0x12, 0xAB, 0x00, 0xFF});
// The 0x01 after the parameter also appears in this name's GET request, which the cases call name
// part 1.
const HIDReport boltName = info({0x62, 0x01, 0x04, 'M', 'X', '3', 'S'});

// Fixes slot 2, product 0x4082 and kind 2 for every expected record, so cases vary only the name,
// serial and interval that partial reads leave out.
ReceiverPairingInfo record(std::optional<std::string> name, std::optional<std::string> serial,
                           std::optional<int> interval) {
    return ReceiverPairingInfo{2, 0x4082, std::move(name), 2, std::move(serial), interval};
}
const auto unifyingFull = record("M720", "0A0B0C0D", 8);
const auto boltFull = record("MX3S", "12AB00FF", std::nullopt);

// One request the use case must send and what the receiver answers.
struct Exchange {
    HIDReport request;
    Reply reply;
};

// Queues each reply or failure in list order. Requests are not matched here; expectRequests
// compares them afterwards.
void script(ScriptedHIDDeviceHandle& handle, const std::vector<Exchange>& exchanges) {
    for (const auto& exchange : exchanges) {
        if (auto* report = std::get_if<HIDReport>(&exchange.reply)) {
            handle.reply(*report);
        } else {
            handle.fail(std::get<std::exception_ptr>(exchange.reply));
        }
    }
}

// The sent reports must equal the scripted requests exactly, in order and in count, so an extra or
// skipped GET fails the case. Every request must also use the 1200 ms timeout.
void expectRequests(const ScriptedHIDDeviceHandle& handle, const std::vector<Exchange>& exchanges) {
    std::vector<HIDReport> expected;
    for (const auto& exchange : exchanges) expected.push_back(exchange.request);
    EXPECT_EQ(handle.sentReports(), expected);
    for (const auto& request : handle.requests()) EXPECT_EQ(request.timeout, Duration(1200ms));
}

// A Unifying read asks for name, serial, then pairing; a Bolt read asks for name part 1, then
// pairing. A missing name or serial still yields a record. A failed pairing read or a zero product
// id moves on to the other family, and nullopt comes back only when both families fail. preferBolt
// chooses which family goes first.
TEST(ReadReceiverPairingInfoUseCaseTest, FullRecordFallsBackToTheOtherFamily) {
    const struct {
        const char* name;
        bool preferBolt;
        std::vector<Exchange> exchanges;
        std::optional<ReceiverPairingInfo> expected;
    } cases[] = {
        {"Unifying: name, serial, pairing",
         false,
         {{get({0x41}), unifyingName}, {get({0x31}), unifyingSerial}, {get({0x21}), unifyingPairing}},
         unifyingFull},
        {"Unifying without name or serial keeps the record",
         false,
         {{get({0x41}), infoError(0x02)}, {get({0x31}), timeout()}, {get({0x21}), unifyingPairing}},
         record(std::nullopt, std::nullopt, 8)},
        {"Unifying receiver read with Bolt preferred",
         true,
         {{get({0x62, 0x01}), infoError(0x02)},
          {get({0x52}), infoError(0x02)},
          {get({0x41}), unifyingName},
          {get({0x31}), unifyingSerial},
          {get({0x21}), unifyingPairing}},
         unifyingFull},
        {"Bolt: name part 1, pairing", true, {{get({0x62, 0x01}), boltName}, {get({0x52}), boltPairing}}, boltFull},
        {"Bolt whose name GET fails",
         true,
         {{get({0x62, 0x01}), timeout()}, {get({0x52}), boltPairing}},
         record(std::nullopt, "12AB00FF", std::nullopt)},
        {"Bolt receiver read with Unifying preferred",
         false,
         {{get({0x41}), infoError(0x02)},
          {get({0x31}), infoError(0x02)},
          {get({0x21}), infoError(0x02)},
          {get({0x62, 0x01}), boltName},
          {get({0x52}), boltPairing}},
         boltFull},
        {"zero product id is no record",
         false,
         {{get({0x41}), unifyingName},
          {get({0x31}), unifyingSerial},
          {get({0x21}), info({0x21, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0x02})},
          {get({0x62, 0x01}), infoError(0x02)},
          {get({0x52}), infoError(0x02)}},
         std::nullopt},
        {"silent receiver",
         true,
         {{get({0x62, 0x01}), timeout()},
          {get({0x52}), timeout()},
          {get({0x41}), timeout()},
          {get({0x31}), timeout()},
          {get({0x21}), timeout()}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        script(handle, c.exchanges);
        // Every case reads slot 2, matching the slot built into record().
        EXPECT_EQ(runToEnd(ReadReceiverPairingInfoUseCase{}.pairingInfo(handle, 2, c.preferBolt)), c.expected);
        expectRequests(handle, c.exchanges);
    }
}

// pairingRecord skips the name and never falls back to the other family. For Unifying it reads the
// serial, then the pairing, then the serial again. It returns a record only when both serial reads
// succeed and agree; a failed first serial or pairing read stops at once.
TEST(ReadReceiverPairingInfoUseCaseTest, IdentityRecordHasNoNameAndNoFallback) {
    // Differs from unifyingSerial in the fourth serial byte, 0x0E instead of 0x0D, so the two
    // reads disagree.
    const auto changedSerial = info({0x31, 0x0A, 0x0B, 0x0C, 0x0E});
    const struct {
        const char* name;
        bool isBolt;
        std::vector<Exchange> exchanges;
        std::optional<ReceiverPairingInfo> expected;
    } cases[] = {
        {"Bolt: one GET", true, {{get({0x52}), boltPairing}}, record(std::nullopt, "12AB00FF", std::nullopt)},
        {"Bolt: no fallback to Unifying", true, {{get({0x52}), infoError(0x02)}}, std::nullopt},
        {"Unifying: serial, pairing, serial",
         false,
         {{get({0x31}), unifyingSerial}, {get({0x21}), unifyingPairing}, {get({0x31}), unifyingSerial}},
         record(std::nullopt, "0A0B0C0D", 8)},
        {"Unifying: serial changed between the reads",
         false,
         {{get({0x31}), unifyingSerial}, {get({0x21}), unifyingPairing}, {get({0x31}), changedSerial}},
         std::nullopt},
        {"Unifying: second serial read fails",
         false,
         {{get({0x31}), unifyingSerial}, {get({0x21}), unifyingPairing}, {get({0x31}), timeout()}},
         std::nullopt},
        {"Unifying: no serial, nothing more asked", false, {{get({0x31}), infoError(0x02)}}, std::nullopt},
        {"Unifying: no pairing, nothing more asked",
         false,
         {{get({0x31}), unifyingSerial}, {get({0x21}), infoError(0x08)}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        script(handle, c.exchanges);
        EXPECT_EQ(runToEnd(ReadReceiverPairingInfoUseCase{}.pairingRecord(handle, 2, c.isBolt)), c.expected);
        expectRequests(handle, c.exchanges);
    }
}

// The fake derives the slot from the parameter's low nibble plus one, so 0x21 is slot 2. It fails
// every Bolt parameter (0x50 and above) and every slot but 1 and 3. Occupied slots cost three
// GETs; each of the four empty slots costs five (three Unifying, then two Bolt), giving 2*3+4*5 =
// 26.
TEST(ReadReceiverPairingInfoUseCaseTest, AllPairingsListsOccupiedSlotsInOrder) {
    // A Unifying receiver with product 0x1001 in slot 1 and 0x1003 in slot 3; other slots empty.
    const auto unifying = [](const HIDReport& request) -> HIDReport {
        const uint8_t param = request[4];
        const uint8_t slot = static_cast<uint8_t>((param & 0x0F) + 1);
        if ((param & 0xF0) >= 0x50 || (slot != 1 && slot != 3)) return infoError(0x02);
        switch (param & 0xF0) {
        // Putting the slot in the product's low byte yields products 0x1001 and 0x1003; byte 0x04
        // becomes interval 4.
        case 0x20: return info({param, slot, 0x04, 0x10, slot, 0x00, 0x00, 0x02});
        case 0x30: return info({param, 0x00, 0x00, 0x00, slot});
        default: return info({param, 0x02, 'M', static_cast<uint8_t>('0' + slot)});
        }
    };
    ScriptedHIDDeviceHandle handle;
    handle.respondWith(unifying);
    const auto records = runToEnd(ReadReceiverPairingInfoUseCase{}.allPairings(handle, false));
    EXPECT_EQ(records, (std::vector<ReceiverPairingInfo>{{1, 0x1001, "M1", 2, "00000001", 4},
                                                         {3, 0x1003, "M3", 2, "00000003", 4}}));
    EXPECT_EQ(handle.requests().size(), 2 * 3 + 4 * 5u);

    ScriptedHIDDeviceHandle empty; // a receiver that never answers
    empty.timeOutEverything();
    // With Bolt preferred, each of the six slots costs five timed-out GETs, 6*5 = 30. The first
    // request is get({0x61, 0x01}) and the last is get({0x25}).
    EXPECT_TRUE(runToEnd(ReadReceiverPairingInfoUseCase{}.allPairings(empty, true)).empty());
    EXPECT_EQ(empty.requests().size(), 30u);
    EXPECT_EQ(empty.requests().front().report, get({0x61, 0x01}));
    EXPECT_EQ(empty.requests().back().report, get({0x25}));
}

// Classifies one slot as paired, disconnected or unknown. Unifying paired is confirmed by pairing,
// serial, pairing, serial with matching answers. Disconnected needs both families to report empty,
// as error 0x02 or a zero product for Unifying and error 0x08 or 0x02 for Bolt. A timeout, error
// 0x05, a short payload, a foreign index or a confirmation mismatch leaves the slot unknown unless
// Bolt reports a pairing.
TEST(ReadReceiverPairingInfoUseCaseTest, SlotInventoryClassifiesBothFamilies) {
    const auto confirmedUnifying = Result::paired(record(std::nullopt, "0A0B0C0D", 8));
    const auto bolt = Result::paired(record(std::nullopt, "12AB00FF", std::nullopt));
    const auto otherProduct = info({0x21, 0x02, 0x08, 0x40, 0x83, 0x00, 0x00, 0x02});
    const struct {
        const char* name;
        bool isBolt;
        std::vector<Exchange> exchanges;
        Result expected;
    } cases[] = {
        {"Unifying paired, confirmed by serial",
         false,
         {{get({0x21}), unifyingPairing},
          {get({0x31}), unifyingSerial},
          {get({0x21}), unifyingPairing},
          {get({0x31}), unifyingSerial}},
         confirmedUnifying},
        {"Unifying 02 and Bolt 08: empty",
         false,
         {{get({0x21}), infoError(0x02)}, {get({0x52}), infoError(0x08)}},
         Result::disconnected()},
        {"Unifying 02 and Bolt time-out",
         false,
         {{get({0x21}), infoError(0x02)}, {get({0x52}), timeout()}},
         Result::unknown()},
        {"Unifying payload of 7 bytes",
         false,
         {{get({0x21}), HIDReport{0x11, 0xFF, 0x83, 0xB5, 0x21, 0x02, 0x08, 0x40, 0x82, 0x00, 0x00}},
          {get({0x52}), infoError(0x02)}},
         Result::unknown()},
        {"Unifying product 0 and Bolt 02",
         false,
         {{get({0x21}), info({0x21, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0x02})}, {get({0x52}), infoError(0x02)}},
         Result::disconnected()},
        {"Unifying error 05",
         false,
         {{get({0x21}), infoError(0x05)}, {get({0x52}), infoError(0x08)}},
         Result::unknown()},
        {"confirmation names another product",
         false,
         {{get({0x21}), unifyingPairing},
          {get({0x31}), unifyingSerial},
          {get({0x21}), otherProduct},
          {get({0x31}), unifyingSerial},
          {get({0x52}), infoError(0x02)}},
         Result::unknown()},
        {"confirmation fails, Bolt answers",
         false,
         {{get({0x21}), unifyingPairing}, {get({0x31}), timeout()}, {get({0x52}), boltPairing}},
         bolt},
        {"reply from a slot, not the receiver",
         false,
         {{get({0x21}), HIDReport{0x10, 0x02, 0x8F, 0x83, 0xB5, 0x08, 0x00}}, {get({0x52}), infoError(0x08)}},
         Result::unknown()},
        {"Bolt paired: one GET", true, {{get({0x52}), boltPairing}}, bolt},
        {"Bolt 08, Unifying 02",
         true,
         {{get({0x52}), infoError(0x08)}, {get({0x21}), infoError(0x02)}},
         Result::disconnected()},
        {"Bolt receiver asked Unifying first",
         false,
         {{get({0x21}), infoError(0x02)}, {get({0x52}), boltPairing}},
         bolt},
        {"Unifying receiver asked Bolt first",
         true,
         {{get({0x52}), infoError(0x02)},
          {get({0x21}), unifyingPairing},
          {get({0x31}), unifyingSerial},
          {get({0x21}), unifyingPairing},
          {get({0x31}), unifyingSerial}},
         confirmedUnifying},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHIDDeviceHandle handle;
        script(handle, c.exchanges);
        EXPECT_EQ(runToEnd(ReadReceiverPairingInfoUseCase{}.slotInventory(handle, 2, c.isBolt)), c.expected);
        expectRequests(handle, c.exchanges);
    }
}

// Slots 0 and 7 give unknown without any request, even though this handle would answer every
// request with a Bolt pairing.
TEST(ReadReceiverPairingInfoUseCaseTest, SlotInventoryOutsideOneToSixAsksNothing) {
    for (const uint8_t slot : {0, 7}) {
        for (const bool isBolt : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "slot " << int(slot) << (isBolt ? " Bolt" : " Unifying"));
            ScriptedHIDDeviceHandle handle;
            handle.respondWith([](const HIDReport&) { return boltPairing; });
            EXPECT_EQ(runToEnd(ReadReceiverPairingInfoUseCase{}.slotInventory(handle, slot, isBolt)),
                      Result::unknown());
            EXPECT_TRUE(handle.requests().empty());
        }
    }
}

} // namespace
} // namespace korvel::read_receiver_pairing_info_use_case_test
