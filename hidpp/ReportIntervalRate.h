#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace korvel {

// The report-interval table of feature 0x8060: in the rate-list
// reply byte, bit n stands for an interval of n + 1 ms, so 1000 Hz is bit 0, 500 Hz bit 1, 250 Hz bit 3
// and 125 Hz bit 7. legacyParameter is the feature-version 1 set parameter (the row's place, 0 to 3).
struct ReportIntervalRate {
    int maskBit;
    int intervalMilliseconds;
    int hz;
    uint8_t legacyParameter;

    constexpr uint16_t maskValue() const { return static_cast<uint16_t>(1u << maskBit); }

    // Four rows in this order: 1000, 500, 250, 125 Hz.
    static constexpr std::array<ReportIntervalRate, 4> rows() {
        return {{{0, 1, 1000, 0}, {1, 2, 500, 1}, {3, 4, 250, 2}, {7, 8, 125, 3}}};
    }

    static constexpr std::optional<ReportIntervalRate> row(int hz) {
        for (const auto& row : rows()) {
            if (row.hz == hz) return row;
        }
        return std::nullopt;
    }
};

} // namespace korvel
