/*
 * Simulates a HID++ wireless receiver of either family, with pairing slots that each hold a
 * pairing record and optionally a simulated mouse. Output reports enter through
 * handleOutputReport. Requests at index 0xFF are answered from the receiver's own registers; the
 * rest go to the mouse in the addressed slot, and the replies are delivered through the clock.
 * Mice call back through the SimulatedMouseHost methods, which stamp their reports with the slot
 * number and emit connection notifications. Changeable state is guarded by stateMutex_, and the
 * methods named Locked expect it held. Notifications are built under the lock and sent after it is
 * released, and timers hold weak references so a callback after the receiver is gone does nothing.
 */
#include "sim/SimulatedReceiver.h"

#include "sim/HIDPPReportBytes.h"
#include "sim/SimulatedReportDescriptors.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace korvel::sim {

namespace {

// HID++ 1.0 sub ids, registers and error codes the receiver uses.
constexpr uint8_t setShortRegister = 0x80;
constexpr uint8_t getShortRegister = 0x81;
constexpr uint8_t setLongRegister = 0x82;
constexpr uint8_t getLongRegister = 0x83;
constexpr uint8_t notificationFlagsRegister = 0x00;
constexpr uint8_t connectionStateRegister = 0x02;
constexpr uint8_t pairingRegister = 0xB2;
constexpr uint8_t receiverInfoRegister = 0xB5;
constexpr uint8_t boltDiscoveryRegister = 0xC0;
constexpr uint8_t boltPairingRegister = 0xC1;
constexpr uint8_t receiverIndex = 0xFF;

constexpr uint8_t invalidSubID = 0x01;
constexpr uint8_t invalidAddress = 0x02;
constexpr uint8_t invalidValue = 0x03;
constexpr uint8_t unknownDevice = 0x08;

// Lock-status notification error bytes.
constexpr uint8_t lockTimedOut = 0x01;
constexpr uint8_t tooManyDevices = 0x03;

// Used both for the 0x60 name parts and for the name carried in a discovery announcement.
constexpr std::size_t boltNamePartLength = 13;

// The notification flag that lets the receiver report connections (0x41) at all.
constexpr uint32_t wirelessNotifications = 0x000100;

// Bolt notifications at the receiver's index.
constexpr uint8_t boltDeviceDiscovery = 0x4F;
constexpr uint8_t boltPasskeyRequest = 0x4D;
constexpr uint8_t boltDiscoveryStatus = 0x53;
constexpr uint8_t boltPairingStatusSubID = 0x54;
constexpr uint8_t boltPairingFailed = 0x02;
constexpr uint8_t boltReceiverFull = 0x03;
// What a mouse announces as its authentication: bit 0 clear, the passkey is clicked.
constexpr uint8_t mouseAuthentication = 0x00;

// The passkey's ten bits, most significant first: what a mouse clicks (true: right). A passkey
// above 1023 has no ten clicks that enter it: none match.
std::optional<std::vector<bool>> expectedClicks(const std::string& passkey) {
    // Example: "000517" is 517, binary 1000000101, so the clicks are right, six lefts, right,
    // left, right.
    const unsigned value = static_cast<unsigned>(std::stoul(passkey));
    // A nullopt compares unequal to every clicks vector, so such a passkey can never be entered.
    if (value > 0x3FF) return std::nullopt;
    std::vector<bool> clicks;
    for (int bit = 9; bit >= 0; --bit) clicks.push_back(((value >> bit) & 1) != 0);
    return clicks;
}

HIDEndpointDescription describe(SimulatedReceiver::Family family, uint64_t locationID) {
    HIDEndpointDescription description;
    // Only the product id and the serial string differ between the two families.
    description.productID = family == SimulatedReceiver::Family::bolt ? SimulatedReceiver::boltProductID
                                                                      : SimulatedReceiver::unifyingProductID;
    description.product = "Logitech USB Receiver";
    description.primaryUsagePage = 0xFF00;
    description.primaryUsage = 0x01;
    description.deviceUsagePairs = {{0xFF00, 0x01}, {0xFF00, 0x02}};
    // Unifying receivers carry no USB serial string; Bolt receivers do.
    if (family == SimulatedReceiver::Family::bolt) description.serialNumber = "8F3A1C20D4E5B697";
    description.locationID = locationID;
    description.reportDescriptor = SimulatedReportDescriptors::receiverHIDPP();
    return description;
}

} // namespace

SimulatedReceiver::PairingRecord SimulatedReceiver::PairingRecord::of(const SimulatedMouseProfile& profile) {
    // The record is a copy taken at pairing time. setPairingRecord can later make it disagree with
    // the slot's mouse.
    return {profile.wirelessProductID, profile.kind, profile.serial, profile.name,
            profile.pairingReportIntervalMilliseconds};
}

