/*
 * Reads a system device's properties as typed values, treating a missing key and a value of
 * another type alike as absent. From them it builds the matching properties and two identities.
 * One comes from the object's hash. The other is meant to survive reconnects and is built from the
 * trimmed serial number's FNV-1a hash, else from the location id.
 */
#include "hid/HIDDeviceRef.h"

#include <fmt/format.h>

namespace korvel {

namespace {

std::optional<int64_t> numberProperty(const HIDSystemDevice& device, const char* key) {
    const auto value = device.property(key);
    if (value && std::holds_alternative<int64_t>(*value)) return std::get<int64_t>(*value);
    return std::nullopt;
}

std::optional<std::string> textProperty(const HIDSystemDevice& device, const char* key) {
    const auto value = device.property(key);
    if (value && std::holds_alternative<std::string>(*value)) return std::get<std::string>(*value);
    return std::nullopt;
}

bool isWhiteSpaceByte(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Trims ASCII white space and the multi-byte Unicode spaces a serial property might carry.
std::string trimmed(const std::string& text) {
    static const std::string_view unicodeSpaces[] = {
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
        "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
    std::string_view view(text);
    // Repeats until a pass removes nothing. Each pass removes one ASCII white-space byte from the
    // front, else one from the back, else any listed spaces at either end. Example: " \tA1\n"
    // loses the space, the tab and the newline over three passes and ends as "A1". Text that is
    // all white space ends empty, which stops the loop.
    for (bool changed = true; changed && !view.empty();) {
        changed = false;
        if (isWhiteSpaceByte(static_cast<unsigned char>(view.front()))) {
            view.remove_prefix(1);
            changed = true;
            continue;
        }
        if (isWhiteSpaceByte(static_cast<unsigned char>(view.back()))) {
            view.remove_suffix(1);
            changed = true;
            continue;
        }
        for (auto space : unicodeSpaces) {
            if (view.starts_with(space)) {
                view.remove_prefix(space.size());
                changed = true;
            } else if (view.ends_with(space)) {
                view.remove_suffix(space.size());
                changed = true;
            }
        }
    }
    return std::string(view);
}

} // namespace

// Zero-padded to 16 digits: a hash of 0xAB gives "hid:00000000000000AB".
std::string HIDDeviceRef::identity() const { return fmt::format("hid:{:016X}", underlying_->hashValue()); }

std::optional<std::string> HIDDeviceRef::transport() const {
    return textProperty(*underlying_, HIDPropertyKey::transport);
}

HIDDeviceProperties HIDDeviceRef::properties() const {
    HIDDeviceProperties properties;
    properties.vendorID = numberProperty(*underlying_, HIDPropertyKey::vendorID).value_or(0);
    properties.productID = numberProperty(*underlying_, HIDPropertyKey::productID).value_or(0);
    properties.transport = transport();
    const auto page = numberProperty(*underlying_, HIDPropertyKey::primaryUsagePage);
    const auto usage = numberProperty(*underlying_, HIDPropertyKey::primaryUsage);
    // Set only when both the page and the usage are present as numbers.
    if (page && usage) properties.primaryUsage = HIDUsagePair{*page, *usage};
    const auto pairs = underlying_->property(HIDPropertyKey::deviceUsagePairs);
    if (pairs && std::holds_alternative<std::vector<HIDUsageDictionary>>(*pairs)) {
        for (const auto& entry : std::get<std::vector<HIDUsageDictionary>>(*pairs)) {
            const auto entryPage = entry.find(HIDPropertyKey::deviceUsagePage);
            const auto entryUsage = entry.find(HIDPropertyKey::deviceUsage);
            // Entries lacking either key are skipped, and the rest keep their order.
            if (entryPage == entry.end() || entryUsage == entry.end()) continue;
            properties.usagePairs.push_back(HIDUsagePair{entryPage->second, entryUsage->second});
        }
    }
    return properties;
}

std::optional<std::string> HIDDeviceRef::stableIdentity() const {
    if (const auto serial = textProperty(*underlying_, HIDPropertyKey::serialNumber)) {
        const auto clean = trimmed(*serial);
        // A serial that trims to nothing falls through to the location id.
        if (!clean.empty()) return fmt::format("serial-{:016X}", fnv1a(clean));
    }
    if (const auto location = numberProperty(*underlying_, HIDPropertyKey::locationID)) {
        // Cast to unsigned, so a negative location prints as its 64-bit two's complement; for
        // example, -1 prints as FFFFFFFFFFFFFFFF.
        return fmt::format("location-{:016X}", static_cast<uint64_t>(*location));
    }
    return std::nullopt;
}

uint64_t HIDDeviceRef::fnv1a(std::string_view bytes) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    // Each byte is XORed in before the multiply, and unsigned arithmetic wraps modulo 2^64. An
    // empty input returns the starting value.
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

} // namespace korvel
