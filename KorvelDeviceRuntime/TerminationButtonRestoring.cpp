/*
 * Writes one error log line that lists, per target, the controls still diverted when a termination
 * restore hit its time limit.
 */
#include "KorvelDeviceRuntime/TerminationButtonRestoring.h"

#include "platform/log/Logger.h"

#include <fmt/format.h>

namespace korvel {

void logTerminationRestoreCutOff(const TerminationButtonRestoring& restoring, std::chrono::milliseconds limit) {
    std::string left;
    for (const auto& target : restoring.divertedControls()) {
        std::string controls;
        for (const auto controlID : target.controlIDs) {
            // Two controls 0x52 and 0xC3 give "0x0052, 0x00C3".
            controls += fmt::format("{}0x{:04X}", controls.empty() ? "" : ", ", controlID);
        }
        // Targets are joined with "; ", each written as "[controls] on device N of <device>".
        left += fmt::format("{}[{}] on device {} of {}", left.empty() ? "" : "; ", controls, target.deviceIndex,
                            target.device);
    }
    Logger("com.velkarin.KorvelDeviceRuntime", "DeviceRuntime+Buttons")
        .error("Restoring the diverted buttons did not end within {} ms; still diverted: {}", limit.count(),
               left.empty() ? std::string("none known") : left);
}

} // namespace korvel