std::shared_ptr<SimulatedReceiver> SimulatedReceiver::make(Clock& clock, Family family, uint64_t locationID) {
    // Ownership by a shared_ptr matters because pair, the timers and deliver use weak_from_this,
    // which yields an empty pointer for an object no shared_ptr owns.
    return std::make_shared<SimulatedReceiver>(clock, family, locationID);
}

SimulatedReceiver::SimulatedReceiver(Clock& clock, Family family, uint64_t locationID)
    : SimulatedHIDEndpoint(describe(family, locationID)),
      clock_(clock),
      family_(family) {}

void SimulatedReceiver::checkSlot(uint8_t slot) {
    // Slots are numbered from 1, so slot 0 throws as well.
    if (slot < 1 || slot > slotCount) throw std::invalid_argument("receiver slots are 1 to 6");
}

// Test-side pairing that skips the lock and discovery flows. An occupied slot throws rather than
// being replaced.
void SimulatedReceiver::pair(uint8_t slot, std::shared_ptr<SimulatedMouse> mouse) {
    checkSlot(slot);
    if (!mouse) throw std::invalid_argument("no mouse to pair");
    {
        std::lock_guard lock(stateMutex_);
        auto& entry = slots_[slot - 1];
        if (entry.record) throw std::invalid_argument("receiver slot is taken");
        entry = {PairingRecord::of(mouse->profile()), mouse};
    }
    // The receiver's lock is released before calling into the mouse.
    mouse->setHost(weak_from_this());
    if (!mouse->isOnline()) return;
    std::vector<uint8_t> notification;
    {
        std::lock_guard lock(stateMutex_);
        // The lock was dropped in between, so the slot is checked again. Nothing is sent unless
        // the slot still holds this mouse and the connection flag (0x000100) is set.
        if (slots_[slot - 1].mouse != mouse || !reportsConnectionsLocked()) return;
        notification = connectionNotification(slot, true);
    }
    sendInputReport(std::move(notification));
}

std::optional<uint8_t> SimulatedReceiver::offerForPairing(std::shared_ptr<SimulatedMouse> mouse) {
    if (!mouse) throw std::invalid_argument("no mouse to pair");
    std::optional<uint8_t> paired;
    std::vector<std::vector<uint8_t>> notifications;
    // On Bolt the mouse becomes the only candidate, replacing any earlier one. It is announced now
    // only if a discovery is running; otherwise setBoltDiscovery announces it later. Pairing then
    // finishes through setBoltPairing and enterPasskeyClicks, so this path always returns nullopt.
    if (family_ == Family::bolt) {
        {
            std::lock_guard lock(stateMutex_);
            candidate_ = std::move(mouse);
            candidateAnnounced_ = false;
            if (discovering_) announceCandidateLocked(notifications);
        }
        for (auto& notification : notifications) sendInputReport(std::move(notification));
        return std::nullopt;
    }
    {
        std::lock_guard lock(stateMutex_);
        // With the lock closed the mouse is neither paired nor notified about.
        if (!lockOpen_) return std::nullopt;
        // The lowest free slot wins.
        for (uint8_t slot = 1; slot <= slotCount && !paired; ++slot) {
            if (!slots_[slot - 1].record) {
                slots_[slot - 1] = {PairingRecord::of(mouse->profile()), mouse};
                paired = slot;
            }
        }
        if (paired && mouse->isOnline() && reportsConnectionsLocked()) {
            notifications.push_back(connectionNotification(*paired, true));
        }
        // The lock closes whether or not a slot was free. Error 0x03 reports that all slots were
        // taken.
        closeLockLocked(paired ? 0x00 : tooManyDevices, notifications);
    }
    // The mouse learns its host only when it was actually paired, and only after the lock is
    // released.
    if (paired) mouse->setHost(weak_from_this());
    for (auto& notification : notifications) sendInputReport(std::move(notification));
    return paired;
}

bool SimulatedReceiver::unpair(uint8_t slot) {
    checkSlot(slot);
    std::shared_ptr<SimulatedMouse> mouse;
    {
        std::lock_guard lock(stateMutex_);
        auto& entry = slots_[slot - 1];
        // An empty slot returns false and sends nothing.
        if (!entry.record) return false;
        mouse = std::exchange(entry.mouse, nullptr);
        entry.record.reset();
    }
    if (mouse) mouse->clearHost(this);
    // The unpair notification is sent even when the connection flag is off.
    sendInputReport(unpairNotification(slot));
    return true;
}

std::shared_ptr<SimulatedMouse> SimulatedReceiver::mouse(uint8_t slot) const {
    checkSlot(slot);
    std::lock_guard lock(stateMutex_);
    return slots_[slot - 1].mouse;
}

