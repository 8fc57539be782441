/*
 * Gives each device a process-wide distinct hash and decides whether a device meets a matching
 * dictionary. The matcher compares plain keys directly against property(), and collects the usage
 * page and usage keys to check afterwards against a single entry of DeviceUsagePairs.
 */
#include "platform/hid/HIDSystemDevice.h"

#include <atomic>

namespace korvel {

namespace {

uint64_t nextDeviceHash() {
    // Mixed so that identities do not read as small counters, yet stay unique (the mix is a bijection).
    static std::atomic<uint64_t> counter{0};
    // Pre-increment makes 1 the first value mixed, and the shared atomic keeps values distinct
    // across threads.
    uint64_t value = ++counter;
    value ^= value >> 31;
    value *= 0x7FB5D329728EA185ULL;
    value ^= value >> 27;
    return value;
}

std::optional<int64_t> number(const std::optional<HIDPropertyValue>& value) {
    if (value && std::holds_alternative<int64_t>(*value)) return std::get<int64_t>(*value);
    return std::nullopt;
}

} // namespace

HIDSystemDevice::HIDSystemDevice() : hashValue_(nextDeviceHash()) {}

bool deviceMatchesDictionary(const HIDSystemDevice& device, const HIDMatchingDictionary& dictionary) {
    std::optional<int64_t> usagePage, usage;
    for (const auto& [key, wanted] : dictionary) {
        if (key == HIDPropertyKey::deviceUsagePage) {
            if (!std::holds_alternative<int64_t>(wanted)) return false;
            usagePage = std::get<int64_t>(wanted);
            continue;
        }
        if (key == HIDPropertyKey::deviceUsage) {
            if (!std::holds_alternative<int64_t>(wanted)) return false;
            usage = std::get<int64_t>(wanted);
            continue;
        }
        const auto actual = device.property(key);
        if (!actual) return false;
        if (std::holds_alternative<int64_t>(wanted)) {
            // number() yields none for a text property, which never equals a wanted number, so a
            // type mismatch fails the match.
            if (number(actual) != std::get<int64_t>(wanted)) return false;
        } else if (!std::holds_alternative<std::string>(*actual) ||
                   std::get<std::string>(*actual) != std::get<std::string>(wanted)) {
            return false;
        }
    }
    // With no usage keys the plain comparisons decide alone; otherwise a device lacking
    // DeviceUsagePairs fails.
    if (!usagePage && !usage) return true;
    const auto pairs = device.property(HIDPropertyKey::deviceUsagePairs);
    if (!pairs || !std::holds_alternative<std::vector<HIDUsageDictionary>>(*pairs)) return false;
    for (const auto& entry : std::get<std::vector<HIDUsageDictionary>>(*pairs)) {
        const auto page = entry.find(HIDPropertyKey::deviceUsagePage);
        const auto use = entry.find(HIDPropertyKey::deviceUsage);
        // A key absent from the dictionary accepts any entry; asking only for page 1 matches the
        // first entry whose page is 1.
        const bool pageOK = !usagePage || (page != entry.end() && page->second == *usagePage);
        const bool usageOK = !usage || (use != entry.end() && use->second == *usage);
        if (pageOK && usageOK) return true;
    }
    return false;
}

} // namespace korvel
