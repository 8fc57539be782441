// HIDPPParsing: DPI values of features 0x2201 and 0x2200.
#include "hidpp/HIDPPParsing.h"
#include "hidpp/SensorDPIList.h"

namespace korvel {

namespace {

// Reads a big-endian 16-bit value from bytes[offset] and bytes[offset + 1]. There is no bounds
// check, so each caller tests the size first.
int word(std::span<const uint8_t> bytes, size_t offset) { return bytes[offset] << 8 | bytes[offset + 1]; }

} // namespace

std::optional<HIDPPParsing::SensorDPI> HIDPPParsing::parseSensorDPI(std::span<const uint8_t> params) {
    if (params.size() < 3) return std::nullopt;
    const int current = word(params, 1);
    // With 3 or 4 bytes only the current value is read. A zero on either side is filled from the
    // other, so current 0 with default 800 gives {800, 800}.
    const int defaultDPI = params.size() >= 5 ? word(params, 3) : 0;
    if (current == 0 && defaultDPI == 0) return std::nullopt;
    if (defaultDPI == 0) return SensorDPI{current, current};
    if (current == 0) return SensorDPI{defaultDPI, defaultDPI};
    return SensorDPI{current, defaultDPI};
}

std::optional<int> HIDPPParsing::parseMousePointerDPI(std::span<const uint8_t> params) {
    if (params.size() < 3) return std::nullopt;
    const int dpi = word(params, 0);
    if (!isValidDPI(dpi)) return std::nullopt;
    return dpi;
}

std::vector<int> HIDPPParsing::parseDPIList(std::span<const uint8_t> params) {
    return SensorDPIList::parse(params).expanded();
}

} // namespace korvel