std::optional<SimulatedReceiver::PairingRecord> SimulatedReceiver::pairingRecord(uint8_t slot) const {
    checkSlot(slot);
    std::lock_guard lock(stateMutex_);
    return slots_[slot - 1].record;
}

// Only the record is replaced; the slot's mouse is untouched. A record on a slot without a mouse
// makes the slot look paired, and answerSlot then gives the unreachable answer.
void SimulatedReceiver::setPairingRecord(uint8_t slot, PairingRecord record) {
    checkSlot(slot);
    std::lock_guard lock(stateMutex_);
    slots_[slot - 1].record = std::move(record);
}

bool SimulatedReceiver::isPairingLockOpen() const {
    std::lock_guard lock(stateMutex_);
    // A Bolt receiver counts as open while it discovers or while it waits for a passkey.
    return family_ == Family::bolt ? discovering_ || awaitingPasskey_ : lockOpen_;
}

void SimulatedReceiver::setPasskey(std::string passkey) {
    if (passkey.size() != 6 || passkey.find_first_not_of("0123456789") != std::string::npos) {
        throw std::invalid_argument("a passkey is six digits");
    }
    std::lock_guard lock(stateMutex_);
    passkey_ = std::move(passkey);
}

// Returns false only when no passkey is awaited. Otherwise the attempt is used up whatever its
// outcome, so a wrong entry ends the pairing and drops the candidate.
bool SimulatedReceiver::enterPasskeyClicks(const std::vector<bool>& clicks) {
    std::vector<std::vector<uint8_t>> notifications;
    std::shared_ptr<SimulatedMouse> paired;
    {
        std::lock_guard lock(stateMutex_);
        if (!awaitingPasskey_) return false;
        awaitingPasskey_ = false;
        auto mouse = std::exchange(candidate_, nullptr);
        // A mismatch, including a passkey above 1023, reports error 0x02 with slot 0.
        if (clicks != expectedClicks(passkey_)) {
            notifications.push_back(boltPairingStatus(boltPairingFailed, 0));
        } else {
            std::optional<uint8_t> slot;
            // The lowest free slot is chosen, as in Unifying pairing.
            for (uint8_t index = 1; index <= slotCount && !slot; ++index) {
                if (!slots_[index - 1].record) slot = index;
            }
            if (!slot) {
                notifications.push_back(boltPairingStatus(boltReceiverFull, 0));
            } else {
                slots_[*slot - 1] = {PairingRecord::of(mouse->profile()), mouse};
                notifications.push_back(boltPairingStatus(0x00, *slot));
                // The connection notification follows the pairing status, in that order.
                if (mouse->isOnline() && reportsConnectionsLocked()) {
                    notifications.push_back(connectionNotification(*slot, true));
                }
                paired = mouse;
            }
        }
    }
    if (paired) paired->setHost(weak_from_this());
    for (auto& notification : notifications) sendInputReport(std::move(notification));
    return true;
}

// Lets a test end a pending Bolt pairing with any error code. It returns false when nothing is
// pending.
bool SimulatedReceiver::failPairing(uint8_t errorCode) {
    std::vector<uint8_t> notification;
    {
        std::lock_guard lock(stateMutex_);
        if (!awaitingPasskey_) return false;
        awaitingPasskey_ = false;
        candidate_.reset();
        notification = boltPairingStatus(errorCode, 0);
    }
    sendInputReport(std::move(notification));
    return true;
}

// Four serial bytes, then the product id little-endian. With serial 12 AB 00 FF and product id
// 0xB034 this gives 12 AB 00 FF 34 B0.
std::array<uint8_t, 6> SimulatedReceiver::boltAddress(const SimulatedMouseProfile& profile) {
    const auto& serial = profile.serial;
    return {serial[0],
            serial[1],
            serial[2],
            serial[3],
            static_cast<uint8_t>(profile.wirelessProductID & 0xFF),
            static_cast<uint8_t>(profile.wirelessProductID >> 8)};
}

void SimulatedReceiver::setEmptySlotErrorCode(uint8_t code) {
    std::lock_guard lock(stateMutex_);
    emptySlotErrorCode_ = code;
}

void SimulatedReceiver::setUnreachableErrorCode(uint8_t code) {
    std::lock_guard lock(stateMutex_);
    unreachableErrorCode_ = code;
}

void SimulatedReceiver::setUnreachableAnswer(UnreachableAnswer answer) {
    std::lock_guard lock(stateMutex_);
    unreachableAnswer_ = answer;
}

void SimulatedReceiver::setLatency(Duration latency) {
    std::lock_guard lock(stateMutex_);
    latency_ = latency;
}

void SimulatedReceiver::setSilent(bool silent) {
    std::lock_guard lock(stateMutex_);
    silent_ = silent;
}

