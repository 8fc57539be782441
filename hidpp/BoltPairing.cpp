/*
 * Encodes a Bolt receiver's pairing requests as HID++ 1.0 register writes and decodes the
 * receiver's notifications, all at the receiver index. Discovery start and cancel write two
 * parameters to the discovery register. Pair, cancel-pairing and unpair go through
 * longRegisterWrite, which pads them to sixteen parameters. Each parser checks the report ID,
 * index and sub id through isReceiverNotification before it reads any data, so a report of another
 * kind yields none. passkeyClicks and passkeyInstruction turn the passkey from parsePasskeyRequest
 * into the line the user follows.
 */
#include "hidpp/BoltPairing.h"

#include "hidpp/HIDPP10Register.h"
#include "hidpp/HIDPPConstants.h"

#include <algorithm>

namespace korvel {

namespace {

constexpr uint8_t boltReceiverIndex = HIDPP10Register::receiverDeviceIndex;
constexpr uint8_t startDiscovery = 0x01;
constexpr uint8_t cancelDiscovery = 0x02;
constexpr uint8_t pairDevice = 0x01;
constexpr uint8_t cancelPairing = 0x02;
constexpr uint8_t unpairDevice = 0x03;
constexpr std::size_t boltParameterCount = 16;

// A notification: [0x10 or 0x11, 0xFF, sub id, address, data...]; data[i] is byte 4 + i.
bool isReceiverNotification(std::span<const uint8_t> report, uint8_t subID, std::size_t dataBytes) {
    // The size counts the four header bytes plus dataBytes, so data[dataBytes - 1] is in range.
    // For example, dataBytes 6 needs at least 10 bytes.
    return report.size() >= 4 + dataBytes &&
           (report[0] == HIDPP10Register::shortReportID || report[0] == HIDPPConstants::longReportID) &&
           report[1] == boltReceiverIndex && report[2] == subID;
}

// Long register writes always go as long reports, whatever their parameter count.
std::vector<uint8_t> longRegisterWrite(std::vector<uint8_t> params) {
    // Zero-fills up to 16 bytes, and would cut off anything longer. Unpair's {0x03, slot} becomes
    // 16 bytes ending in 14 zeros.
    params.resize(boltParameterCount, 0);
    return HIDPP10Register::makeSetRequest(BoltPairing::pairingRegister, boltReceiverIndex, params);
}

} // namespace

std::vector<uint8_t> BoltPairing::makeStartDiscoveryRequest(uint8_t timeoutSeconds) {
    // The time-out comes first and the action byte second.
    const uint8_t params[] = {timeoutSeconds, startDiscovery};
    return HIDPP10Register::makeSetRequest(discoveryRegister, boltReceiverIndex, params);
}

std::vector<uint8_t> BoltPairing::makeCancelDiscoveryRequest() {
    // Cancel sends a zero time-out with action 0x02.
    const uint8_t params[] = {0x00, cancelDiscovery};
    return HIDPP10Register::makeSetRequest(discoveryRegister, boltReceiverIndex, params);
}

std::vector<uint8_t> BoltPairing::makePairRequest(const DiscoveredDevice& device) {
    // The layout is action, zero, the six-byte address, then authentication and entropy: ten bytes
    // before padding.
    std::vector<uint8_t> params = {pairDevice, 0x00};
    params.insert(params.end(), device.address.begin(), device.address.end());
    params.push_back(device.authentication);
    params.push_back(device.entropy());
    return longRegisterWrite(std::move(params));
}

std::vector<uint8_t> BoltPairing::makeCancelPairingRequest(const Address& address) {
    std::vector<uint8_t> params = {cancelPairing, 0x00};
    params.insert(params.end(), address.begin(), address.end());
    return longRegisterWrite(std::move(params));
}

std::vector<uint8_t> BoltPairing::makeUnpairRequest(uint8_t slot) { return longRegisterWrite({unpairDevice, slot}); }

std::optional<BoltPairing::DiscoveryStatus> BoltPairing::parseDiscoveryStatus(std::span<const uint8_t> report) {
    if (!isReceiverNotification(report, discoveryStatusSubID, 1)) return std::nullopt;
    return DiscoveryStatus{report[3] == 0x00, report[4]};
}

std::optional<BoltPairing::DiscoveredDevicePart> BoltPairing::parseDeviceDiscovery(std::span<const uint8_t> report) {
    if (!isReceiverNotification(report, deviceDiscoverySubID, 2)) return std::nullopt;
    const auto data = report.subspan(4);
    DiscoveredDevicePart part;
    // The counter spans the address byte (low) and data[0] (high). For example, 0x05 and 0x01 give
    // 261.
    part.counter = static_cast<uint16_t>(report[3] + data[0] * 256);
    part.part = data[1];
    if (part.part == 0) {
        // Part 0 reads up to data[14]: kind is the low nibble of data[3], and the address is
        // data[6] to data[11].
        if (data.size() < 15) return std::nullopt;
        part.kind = data[3] & 0x0F;
        std::copy_n(data.begin() + 6, part.address.size(), part.address.begin());
        part.authentication = data[14];
        return part;
    }
    if (part.part == 1) {
        if (data.size() < 3) return std::nullopt;
        // The declared length in data[2] is clamped to the bytes present, and the name stops at
        // the first zero. For example, a length of 20 with 12 bytes left reads at most 12.
        const std::size_t length = std::min<std::size_t>(data[2], data.size() - 3);
        const auto begin = data.begin() + 3;
        part.name.assign(begin, std::find(begin, begin + static_cast<std::ptrdiff_t>(length), uint8_t{0}));
        return part;
    }
    // Part numbers other than 0 and 1 are rejected.
    return std::nullopt;
}

std::optional<std::string> BoltPairing::parsePasskeyRequest(std::span<const uint8_t> report) {
    if (!isReceiverNotification(report, passkeyRequestSubID, 6)) return std::nullopt;
    // Six ASCII digits at bytes 4 to 9; a single non-digit rejects the notification.
    std::string passkey(report.begin() + 4, report.begin() + 10);
    if (!std::all_of(passkey.begin(), passkey.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return passkey;
}

std::optional<BoltPairing::PairingStatus> BoltPairing::parsePairingStatus(std::span<const uint8_t> report) {
    if (!isReceiverNotification(report, pairingStatusSubID, 1)) return std::nullopt;
    const auto data = report.subspan(4);
    // The address byte chooses the kind: 0x00 means lock open, 0x02 means a pairing result, and
    // anything else is other. The slot of a successful pairing is data[7], so a success needs at
    // least 12 bytes.
    if (report[3] == 0x00) return PairingStatus{PairingStatus::Kind::lockOpen, 0, data[0]};
    if (report[3] != 0x02) return PairingStatus{PairingStatus::Kind::other, 0, data[0]};
    if (data[0] != 0) return PairingStatus{PairingStatus::Kind::failed, 0, data[0]};
    if (data.size() < 8) return std::nullopt;
    return PairingStatus{PairingStatus::Kind::paired, data[7], 0};
}

std::optional<std::array<bool, 10>> BoltPairing::passkeyClicks(const std::string& passkey) {
    if (passkey.empty() || passkey.size() > 6 ||
        !std::all_of(passkey.begin(), passkey.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // At most six digits keeps the value below 1,000,000, well within unsigned long.
    const auto value = std::stoul(passkey);
    // Ten clicks carry ten bits: a larger passkey has no clicks that the receiver would accept.
    if (value > maximumClickedPasskey) return std::nullopt;
    std::array<bool, 10> clicks{};
    // Bit 9 comes first. "5" (binary 0000000101) sets only clicks[7] and clicks[9].
    for (std::size_t bit = 0; bit < clicks.size(); ++bit) clicks[bit] = ((value >> (9 - bit)) & 1) != 0;
    return clicks;
}

std::optional<std::string> BoltPairing::passkeyInstruction(const std::string& passkey, const DiscoveredDevice& device) {
    // A missing or empty name falls back to a generic phrase.
    const std::string deviceName = device.name && !device.name->empty() ? *device.name : "the new device";
    // Typing accepts any non-empty passkey. Clicking goes through passkeyClicks, so "1024" gives a
    // line for a keyboard but none for a mouse.
    if (device.entersPasskeyByTyping()) {
        if (passkey.empty()) return std::nullopt;
        return "Type " + passkey + " then Enter on " + deviceName;
    }
    const auto clicks = passkeyClicks(passkey);
    if (!clicks) return std::nullopt;
    std::string text = "Click ";
    for (std::size_t index = 0; index < clicks->size(); ++index) {
        if (index > 0) text += ", ";
        text += (*clicks)[index] ? "right" : "left";
    }
    return text + " then both buttons on " + deviceName;
}

// Codes other than 1 and 2 are shown in decimal.
std::string BoltPairing::pairingErrorText(uint8_t errorCode) {
    switch (errorCode) {
    case 0x01: return "The device did not answer in time.";
    case 0x02: return "The device failed to pair.";
    default: return "The receiver reported pairing error " + std::to_string(errorCode) + ".";
    }
}

} // namespace korvel
