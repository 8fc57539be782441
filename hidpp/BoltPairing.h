#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel {

// A Bolt receiver's own pairing: device discovery through short register 0xC0, pairing and
// unpairing through long register 0xC1, and the notifications the receiver sends meanwhile (all at
// device index 0xFF). Bolt receivers have no 0xB2 pairing register. Pure value code.
struct BoltPairing {
    static constexpr uint16_t discoveryRegister = 0x00C0;
    static constexpr uint16_t pairingRegister = 0x02C1;

    // Notification sub ids (byte 2 of a report from the receiver).
    static constexpr uint8_t deviceDiscoverySubID = 0x4F;
    static constexpr uint8_t passkeyRequestSubID = 0x4D;
    static constexpr uint8_t discoveryStatusSubID = 0x53;
    static constexpr uint8_t pairingStatusSubID = 0x54;

    // Entropy of the pairing request by device kind.
    static constexpr uint8_t mouseEntropy = 10;
    static constexpr uint8_t keyboardEntropy = 20;

    using Address = std::array<uint8_t, 6>;

    struct DiscoveryStatus {
        bool isDiscovering = false; // address 0x00
        uint8_t errorCode = 0;
        bool operator==(const DiscoveryStatus&) const = default;
    };

    // One part of a discovered device; a device comes in part 0 (kind, address, authentication) and
    // part 1 (name), each tagged with the discovery's counter.
    struct DiscoveredDevicePart {
        uint16_t counter = 0;
        uint8_t part = 0;
        uint8_t kind = 0;
        Address address{};
        uint8_t authentication = 0;
        std::string name;
        bool operator==(const DiscoveredDevicePart&) const = default;
    };

    // What the receiver needs to pair one device, gathered from both parts.
    struct DiscoveredDevice {
        uint16_t counter = 0;
        uint8_t kind = 0;
        Address address{};
        uint8_t authentication = 0;
        std::optional<std::string> name;
        bool operator==(const DiscoveredDevice&) const = default;

        // Authentication bit 0 set: the passkey is typed on a keyboard; clear: clicked on a mouse.
        bool entersPasskeyByTyping() const { return (authentication & 0x01) != 0; }
        uint8_t entropy() const { return entersPasskeyByTyping() ? keyboardEntropy : mouseEntropy; }
    };

    struct PairingStatus {
        enum class Kind { lockOpen, paired, failed, other };
        Kind kind = Kind::other;
        uint8_t slot = 0;      // paired
        uint8_t errorCode = 0; // failed: 1 device time-out, 2 failed, others unknown
        bool operator==(const PairingStatus&) const = default;
    };

    // Requests at the receiver (index 0xFF).
    static std::vector<uint8_t> makeStartDiscoveryRequest(uint8_t timeoutSeconds);
    static std::vector<uint8_t> makeCancelDiscoveryRequest();
    static std::vector<uint8_t> makePairRequest(const DiscoveredDevice& device);
    static std::vector<uint8_t> makeCancelPairingRequest(const Address& address);
    static std::vector<uint8_t> makeUnpairRequest(uint8_t slot);

    // Notifications: none when the report is not that notification from the receiver or too short.
    static std::optional<DiscoveryStatus> parseDiscoveryStatus(std::span<const uint8_t> report);
    static std::optional<DiscoveredDevicePart> parseDeviceDiscovery(std::span<const uint8_t> report);
    static std::optional<std::string> parsePasskeyRequest(std::span<const uint8_t> report);
    static std::optional<PairingStatus> parsePairingStatus(std::span<const uint8_t> report);

    // The largest passkey that ten clicks can enter.
    static constexpr unsigned long maximumClickedPasskey = 0x3FF;

    // A mouse enters the passkey as ten bits, most significant first: true is the right button.
    // None for a passkey above 1023, which ten clicks cannot express.
    static std::optional<std::array<bool, 10>> passkeyClicks(const std::string& passkey);
    // The one line that tells the user how to enter the passkey on the device.
    static std::optional<std::string> passkeyInstruction(const std::string& passkey, const DiscoveredDevice& device);
    // The user text of a pairing status error code.
    static std::string pairingErrorText(uint8_t errorCode);
};

} // namespace korvel