// A negative count counts as zero. Both short register writes and Bolt long pairing writes consume
// these failures.
void SimulatedReceiver::failNextRegisterWrites(uint8_t errorCode, int count) {
    std::lock_guard lock(stateMutex_);
    registerWriteErrorCode_ = errorCode;
    registerWriteFailuresLeft_ = std::max(count, 0);
}

// Reports from a mouse in no slot, or shorter than two bytes, are dropped. Byte 1 becomes the slot
// number, which is the device index.
void SimulatedReceiver::mouseDidNotify(const SimulatedMouse& mouse, std::vector<uint8_t> report) {
    {
        std::lock_guard lock(stateMutex_);
        const auto slot = slotOf(mouse);
        if (!slot || report.size() < 2) return;
        report[1] = *slot;
    }
    sendInputReport(std::move(report));
}

void SimulatedReceiver::mouseOnlineDidChange(const SimulatedMouse& mouse, bool online) {
    std::vector<uint8_t> notification;
    {
        std::lock_guard lock(stateMutex_);
        const auto slot = slotOf(mouse);
        if (!slot) return;
        // Any earlier pending loss is cancelled first, so a mouse coming back online within the
        // timeout never gets a lost notification.
        auto& linkLossTimer = linkLossTimers_[*slot - 1];
        linkLossTimer.cancel();
        if (!online && linkLossTimeout_ > Duration::zero()) {
            // The link is declared lost only once the mouse has stayed away this long.
            linkLossTimer = clock_.scheduleAfter(linkLossTimeout_, [weak = weak_from_this(), slot = *slot] {
                // The timer does nothing if the receiver is gone.
                auto self = weak.lock();
                if (!self) return;
                std::vector<uint8_t> lost;
                {
                    std::lock_guard lock(self->stateMutex_);
                    const auto& entry = self->slots_[slot - 1];
                    // Also skipped when the slot was emptied, its mouse is online again, or
                    // connection reporting has been turned off. The slot is looked up by number,
                    // so a different mouse paired there meanwhile is what gets checked.
                    if (!entry.mouse || entry.mouse->isOnline() || !self->reportsConnectionsLocked()) return;
                    lost = self->connectionNotification(slot, false);
                }
                self->sendInputReport(std::move(lost));
            });
            return;
        }
        // Coming online, or going offline with no timeout, is reported at once, but only if the
        // connection flag is set.
        if (!reportsConnectionsLocked()) return;
        notification = connectionNotification(*slot, online);
    }
    sendInputReport(std::move(notification));
}

void SimulatedReceiver::setLinkLossTimeout(Duration timeout) {
    std::lock_guard lock(stateMutex_);
    linkLossTimeout_ = timeout;
}

void SimulatedReceiver::handleOutputReport(std::vector<uint8_t> report) {
    // Reports shorter than four bytes, or with an id other than short or long, are ignored.
    if (report.size() < 4) return;
    if (report[0] == HIDPPReportBytes::shortReportID) {
        // Short writes are padded with zeros to full length, so the handlers can read fixed
        // positions such as request[6].
        report.resize(std::max(report.size(), HIDPPReportBytes::shortReportLength), 0);
    } else if (report[0] == HIDPPReportBytes::longReportID) {
        report.resize(std::max(report.size(), HIDPPReportBytes::longReportLength), 0);
    } else {
        return;
    }
    // All replies are handed to deliver together with the clock, which applies the reply set's
    // latency.
    deliver(report[1] == receiverIndex ? answerRegister(report) : answerSlot(report), clock_, weak_from_this());
}

SimulatedReplies SimulatedReceiver::answerSlot(const std::vector<uint8_t>& request) {
    const uint8_t index = request[1];
    std::shared_ptr<SimulatedMouse> mouse;
    {
        std::lock_guard lock(stateMutex_);
        // A silent receiver answers no slot either.
        if (silent_) return {};
        const auto error = [&](uint8_t code) {
            return SimulatedReplies{latency_, {HIDPPReportBytes::hidpp10Error(index, request[2], request[3], code)}};
        };
        // An index outside the slots, or a slot without a record, gets the configurable empty-slot
        // error.
        if (index < 1 || index > slotCount || !slots_[index - 1].record) return error(emptySlotErrorCode_);
        mouse = slots_[index - 1].mouse;
        // A record whose mouse is missing or offline either stays silent or gets the unreachable
        // error, depending on unreachableAnswer_.
        if (!mouse || !mouse->isOnline()) {
            if (unreachableAnswer_ == UnreachableAnswer::silence) return {};
            return error(unreachableErrorCode_);
        }
    }
    // The mouse answers after the receiver's lock is released and returns its own replies and
    // latency.
    return mouse->answer(request, index);
}

