// HIDPPParsing: DPI values of features 0x2201 and 0x2200.
#include "hidpp/HIDPPParsing.h"

#include <algorithm>

namespace korvel {

namespace {

int word(std::span<const uint8_t> bytes, size_t offset) { return bytes[offset] << 8 | bytes[offset + 1]; }

std::optional<HIDPPParsing::SensorDPI> readSensorDPI(std::span<const uint8_t> p, size_t offset) {
    const int current = word(p, offset);
    const int defaultDPI = word(p, offset + 2);
    const bool currentValid = HIDPPParsing::isValidDPI(current);
    const bool defaultValid = HIDPPParsing::isValidDPI(defaultDPI);
    if (currentValid && defaultValid) return HIDPPParsing::SensorDPI{current, defaultDPI};
    if (currentValid && defaultDPI == 0) return HIDPPParsing::SensorDPI{current, current};
    if (current == 0 && defaultValid) return HIDPPParsing::SensorDPI{defaultDPI, defaultDPI};
    return std::nullopt;
}

} // namespace

std::optional<HIDPPParsing::SensorDPI> HIDPPParsing::parseSensorDPI(std::span<const uint8_t> params) {
    if (params.size() < 4) return std::nullopt;
    if (auto atZero = readSensorDPI(params, 0)) return atZero;
    if (params.size() == 4) return std::nullopt;
    return readSensorDPI(params, 1);
}

std::optional<int> HIDPPParsing::parseMousePointerDPI(std::span<const uint8_t> params) {
    if (params.size() < 3) return std::nullopt;
    const int dpi = word(params, 0);
    if (!isValidDPI(dpi)) return std::nullopt;
    return dpi;
}

std::vector<int> HIDPPParsing::parseDPIList(std::span<const uint8_t> params) {
    const size_t n = params.size();
    if (n < 3) return {};
    const auto s = params.subspan(1);
    if (auto range = parseDPIRange(params)) return *range;
    if (auto range = parseDPIRange(s)) return *range;
    auto a = parseDPIWords(params);
    auto b = parseDPIWords(s);
    const bool endsWithZeroWord = params[n - 2] == 0 && params[n - 1] == 0;
    if (!endsWithZeroWord) return !a.empty() ? a : b;
    if (n % 2 == 1) return !b.empty() ? b : a;
    return !a.empty() ? a : b;
}

std::optional<std::vector<int>> HIDPPParsing::parseDPIRange(std::span<const uint8_t> q) {
    if (q.size() >= 7 && q[0] == 0xE0) {
        if (auto range = makeDPIRange(word(q, 1), word(q, 3), word(q, 5))) return range;
    }
    if (q.size() >= 6 && q[2] == 0xE0) return makeDPIRange(word(q, 0), word(q, 4), q[3]);
    return std::nullopt;
}

std::optional<std::vector<int>> HIDPPParsing::makeDPIRange(int min, int max, int step) {
    if (!isValidDPI(min) || !isValidDPI(max) || min > max) return std::nullopt;
    if (step < 1 || step > 5000 || step % 50 != 0) return std::nullopt;
    std::vector<int> values;
    for (int value = min; value <= max; value += step) values.push_back(value);
    return values;
}

std::vector<int> HIDPPParsing::parseDPIWords(std::span<const uint8_t> bytes) {
    std::vector<int> values;
    for (size_t offset = 0; offset + 1 < bytes.size(); offset += 2) {
        const int value = word(bytes, offset);
        if (value == 0) break;
        if ((value >> 8) == 0xE0 || !isValidDPI(value)) continue;
        if (std::find(values.begin(), values.end(), value) == values.end()) values.push_back(value);
    }
    std::sort(values.begin(), values.end());
    return values;
}

} // namespace korvel
