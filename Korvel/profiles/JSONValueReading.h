#pragma once

#include "KorvelServices/JSONReader.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvel {

// Reading helpers over JSONReader for the application's stored values. Only .cpp files include
// this (it brings in nlohmann/json.hpp).
namespace JSONValueReading {

// The value under `key`, present and not null; otherwise the reader's missing-key or null error.
inline const nlohmann::json& requiredValue(const JSONReader& reader, std::string_view key) {
    if (const auto* value = reader.find(key)) return *value;
    // Every required read of an absent or null key throws keyNotFound or valueNotFound.
    (void)reader.requiredBool(key);
    throw std::logic_error("required value neither present nor reported missing");
}

// The case whose raw text `value` holds; a text that is no raw value is data-corrupted, as a
// value of the right type that the field cannot hold.
template <typename Enumeration, typename Parse>
Enumeration enumerationAt(const nlohmann::json& value, const std::string& path, Parse parse,
                          std::string_view typeName) {
    const auto raw = JSONReader::stringAt(value, path);
    const auto parsed = parse(raw);
    if (!parsed) {
        JSONReader::fail(JSONDecodingError::Kind::dataCorrupted, path,
                         "Cannot initialize " + std::string(typeName) + " from invalid String value " + raw + " at " +
                             (path.empty() ? std::string("the top level") : path));
    }
    return *parsed;
}

template <typename Enumeration, typename Parse>
Enumeration requiredEnumeration(const JSONReader& reader, std::string_view key, Parse parse,
                                std::string_view typeName) {
    return enumerationAt<Enumeration>(requiredValue(reader, key), reader.pathOf(key), parse, typeName);
}

} // namespace JSONValueReading
} // namespace korvel
