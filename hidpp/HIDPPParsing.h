#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

// Byte-level parsers and tables on reply parameters. Nothing here throws.
struct HIDPPParsing {
    // ---- DPI (feature 0x2201, 0x2200) ----

    struct SensorDPI {
        int current = 0;
        int defaultDPI = 0;
        bool operator==(const SensorDPI&) const = default;
    };

    // Any value the protocol's 16-bit word carries except 0, which stands for "none" (or, as a
    // default, for "the current value").
    static constexpr bool isValidDPI(int dpi) { return dpi >= 1 && dpi <= 0xFFFF; }

    // [sensor index, current DPI (2 bytes), default DPI (2 bytes)]. A default of 0 (or missing)
    // is the current value; a current of 0 is the default. None with fewer than 3 bytes or both 0.
    static std::optional<SensorDPI> parseSensorDPI(std::span<const uint8_t> params);
    // p[0] << 8 | p[1] when valid; none with fewer than 3 bytes.
    static std::optional<int> parseMousePointerDPI(std::span<const uint8_t> params);
    // The sensor's DPI list (SensorDPIList::parse), expanded: ascending, once each, thinned past
    // SensorDPIList::maxExpandedValues; empty when nothing fits.
    static std::vector<int> parseDPIList(std::span<const uint8_t> params);

    // ---- Report rate 0x8060 (report interval) ----

    // The whole first byte (bit n = interval n + 1 ms); 0 without parameters.
    static uint16_t parseReportRateMask(std::span<const uint8_t> params);
    // Hz of every ReportIntervalRate row whose bit is set: 1000, 500, 250, 125 order.
    static std::vector<int> reportRateList(uint16_t intervalMask);
    // Current rate from the interval in ms (the whole of p[0]): 1, 2, 4, 8 -> 1000 / v Hz; 0 -> 1000 Hz
    // when bit 0 of the mask is set; else none.
    static std::optional<int> parseReportRateHz(std::span<const uint8_t> params, uint16_t supportedMask);
    // Set parameter: the interval in ms (standard) or the row's place 0 to 3 (legacy); none when the rate
    // is not a row or its bit is clear in the mask.
    static std::optional<uint8_t> reportIntervalParameter(int hz, uint16_t supportedMask);
    static std::optional<uint8_t> legacyReportRateParameter(int hz, uint16_t supportedMask);

    // ---- Extended report rate 0x8061 (rate index) ----

    // p[1] & 0x7F with 2 or more bytes, p[0] & 0x7F with one, 0 with none.
    static uint16_t parseExtendedReportRateMask(std::span<const uint8_t> params);
    // Hz of every ExtendedReportRate row whose bit is set, ascending.
    static std::vector<int> extendedReportRates(uint16_t mask);
    static std::optional<int> parseExtendedReportRateHz(std::span<const uint8_t> params, uint16_t supportedMask);
    static std::optional<uint8_t> extendedReportRateIndex(int hz, uint16_t supportedMask);

    // ---- Whole long reports ----

    // Byte 4 of a long report of at least 5 bytes when it is at most 100.
    static std::optional<int> parseLongReportBatteryPercent(std::span<const uint8_t> report);
    // (byte 4, byte 5) of a long report for the given index of at least 6 bytes whose byte 4 is not 0.
    static std::optional<std::pair<uint8_t, uint8_t>> parseLongReportBytePair(std::span<const uint8_t> report,
                                                                              uint8_t deviceIndex);

    // ---- Reprogrammable controls 0x1B04 ----

    // One control as the get-control-information reply describes it (layout as real devices send it:
    // flags is the single byte p[4], position p[5], group p[6], gmask p[7], additionalFlags p[8]).
    struct ControlInfo {
        int cid = 0;
        int tid = 0;
        uint16_t flags = 0;
        int position = 0;
        int group = 0;
        int gmask = 0;
        uint16_t additionalFlags = 0;
        bool operator==(const ControlInfo&) const = default;
    };

    struct ControlReporting {
        bool diverted = false;
        std::optional<uint16_t> remappedTo;
        bool operator==(const ControlReporting&) const = default;
    };

    // The first byte; none without bytes.
    static std::optional<int> parseControlCount(std::span<const uint8_t> params);
    static std::optional<int> parseControlCountValue(std::span<const uint8_t> params) {
        return parseControlCount(params);
    }
    // None with fewer than 9 bytes or a control id of 0.
    static std::optional<ControlInfo> parseControlInfo(std::span<const uint8_t> params);
    // None with fewer than 5 bytes; a target of 0 or of the control's own id is "not remapped".
    static std::optional<ControlReporting> parseControlReporting(std::span<const uint8_t> params);
    // [cid >> 8, cid & 0xFF, 0x02 | divert, target >> 8, target & 0xFF]; without a target the control's own
    // id is written (0 would leave an existing remap in place).
    static std::vector<uint8_t> makeSetControlReportingParams(uint16_t controlID, std::optional<uint16_t> remapTo,
                                                              bool divert);
    // The table's name, else "Button 0x%04X".
    static std::string controlName(int controlID);
};

} // namespace korvel
