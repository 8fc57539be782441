#include "platform/identity/SequentialUUIDGenerator.h"

namespace korvel {

UUID SequentialUUIDGenerator::makeUUID() {
    UUID uuid;
    const uint64_t value = next_++;
    for (int i = 0; i < 8; ++i) uuid.bytes[15 - i] = static_cast<uint8_t>(value >> (8 * i));
    return uuid;
}

} // namespace korvel
