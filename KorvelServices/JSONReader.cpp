/*
 * Strictly reads stored or received JSON and reports every failure as a JSONDecodingError with a
 * kind and a path, where an empty path means the whole document. Static per-value converters
 * (int64At, uint16At, stringAt, requireArray) take a value and its path, so nested values and list
 * elements can use them directly. The member getters look up a key with find or required, then
 * pass the value and pathOf(key) to one of these converters or to the header's optional template.
 * parse turns the library's parse exceptions into dataCorrupted.
 */
#include "KorvelServices/JSONReader.h"

#include "platform/identity/ISO8601Date.h"

#include <limits>

namespace korvel {

namespace {

using Json = JSONReader::Json;
using Kind = JSONDecodingError::Kind;

// The stored form of a whole-second date: "2025-03-01T09:30:00Z".
constexpr std::size_t wholeSecondDateLength = 20;

// Used only in messages; the path stored in the error stays empty for the document itself.
std::string place(const std::string& path) { return path.empty() ? "top level" : path; }

// [[noreturn]] holds because fail always throws, so callers can go on to use the value right after
// the check.
[[noreturn]] void typeMismatch(const std::string& path, const char* expected, const Json& found) {
    JSONReader::fail(Kind::typeMismatch, path,
                     std::string("Expected ") + expected + " at " + place(path) + " but found " + found.type_name());
}

// Bounds are inclusive. Example: 300 with 0..255 fails with "Number 300 at x is outside 0...255";
// 255 passes.
int64_t rangedAt(const Json& value, const std::string& path, int64_t low, int64_t high) {
    const auto number = JSONReader::int64At(value, path);
    if (number < low || number > high) {
        JSONReader::fail(Kind::dataCorrupted, path,
                         "Number " + std::to_string(number) + " at " + place(path) + " is outside " +
                             std::to_string(low) + "..." + std::to_string(high));
    }
    return number;
}

bool boolAt(const Json& value, const std::string& path) {
    if (!value.is_boolean()) typeMismatch(path, "a boolean", value);
    return value.get<bool>();
}

// Only the wholeSeconds form checks the length, needing exactly 20 characters; the other form
// leaves the text entirely to ISO8601Date::parse. An empty parse result does not say what went
// wrong, so the message names both the expected form and the range from earliest to latest.
JSONReader::Date dateAt(const Json& value, const std::string& path, JSONReader::DateText form) {
    if (!value.is_string()) typeMismatch(path, "a date string", value);
    const auto& text = value.get_ref<const std::string&>();
    const bool wholeSeconds = form == JSONReader::DateText::wholeSeconds;
    const bool formOK = !wholeSeconds || text.size() == wholeSecondDateLength;
    const auto date = formOK ? ISO8601Date::parse(text) : std::nullopt;
    if (!date) {
        JSONReader::fail(Kind::dataCorrupted, path,
                         "\"" + text + "\" at " + place(path) + " is not an ISO 8601 date like " +
                             (wholeSeconds ? "2025-03-01T09:30:00Z" : "2025-03-01T09:30:00.25Z") + " from " +
                             std::string(ISO8601Date::earliest) + " to " + std::string(ISO8601Date::latest));
    }
    return *date;
}

} // namespace

// Checked here because nlohmann's find on a non-object returns end(), which would make every key
// look absent.
JSONReader::JSONReader(const Json& object, std::string path) : object_(object), path_(std::move(path)) {
    if (!object_.is_object()) typeMismatch(path_, "an object", object_);
}

// fail never returns, so the catch needs no return after it. The error path is empty because the
// failure concerns the document as a whole.
Json JSONReader::parse(std::string_view bytes) {
    try {
        return Json::parse(bytes);
    } catch (const Json::exception& error) {
        // Syntax errors, and numbers a double cannot hold ("1e400").
        fail(Kind::dataCorrupted, "", std::string("Not valid JSON: ") + error.what());
    }
}

// Unlike the per-key getters, this takes a full path, so callers outside the class pass
// pathOf(key) or an element path themselves.
void JSONReader::fail(Kind kind, const std::string& path, const std::string& message) {
    throw JSONDecodingError(kind, path, message);
}

std::string JSONReader::pathOf(std::string_view key) const {
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
}

const Json* JSONReader::find(std::string_view key) const {
    const auto entry = object_.find(key);
    if (entry == object_.end() || entry->is_null()) return nullptr;
    return &*entry;
}

// An absent key gives keyNotFound and a null gives valueNotFound, so the two cases can be told
// apart.
const Json& JSONReader::required(std::string_view key) const {
    const auto entry = object_.find(key);
    if (entry == object_.end()) fail(Kind::keyNotFound, pathOf(key), "Missing required key at " + pathOf(key));
    if (entry->is_null()) fail(Kind::valueNotFound, pathOf(key), "Null in place of a required value at " + pathOf(key));
    return *entry;
}

void JSONReader::requireArray(const Json& value, const std::string& path) {
    if (!value.is_array()) typeMismatch(path, "an array", value);
}

// A float such as 2.5 is a typeMismatch, and an unsigned value above the int64 maximum is
// dataCorrupted instead of wrapping negative.
int64_t JSONReader::int64At(const Json& value, const std::string& path) {
    if (!value.is_number_integer()) typeMismatch(path, "an integer", value);
    if (value.is_number_unsigned() &&
        value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        fail(Kind::dataCorrupted, path, "Number at " + place(path) + " does not fit in a 64-bit integer");
    }
    return value.get<int64_t>();
}

// The 0..65535 check in rangedAt makes the cast lossless.
uint16_t JSONReader::uint16At(const Json& value, const std::string& path) {
    return static_cast<uint16_t>(rangedAt(value, path, 0, std::numeric_limits<uint16_t>::max()));
}

std::string JSONReader::stringAt(const Json& value, const std::string& path) {
    if (!value.is_string()) typeMismatch(path, "a string", value);
    return value.get<std::string>();
}

int64_t JSONReader::requiredInt64(std::string_view key) const { return int64At(required(key), pathOf(key)); }

std::optional<int64_t> JSONReader::optionalInt64(std::string_view key) const { return optional<int64_t>(key, int64At); }

uint16_t JSONReader::requiredUInt16(std::string_view key) const { return uint16At(required(key), pathOf(key)); }

std::optional<uint16_t> JSONReader::optionalUInt16(std::string_view key) const {
    return optional<uint16_t>(key, uint16At);
}

// The range is checked before the cast, so 256 fails rather than wrapping to 0.
std::optional<uint8_t> JSONReader::optionalUInt8(std::string_view key) const {
    return optional<uint8_t>(key, [](const Json& value, const std::string& path) {
        return static_cast<uint8_t>(rangedAt(value, path, 0, std::numeric_limits<uint8_t>::max()));
    });
}

bool JSONReader::requiredBool(std::string_view key) const { return boolAt(required(key), pathOf(key)); }

std::optional<bool> JSONReader::optionalBool(std::string_view key) const { return optional<bool>(key, boolAt); }

// Any JSON number passes, including integers, so 3 reads as 3.0.
double JSONReader::requiredDouble(std::string_view key) const {
    const Json& value = required(key);
    if (!value.is_number()) typeMismatch(pathOf(key), "a number", value);
    return value.get<double>();
}

std::string JSONReader::requiredString(std::string_view key) const { return stringAt(required(key), pathOf(key)); }

std::optional<std::string> JSONReader::optionalString(std::string_view key) const {
    return optional<std::string>(key, stringAt);
}

// The value is read as a string first, so a number is a typeMismatch and unparseable text is
// dataCorrupted.
UUID JSONReader::requiredUUID(std::string_view key) const {
    const auto path = pathOf(key);
    const auto uuid = UUID::fromString(stringAt(required(key), path));
    if (!uuid) fail(Kind::dataCorrupted, path, "Invalid UUID text at " + path);
    return *uuid;
}

JSONReader::Date JSONReader::requiredDate(std::string_view key, DateText form) const {
    return dateAt(required(key), pathOf(key), form);
}

// The lambda captures `form` because the converter that optional calls takes only a value and a
// path.
std::optional<JSONReader::Date> JSONReader::optionalDate(std::string_view key, DateText form) const {
    return optional<Date>(key,
                          [form](const Json& value, const std::string& path) { return dateAt(value, path, form); });
}

} // namespace korvel
