/*
 * Strictly reads one JSON object of a stored profile, reporting every failure as a
 * DeviceProfileDecodingError with a kind and a dotted path. Optional getters go through find,
 * where an absent or null key gives nullopt; required ones go through required, which tells an
 * absent key (keyNotFound) from a null value (valueNotFound). Both then hand the value to a shared
 * converter that checks its JSON type and range. pathOf and elementPath build the paths that
 * nested readers are given. The reader holds a reference to the object, so the JSON must outlive
 * it.
 */
#include "KorvelServices/DeviceProfileJSONReader.h"

#include "platform/identity/ISO8601Date.h"

#include <limits>

namespace korvel {

namespace {

// The stored form has whole seconds and a trailing Z: "2025-03-01T09:30:00Z".
constexpr std::size_t storedDateLength = 20;

} // namespace

// Checked up front because nlohmann's find on a non-object returns end(), which would make every
// key of an array or number look absent rather than fail.
DeviceProfileJSONReader::DeviceProfileJSONReader(const nlohmann::json& object, std::string path)
    : object_(object),
      path_(std::move(path)) {
    if (!object_.is_object()) {
        throw DeviceProfileDecodingError(Kind::typeMismatch, path_,
                                         std::string("Expected an object at ") + (path_.empty() ? "top level" : path_) +
                                             " but found " + object_.type_name());
    }
}

// Example: path "" and key "id" give "id"; path "[0]" and key "name" give "[0].name".
std::string DeviceProfileJSONReader::pathOf(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

// Example: ("[0].buttonMappings", 1) gives "[0].buttonMappings[1]".
std::string DeviceProfileJSONReader::elementPath(const std::string& arrayPath, std::size_t index) {
    return arrayPath + "[" + std::to_string(index) + "]";
}

// The error carries the full path built by pathOf, not the bare key.
void DeviceProfileJSONReader::fail(Kind kind, std::string_view key, const std::string& message) const {
    throw DeviceProfileDecodingError(kind, pathOf(key), message);
}

// Example message: "Expected an integer at [0].pollingRateHz but found string".
void DeviceProfileJSONReader::typeMismatch(std::string_view key, const char* expected,
                                           const nlohmann::json& found) const {
    fail(Kind::typeMismatch, key,
         std::string("Expected ") + expected + " at " + pathOf(key) + " but found " + found.type_name());
}

// Absent and null are treated alike, so an optional key written as null takes its default.
const nlohmann::json* DeviceProfileJSONReader::find(std::string_view key) const {
    const auto entry = object_.find(key);
    if (entry == object_.end() || entry->is_null()) return nullptr;
    return &*entry;
}

// The two checks give different kinds, so a caller can tell a missing key from one written as
// null.
const nlohmann::json& DeviceProfileJSONReader::required(std::string_view key) const {
    const auto entry = object_.find(key);
    if (entry == object_.end()) fail(Kind::keyNotFound, key, "Missing required key at " + pathOf(key));
    if (entry->is_null()) fail(Kind::valueNotFound, key, "Null in place of a required value at " + pathOf(key));
    return *entry;
}

// is_number_integer is true for both signed and unsigned values, but a float such as 1.0 is a
// typeMismatch. An unsigned value above the int64 maximum, for example 9223372036854775808, is
// rejected here instead of wrapping negative in get<int64_t>.
int64_t DeviceProfileJSONReader::int64Value(std::string_view key, const nlohmann::json& value) const {
    if (!value.is_number_integer()) typeMismatch(key, "an integer", value);
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        fail(Kind::dataCorrupted, key, "Number at " + pathOf(key) + " does not fit in a 64-bit integer");
    }
    return value.get<int64_t>();
}

// The range is checked before the cast, so the cast cannot truncate: 65535 passes, while 65536 or
// -1 is dataCorrupted.
uint16_t DeviceProfileJSONReader::uint16Value(std::string_view key, const nlohmann::json& value) const {
    const auto number = int64Value(key, value);
    if (number < 0 || number > std::numeric_limits<uint16_t>::max()) {
        fail(Kind::dataCorrupted, key, "Number at " + pathOf(key) + " does not fit in 16 unsigned bits");
    }
    return static_cast<uint16_t>(number);
}

std::optional<int64_t> DeviceProfileJSONReader::optionalInt64(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::nullopt;
    return int64Value(key, *value);
}

int64_t DeviceProfileJSONReader::requiredInt64(std::string_view key) const { return int64Value(key, required(key)); }

std::optional<uint16_t> DeviceProfileJSONReader::optionalUInt16(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::nullopt;
    return uint16Value(key, *value);
}

uint16_t DeviceProfileJSONReader::requiredUInt16(std::string_view key) const { return uint16Value(key, required(key)); }

// Only JSON true and false pass; 0 and 1 are typeMismatch.
std::optional<bool> DeviceProfileJSONReader::optionalBool(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) typeMismatch(key, "a boolean", *value);
    return value->get<bool>();
}

std::string DeviceProfileJSONReader::requiredString(std::string_view key) const {
    const auto& value = required(key);
    if (!value.is_string()) typeMismatch(key, "a string", value);
    return value.get<std::string>();
}

// The value is checked as a string first, so a number is a typeMismatch and only text that
// UUID::fromString rejects is dataCorrupted.
UUID DeviceProfileJSONReader::requiredUUID(std::string_view key) const {
    const auto text = requiredString(key);
    const auto uuid = UUID::fromString(text);
    if (!uuid) fail(Kind::dataCorrupted, key, "Invalid UUID text at " + pathOf(key));
    return *uuid;
}

// The stored date must be exactly 20 characters long.
std::optional<std::chrono::system_clock::time_point> DeviceProfileJSONReader::optionalDate(std::string_view key) const {
    const auto* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) typeMismatch(key, "a date string", *value);
    const auto& text = value->get_ref<const std::string&>();
    // The length test comes first, so text such as "2025-03-01T09:30:00.25Z" (23 characters) fails
    // without reaching ISO8601Date::parse, even if parse could read it.
    const auto date = text.size() == storedDateLength ? ISO8601Date::parse(text) : std::nullopt;
    if (!date) fail(Kind::dataCorrupted, key, "Expected an ISO 8601 date like 2025-03-01T09:30:00Z at " + pathOf(key));
    return *date;
}

// The returned pointer points into object_, so it stays valid only while the JSON does; a present
// value of another type throws instead of returning null.
const nlohmann::json* DeviceProfileJSONReader::optionalArray(std::string_view key) const {
    const auto* value = find(key);
    if (value && !value->is_array()) typeMismatch(key, "an array", *value);
    return value;
}

} // namespace korvel