SimulatedReplies SimulatedReceiver::answerRegister(const std::vector<uint8_t>& request) {
    // The lock is held through the whole switch, which is what the Locked helpers and setRegister
    // rely on.
    std::lock_guard lock(stateMutex_);
    if (silent_) return {};
    const uint8_t subID = request[2];
    const uint8_t address = request[3];
    SimulatedReplies replies{latency_, {}};
    const auto error = [&](uint8_t code) {
        replies.reports.push_back(HIDPPReportBytes::hidpp10Error(receiverIndex, subID, address, code));
        return replies;
    };
    switch (subID) {
    case setShortRegister: {
        // An injected failure is consumed before the write has any effect.
        if (registerWriteFailuresLeft_ > 0) {
            --registerWriteFailuresLeft_;
            return error(registerWriteErrorCode_);
        }
        std::vector<std::vector<uint8_t>> notifications;
        // The acknowledgement comes first and any notifications follow it in the same reply set,
        // so they all share the latency.
        replies.reports.push_back(setRegister(address, request, notifications));
        for (auto& notification : notifications) replies.reports.push_back(std::move(notification));
        return replies;
    }
    case getShortRegister: {
        if (address == notificationFlagsRegister) {
            // Three bytes, high first. For example, 0x000100 reads back as 00 01 00.
            const uint8_t flags[] = {static_cast<uint8_t>(notificationFlags_ >> 16),
                                     static_cast<uint8_t>(notificationFlags_ >> 8),
                                     static_cast<uint8_t>(notificationFlags_)};
            replies.reports.push_back(HIDPPReportBytes::shortReport(receiverIndex, subID, address, flags));
            return replies;
        }
        if (address != connectionStateRegister) return error(invalidAddress);
        uint8_t connected = 0;
        // Counts only slots with a record and an online mouse.
        for (const auto& slot : slots_) connected += slot.record && slot.mouse && slot.mouse->isOnline();
        const uint8_t params[] = {0x00, connected, 0x00};
        replies.reports.push_back(HIDPPReportBytes::shortReport(receiverIndex, subID, address, params));
        return replies;
    }
    case getLongRegister:
        if (address != receiverInfoRegister) return error(invalidAddress);
        replies.reports.push_back(getReceiverInfo(request));
        return replies;
    case setLongRegister: {
        // Unifying receivers accept no long register writes, and Bolt receivers accept only 0xC1.
        // The address is checked before any injected failure is consumed.
        if (family_ != Family::bolt || address != boltPairingRegister) return error(invalidAddress);
        if (registerWriteFailuresLeft_ > 0) {
            --registerWriteFailuresLeft_;
            return error(registerWriteErrorCode_);
        }
        std::vector<std::vector<uint8_t>> notifications;
        replies.reports.push_back(setBoltPairing(request, notifications));
        for (auto& notification : notifications) replies.reports.push_back(std::move(notification));
        return replies;
    }
    default: return error(invalidSubID); // also how a HID++ 2.0 request to the receiver is answered
    }
}

std::vector<uint8_t> SimulatedReceiver::setRegister(uint8_t address, const std::vector<uint8_t>& request,
                                                    std::vector<std::vector<uint8_t>>& notifications) {
    const auto error = [&](uint8_t code) {
        return HIDPPReportBytes::hidpp10Error(receiverIndex, setShortRegister, address, code);
    };
    const auto acknowledgement = HIDPPReportBytes::shortReport(receiverIndex, setShortRegister, address);
    if (address == notificationFlagsRegister) {
        // Parameter bytes 4 to 6 form the flags, high byte first.
        notificationFlags_ = (uint32_t{request[4]} << 16) | (uint32_t{request[5]} << 8) | request[6];
        return acknowledgement;
    }
    if (address == connectionStateRegister) {
        // Bit 1 asks the receiver to announce every paired device again, while it reports connections.
        if ((request[4] & 0x02) && reportsConnectionsLocked()) {
            for (uint8_t slot = 1; slot <= slotCount; ++slot) {
                const auto& entry = slots_[slot - 1];
                if (!entry.record) continue;
                // Offline devices are announced too, with the link-down bit set.
                notifications.push_back(connectionNotification(slot, entry.mouse && entry.mouse->isOnline()));
            }
        }
        return acknowledgement;
    }
    // A Bolt receiver discovers and pairs through its own registers; it has no 0xB2.
    if (family_ == Family::bolt && address == boltDiscoveryRegister) return setBoltDiscovery(request, notifications);
    // On Unifying, 0xB2 is the only register left to handle; on Bolt, every other address is
    // refused.
    if (family_ == Family::bolt || address != pairingRegister) return error(invalidAddress);
    switch (request[4]) {
    case 0x01: { // open the lock for request[6] seconds (0: the receiver's default of 30 s)
        lockOpen_ = true;
        // Opening an already open lock restarts its timer.
        lockTimer_.cancel();
        const auto seconds = std::chrono::seconds(request[6] == 0 ? 30 : request[6]);
        lockTimer_ = clock_.scheduleAfter(seconds, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            std::vector<std::vector<uint8_t>> closed;
            {
                std::lock_guard lock(self->stateMutex_);
                // A lock that was already closed by command or by pairing is left alone.
                if (!self->lockOpen_) return;
                self->closeLockLocked(lockTimedOut, closed);
            }
            for (auto& notification : closed) self->sendInputReport(std::move(notification));
        });
        const uint8_t open[] = {0x00};
        // Opening is announced with sub id 0x4A at address 0x01; closeLockLocked uses address
        // 0x00.
        notifications.push_back(HIDPPReportBytes::shortReport(receiverIndex, 0x4A, 0x01, open));
        return acknowledgement;
    }
    case 0x02: closeLockLocked(0x00, notifications); return acknowledgement;
    case 0x03: {
        // request[5] is the slot. An out-of-range slot answers 0x03 and an empty slot answers
        // 0x08.
        const auto failed = unpairLocked(request[5], notifications);
        return failed ? error(*failed) : acknowledgement;
    }
    default: return error(invalidValue);
    }
}

