/*
 * Shared test fixtures: date and UUID helpers that dereference the parse result, so they assume
 * valid text, and one fully populated profile that the tests use as their reference value.
 */
#pragma once

#include "KorvelServices/DeviceProfile.h"
#include "platform/identity/ISO8601Date.h"

#include <string>

namespace korvel::testing {

inline DeviceProfile::Date date(const char* text) { return *ISO8601Date::parse(text); }

inline UUID uuid(const char* text) { return *UUID::fromString(text); }

inline DeviceProfile sampleProfile(const char* id = "6F1C2B0E-3D4A-4C5B-8E9F-0A1B2C3D4E5F", std::string name = "Work") {
    return DeviceProfile(uuid(id), std::move(name), "receiver-C548/slot-1", {{0, 1600}, {1, 800}}, 500, false,
                         {{0x0053, 0x0056, false}, {0x00C3, std::nullopt, true}}, true, date("2025-03-01T09:30:00Z"),
                         date("2025-03-02T10:00:05Z"));
}

} // namespace korvel::testing
