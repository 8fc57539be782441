// A Unifying receiver's lock-status notification (0x4A at index 0xFF), as bytes written from the
// protocol.
#include "HIDPPTestSupport.h"

#include "hidpp/UnifyingPairing.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvel::unifying_pairing_test {
namespace {

using testing::Bytes;
using Status = UnifyingPairing::LockStatus;

// The status is byte 3 as the open flag plus byte 4 kept raw. A report from any index other than
// 0xFF gives none, as does one with another code than 0x4A in byte 2. The four-byte report is
// refused as well.
TEST(UnifyingPairingTest, ParsesTheLockStatusNotification) {
    const struct {
        const char* name;
        Bytes report;
        std::optional<Status> expected;
    } cases[] = {
        {"opened", {0x10, 0xFF, 0x4A, 0x01, 0x00, 0x00, 0x00}, Status{true, 0x00}},
        {"closed after a pairing", {0x10, 0xFF, 0x4A, 0x00, 0x00, 0x00, 0x00}, Status{false, 0x00}},
        {"closed on its time-out", {0x10, 0xFF, 0x4A, 0x00, 0x01, 0x00, 0x00}, Status{false, 0x01}},
        {"closed, receiver full", {0x10, 0xFF, 0x4A, 0x00, 0x03, 0x00, 0x00}, Status{false, 0x03}},
        {"from a slot, not the receiver", {0x10, 0x01, 0x4A, 0x00, 0x01, 0x00, 0x00}, std::nullopt},
        {"another notification", {0x10, 0xFF, 0x41, 0x04, 0x02, 0x37, 0xB0}, std::nullopt},
        {"too short", {0x10, 0xFF, 0x4A, 0x00}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UnifyingPairing::parseLockStatus(c.report), c.expected);
    }
}

} // namespace
} // namespace korvel::unifying_pairing_test
