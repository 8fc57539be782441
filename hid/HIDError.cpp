#include "hid/HIDError.h"

#include <fmt/format.h>

namespace korvel {

namespace {

// The errno a result stands for, by name and meaning, as a Linux user reads them.
const char* errnoText(IOReturn code) {
    switch (code) {
    case kIOReturnNotPermitted: return "permission denied (EACCES)";
    case kIOReturnNoDevice: return "no such device (ENODEV)";
    case kIOReturnBadArgument: return "invalid argument (EINVAL)";
    case kIOReturnNotOpen: return "bad file descriptor (EBADF)";
    case kIOReturnUnsupported: return "operation not supported (EOPNOTSUPP)";
    case kIOReturnError: return "input/output error (EIO)";
    default: return nullptr;
    }
}

std::string textOf(HIDError::Code code, IOReturn ioReturn) {
    switch (code) {
    case HIDError::Code::openFailed:
        return "Failed to open the device's hidraw node: " + HIDError::reasonText(ioReturn) + ".";
    case HIDError::Code::reportSendFailed:
        return "Failed to write a HID report to the device's hidraw node: " + HIDError::reasonText(ioReturn) + ".";
    case HIDError::Code::timeout: return "Timed out waiting for a HID response from the device.";
    case HIDError::Code::alreadyResumed: return "A HID request was started while another request was still pending.";
    case HIDError::Code::circuitOpen: return "HID communication is temporarily paused after repeated timeouts.";
    case HIDError::Code::closed: return "The HID device was disconnected while Korvel was waiting for a response.";
    }
    return {};
}

} // namespace

HIDError::HIDError(Code code, IOReturn ioReturn) : code_(code), ioReturn_(ioReturn), text_(textOf(code, ioReturn)) {}

std::string HIDError::reasonText(IOReturn code) {
    if (const char* text = errnoText(code)) return text;
    return fmt::format("error {}", code);
}

} // namespace korvel
