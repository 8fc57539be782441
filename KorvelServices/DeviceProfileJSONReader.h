#pragma once

#include "KorvelServices/DeviceProfileDecodingError.h"
#include "platform/identity/UUID.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// Reads the keys of one object of a stored profile strictly: a key that is absent or null is
// missing, a value of another JSON type is an error and never a default.
class DeviceProfileJSONReader {
public:
    using Kind = DeviceProfileDecodingError::Kind;

    DeviceProfileJSONReader(const nlohmann::json& object, std::string path);

    // Null when the key is absent or its value is null.
    const nlohmann::json* find(std::string_view key) const;

    std::optional<int64_t> optionalInt64(std::string_view key) const;
    int64_t requiredInt64(std::string_view key) const;
    std::optional<uint16_t> optionalUInt16(std::string_view key) const;
    uint16_t requiredUInt16(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;
    std::string requiredString(std::string_view key) const;
    UUID requiredUUID(std::string_view key) const;
    std::optional<std::chrono::system_clock::time_point> optionalDate(std::string_view key) const;
    // The array, or null when the key is missing.
    const nlohmann::json* optionalArray(std::string_view key) const;

    std::string pathOf(std::string_view key) const;
    static std::string elementPath(const std::string& arrayPath, std::size_t index);

    [[noreturn]] void fail(Kind kind, std::string_view key, const std::string& message) const;

private:
    const nlohmann::json& required(std::string_view key) const;
    [[noreturn]] void typeMismatch(std::string_view key, const char* expected, const nlohmann::json& found) const;
    int64_t int64Value(std::string_view key, const nlohmann::json& value) const;
    uint16_t uint16Value(std::string_view key, const nlohmann::json& value) const;

    const nlohmann::json& object_;
    std::string path_;
};

} // namespace korvel
