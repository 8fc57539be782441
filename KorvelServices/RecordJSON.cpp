/*
 * Strict readers for record JSON: a member that is absent or null counts as missing, and a wrong
 * type or out-of-range value throws RecordDecodingError naming the key, never a default. The
 * required functions throw on a missing member, the optional ones return empty instead, and both
 * share the same type and range checks through integerValue, uint16Value, stringValue and
 * rangedInteger. Dates are written and read as ISO 8601 texts through ISO8601Date.
 */
#include "KorvelServices/RecordJSON.h"

#include "platform/identity/ISO8601Date.h"

#include <limits>

namespace korvel::recordjson {

namespace {

std::string quoted(const std::string& key) { return "\"" + key + "\""; }

const Json& required(const Json& object, const char* key) {
    const Json* value = member(object, key);
    // Absent and null members both end here, with the same message.
    if (!value) throw RecordDecodingError("missing required member " + quoted(key));
    return *value;
}

// Bounds are inclusive: with 0...65535, both -1 and 65536 fail, the latter as "\"key\" is 65536,
// outside 0...65535".
int64_t rangedInteger(const Json& value, const std::string& what, int64_t low, int64_t high) {
    const int64_t number = integerValue(value, what);
    if (number < low || number > high) {
        throw RecordDecodingError(quoted(what) + " is " + std::to_string(number) + ", outside " + std::to_string(low) +
                                  "..." + std::to_string(high));
    }
    return number;
}

} // namespace

void requireObject(const Json& value, const char* record) {
    if (!value.is_object()) throw RecordDecodingError(std::string(record) + " is not a JSON object");
}

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    // Treating null like an absent key lets the optional readers return nullopt for null while
    // required fails on it.
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

int64_t integerValue(const Json& value, const std::string& what) {
    // nlohmann keeps parsed non-negative integers as unsigned, so these are checked against the
    // int64 maximum first; 9223372036854775808 fails as too large instead of turning negative.
    if (value.is_number_unsigned()) {
        if (value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            throw RecordDecodingError(quoted(what) + " is too large");
        }
        return static_cast<int64_t>(value.get<uint64_t>());
    }
    // Floating values such as 3.0 fail here, since is_number_integer is false for them.
    if (!value.is_number_integer()) throw RecordDecodingError(quoted(what) + " is not an integer");
    return value.get<int64_t>();
}

uint16_t uint16Value(const Json& value, const std::string& what) {
    // The cast cannot truncate once the range check has passed.
    return static_cast<uint16_t>(rangedInteger(value, what, 0, 0xFFFF));
}

std::string stringValue(const Json& value, const std::string& what) {
    if (!value.is_string()) throw RecordDecodingError(quoted(what) + " is not a text");
    return value.get<std::string>();
}

Json dateJSON(std::chrono::system_clock::time_point date) { return ISO8601Date::formatWithFractionalSeconds(date); }

std::chrono::system_clock::time_point requireDate(const Json& object, const char* key) {
    const std::string text = requireString(object, key);
    // An unreadable text gives an empty result, reported with the text quoted.
    const auto date = ISO8601Date::parse(text);
    if (!date) throw RecordDecodingError(quoted(key) + " is \"" + text + "\", not an ISO 8601 date");
    return *date;
}

// Errors name the bare key, without any enclosing path.
std::string requireString(const Json& object, const char* key) { return stringValue(required(object, key), key); }

int64_t requireInteger(const Json& object, const char* key) { return integerValue(required(object, key), key); }

uint16_t requireUInt16(const Json& object, const char* key) { return uint16Value(required(object, key), key); }

bool requireBool(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_boolean()) throw RecordDecodingError(quoted(key) + " is not a Boolean");
    return value.get<bool>();
}

double requireNumber(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_number()) throw RecordDecodingError(quoted(key) + " is not a number");
    // Integers pass this check too and are converted to double.
    return value.get<double>();
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    return stringValue(*value, key);
}

std::optional<int64_t> optionalInteger(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    return integerValue(*value, key);
}

std::optional<uint16_t> optionalUInt16(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    return uint16Value(*value, key);
}

std::optional<uint8_t> optionalUInt8(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    // Same inclusive check as uint16Value, with the range 0...255.
    return static_cast<uint8_t>(rangedInteger(*value, key, 0, 0xFF));
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw RecordDecodingError(quoted(key) + " is not a Boolean");
    return value->get<bool>();
}

// A present value that is not an array throws; the array itself is returned for the caller to
// iterate.
const Json& requireArray(const Json& object, const char* key) {
    const Json& value = required(object, key);
    if (!value.is_array()) throw RecordDecodingError(quoted(key) + " is not a list");
    return value;
}

const Json* optionalArray(const Json& object, const char* key) {
    const Json* value = member(object, key);
    // Absent or null gives nullptr; a present non-array throws, so a returned pointer always
    // points at an array.
    if (value && !value->is_array()) throw RecordDecodingError(quoted(key) + " is not a list");
    return value;
}

} // namespace korvel::recordjson
