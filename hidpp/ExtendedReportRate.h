#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace korvel {

// The extended report-rate table of feature 0x8061: the rate index is both the wire value
// and the bit of the supported-rate mask.
struct ExtendedReportRate {
    uint8_t index;
    int hz;

    constexpr uint16_t maskValue() const { return static_cast<uint16_t>(1u << index); }

    // Seven rows, ascending: 125 to 8000 Hz.
    static constexpr std::array<ExtendedReportRate, 7> rows() {
        return {{{0, 125}, {1, 250}, {2, 500}, {3, 1000}, {4, 2000}, {5, 4000}, {6, 8000}}};
    }

    static constexpr std::optional<ExtendedReportRate> row(int hz) {
        for (const auto& row : rows()) {
            if (row.hz == hz) return row;
        }
        return std::nullopt;
    }
};

} // namespace korvel
