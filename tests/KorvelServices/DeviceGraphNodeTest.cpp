/*
 * Tests the JSON codecs of device capability entries, graph nodes, the graph result and the device
 * list that may carry that graph. Decoding is strict about types, required keys and numeric
 * ranges, except that operation texts are read leniently. Encoding leaves absent optional values
 * out, and every round trip through dumped text must give back an equal value.
 */
#include "KorvelServices/DeviceGraphNode.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceInfo.h"
#include "KorvelServices/DeviceListResult.h"
#include "KorvelServices/JSONDecodingError.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace korvel::device_graph_node_test {
namespace {

using nlohmann::json;
using Op = DeviceCapabilityOperation;

// A receiver node with no parent and no device index, holding one capability without a feature
// index.
DeviceGraphNode receiverNode() {
    return {"transport:0xC52B@usb-1.2",
            "receiver",
            "Unifying Receiver",
            0xC52B,
            "unifyingReceiver",
            true,
            std::nullopt,
            std::nullopt,
            {{"0x0000", "Root", "available", std::nullopt, {Op::probe}}}};
}

// The parent field holds the receiver node's id, and device index 2 matches the slot in the node's
// own id. The first capability has a feature index and the second does not, so both encodings are
// exercised.
DeviceGraphNode targetNode() {
    return {"target:0x4082@usb-1.2:slot2",
            "target",
            "MX Master 3",
            0x4082,
            "unifyingReceiver",
            true,
            "transport:0xC52B@usb-1.2",
            2,
            {{"0x1004", "Unified Battery", "available", 4, {Op::probe, Op::read, Op::events}},
             {"0x2201", "Adjustable DPI", "expected", std::nullopt, {Op::read, Op::write}}}};
}

// Absent or null operations give an empty list. Texts are trimmed of spaces, tabs and line breaks
// and then lower-cased, and unknown texts such as teleport are dropped, while order and repeats
// are kept. withOperationTexts applies the same rule to texts passed in code.
TEST(DeviceCapabilityInfoTest, ReadsOperationTextsLeniently) {
    const struct {
        const char* name;
        json input;
        std::vector<Op> operations;
    } cases[] = {
        {"no operations member", json::object(), {}},
        {"null operations", {{"operations", nullptr}}, {}},
        {"trimmed, lower-cased, unknown dropped, order and repeats kept",
         {{"operations", {" Read", "WRITE", "teleport", "read"}}},
         {Op::read, Op::write, Op::read}},
        {"line breaks around a text", {{"operations", {"\nevents\t"}}}, {Op::events}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The required keys are added to every case, so only the operations member varies.
        json input = c.input;
        input["featureID"] = "0x2201";
        input["name"] = "Adjustable DPI";
        input["state"] = "available";
        EXPECT_EQ(DeviceCapabilityInfo::fromJSON(input).operations, c.operations);
    }
    EXPECT_EQ(DeviceCapabilityInfo::withOperationTexts("0x2201", "Adjustable DPI", "available", 7, {" Probe ", "x"})
                  .operations,
              std::vector<Op>{Op::probe});
}

// Unlike an unknown text, a wrong JSON type is an error: a number among the operations, a text in
// place of the array, a text feature index, or a document that is not an object.
TEST(DeviceCapabilityInfoTest, RejectsMalformedJSON) {
    const json valid = {{"featureID", "0x2201"}, {"name", "Adjustable DPI"}, {"state", "available"}};
    const struct {
        const char* name;
        json input;
    } cases[] = {
        {"operation is a number", {{"operations", {"read", 3}}}}, {"operations is a text", {{"operations", "read"}}},
        {"featureID missing", {{"featureID", nullptr}}},          {"state is a number", {{"state", 1}}},
        {"featureIndex is a text", {{"featureIndex", "4"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json input = valid;
        for (const auto& [key, value] : c.input.items()) {
            // A null value in a case means erasing that key from the valid input.
            if (value.is_null()) {
                input.erase(key);
            } else {
                input[key] = value;
            }
        }
        EXPECT_THROW(DeviceCapabilityInfo::fromJSON(input), JSONDecodingError);
    }
    EXPECT_THROW(DeviceCapabilityInfo::fromJSON(json::array()), JSONDecodingError);
}

TEST(DeviceGraphNodeTest, RoundTripsAndLeavesAbsentOptionalsOut) {
    DeviceGraphNode paired{"target:unknown@usb-1.2:slot3",
                           "target",
                           "Paired Logitech device",
                           std::nullopt,
                           "unifyingReceiver",
                           false,
                           std::nullopt,
                           std::nullopt,
                           {}};
    const json written = paired.toJSON();
    // The expected text shows that productID, parentID and deviceIndex are left out when absent,
    // while an empty capabilities array is still written.
    EXPECT_EQ(written, json::parse(R"({"id":"target:unknown@usb-1.2:slot3","kind":"target",
        "name":"Paired Logitech device","connectionType":"unifyingReceiver","isConnected":false,
        "capabilities":[]})"));
    EXPECT_EQ(DeviceGraphNode::fromJSON(written), paired);

    for (const auto& node : {receiverNode(), targetNode()}) {
        SCOPED_TRACE(node.id);
        EXPECT_EQ(DeviceGraphNode::fromJSON(json::parse(node.toJSON().dump())), node);
    }
    const json target = targetNode().toJSON();
    // Operations are written as lower-case texts in their stored order, and a missing featureIndex
    // is left out rather than written as null.
    EXPECT_EQ(target["capabilities"][0]["operations"], json({"probe", "read", "events"}));
    EXPECT_EQ(target["capabilities"][0]["featureIndex"], 4);
    EXPECT_FALSE(target["capabilities"][1].contains("featureIndex"));
}

// Required keys may be neither removed nor null, while parentID may be null and productID may be
// missing. productID must be an integer from 0 to 65535. Keys the decoder does not know are
// ignored, and an invalid capability fails the whole node.
TEST(DeviceGraphNodeTest, DecodingIsStrict) {
    const json valid = targetNode().toJSON();
    const std::optional<json> removed;
    const struct {
        const char* name;
        const char* key;
        std::optional<json> value; // none removes the key
        bool decodes;
    } cases[] = {
        {"capabilities missing", "capabilities", removed, false},
        {"isConnected missing", "isConnected", removed, false},
        {"name null", "name", json(nullptr), false},
        {"parentID null", "parentID", json(nullptr), true},
        {"productID missing", "productID", removed, true},
        {"productID above 65535", "productID", 65536, false},
        {"productID negative", "productID", -1, false},
        {"productID 65535", "productID", 65535, true},
        {"productID as text", "productID", "0x4082", false},
        {"deviceIndex as text", "deviceIndex", "2", false},
        {"isConnected as number", "isConnected", 1, false},
        {"bad capability inside", "capabilities", json::array({{{"featureID", "0x1004"}}}), false},
        {"unknown key ignored", "colour", "blue", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json input = valid;
        if (c.value) {
            input[c.key] = *c.value;
        } else {
            input.erase(c.key);
        }
        if (c.decodes) {
            EXPECT_NO_THROW(DeviceGraphNode::fromJSON(input));
        } else {
            EXPECT_THROW(DeviceGraphNode::fromJSON(input), JSONDecodingError);
        }
    }
}

// Changing one nested feature index, or removing the device index, is enough to break equality. A
// graph differs when its session generation changes and also when that generation is removed.
TEST(DeviceGraphNodeTest, EqualityComparesEveryField) {
    auto other = targetNode();
    other.capabilities[1].featureIndex = 0;
    EXPECT_NE(other, targetNode());
    other = targetNode();
    other.deviceIndex.reset();
    EXPECT_NE(other, targetNode());

    const DeviceGraphResult graph{{receiverNode(), targetNode()}, targetNode().id, receiverNode().id, 4};
    auto newerSession = graph;
    newerSession.sessionGeneration = 5;
    EXPECT_NE(newerSession, graph);
    newerSession.sessionGeneration.reset();
    EXPECT_NE(newerSession, graph);
}

TEST(DeviceListResultTest, RoundTripsWithAndWithoutGraph) {
    const DeviceGraphResult graph{{receiverNode(), targetNode()}, targetNode().id, receiverNode().id, 4};
    const DeviceListResult withGraph{{{targetNode().id, "MX Master 3", 0x4082, "unifyingReceiver", true},
                                      {std::nullopt, "Logitech 0xB023", 0xB023, "bluetooth", true}},
                                     graph};
    const DeviceListResult withoutGraph{{}, std::nullopt};
    for (const auto& result : {withGraph, withoutGraph}) {
        const auto text = result.toJSON().dump();
        SCOPED_TRACE(text);
        EXPECT_EQ(DeviceListResult::fromJSON(json::parse(text)), result);
    }
    // A result with no graph omits the graph key, and a device with no id is written without an id
    // key.
    EXPECT_FALSE(withoutGraph.toJSON().contains("graph"));
    EXPECT_FALSE(withGraph.toJSON()["devices"][1].contains("id"));
}

TEST(DeviceListResultTest, DeviceInfoNeedsAProductIDButNotAnID) {
    const json noID = {
        {"name", "MX Anywhere 3"}, {"productID", 0xB025}, {"connectionType", "bluetooth"}, {"isConnected", true}};
    // A device entry without an id decodes to nullopt, but one without a product id throws.
    EXPECT_EQ(DeviceInfo::fromJSON(noID).id, std::nullopt);

    json noProductID = noID;
    noProductID.erase("productID");
    EXPECT_THROW(DeviceInfo::fromJSON(noProductID), JSONDecodingError);

    // One bad entry fails the whole list, with its place in the message.
    const json list = {{"devices", {noID, noProductID}}};
    try {
        DeviceListResult::fromJSON(list);
        // FAIL() reports the case where decoding succeeds; otherwise the catch checks that the
        // message names the entry.
        FAIL() << "decoded a list with a bad entry";
    } catch (const JSONDecodingError& error) {
        EXPECT_NE(std::string(error.what()).find("devices[1]"), std::string::npos) << error.what();
    }
    const json badGraph = {{"devices", json::array()}, {"graph", {{"nodes", {{{"id", "x"}}}}}}};
    // A graph node carrying only an id fails the whole list, just as a bad device entry does.
    EXPECT_THROW(DeviceListResult::fromJSON(badGraph), JSONDecodingError);
}

} // namespace
} // namespace korvel::device_graph_node_test
