#include "platform/identity/UUID.h"

#include <uuid/uuid.h>

namespace korvel {

std::string UUID::uuidString() const {
    char text[37] = {};
    uuid_unparse_upper(bytes.data(), text);
    return text;
}

std::optional<UUID> UUID::fromString(std::string_view text) {
    // uuid_parse wants a terminated string and does not check the length itself on every release.
    if (text.size() != 36) return std::nullopt;
    const std::string terminated(text);
    UUID uuid;
    if (uuid_parse(terminated.c_str(), uuid.bytes.data()) != 0) return std::nullopt;
    return uuid;
}

} // namespace korvel
