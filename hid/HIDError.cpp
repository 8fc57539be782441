/*
 * Builds each HIDError's user-facing text once, at construction, from its code and system result.
 * For the reason part it prefers the errno's own name and description. Failing that, it uses a
 * fixed errno-style phrase for known IOReturn codes, and otherwise "error <value>".
 */
#include "hid/HIDError.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>

namespace korvel {

namespace {

// The errno a bare result stands for (the simulated devices give no errno), as a Linux user reads it.
const char* resultErrnoText(IOReturn code) {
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

// "device or resource busy (EBUSY)": the system's own untranslated description and name.
std::string errnoText(int error) {
    const char* name = ::strerrorname_np(error);
    const char* meaning = ::strerrordesc_np(error);
    // Either lookup gives null for an errno it does not know, and that errno then shows as its
    // number.
    if (!name || !meaning) return fmt::format("error {}", error);
    std::string text = meaning;
    // Lowers the first letter so the description reads mid-sentence after the colon.
    if (!text.empty()) text.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(text.front())));
    return text + " (" + name + ")";
}

std::string nodeText(const IOResult& result) {
    return result.node.empty() ? "the device's hidraw node" : "the device's hidraw node " + result.node;
}

std::string textOf(HIDError::Code code, const IOResult& result) {
    switch (code) {
    case HIDError::Code::openFailed:
        return "Failed to open " + nodeText(result) + ": " + HIDError::reasonText(result) + ".";
    case HIDError::Code::reportSendFailed:
        return "Failed to write a HID report to " + nodeText(result) + ": " + HIDError::reasonText(result) + ".";
    case HIDError::Code::timeout: return "Timed out waiting for a HID response from the device.";
    case HIDError::Code::alreadyResumed: return "A HID request was started while another request was still pending.";
    case HIDError::Code::circuitOpen: return "HID communication is temporarily paused after repeated timeouts.";
    case HIDError::Code::closed: return "The HID device was disconnected while Korvel was waiting for a response.";
    }
    // Reached only for a value outside the enum, and gives empty text.
    return {};
}

} // namespace

// textOf reads result_, not the moved-from parameter. This works because result_ is declared, and
// so initialized, before text_.
HIDError::HIDError(Code code, IOResult result)
    : code_(code),
      result_(std::move(result)),
      text_(textOf(code, result_)) {}

std::string HIDError::reasonText(const IOResult& result) {
    if (result.systemError != 0) return errnoText(result.systemError);
    // Example: with no errno and kIOReturnNoDevice, the text is "no such device (ENODEV)".
    if (const char* text = resultErrnoText(result.code)) return text;
    return fmt::format("error {}", result.code);
}

} // namespace korvel
