/*
 * Checks the receiver-slot list of the Device page: how ActiveDeviceCard::targetNodes picks and
 * orders the targets of a device graph, and how TargetSwitcherCard turns each target into a
 * subtitle, a status control and a row. Each test is a table of cases built from the
 * targetGraphNode and receiverGraphNode helpers, looped under SCOPED_TRACE so a failure names its
 * case. The tests share no state; every graph and node is built fresh inside its test.
 */
#include "Korvel/pages/DeviceReceiverRows.h"

#include "tests/Korvel/pages/DevicePageTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace korvel::device_receiver_rows_test {
namespace {

using testing::receiverGraphNode;
using testing::SlotSpec;
using testing::targetGraphNode;
using Kind = TargetSwitcherCard::StatusKind;
using Role = ControlColor::Role;

// Leaves the active target and receiver unset, since the ordering cases look only at the node
// list.
DeviceGraphResult rowsGraph(std::vector<DeviceGraphNode> nodes) {
    DeviceGraphResult graph;
    graph.nodes = std::move(nodes);
    return graph;
}

// Reduces nodes to their names so a whole expected order compares in one EXPECT_EQ.
std::vector<std::string> rowsNames(const std::vector<DeviceGraphNode>& nodes) {
    std::vector<std::string> names;
    for (const auto& node : nodes) names.push_back(node.name);
    return names;
}

// A graph with no receiver node yields no rows, even when it holds targets; otherwise indexed
// targets come first by ascending slot index, then unindexed ones by name, and the receiver node
// itself is never a row.
TEST(DeviceReceiverRowsTest, TargetsBySlotIndexThenByName) {
    // Keeps SlotSpec's default parent receiver:1, so each of these is a slot of the receiver node.
    const auto indexed = [](std::string name, int64_t index) {
        return targetGraphNode(SlotSpec{.id = name, .name = name, .deviceIndex = index});
    };
    // Clears the parent and leaves deviceIndex empty, so these nodes sort after every indexed one.
    const auto unindexed = [](std::string name) {
        return targetGraphNode(SlotSpec{.id = name, .name = name, .parentID = std::nullopt});
    };
    const struct {
        const char* name;
        std::optional<DeviceGraphResult> graph;
        std::vector<std::string> order;
    } cases[] = {
        {"no graph", std::nullopt, {}},
        {"no receiver node", rowsGraph({indexed("one", 1), indexed("two", 2)}), {}},
        {"indices ascending, then names",
         rowsGraph({unindexed("B"), indexed("three", 3), receiverGraphNode(), unindexed("A"), indexed("one", 1)}),
         {"one", "three", "A", "B"}},
        {"offline targets are kept",
         rowsGraph(
             {receiverGraphNode(), targetGraphNode({.id = "x", .name = "x", .isConnected = false, .deviceIndex = 4})}),
         {"x"}},
        {"names compare case-sensitively by code point",
         rowsGraph({receiverGraphNode(), unindexed("alpha"), unindexed("Zeta"), unindexed("Beta")}),
         {"Beta", "Zeta", "alpha"}},
        // "e" with a combining acute composes to U+00E9, which sorts after "f".
        {"names compare after canonical composition",
         rowsGraph({receiverGraphNode(), unindexed("e\u0301clair"), unindexed("fig")}),
         {"fig", "e\u0301clair"}},
        {"equal indices keep their order",
         rowsGraph({receiverGraphNode(), indexed("late", 2), indexed("early", 2)}),
         {"late", "early"}},
    };
    // Trace of the third case: the receiver node in mid-list is dropped, one (index 1) and three
    // (index 3) lead, then A before B. The last case shows the sort is stable: two nodes with
    // index 2 keep their input order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rowsNames(ActiveDeviceCard::targetNodes(c.graph)), c.order);
    }
}

