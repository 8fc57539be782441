#pragma once

#include "KorvelServices/RecordDecodingError.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Strict readers and writers shared by the records' JSON forms: required members must be present,
// not null and of the right type; optional members may be missing or null; unknown members are
// ignored. Only the records' .cpp files include this.
namespace korvel::recordjson {

using Json = nlohmann::json;

// Fails unless `value` is a JSON object.
void requireObject(const Json& value, const char* record);

// The member, or nullptr when it is missing or null.
const Json* member(const Json& object, const char* key);

std::string requireString(const Json& object, const char* key);
int64_t requireInteger(const Json& object, const char* key);
uint16_t requireUInt16(const Json& object, const char* key);
bool requireBool(const Json& object, const char* key);
double requireNumber(const Json& object, const char* key);

std::optional<std::string> optionalString(const Json& object, const char* key);
std::optional<int64_t> optionalInteger(const Json& object, const char* key);
std::optional<uint16_t> optionalUInt16(const Json& object, const char* key);
std::optional<uint8_t> optionalUInt8(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);

// Dates are ISO 8601 UTC texts with as many fraction digits as the instant needs, so they read back
// exactly.
Json dateJSON(std::chrono::system_clock::time_point date);
std::chrono::system_clock::time_point requireDate(const Json& object, const char* key);

// Range-checked conversion of one element (`what` names it in the error).
int64_t integerValue(const Json& value, const std::string& what);
uint16_t uint16Value(const Json& value, const std::string& what);
std::string stringValue(const Json& value, const std::string& what);

// The array member, required; nullptr for an optional one that is missing or null.
const Json& requireArray(const Json& object, const char* key);
const Json* optionalArray(const Json& object, const char* key);

// Reads every element with `read(element, "key[i]")`; an element's error names its place.
template <typename T, typename Read>
std::vector<T> readList(const Json& array, const char* key, Read read) {
    std::vector<T> list;
    list.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
        const std::string place = std::string(key) + "[" + std::to_string(i) + "]";
        try {
            list.push_back(read(array[i], place));
        } catch (const RecordDecodingError& error) {
            throw RecordDecodingError(place + ": " + error.what());
        }
    }
    return list;
}

template <typename T>
void setOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

} // namespace korvel::recordjson
