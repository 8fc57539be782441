#include "hid/HIDError.h"

#include <fmt/format.h>

namespace korvel {

namespace {

const char* knownName(IOReturn code) {
    switch (code) {
    case kIOReturnNotOpen: return "kIOReturnNotOpen";
    case kIOReturnNotPermitted: return "kIOReturnNotPermitted";
    case kIOReturnNoDevice: return "kIOReturnNoDevice";
    case kIOReturnUnsupported: return "kIOReturnUnsupported";
    case kIOReturnBadArgument: return "kIOReturnBadArgument";
    default: return nullptr;
    }
}

std::string textOf(HIDError::Code code, IOReturn ioReturn) {
    switch (code) {
    case HIDError::Code::openFailed:
        return "Failed to open HID device (IOReturn " + HIDError::ioReturnText(ioReturn) + ").";
    case HIDError::Code::reportSendFailed:
        return "Failed to send HID report (IOReturn " + HIDError::ioReturnText(ioReturn) + ").";
    case HIDError::Code::timeout: return "Timed out waiting for a HID response from the device.";
    case HIDError::Code::alreadyResumed: return "A HID request was started while another request was still pending.";
    case HIDError::Code::circuitOpen: return "HID communication is temporarily paused after repeated timeouts.";
    case HIDError::Code::closed: return "The HID device was disconnected while Korvel was waiting for a response.";
    }
    return {};
}

} // namespace

HIDError::HIDError(Code code, IOReturn ioReturn) : code_(code), ioReturn_(ioReturn), text_(textOf(code, ioReturn)) {}

std::string HIDError::ioReturnText(IOReturn code) {
    std::string text = fmt::format("{}, 0x{:08X}", code, static_cast<uint32_t>(code));
    if (const char* name = knownName(code)) text = std::string(name) + "; " + text;
    return text;
}

} // namespace korvel
