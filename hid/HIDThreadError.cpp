/*
 * Maps each thread error code to two static texts: a terse one for logs and a fuller explanation
 * for the user.
 */
#include "hid/HIDThreadError.h"

namespace korvel {

const char* HIDThreadError::description() const {
    switch (code_) {
    case Code::runLoopUnavailable: return "HIDThread: run loop did not become available within startup timeout";
    case Code::callbackDrainTimedOut:
        return "HIDThread: retiring run loop did not drain callbacks within shutdown timeout";
    }
    // Reached only when code_ holds a value outside the named codes.
    return "";
}

const char* HIDThreadError::what() const noexcept {
    switch (code_) {
    case Code::runLoopUnavailable:
        return "HID thread did not start in time. Its event loop never became available within the startup "
               "timeout \xE2\x80\x94 quitting and starting Korvel again usually resolves this.";
    case Code::callbackDrainTimedOut:
        return "HID callbacks did not stop in time. Korvel aborted the HID restart to avoid overlapping "
               "device-manager generations.";
    }
    return "";
}

} // namespace korvel
