/*
 * Fills a UUID's bytes with libuuid's random generator and returns it.
 */
#include "platform/identity/LibuuidUUIDGenerator.h"

#include <uuid/uuid.h>

namespace korvel {

UUID LibuuidUUIDGenerator::makeUUID() {
    UUID uuid;
    uuid_generate_random(uuid.bytes.data());
    return uuid;
}

} // namespace korvel
