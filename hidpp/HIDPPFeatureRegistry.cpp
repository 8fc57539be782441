/*
 * Maps HID++ 2.0 feature ids to display names and operation lists through one sorted table built
 * on first use, and hands out two fixed id lists. name() and operations() both look up that table,
 * and an unknown id gets a hex fallback name and no operations. Every id in the two lists has a
 * row in the table. The table's 0x0000 and 0x0001 rows appear in neither list.
 */
#include "hidpp/HIDPPFeatureRegistry.h"

#include "hidpp/detail/TextHelpers.h"

#include <map>

namespace korvel {

namespace {

// One table row: the name points at a string literal, so it stays valid for the program's life,
// and the operations keep their listed order.
struct FeatureRow {
    const char* name;
    std::vector<DeviceCapabilityOperation> operations;
};

const std::map<uint16_t, FeatureRow>& featureTable() {
    using Op = DeviceCapabilityOperation;
    // A function-local static is built once on the first call, with initialization that C++11 and
    // later make thread-safe, and is returned by reference. std::map keeps it sorted by id for
    // find.
    static const std::map<uint16_t, FeatureRow> table = {
        {0x0000, {"HID++ root", {Op::probe}}},
        {0x0001, {"Feature set", {Op::enumerate}}},
        {0x0005, {"Device name", {Op::read}}},
        {0x1004, {"Battery", {Op::read}}},
        {0x1B04, {"Buttons", {Op::read, Op::write, Op::events}}},
        {0x2110, {"SmartShift", {Op::read, Op::write}}},
        {0x2120, {"Hi-res scrolling", {Op::read, Op::write}}},
        {0x2121, {"Hi-res wheel", {Op::read, Op::write}}},
        {0x2130, {"Low-res wheel", {Op::read, Op::write}}},
        {0x2200, {"Mouse pointer", {Op::read}}},
        {0x2201, {"DPI", {Op::read, Op::write}}},
        {0x8060, {"Polling rate", {Op::read, Op::write}}},
        {0x8061, {"Extended polling rate", {Op::read, Op::write}}},
        {0x8100, {"Onboard profiles", {Op::read, Op::write}}},
    };
    return table;
}

} // namespace

const std::vector<uint16_t>& HIDPPFeatureRegistry::capabilityFeatureIDs() {
    static const std::vector<uint16_t> ids = {0x1004, 0x2200, 0x2201, 0x2110, 0x2120, 0x2121,
                                              0x2130, 0x8060, 0x8061, 0x1B04, 0x8100, 0x0005};
    return ids;
}

const std::vector<uint16_t>& HIDPPFeatureRegistry::wheelFeatureIDs() {
    static const std::vector<uint16_t> ids = {0x2110, 0x2120, 0x2121, 0x2130};
    return ids;
}

std::string HIDPPFeatureRegistry::name(uint16_t featureID) {
    const auto& table = featureTable();
    if (auto it = table.find(featureID); it != table.end()) return it->second.name;
    // An unknown id falls back to its hex text, so 0x40A0 gives "Feature 0x40A0".
    return "Feature " + hexFeatureID(featureID);
}

std::vector<DeviceCapabilityOperation> HIDPPFeatureRegistry::operations(uint16_t featureID) {
    const auto& table = featureTable();
    if (auto it = table.find(featureID); it != table.end()) return it->second.operations;
    // The row's vector is returned as a copy. Every row lists at least one operation, so an empty
    // result means the id has no row.
    return {};
}

std::string HIDPPFeatureRegistry::hexFeatureID(uint16_t featureID) { return detail::hex04(featureID); }

} // namespace korvel
