#pragma once

#include "platform/identity/ISO8601Date.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace korvel {

// The records' JSON forms: absent optionals are left out, and dates are ISO 8601 UTC texts with
// as many fraction digits as the instant needs, so JSONReader reads them back exactly. Only .cpp
// files include this.
struct JSONWriter {
    template <typename T>
    static void setOptional(nlohmann::json& object, const char* key, const std::optional<T>& value) {
        if (value) object[key] = *value;
    }

    static nlohmann::json date(std::chrono::system_clock::time_point date) {
        return ISO8601Date::formatWithFractionalSeconds(date);
    }
};

} // namespace korvel
