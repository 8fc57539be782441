#pragma once

namespace korvel {

// Whether the DPI or report-rate capability of the active target has been resolved.
enum class DeviceCapabilityLoadState {
    unloaded,
    loaded,
};

} // namespace korvel
