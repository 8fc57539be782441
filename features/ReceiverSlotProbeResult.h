#pragma once

#include <string_view>

namespace korvel {

// What one receiver slot answered to a probe at its device index.
enum class ReceiverSlotProbeResult {
    live,        // a device answered at the slot's index
    empty,       // the receiver has nothing paired there (HID++ 1.0 error 0x08)
    unreachable, // paired, but asleep, off or out of range (HID++ 1.0 error 0x04 or 0x09)
    noAnswer     // silence, a transport failure, another error, a bad slot or a cancelled caller
};

constexpr std::string_view rawValue(ReceiverSlotProbeResult result) {
    switch (result) {
    case ReceiverSlotProbeResult::live: return "live";
    case ReceiverSlotProbeResult::empty: return "empty";
    case ReceiverSlotProbeResult::unreachable: return "unreachable";
    case ReceiverSlotProbeResult::noAnswer: return "noAnswer";
    }
    return "";
}

} // namespace korvel