// The 0xB5 sub-registers: Unifying ones take slot - 1, Bolt ones the slot.
std::vector<uint8_t> SimulatedReceiver::getReceiverInfo(const std::vector<uint8_t>& request) const {
    const uint8_t subRegister = request[4];
    const auto reply = [&](std::vector<uint8_t> payload) {
        return HIDPPReportBytes::longReport(receiverIndex, getLongRegister, receiverInfoRegister, payload);
    };
    const auto error = [&](uint8_t code) {
        return HIDPPReportBytes::hidpp10Error(receiverIndex, getLongRegister, receiverInfoRegister, code);
    };
    // Example: Unifying 0x21 has base 0x20 and offset 1, which is slot 2; Bolt 0x52 is slot 2
    // directly.
    const uint8_t base = subRegister & 0xF0;
    const uint8_t offset = subRegister & 0x0F;
    const bool bolt = family_ == Family::bolt;
    const bool known = bolt ? (base == 0x50 || base == 0x60) && offset >= 1 && offset <= slotCount
                            : (base == 0x20 || base == 0x30 || base == 0x40) && offset < slotCount;
    if (!known) return error(invalidAddress);
    const uint8_t slot = bolt ? offset : static_cast<uint8_t>(offset + 1);
    const auto& record = slots_[slot - 1].record;
    // An empty slot answers the same error as an unknown sub-register.
    if (!record) return error(invalidAddress);
    const auto pid = record->wirelessProductID;
    const auto& serial = record->serial;
    const auto& name = record->name;
    switch (base) {
    case 0x20:
        // This Unifying record carries the product id high byte first.
        return reply({subRegister, slot, record->reportIntervalMilliseconds, static_cast<uint8_t>(pid >> 8),
                      static_cast<uint8_t>(pid & 0xFF), 0x00, 0x00, record->kind});
    case 0x30: return reply({subRegister, serial[0], serial[1], serial[2], serial[3], 0x00, 0x00, 0x00, 0x0F, 0x01});
    case 0x40: {
        std::vector<uint8_t> payload{subRegister, static_cast<uint8_t>(name.size())};
        // The length byte gives the full name size, but at most 14 name bytes follow.
        payload.insert(payload.end(), name.begin(), name.begin() + std::min<std::size_t>(name.size(), 14));
        return reply(payload);
    }
    case 0x50: // the Bolt record carries its product id little-endian
        return reply({subRegister, record->kind, static_cast<uint8_t>(pid & 0xFF), static_cast<uint8_t>(pid >> 8),
                      serial[0], serial[1], serial[2], serial[3]});
    default: { // 0x60: the name in parts of 13 bytes, part 1 first
        const uint8_t part = request[5];
        const auto start = (part - 1) * boltNamePartLength;
        // Example with a 20-byte name: part 1 holds bytes 0 to 12, part 2 holds bytes 13 to 19,
        // and part 3 starts at 26, past the end, so it errs. Part 1 is allowed even for an empty
        // name and carries no name bytes.
        if (part == 0 || (start >= name.size() && part != 1)) return error(invalidValue);
        std::vector<uint8_t> payload{subRegister, part, static_cast<uint8_t>(name.size())};
        const auto end = std::min(name.size(), start + boltNamePartLength);
        if (start < end) payload.insert(payload.end(), name.begin() + start, name.begin() + end);
        return reply(payload);
    }
    }
}

