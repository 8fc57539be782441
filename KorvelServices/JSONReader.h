#pragma once

#include "KorvelServices/JSONDecodingError.h"
#include "platform/identity/UUID.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Reads the keys of one JSON object strictly, for the profile file and the records: a key that is
// absent or null is missing, a value of another JSON type or outside its field's range is an error
// and never a default, and unknown keys are ignored. Every failure is a JSONDecodingError that
// names the value's path. Only .cpp files include this (it brings in nlohmann/json.hpp).
class JSONReader {
public:
    using Json = nlohmann::json;
    using Kind = JSONDecodingError::Kind;
    using Date = std::chrono::system_clock::time_point;

    // The profile file keeps whole seconds ("2025-03-01T09:30:00Z"); the records keep as many
    // fraction digits as the instant needs, so they read back exactly.
    enum class DateText { wholeSeconds, withFraction };

    // Fails unless `object` is a JSON object; `path` names it in errors ("" for the document).
    JSONReader(const Json& object, std::string path);

    // The document in `bytes`. Anything that is not JSON, including a number too large for a
    // double, fails with `dataCorrupted`.
    static Json parse(std::string_view bytes);
    // The record (or profile) in `bytes`, read by its fromJSON.
    template <typename Record>
    static Record decode(std::string_view bytes) {
        return Record::fromJSON(parse(bytes), "");
    }

    // Null when the key is absent or its value is null.
    const Json* find(std::string_view key) const;

    int64_t requiredInt64(std::string_view key) const;
    std::optional<int64_t> optionalInt64(std::string_view key) const;
    uint16_t requiredUInt16(std::string_view key) const;
    std::optional<uint16_t> optionalUInt16(std::string_view key) const;
    std::optional<uint8_t> optionalUInt8(std::string_view key) const;
    bool requiredBool(std::string_view key) const;
    std::optional<bool> optionalBool(std::string_view key) const;
    double requiredDouble(std::string_view key) const;
    std::string requiredString(std::string_view key) const;
    std::optional<std::string> optionalString(std::string_view key) const;
    UUID requiredUUID(std::string_view key) const;
    Date requiredDate(std::string_view key, DateText form) const;
    std::optional<Date> optionalDate(std::string_view key, DateText form) const;

    // `read(value, path)` of a present, non-null value.
    template <typename T, typename Read>
    std::optional<T> optional(std::string_view key, Read read) const {
        const Json* value = find(key);
        if (!value) return std::nullopt;
        return read(*value, pathOf(key));
    }

    // Every element read by `read(element, path)`, where path is "key[i]" under this object.
    template <typename T, typename Read>
    std::vector<T> requiredList(std::string_view key, Read read) const {
        return listAt<T>(required(key), pathOf(key), read);
    }
    template <typename T, typename Read>
    std::optional<std::vector<T>> optionalList(std::string_view key, Read read) const {
        const Json* value = find(key);
        if (!value) return std::nullopt;
        return listAt<T>(*value, pathOf(key), read);
    }

    std::string pathOf(std::string_view key) const;

    // One value at `path`, for list elements and fields of their own.
    static int64_t int64At(const Json& value, const std::string& path);
    static uint16_t uint16At(const Json& value, const std::string& path);
    static std::string stringAt(const Json& value, const std::string& path);

    [[noreturn]] static void fail(Kind kind, const std::string& path, const std::string& message);

private:
    const Json& required(std::string_view key) const;
    static void requireArray(const Json& value, const std::string& path);

    template <typename T, typename Read>
    static std::vector<T> listAt(const Json& array, const std::string& path, Read read) {
        requireArray(array, path);
        std::vector<T> list;
        list.reserve(array.size());
        for (std::size_t index = 0; index < array.size(); ++index) {
            list.push_back(read(array[index], path + "[" + std::to_string(index) + "]"));
        }
        return list;
    }

    const Json& object_;
    std::string path_;
};

} // namespace korvel