// The subtitle joins "slot N" and the product ID with a middle dot, the ID as 0x and four
// upper-case hex digits; with neither it reads "receiver target". Index 0 still yields "slot 0",
// so presence of the index decides, not a nonzero value.
TEST(DeviceReceiverRowsTest, SubtitleJoinsSlotAndProductID) {
    const struct {
        std::optional<int64_t> index;
        std::optional<uint16_t> productID;
        const char* subtitle;
    } cases[] = {
        {std::nullopt, std::nullopt, "receiver target"},
        {2, 0x407F, "slot 2 \u00B7 0x407F"},
        {0, std::nullopt, "slot 0"},
        {std::nullopt, 0x00AB, "0x00AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subtitle);
        EXPECT_EQ(TargetSwitcherCard::subtitle(
                      targetGraphNode({.id = "t", .name = "t", .productID = c.productID, .deviceIndex = c.index})),
                  c.subtitle);
    }
}

// Trace of the table: the active id wins even offline; otherwise offline wins over controls; a
// connected row with controls offers "Use" plus its name and no pill; without controls, read
// features give "No controls", while only expected features or none give "Controls not read yet".
TEST(DeviceReceiverRowsTest, StatusControlOfEachRow) {
    // Features read from a slot that has no configurable one: the battery only.
    const std::vector<DeviceCapabilityInfo> readWithoutControls = {{"0x1000", "Battery", "available", 4, {}},
                                                                   {"0x2201", "Adjustable DPI", "unavailable", {}, {}}};
    // Never active: only what its model is expected to offer.
    const std::vector<DeviceCapabilityInfo> neverRead = {{"0x2201", "Adjustable DPI", "expected", {}, {}}};
    const struct {
        const char* name;
        bool connected;
        bool controls;
        std::optional<std::string> activeTargetID;
        TargetSwitcherCard::StatusControl status;
        std::vector<DeviceCapabilityInfo> capabilities = {};
    } cases[] = {
        {"active even when offline", false, false, "t", {Kind::active, DeviceStatusPill{"Active", {Role::green}}, {}}},
        {"connected with controls offers Use", true, true, "other", {Kind::use, std::nullopt, "Use MX Master"}},
        {"connected, read, without controls",
         true,
         false,
         "other",
         {Kind::noControls, DeviceStatusPill{"No controls", {Role::secondary}}, {}},
         readWithoutControls},
        {"connected, never active: only expected features",
         true,
         false,
         "other",
         {Kind::controlsNotRead, DeviceStatusPill{"Controls not read yet", {Role::secondary}}, {}},
         neverRead},
        {"connected, never active: no features at all",
         true,
         false,
         "other",
         {Kind::controlsNotRead, DeviceStatusPill{"Controls not read yet", {Role::secondary}}, {}}},
        {"offline with controls",
         false,
         true,
         "other",
         {Kind::offline, DeviceStatusPill{"Offline", {Role::secondary}}, {}}},
        {"no active target: capable rows offer Use",
         true,
         true,
         std::nullopt,
         {Kind::use, std::nullopt, "Use MX Master"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = targetGraphNode({.id = "t",
                                     .name = "MX Master",
                                     .isConnected = c.connected,
                                     .productID = 0x4082,
                                     .hasControls = c.controls});
        // Appends the case's capabilities after the DPI one that hasControls adds, so a case can
        // carry both.
        node.capabilities.insert(node.capabilities.end(), c.capabilities.begin(), c.capabilities.end());
        // An activeTargetID of "other" makes node "t" inactive; nullopt means no target is active,
        // which still lets a capable row offer Use.
        EXPECT_EQ(TargetSwitcherCard::statusControl(node, c.activeTargetID), c.status);
    }
}

// rows() keeps the given order, marks the row whose id matches "a" as active, and gives every row
// a divider except the last; B has no product ID, so its subtitle is just "slot 2".
TEST(DeviceReceiverRowsTest, RowsCarryTheirStatusAndEveryRowButTheLastADivider) {
    const TargetSwitcherCard card{{targetGraphNode({.id = "a", .name = "A", .deviceIndex = 1, .hasControls = true}),
                                   targetGraphNode({.id = "b", .name = "B", .deviceIndex = 2, .hasControls = true})},
                                  "a",
                                  nullptr};
    const auto rows = card.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].hasDivider);
    EXPECT_FALSE(rows[1].hasDivider);
    EXPECT_EQ(rows[0].status.kind, Kind::active);
    EXPECT_EQ(rows[1].status.kind, Kind::use);
    EXPECT_EQ(rows[1].subtitle, "slot 2");
}

} // namespace
} // namespace korvel::device_receiver_rows_test
