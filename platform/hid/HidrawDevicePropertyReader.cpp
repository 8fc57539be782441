/*
 * Gathers a hidraw node's properties into a property map. read() first asks the node itself
 * through ioctls, then fills whatever is missing from the HID device's sysfs uevent and
 * report_descriptor files, so a node that cannot be opened can still be described. The
 * descriptor's top-level collections supply the primary usage and the usage pairs; the uevent
 * supplies the serial number and a hashed location. Without ids from either source the node is not
 * reported.
 */
#include "platform/hid/HidrawDevicePropertyReader.h"

#include "platform/hid/HIDReportDescriptorParser.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace korvel {

namespace {

constexpr uint32_t busUSB = 0x03;
constexpr uint32_t busBluetooth = 0x05;

struct Identity {
    uint32_t bus = 0;
    uint16_t vendor = 0;
    uint16_t product = 0;
};

// What the node itself answers; empty when it cannot be opened (no permission yet, or gone).
struct NodeAnswers {
    std::optional<Identity> identity;
    std::string name;
    std::optional<std::vector<uint8_t>> descriptor;
};

NodeAnswers askNode(const std::filesystem::path& devNode) {
    NodeAnswers answers;
    // An empty path, or a node that fails to open, leaves every answer empty, and read() falls
    // back to sysfs.
    if (devNode.empty()) return answers;
    const int fd = ::open(devNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return answers;
    hidraw_devinfo info{};
    if (::ioctl(fd, HIDIOCGRAWINFO, &info) == 0) {
        // The kernel reports vendor and product as signed 16-bit values; the casts keep ids above
        // 0x7FFF positive.
        answers.identity =
            Identity{info.bustype, static_cast<uint16_t>(info.vendor), static_cast<uint16_t>(info.product)};
    }
    std::array<char, 256> name{};
    if (const int length = ::ioctl(fd, HIDIOCGRAWNAME(name.size()), name.data()); length > 0) {
        // strnlen stops at the first zero byte, bounded by both the returned length and the buffer
        // size.
        answers.name.assign(name.data(), ::strnlen(name.data(), std::min<std::size_t>(length, name.size())));
    }
    int descriptorSize = 0;
    // Sizes outside 1 to HID_MAX_DESCRIPTOR_SIZE are refused, since the kernel struct holds a
    // buffer of exactly that many bytes.
    if (::ioctl(fd, HIDIOCGRDESCSIZE, &descriptorSize) == 0 && descriptorSize > 0 &&
        descriptorSize <= HID_MAX_DESCRIPTOR_SIZE) {
        auto descriptor = std::make_unique<hidraw_report_descriptor>();
        descriptor->size = static_cast<uint32_t>(descriptorSize);
        if (::ioctl(fd, HIDIOCGRDESC, descriptor.get()) == 0 && descriptor->size <= HID_MAX_DESCRIPTOR_SIZE) {
            answers.descriptor.emplace(descriptor->value, descriptor->value + descriptor->size);
        }
    }
    ::close(fd);
    return answers;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::optional<uint32_t> hexNumber(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text must be hex digits; empty text is rejected, and a value over 32 bits makes
    // from_chars fail.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// HID_ID=0003:0000046D:0000C52B: bus, vendor, product.
std::optional<Identity> parseHIDID(std::string_view text) {
    const auto first = text.find(':');
    const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto bus = hexNumber(text.substr(0, first));
    const auto vendor = hexNumber(text.substr(first + 1, second - first - 1));
    const auto product = hexNumber(text.substr(second + 1));
    // Vendor and product must fit 16 bits; 0003:0000046D:0000C52B gives bus 3, vendor 0x046D and
    // product 0xC52B.
    if (!bus || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF) return std::nullopt;
    return Identity{*bus, static_cast<uint16_t>(*vendor), static_cast<uint16_t>(*product)};
}

std::string valueOr(const std::map<std::string, std::string>& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

} // namespace

std::map<std::string, std::string> HidrawDevicePropertyReader::parseUevent(std::string_view text) {
    std::map<std::string, std::string> values;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto equals = line.find('=');
        // Lines without '=' or with an empty key are skipped; a repeated key keeps its last value,
        // and a value keeps everything after the first '='.
        if (equals == std::string_view::npos || equals == 0) continue;
        values.insert_or_assign(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    }
    return values;
}

uint64_t HidrawDevicePropertyReader::locationID(std::string_view physicalPath) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : physicalPath) {
        // The FNV-1a step order: xor in each byte, then multiply, so equal paths always give equal
        // hashes.
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

std::optional<HidrawDevicePropertyReader::Properties>
HidrawDevicePropertyReader::read(const HidrawDeviceEnumerating::Node& node) {
    const auto hidDevice = node.sysPath / "device";
    const auto uevent = parseUevent(readFile(hidDevice / "uevent").value_or(""));
    auto answers = askNode(node.devNode);

    auto identity = answers.identity;
    // Ids from the node take precedence; the uevent's HID_ID is only the fallback.
    if (!identity) identity = parseHIDID(valueOr(uevent, "HID_ID"));
    if (!identity) return std::nullopt;
    if (answers.name.empty()) answers.name = valueOr(uevent, "HID_NAME");
    if (!answers.descriptor) {
        if (auto text = readFile(hidDevice / "report_descriptor"))
            answers.descriptor.emplace(text->begin(), text->end());
    }

    Properties properties;
    properties.emplace(HIDPropertyKey::vendorID, int64_t{identity->vendor});
    properties.emplace(HIDPropertyKey::productID, int64_t{identity->product});
    if (!answers.name.empty()) properties.emplace(HIDPropertyKey::product, answers.name);
    // Only the USB and Bluetooth buses get a Transport text; any other bus leaves that key unset.
    if (identity->bus == busUSB) properties.emplace(HIDPropertyKey::transport, std::string(kHIDTransportUSB));
    if (identity->bus == busBluetooth) {
        properties.emplace(HIDPropertyKey::transport, std::string(kHIDTransportBluetoothLowEnergy));
    }

    if (answers.descriptor) {
        const auto collections = HIDReportDescriptorParser::topLevelCollections(*answers.descriptor);
        for (const auto& collection : collections) {
            // The primary keys come from the first application collection only; if no collection
            // has that type, both keys are left out.
            if (collection.type != HIDReportDescriptorParser::applicationCollection) continue;
            properties.emplace(HIDPropertyKey::primaryUsagePage, int64_t{collection.usagePage});
            properties.emplace(HIDPropertyKey::primaryUsage, int64_t{collection.usage});
            break;
        }
        std::vector<HIDUsageDictionary> pairs;
        // Every top-level collection, application or not, adds one usage pair for
        // deviceMatchesDictionary to search.
        for (const auto& collection : collections) {
            pairs.push_back({{HIDPropertyKey::deviceUsagePage, int64_t{collection.usagePage}},
                             {HIDPropertyKey::deviceUsage, int64_t{collection.usage}}});
        }
        properties.emplace(HIDPropertyKey::deviceUsagePairs, std::move(pairs));
    }

    if (auto serial = valueOr(uevent, "HID_UNIQ"); !serial.empty()) {
        properties.emplace(HIDPropertyKey::serialNumber, std::move(serial));
    }
    if (const auto physical = valueOr(uevent, "HID_PHYS"); !physical.empty()) {
        // The unsigned hash is stored as int64_t, so a hash with its top bit set becomes a
        // negative number.
        properties.emplace(HIDPropertyKey::locationID, static_cast<int64_t>(locationID(physical)));
    }
    return properties;
}

} // namespace korvel
