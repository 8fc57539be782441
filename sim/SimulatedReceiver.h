#pragma once

#include "concurrency/Clock.h"
#include "sim/SimulatedHIDEndpoint.h"
#include "sim/SimulatedMouse.h"
#include "sim/SimulatedMouseHost.h"
#include "sim/SimulatedReplies.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvel::sim {

// A Logitech USB receiver's HID++ interface (Unifying 0xC52B or Bolt 0xC548) with six pairing
// slots. The receiver itself (index 0xFF) answers HID++ 1.0 registers; a mouse paired in slot s
// answers HID++ 2.0 at index s, and the receiver answers for a slot that has no reachable mouse.
// Thread-safe; delayed replies run on the clock's timer thread.
class SimulatedReceiver final : public SimulatedHIDEndpoint,
                                public SimulatedMouseHost,
                                public std::enable_shared_from_this<SimulatedReceiver> {
public:
    enum class Family { unifying, bolt };
    // What a HID++ 2.0 request to a paired but unreachable mouse gets.
    enum class UnreachableAnswer { error, silence };

    // What the receiver keeps about one paired device.
    struct PairingRecord {
        uint16_t wirelessProductID = 0;
        uint8_t kind = 0;
        std::array<uint8_t, 4> serial{};
        std::string name;
        uint8_t reportIntervalMilliseconds = 0;

        bool operator==(const PairingRecord&) const = default;
        static PairingRecord of(const SimulatedMouseProfile& profile);
    };

    static constexpr uint8_t slotCount = 6;
    static constexpr uint16_t unifyingProductID = 0xC52B;
    static constexpr uint16_t boltProductID = 0xC548;

    static std::shared_ptr<SimulatedReceiver> make(Clock& clock, Family family, uint64_t locationID = 0x14100000);
    SimulatedReceiver(Clock& clock, Family family, uint64_t locationID); // use make()

    Family family() const { return family_; }

    // The HID++ notification flags (short register 0x00, three bytes, most significant first), 0 at
    // power-up. Connections (0x41) are reported only while the wireless bit (0x000100) is set.
    uint32_t notificationFlags() const;

    // Setup and scripting. Slots are 1 to 6; a bad or taken slot throws std::invalid_argument.
    // Pairing a mouse that is online announces it (0x41), as a paired mouse that connects does.
    void pair(uint8_t slot, std::shared_ptr<SimulatedMouse> mouse);
    // A mouse in pairing mode. Unifying: pairs into the first free slot when the lock is open, which
    // closes the lock; the slot, or none when the lock is closed or every slot is taken. Bolt: the
    // mouse is announced to a running discovery (or the next one) and pairs once the host asks for it
    // and the user enters the passkey; none.
    std::optional<uint8_t> offerForPairing(std::shared_ptr<SimulatedMouse> mouse);
    // Bolt: the passkey the receiver asks the next device to enter (six digits; "000613" at first).
    void setPasskey(std::string passkey);
    // Bolt: the user enters a passkey on the device being paired: its clicks (true: the right
    // button), ended by both buttons. The right clicks pair the device into the first free slot, any
    // other fails the pairing (error 2). False when no pairing waits for a passkey.
    bool enterPasskeyClicks(const std::vector<bool>& clicks);
    // Bolt: the pairing that waits for a passkey ends with this error code (1: device time-out).
    bool failPairing(uint8_t errorCode);
    // The Bolt address a device announces in discovery.
    static std::array<uint8_t, 6> boltAddress(const SimulatedMouseProfile& profile);
    // Forgets the slot's device and announces it (0x40). False when the slot was empty.
    bool unpair(uint8_t slot);

    std::shared_ptr<SimulatedMouse> mouse(uint8_t slot) const;
    std::optional<PairingRecord> pairingRecord(uint8_t slot) const;
    // Replaces what the receiver reports for a slot without touching the mouse behind it; a record
    // for an empty slot makes a paired device that never answers (switched off).
    void setPairingRecord(uint8_t slot, PairingRecord record);
    // Unifying: the lock is open. Bolt: a discovery or a pairing runs.
    bool isPairingLockOpen() const;

    // Error codes of the 0x8F reply to a HID++ 2.0 request: slot with nothing paired (default
    // 0x08) and paired device unreachable (default 0x09).
    void setEmptySlotErrorCode(uint8_t code);
    void setUnreachableErrorCode(uint8_t code);
    void setUnreachableAnswer(UnreachableAnswer answer);
    // For the receiver's own replies (registers and 0x8F errors); mice keep their own latency.
    void setLatency(Duration latency);
    void setSilent(bool silent);
    // How long a mouse must stay away before the receiver reports its link lost (0x41, link not
    // established); zero, the default, reports it at once. A mouse back sooner is reported only as
    // a link-up, as a real receiver does for a short off/on or a wake from deep sleep.
    void setLinkLossTimeout(Duration timeout);
    // The next `count` register writes (set short or long register) fail with HID++ 1.0 `errorCode` and
    // change nothing.
    void failNextRegisterWrites(uint8_t errorCode, int count = 1);

    void mouseDidNotify(const SimulatedMouse& mouse, std::vector<uint8_t> report) override;
    void mouseOnlineDidChange(const SimulatedMouse& mouse, bool online) override;

protected:
    void handleOutputReport(std::vector<uint8_t> report) override;

private:
    struct Slot {
        std::optional<PairingRecord> record;
        std::shared_ptr<SimulatedMouse> mouse;
    };

    static void checkSlot(uint8_t slot);
    SimulatedReplies answerRegister(const std::vector<uint8_t>& request);
    SimulatedReplies answerSlot(const std::vector<uint8_t>& request);
    std::vector<uint8_t> setRegister(uint8_t address, const std::vector<uint8_t>& request,
                                     std::vector<std::vector<uint8_t>>& notifications);
    std::vector<uint8_t> getReceiverInfo(const std::vector<uint8_t>& request) const;
    std::vector<uint8_t> connectionNotification(uint8_t slot, bool online) const;
    static std::vector<uint8_t> unpairNotification(uint8_t slot);
    void closeLockLocked(uint8_t error, std::vector<std::vector<uint8_t>>& notifications);
    std::optional<uint8_t> unpairLocked(uint8_t slot, std::vector<std::vector<uint8_t>>& notifications);
    std::vector<uint8_t> setBoltDiscovery(const std::vector<uint8_t>& request,
                                          std::vector<std::vector<uint8_t>>& notifications);
    std::vector<uint8_t> setBoltPairing(const std::vector<uint8_t>& request,
                                        std::vector<std::vector<uint8_t>>& notifications);
    void announceCandidateLocked(std::vector<std::vector<uint8_t>>& notifications);
    void endDiscoveryLocked(uint8_t error, std::vector<std::vector<uint8_t>>& notifications);
    std::vector<uint8_t> boltPairingStatus(uint8_t error, uint8_t slot) const;
    std::optional<uint8_t> slotOf(const SimulatedMouse& mouse) const;
    bool reportsConnectionsLocked() const;

    Clock& clock_;
    const Family family_;
    mutable std::mutex stateMutex_;
    std::array<Slot, slotCount> slots_;
    uint32_t notificationFlags_ = 0;
    bool lockOpen_ = false;
    TimerToken lockTimer_;
    uint8_t emptySlotErrorCode_ = 0x08;
    uint8_t unreachableErrorCode_ = 0x09;
    UnreachableAnswer unreachableAnswer_ = UnreachableAnswer::error;
    Duration latency_{0};
    bool silent_ = false;
    // Bolt discovery and pairing.
    bool discovering_ = false;
    TimerToken discoveryTimer_;
    std::shared_ptr<SimulatedMouse> candidate_;
    bool candidateAnnounced_ = false;
    bool awaitingPasskey_ = false;
    std::string passkey_ = "000613";
    uint16_t discoveryCounter_ = 0;
    Duration linkLossTimeout_{0};
    std::array<TimerToken, slotCount> linkLossTimers_;
    uint8_t registerWriteErrorCode_ = 0;
    int registerWriteFailuresLeft_ = 0;
};

} // namespace korvel::sim
