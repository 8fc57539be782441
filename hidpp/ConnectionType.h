#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvel {

// How a known model is reached; every model behind a USB receiver is unifyingReceiver.
enum class ConnectionType {
    unifyingReceiver,
    bluetooth,
};

inline constexpr std::array<ConnectionType, 2> connectionTypeAllCases = {ConnectionType::unifyingReceiver,
                                                                         ConnectionType::bluetooth};

// The raw text equals the case name.
constexpr std::string_view rawValue(ConnectionType type) {
    return type == ConnectionType::unifyingReceiver ? "unifyingReceiver" : "bluetooth";
}

constexpr std::optional<ConnectionType> connectionTypeFromRawValue(std::string_view raw) {
    for (auto type : connectionTypeAllCases) {
        if (rawValue(type) == raw) return type;
    }
    return std::nullopt;
}

} // namespace korvel
