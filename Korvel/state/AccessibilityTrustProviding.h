#pragma once

namespace korvel {

// May the process post synthetic input (on Linux: write access to /dev/uinput)? Main thread only.
class AccessibilityTrustProviding {
public:
    virtual ~AccessibilityTrustProviding() = default;

    // Asks the system afresh, without prompting.
    virtual bool isProcessTrusted() = 0;
    // Shows the user how to grant the permission.
    virtual void openAccessibilitySettings() = 0;
};

} // namespace korvel
