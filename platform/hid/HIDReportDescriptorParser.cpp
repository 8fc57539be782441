/*
 * Walks a HID report descriptor item by item and records each collection opened at nesting depth
 * zero, with the usage page and usage in effect when it opens. Global items track the current
 * usage page, with push and pop saving and restoring it. Local items contribute only the first
 * usage since the last main item. Long items and reserved types are skipped, and parsing stops at
 * the first item that runs past the end of the data.
 */
#include "platform/hid/HIDReportDescriptorParser.h"

#include <optional>

namespace korvel {

namespace {

constexpr uint8_t longItemPrefix = 0xFE;

enum class ItemType : uint8_t { main = 0, global = 1, local = 2, reserved = 3 };

// Short item tags, as the prefix's high nibble.
constexpr uint8_t tagCollection = 0x0A;
constexpr uint8_t tagEndCollection = 0x0C;
constexpr uint8_t tagUsagePage = 0x00;
constexpr uint8_t tagPush = 0x0A;
constexpr uint8_t tagPop = 0x0B;
constexpr uint8_t tagUsage = 0x00;

// Reads up to four bytes, least significant first; an empty item yields 0, and the bytes 0x0D 0x00
// give 0x000D.
uint32_t littleEndian(std::span<const uint8_t> data) {
    uint32_t value = 0;
    for (std::size_t i = 0; i < data.size(); ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
    return value;
}

} // namespace

std::vector<HIDReportDescriptorParser::Collection>
HIDReportDescriptorParser::topLevelCollections(std::span<const uint8_t> descriptor) {
    std::vector<Collection> collections;
    std::vector<uint32_t> usagePageStack;
    uint32_t usagePage = 0;
    // The first usage of the pending local state: a collection takes it as its own usage.
    std::optional<std::pair<std::optional<uint32_t>, uint32_t>> firstUsage;
    int depth = 0;

    std::size_t offset = 0;
    while (offset < descriptor.size()) {
        const uint8_t prefix = descriptor[offset];
        if (prefix == longItemPrefix) {
            // Long items carry no usage information we need; skip them whole.
            if (offset + 1 >= descriptor.size()) break;
            // A long item is the prefix, a size byte, a tag byte and then that many data bytes,
            // hence 3 plus the size.
            const std::size_t itemSize = 3 + std::size_t{descriptor[offset + 1]};
            if (offset + itemSize > descriptor.size()) break;
            offset += itemSize;
            continue;
        }
        // The low two bits give the data size, where code 3 means four bytes, not three.
        const std::size_t size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
        if (offset + 1 + size > descriptor.size()) break;
        const auto data = descriptor.subspan(offset + 1, size);
        const auto type = static_cast<ItemType>((prefix >> 2) & 0x03);
        const uint8_t tag = prefix >> 4;
        offset += 1 + size;

        switch (type) {
        case ItemType::main:
            if (tag == tagCollection) {
                if (depth == 0) {
                    Collection collection;
                    collection.type = data.empty() ? 0 : data[0];
                    if (firstUsage) {
                        // A four-byte usage brings its own page; a shorter one takes the page
                        // current when the collection opens.
                        collection.usagePage = firstUsage->first.value_or(usagePage);
                        collection.usage = firstUsage->second;
                    } else {
                        collection.usagePage = usagePage;
                    }
                    collections.push_back(collection);
                }
                ++depth;
            } else if (tag == tagEndCollection && depth > 0) {
                --depth;
            }
            firstUsage.reset(); // every main item ends the local state
            break;
        case ItemType::global:
            if (tag == tagUsagePage) {
                usagePage = littleEndian(data);
            } else if (tag == tagPush) {
                usagePageStack.push_back(usagePage);
            } else if (tag == tagPop && !usagePageStack.empty()) {
                usagePage = usagePageStack.back();
                usagePageStack.pop_back();
            }
            break;
        case ItemType::local:
            // Only the first usage is kept, so later usages before the same main item do not
            // replace it.
            if (tag == tagUsage && !firstUsage) {
                const uint32_t value = littleEndian(data);
                // A four-byte usage carries its own page in the high half.
                if (size == 4) {
                    firstUsage.emplace(value >> 16, value & 0xFFFF);
                } else {
                    firstUsage.emplace(std::nullopt, value);
                }
            }
            break;
        case ItemType::reserved: break;
        }
    }
    return collections;
}

} // namespace korvel
