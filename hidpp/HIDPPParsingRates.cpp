// HIDPPParsing: report rates of features 0x8060 and 0x8061, and the whole-report readers.
#include "hidpp/ExtendedReportRate.h"
#include "hidpp/HIDPPConstants.h"
#include "hidpp/HIDPPParsing.h"
#include "hidpp/ReportIntervalRate.h"

namespace korvel {

namespace {

// Both set encodings share this check, so standard and legacy parameters accept exactly the same
// rates. The hz must have a ReportIntervalRate row, and that row's bit must be set in
// supportedMask.
std::optional<ReportIntervalRate> allowedIntervalRow(int hz, uint16_t supportedMask) {
    auto row = ReportIntervalRate::row(hz);
    if (!row || (supportedMask & row->maskValue()) == 0) return std::nullopt;
    return row;
}

} // namespace

// Only p[0] is read, so the mask never exceeds 0xFF despite its 16-bit type.
uint16_t HIDPPParsing::parseReportRateMask(std::span<const uint8_t> params) { return params.empty() ? 0 : params[0]; }

std::vector<int> HIDPPParsing::reportRateList(uint16_t intervalMask) {
    std::vector<int> rates;
    // Rates come out in rows() order, not sorted by value.
    for (const auto& row : ReportIntervalRate::rows()) {
        if (intervalMask & row.maskValue()) rates.push_back(row.hz);
    }
    return rates;
}

std::optional<int> HIDPPParsing::parseReportRateHz(std::span<const uint8_t> params, uint16_t supportedMask) {
    const int interval = params.empty() ? 0 : params[0];
    // The mask gates only interval 0. p[0] = 4 gives 250 Hz whatever the mask, while p[0] = 3 or
    // 16 falls to the default and gives none.
    switch (interval) {
    case 1:
    case 2:
    case 4:
    case 8: return 1000 / interval;
    case 0:
        if (supportedMask & 0x01) return 1000;
        return std::nullopt;
    default: return std::nullopt;
    }
}

std::optional<uint8_t> HIDPPParsing::reportIntervalParameter(int hz, uint16_t supportedMask) {
    auto row = allowedIntervalRow(hz, supportedMask);
    if (!row) return std::nullopt;
    return static_cast<uint8_t>(row->intervalMilliseconds);
}

std::optional<uint8_t> HIDPPParsing::legacyReportRateParameter(int hz, uint16_t supportedMask) {
    auto row = allowedIntervalRow(hz, supportedMask);
    if (!row) return std::nullopt;
    return row->legacyParameter;
}

uint16_t HIDPPParsing::parseExtendedReportRateMask(std::span<const uint8_t> params) {
    // The top bit is dropped: p = {0x00, 0x8B} gives mask 0x0B. With a single byte the mask comes
    // from p[0] instead.
    if (params.size() >= 2) return params[1] & 0x7F;
    if (params.size() == 1) return params[0] & 0x7F;
    return 0;
}

std::vector<int> HIDPPParsing::extendedReportRates(uint16_t mask) {
    std::vector<int> rates;
    for (const auto& row : ExtendedReportRate::rows()) {
        if (mask & row.maskValue()) rates.push_back(row.hz);
    }
    return rates;
}

std::optional<int> HIDPPParsing::parseExtendedReportRateHz(std::span<const uint8_t> params, uint16_t supportedMask) {
    if (params.empty()) return std::nullopt;
    const uint8_t index = params[0];
    const auto rows = ExtendedReportRate::rows();
    // p[0] is used directly as a position in rows(). An index past the table, or one whose row bit
    // is clear in the mask, gives none.
    if (index >= rows.size() || (supportedMask & rows[index].maskValue()) == 0) return std::nullopt;
    return rows[index].hz;
}

std::optional<uint8_t> HIDPPParsing::extendedReportRateIndex(int hz, uint16_t supportedMask) {
    auto row = ExtendedReportRate::row(hz);
    // Applies the same lookup-then-mask rule as allowedIntervalRow, but over the
    // ExtendedReportRate rows.
    if (!row || (supportedMask & row->maskValue()) == 0) return std::nullopt;
    return row->index;
}

std::optional<int> HIDPPParsing::parseLongReportBatteryPercent(std::span<const uint8_t> report) {
    // Besides the length, byte 0 must be the long report id. A value above 100 is rejected rather
    // than clamped.
    if (report.size() < 5 || report[0] != HIDPPConstants::longReportID) return std::nullopt;
    if (report[4] > 100) return std::nullopt;
    return report[4];
}

std::optional<std::pair<uint8_t, uint8_t>> HIDPPParsing::parseLongReportBytePair(std::span<const uint8_t> report,
                                                                                 uint8_t deviceIndex) {
    if (report.size() < 6 || report[0] != HIDPPConstants::longReportID) return std::nullopt;
    // Byte 1 must equal the requested device index, so a report for another index gives none. A
    // byte 4 of 0 is also rejected.
    if (report[1] != deviceIndex || report[4] == 0) return std::nullopt;
    return std::pair<uint8_t, uint8_t>{report[4], report[5]};
}

} // namespace korvel
