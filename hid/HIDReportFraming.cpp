/*
 * Chooses a framing from the device transport and applies it. shortAndLong passes reports through
 * unchanged. longOnly rewrites short and long reports as zero-padded long ones, and incoming
 * reports that are not long are dropped.
 */
#include "hid/HIDReportFraming.h"

#include "hid/HIDTransport.h"

namespace korvel::HIDReportFramingRules {

namespace {
constexpr uint8_t shortReportID = 0x10;
constexpr uint8_t longReportID = 0x11;
constexpr std::size_t longReportLength = 20;
} // namespace

HIDReportFraming forTransport(const std::optional<std::string>& transport) {
    return HIDTransport::isBluetoothLowEnergy(transport) ? HIDReportFraming::longOnly : HIDReportFraming::shortAndLong;
}

std::optional<std::vector<uint8_t>> frame(HIDReportFraming framing, std::span<const uint8_t> report) {
    if (report.empty()) return std::nullopt;
    if (framing == HIDReportFraming::shortAndLong) return std::vector<uint8_t>(report.begin(), report.end());
    // longOnly sends only reports that start with a short or long id and fit in 20 bytes. For
    // example, a 7-byte short report becomes 20 bytes, with id 0x11, bytes 1 to 6 copied and the
    // rest zero.
    if ((report[0] != shortReportID && report[0] != longReportID) || report.size() > longReportLength) {
        return std::nullopt;
    }
    std::vector<uint8_t> framed(longReportLength, 0);
    framed[0] = longReportID;
    std::copy(report.begin() + 1, report.end(), framed.begin() + 1);
    return framed;
}

bool accepts(HIDReportFraming framing, uint8_t reportID) {
    return framing == HIDReportFraming::shortAndLong || reportID == longReportID;
}

} // namespace korvel::HIDReportFramingRules
