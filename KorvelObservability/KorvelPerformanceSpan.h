#pragma once

#include "platform/identity/UUID.h"

#include <cstddef>
#include <functional>
#include <string_view>

namespace korvel {

// The handle of an open performance span; callers hand it back to finish the span.
struct KorvelPerformanceSpan {
    UUID id;

    bool operator==(const KorvelPerformanceSpan&) const = default;
};

} // namespace korvel

template <>
struct std::hash<korvel::KorvelPerformanceSpan> {
    std::size_t operator()(const korvel::KorvelPerformanceSpan& span) const noexcept {
        const auto& bytes = span.id.bytes;
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
};
