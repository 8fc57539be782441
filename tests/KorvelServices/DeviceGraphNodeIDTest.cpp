/*
 * Tests the text forms of device graph node ids. These include the identity of a paired target,
 * built from a transport identity and a serial, and the target, placeholder, receiver and slot ids
 * that may embed that identity.
 */
#include "KorvelServices/DeviceGraphNodeID.h"

#include <gtest/gtest.h>

namespace korvel::device_graph_node_id_test {
namespace {

// SHA-256("abc") begins BA7816BF8F01CFEA.
constexpr const char* abcDigest = "BA7816BF8F01CFEA";

// The serial is trimmed first, so " \tabc\n" gives the same suffix as "abc". A missing or blank
// serial leaves the transport identity on its own, and a missing or empty transport gives no
// identity at all.
TEST(DeviceGraphNodeIDTest, PairedTargetIdentity) {
    const std::optional<std::string> none;
    const struct {
        const char* name;
        std::optional<std::string> transport;
        std::optional<std::string> serial;
        std::optional<std::string> expected;
    } cases[] = {
        {"serial digested", "usb-1.2", "abc", std::string("usb-1.2~paired-") + abcDigest},
        {"serial trimmed first", "usb-1.2", " \tabc\n", std::string("usb-1.2~paired-") + abcDigest},
        {"no serial", "usb-1.2", none, "usb-1.2"},
        {"blank serial", "usb-1.2", "  \n", "usb-1.2"},
        {"no transport", none, "abc", none},
        {"empty transport", "", "abc", none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceGraphNodeID::pairedTargetIdentity(c.transport, c.serial), c.expected);
    }
}

// Product ids print as 0x plus four upper-case hex digits. Index 0xFF yields :direct, and any
// other index yields slot plus the decimal index. An identity adds @identity only when it is
// non-empty.
TEST(DeviceGraphNodeIDTest, NodeIDForms) {
    const std::optional<std::string> none;
    const auto paired = DeviceGraphNodeID::pairedTargetIdentity("hid:00000000DEADBEEF", "abc");
    const struct {
        const char* name;
        std::string id;
        std::string expected;
    } cases[] = {
        {"direct target", DeviceGraphNodeID::targetNodeID(0xB023, 0xFF, none), "target:0xB023:direct"},
        {"slot target with paired identity", DeviceGraphNodeID::targetNodeID(0x4082, 2, paired),
         std::string("target:0x4082@hid:00000000DEADBEEF~paired-") + abcDigest + ":slot2"},
        {"slot target without serial", DeviceGraphNodeID::targetNodeID(0x4082, 6, std::string("usb-1.2")),
         "target:0x4082@usb-1.2:slot6"},
        {"empty identity drops the @ part", DeviceGraphNodeID::targetNodeID(0x00AB, 1, std::string()),
         "target:0x00AB:slot1"},
        {"placeholder", DeviceGraphNodeID::placeholderTargetNodeID(3, std::string("usb-1.2")),
         "target:unknown@usb-1.2:slot3"},
        {"receiver", DeviceGraphNodeID::receiverNodeID(0xC52B, std::string("usb-1.2")), "transport:0xC52B@usb-1.2"},
        {"receiver without identity", DeviceGraphNodeID::receiverNodeID(0xC548, none), "transport:0xC548"},
        {"slot in decimal", DeviceGraphNodeID::slotPart(12), "slot12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.id, c.expected);
    }
}

} // namespace
} // namespace korvel::device_graph_node_id_test
