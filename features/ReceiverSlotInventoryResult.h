#pragma once

#include "hidpp/ReceiverPairingInfo.h"

#include <optional>
#include <utility>

namespace korvel {

// What a receiver says one of its slots holds: a paired device with its record, nothing
// (disconnected), or no settled answer (unknown).
class ReceiverSlotInventoryResult {
public:
    enum class Kind { paired, disconnected, unknown };

    static ReceiverSlotInventoryResult paired(ReceiverPairingInfo record) {
        return ReceiverSlotInventoryResult(Kind::paired, std::move(record));
    }
    static ReceiverSlotInventoryResult disconnected() { return ReceiverSlotInventoryResult(Kind::disconnected, {}); }
    static ReceiverSlotInventoryResult unknown() { return ReceiverSlotInventoryResult(Kind::unknown, {}); }

    Kind kind() const { return kind_; }
    bool isPaired() const { return kind_ == Kind::paired; }
    // The paired device's record; none for the other cases.
    const std::optional<ReceiverPairingInfo>& record() const { return record_; }

    bool operator==(const ReceiverSlotInventoryResult&) const = default;

private:
    ReceiverSlotInventoryResult(Kind kind, std::optional<ReceiverPairingInfo> record)
        : kind_(kind),
          record_(std::move(record)) {}

    Kind kind_;
    std::optional<ReceiverPairingInfo> record_;
};

} // namespace korvel
