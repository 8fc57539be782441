// Device replies are untrusted bytes: every HID++ reply parser must turn any report into a value or
// "does not parse", never read past it, throw, or hang.
#include "hidpp/Battery.h"
#include "hidpp/DPI.h"
#include "hidpp/DeviceName.h"
#include "hidpp/FAPResponse.h"
#include "hidpp/FeatureIndexHelper.h"
#include "hidpp/FeatureSet.h"
#include "hidpp/HIDPP10ErrorResponse.h"
#include "hidpp/BoltPairing.h"
#include "hidpp/HIDPP10Register.h"
#include "hidpp/HIDPPParsing.h"
#include "hidpp/OnboardProfiles.h"
#include "hidpp/PollingRate.h"
#include "hidpp/ReceiverPairingParser.h"
#include "hidpp/SensorDPIList.h"
#include "hidpp/WheelMode.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace korvel;

namespace {

// Runs each feature-level parser on one reply that FAPResponse accepted and throws the results
// away. Only a crash, a read past the end, a throw or a hang counts as a finding. The name-chunk
// parser is told to expect 64 bytes, and the report-rate parsers get the mask taken from the
// input.
void parseFeatureReply(const FAPResponse& response, uint16_t mask) {
    (void)Battery::parseStatus(response);
    (void)DPI::parseSensorDPIList(response);
    (void)DPI::parseSensorDPI(response);
    (void)DeviceName::parseNameLength(response);
    (void)DeviceName::parseNameChunk(response, 64);
    (void)FeatureIndexHelper::parseFeatureIndex(response);
    (void)FeatureSet::parseFeatureEntry(response);
    (void)OnboardProfiles::parseMode(response);
    (void)PollingRate::parseReportRateList(response);
    (void)PollingRate::parseReportRateHz(response, mask);
    (void)PollingRate::parseExtendedReportRateList(response);
    (void)PollingRate::parseExtendedReportRateHz(response, mask);
    (void)WheelMode::parseSmartShiftState(response);
    (void)WheelMode::parseHiResWheelState(response);
}

// Runs parsers that take bare parameter bytes, with no header check, so they see spans of any
// length, empty ones included. The same input-chosen index serves as the byte-pair position and as
// the pairing slot.
void parseParams(std::span<const uint8_t> params, uint16_t mask, uint8_t index) {
    (void)HIDPPParsing::parseSensorDPI(params);
    (void)HIDPPParsing::parseMousePointerDPI(params);
    (void)HIDPPParsing::parseDPIList(params);
    (void)SensorDPIList::parse(params).contains(mask);
    (void)HIDPPParsing::parseReportRateMask(params);
    (void)HIDPPParsing::parseReportRateHz(params, mask);
    (void)HIDPPParsing::parseExtendedReportRateMask(params);
    (void)HIDPPParsing::parseExtendedReportRateHz(params, mask);
    (void)HIDPPParsing::parseLongReportBatteryPercent(params);
    (void)HIDPPParsing::parseLongReportBytePair(params, index);
    (void)HIDPPParsing::parseControlCount(params);
    (void)HIDPPParsing::parseControlInfo(params);
    (void)HIDPPParsing::parseControlReporting(params);
    (void)ReceiverPairingParser::parsePairingInfo(params, index, std::nullopt, std::nullopt);
    (void)ReceiverPairingParser::parseExtendedPairingInfo(params, index, std::nullopt);
    (void)ReceiverPairingParser::parseSerialNumber(params);
    (void)ReceiverPairingParser::parseDeviceName(params);
    (void)ReceiverPairingParser::parseBoltDeviceName(params);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> report(data, size);
    // Taking the index from byte 1 lets the input choose the index that the index-checking parsers
    // compare against, so their matching paths can be reached. Inputs of one byte or none use
    // 0xFF.
    const uint8_t index = size > 1 ? data[1] : 0xFF;
    // Bytes 4 and 5 form the mask high byte first, so 0x01, 0x02 gives 0x0102. Inputs of six bytes
    // or fewer use all bits set.
    const uint16_t mask = size > 5 ? static_cast<uint16_t>(data[4] << 8 | data[5]) : 0xFFFF;

    // The feature parsers only ever see a report that parses as a long reply.
    if (const auto response = FAPResponse::parse(report)) parseFeatureReply(*response, mask);
    (void)FAPResponse::parse(report, index);
    // Only HIDPP10ErrorResponse is caught; any other exception type escapes and is reported by the
    // fuzzer.
    try {
        (void)FAPResponse::parseCheckingHIDPP10Error(report, index);
    } catch (const HIDPP10ErrorResponse&) {
        // A HID++ 1.0 error for this index is reported this way.
    }
    (void)HIDPP10ErrorResponse::parse(report);
    (void)HIDPP10ErrorResponse::parse(report, index);
    // Byte 3 picks the register, so that a reply can match it; inputs of three bytes or fewer use
    // a fixed fallback.
    const uint16_t registerValue = size > 3 ? data[3] : 0x00B5;
    (void)HIDPP10Register::parseGetResponse(report, index, registerValue);
    (void)HIDPP10Register::parseSetResponse(report, index, registerValue);
    (void)HIDPP10Register::parseResponse(report, index, mask);
    // The first four bytes are skipped before the parameters; a report of four bytes or fewer is
    // passed whole.
    parseParams(report.size() > 4 ? report.subspan(4) : report, mask, index);
    // A Bolt receiver's pairing notifications, and what the runtime makes of a passkey.
    (void)BoltPairing::parseDiscoveryStatus(report);
    (void)BoltPairing::parseDeviceDiscovery(report);
    (void)BoltPairing::parsePairingStatus(report);
    // The passkey instruction is only built for a request that parsed, with the device's
    // authentication value taken from the input's index.
    if (const auto passkey = BoltPairing::parsePasskeyRequest(report)) {
        BoltPairing::DiscoveredDevice device;
        device.authentication = index;
        (void)BoltPairing::passkeyInstruction(*passkey, device);
    }
    // Always 0: a problem shows up only as a crash, a sanitizer report or an escaping exception.
    return 0;
}
