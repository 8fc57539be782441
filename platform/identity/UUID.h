#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// A 128-bit identifier. Its text is the upper-case 8-4-4-4-12 form; reading accepts either case.
struct UUID {
    std::array<uint8_t, 16> bytes{};

    std::string uuidString() const;
    static std::optional<UUID> fromString(std::string_view text);

    bool operator==(const UUID&) const = default;
    auto operator<=>(const UUID&) const = default;
};

} // namespace korvel