// [0x10, slot, 0x41, protocol, device info, product id low, product id high]; bit 6 of the
// device info byte says the link is down.
std::vector<uint8_t> SimulatedReceiver::connectionNotification(uint8_t slot, bool online) const {
    const auto& record = *slots_[slot - 1].record;
    const uint8_t protocol = family_ == Family::bolt ? 0x10 : 0x04;
    // The low nibble is the record's kind; bit 6 is set when offline.
    const uint8_t info = static_cast<uint8_t>((record.kind & 0x0F) | (online ? 0x00 : 0x40));
    const uint8_t params[] = {info, static_cast<uint8_t>(record.wirelessProductID & 0xFF),
                              static_cast<uint8_t>(record.wirelessProductID >> 8)};
    return HIDPPReportBytes::shortReport(slot, 0x41, protocol, params);
}

// [0x10, slot, 0x40, 0x02 (unpaired), 0, 0, 0].
std::vector<uint8_t> SimulatedReceiver::unpairNotification(uint8_t slot) {
    return HIDPPReportBytes::shortReport(slot, 0x40, 0x02);
}

// Empties `slot`, as both families' unpair commands do; the error code when it cannot.
std::optional<uint8_t> SimulatedReceiver::unpairLocked(uint8_t slot, std::vector<std::vector<uint8_t>>& notifications) {
    // Out-of-range slots answer 0x03 and empty slots 0x08. A success clears both the record and
    // the mouse.
    if (slot < 1 || slot > slotCount) return invalidValue;
    auto& entry = slots_[slot - 1];
    if (!entry.record) return unknownDevice;
    if (entry.mouse) entry.mouse->clearHost(this);
    entry = {};
    notifications.push_back(unpairNotification(slot));
    return std::nullopt;
}

void SimulatedReceiver::closeLockLocked(uint8_t error, std::vector<std::vector<uint8_t>>& notifications) {
    lockOpen_ = false;
    // Every close cancels the timer and reports the given error, 0 for a normal close.
    lockTimer_.cancel();
    const uint8_t params[] = {error};
    notifications.push_back(HIDPPReportBytes::shortReport(receiverIndex, 0x4A, 0x00, params));
}

// [timeout, action]: action 1 starts a discovery for the timeout (0: 30 s), 2 cancels it.
std::vector<uint8_t> SimulatedReceiver::setBoltDiscovery(const std::vector<uint8_t>& request,
                                                         std::vector<std::vector<uint8_t>>& notifications) {
    const auto acknowledgement = HIDPPReportBytes::shortReport(receiverIndex, setShortRegister, boltDiscoveryRegister);
    // request[5] is the action and request[4] the timeout, so a timeout of 0 starts a 30 s
    // discovery.
    switch (request[5]) {
    case 0x01: {
        discovering_ = true;
        discoveryTimer_.cancel();
        const auto seconds = std::chrono::seconds(request[4] == 0 ? 30 : request[4]);
        discoveryTimer_ = clock_.scheduleAfter(seconds, [weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            std::vector<std::vector<uint8_t>> ended;
            {
                std::lock_guard lock(self->stateMutex_);
                // A discovery already ended by command or by pairing is left alone.
                if (!self->discovering_) return;
                self->endDiscoveryLocked(0x00, ended);
            }
            for (auto& notification : ended) self->sendInputReport(std::move(notification));
        });
        const uint8_t started[] = {0x00};
        notifications.push_back(HIDPPReportBytes::shortReport(receiverIndex, boltDiscoveryStatus, 0x00, started));
        // A candidate offered before the discovery started is announced now. Restarting a
        // discovery announces it again under a new counter.
        if (candidate_) announceCandidateLocked(notifications);
        return acknowledgement;
    }
    case 0x02:
        // Cancelling when no discovery runs is acknowledged with no notification.
        if (discovering_) endDiscoveryLocked(0x00, notifications);
        return acknowledgement;
    default:
        return HIDPPReportBytes::hidpp10Error(receiverIndex, setShortRegister, boltDiscoveryRegister, invalidValue);
    }
}

