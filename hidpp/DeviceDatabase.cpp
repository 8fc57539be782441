/*
 * Holds the fixed tables of known models and answers lookups by product id or by user-visible
 * name. The feature sets are shared building blocks that the descriptor rows copy, and some rows
 * extend them with one extra id through plus. Each table is a function-local static, so it is
 * built on the first call and later calls return the same object. Name lookups run both sides
 * through normalizedName before comparing. When the main table gives no single hit, they fall back
 * to the alias table.
 */
#include "hidpp/DeviceDatabase.h"

#include "hidpp/detail/TextHelpers.h"

#include <cctype>

namespace korvel {

namespace {

// Takes the set by value, so the shared static set is copied and left as it is; the copy comes
// back with extra added, and inserting an id already present leaves it unchanged.
std::set<uint16_t> plus(std::set<uint16_t> features, uint16_t extra) {
    features.insert(extra);
    return features;
}

} // namespace

const std::set<uint16_t>& DeviceDatabase::mxFeatureSet() {
    static const std::set<uint16_t> features = {0x0000, 0x0001, 0x0005, 0x1004, 0x2200, 0x2201,
                                                0x2110, 0x2120, 0x2121, 0x2130, 0x8060, 0x1B04};
    return features;
}

const std::set<uint16_t>& DeviceDatabase::gproFeatureSet() {
    static const std::set<uint16_t> features = {0x0000, 0x0001, 0x0005, 0x1004, 0x2201, 0x8060, 0x1B04, 0x8100};
    return features;
}

const std::set<uint16_t>& DeviceDatabase::receiverFeatureSet() {
    static const std::set<uint16_t> features = {0x0000};
    return features;
}

const std::map<uint16_t, DeviceDescriptor>& DeviceDatabase::descriptors() {
    // An immediately invoked lambda fills the rows one by one into the static map, which is
    // initialised only on the first call.
    static const std::map<uint16_t, DeviceDescriptor> table = [] {
        const auto bt = ConnectionType::bluetooth;
        const auto usb = ConnectionType::unifyingReceiver;
        std::map<uint16_t, DeviceDescriptor> rows;
        rows[0xB042] = {"MX Master 4", bt, plus(mxFeatureSet(), 0x8061)};
        rows[0xB02F] = {"MX Master 3S", bt, mxFeatureSet()};
        rows[0xB034] = {"MX Master 3S Business", bt, mxFeatureSet()};
        rows[0xB023] = {"MX Master 3", bt, mxFeatureSet()};
        rows[0xB021] = {"MX Anywhere 3S", bt, mxFeatureSet()};
        rows[0xB025] = {"MX Anywhere 3", bt, mxFeatureSet()};
        rows[0xB03A] = {"MX Vertical", bt, mxFeatureSet()};
        rows[0xB030] = {"MX Ergo S", bt, mxFeatureSet()};
        rows[0xC539] = {"LIGHTSPEED Receiver", usb, receiverFeatureSet()};
        rows[0xC094] = {"G PRO X Superlight", usb, gproFeatureSet()};
        rows[0xC09D] = {"G PRO X Superlight 2", usb, plus(gproFeatureSet(), 0x8061)};
        rows[0xC0A1] = {"G PRO X Superlight 2 DEX", usb, plus(gproFeatureSet(), 0x8061)};
        rows[0xC547] = {"LIGHTSPEED Receiver", usb, receiverFeatureSet()};
        rows[0xC548] = {"Logi Bolt Receiver", usb, receiverFeatureSet()};
        return rows;
    }();
    return table;
}

const std::map<std::string, DeviceDescriptor>& DeviceDatabase::nameAliases() {
    static const std::map<std::string, DeviceDescriptor> table = {
        {"g502 lightspeed", {"G502 Lightspeed", ConnectionType::unifyingReceiver, gproFeatureSet()}},
    };
    return table;
}

std::optional<DeviceDescriptor> DeviceDatabase::descriptor(uint16_t productID) {
    const auto& table = descriptors();
    auto it = table.find(productID);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

std::optional<DeviceDescriptorMatch> DeviceDatabase::match(std::string_view deviceName) {
    const std::string key = normalizedName(deviceName);
    // An empty or all-white-space name matches nothing, before any table scan.
    if (key.empty()) return std::nullopt;
    std::optional<DeviceDescriptorMatch> found;
    int hits = 0;
    // Scans every row instead of stopping at the first hit, so a name shared by several rows can
    // be counted; found keeps the last hit in ascending product-id order.
    for (const auto& [productID, descriptor] : descriptors()) {
        if (normalizedName(descriptor.name) == key) {
            ++hits;
            found = DeviceDescriptorMatch{productID, descriptor};
        }
    }
    // A name that hits more than one row counts as ambiguous. "LIGHTSPEED Receiver" names both
    // 0xC539 and 0xC547, so hits is 2. The lookup then falls to the alias table, which has no such
    // key, and the result is none.
    if (hits == 1) return found;
    const auto& aliases = nameAliases();
    // Alias matches carry product id 0 because an alias row has no product id of its own.
    if (auto it = aliases.find(key); it != aliases.end()) return DeviceDescriptorMatch{0, it->second};
    return std::nullopt;
}

std::string DeviceDatabase::normalizedName(std::string_view name) {
    const std::string trimmed = detail::trimmedWhitespace(name);
    std::string normal;
    normal.reserve(trimmed.size());
    bool inSpace = false;
    for (char c : trimmed) {
        // Each white-space run collapses to one blank; trimming first leaves no run at either end,
        // so "  MX   Master 3 " becomes "mx master 3".
        if (detail::isWhitespace(c)) {
            if (!inSpace) normal.push_back(' ');
            inSpace = true;
            continue;
        }
        inSpace = false;
        normal.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return normal;
}

} // namespace korvel