// [action, slot, address (6), authentication, entropy]: 1 pairs the announced device, 2 cancels
// that pairing, 3 unpairs the slot.
std::vector<uint8_t> SimulatedReceiver::setBoltPairing(const std::vector<uint8_t>& request,
                                                       std::vector<std::vector<uint8_t>>& notifications) {
    const auto error = [&](uint8_t code) {
        return HIDPPReportBytes::hidpp10Error(receiverIndex, setLongRegister, boltPairingRegister, code);
    };
    const auto acknowledgement = HIDPPReportBytes::shortReport(receiverIndex, setLongRegister, boltPairingRegister);
    switch (request[4]) {
    case 0x01: {
        // Pairing needs a candidate that has been announced and no passkey already awaited.
        if (!candidate_ || !candidateAnnounced_ || awaitingPasskey_) return error(invalidValue);
        const auto address = boltAddress(candidate_->profile());
        // The request's bytes 6 to 11 must equal the candidate's address.
        if (!std::equal(address.begin(), address.end(), request.begin() + 6)) return error(invalidValue);
        // Any discovery ends first. Then come the status at address 0x00 and the passkey request,
        // which carries the passkey's ASCII digits.
        if (discovering_) endDiscoveryLocked(0x00, notifications);
        awaitingPasskey_ = true;
        const uint8_t open[] = {0x00};
        notifications.push_back(HIDPPReportBytes::shortReport(receiverIndex, boltPairingStatusSubID, 0x00, open));
        std::vector<uint8_t> passkey(passkey_.begin(), passkey_.end());
        notifications.push_back(HIDPPReportBytes::longReport(receiverIndex, boltPasskeyRequest, 0x00, passkey));
        return acknowledgement;
    }
    // Cancelling clears the wait but keeps the candidate.
    case 0x02: awaitingPasskey_ = false; return acknowledgement;
    case 0x03: {
        const auto failed = unpairLocked(request[5], notifications);
        return failed ? error(*failed) : acknowledgement;
    }
    default: return error(invalidValue);
    }
}

// Part 0 [counter high, 0, -, kind, -, -, address (6), -, -, authentication] and part 1
// [counter high, 1, name length, name], both with the counter's low byte as address.
void SimulatedReceiver::announceCandidateLocked(std::vector<std::vector<uint8_t>>& notifications) {
    const auto& profile = candidate_->profile();
    // The counter grows with each announcement. For example, a counter of 0x0102 puts 0x02 in the
    // address field and 0x01 in data byte 0.
    ++discoveryCounter_;
    const auto low = static_cast<uint8_t>(discoveryCounter_ & 0xFF);
    const auto high = static_cast<uint8_t>(discoveryCounter_ >> 8);
    std::vector<uint8_t> part0(16, 0);
    part0[0] = high;
    part0[1] = 0x00;
    part0[3] = profile.kind & 0x0F;
    const auto address = boltAddress(profile);
    std::copy(address.begin(), address.end(), part0.begin() + 6);
    part0[14] = mouseAuthentication;
    notifications.push_back(HIDPPReportBytes::longReport(receiverIndex, boltDeviceDiscovery, low, part0));
    // The name is clipped to 13 bytes, and the length byte gives the clipped length, unlike
    // register 0x40, which gives the full size.
    const auto length = std::min(profile.name.size(), boltNamePartLength);
    std::vector<uint8_t> part1{high, 0x01, static_cast<uint8_t>(length)};
    part1.insert(part1.end(), profile.name.begin(), profile.name.begin() + static_cast<std::ptrdiff_t>(length));
    notifications.push_back(HIDPPReportBytes::longReport(receiverIndex, boltDeviceDiscovery, low, part1));
    // Only now does the pair action accept this candidate.
    candidateAnnounced_ = true;
}

// Discovery status with address 0x01: the discovery has stopped.
void SimulatedReceiver::endDiscoveryLocked(uint8_t error, std::vector<std::vector<uint8_t>>& notifications) {
    discovering_ = false;
    discoveryTimer_.cancel();
    const uint8_t params[] = {error};
    notifications.push_back(HIDPPReportBytes::shortReport(receiverIndex, boltDiscoveryStatus, 0x01, params));
}

// [error, -, -, -, -, -, -, slot] at address 0x02: the pairing's outcome.
std::vector<uint8_t> SimulatedReceiver::boltPairingStatus(uint8_t error, uint8_t slot) const {
    // A failure carries slot 0.
    std::vector<uint8_t> data(8, 0);
    data[0] = error;
    data[7] = slot;
    return HIDPPReportBytes::longReport(receiverIndex, boltPairingStatusSubID, 0x02, data);
}

// Only the 0x000100 bit is tested; other flags do not affect connection reporting.
bool SimulatedReceiver::reportsConnectionsLocked() const { return (notificationFlags_ & wirelessNotifications) != 0; }

uint32_t SimulatedReceiver::notificationFlags() const {
    std::lock_guard lock(stateMutex_);
    return notificationFlags_;
}

// Mice are matched by object address, not by profile. The caller must hold stateMutex_.
std::optional<uint8_t> SimulatedReceiver::slotOf(const SimulatedMouse& mouse) const {
    for (uint8_t slot = 1; slot <= slotCount; ++slot) {
        if (slots_[slot - 1].mouse.get() == &mouse) return slot;
    }
    return std::nullopt;
}

} // namespace korvel::sim
