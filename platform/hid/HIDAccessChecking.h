#pragma once

namespace korvel {

// The system's answers about input and event-posting access. Two sources answer each question,
// asked in a fixed order by the permission layer: a quick preflight, then the HID layer's own check.
class HIDAccessChecking {
public:
    enum class HIDAccessType { granted, denied, unknown };

    virtual ~HIDAccessChecking() = default;

    // Input Monitoring: may the process read input reports of the devices?
    virtual bool preflightListenEventAccess() = 0;
    virtual bool requestListenEventAccess() = 0;
    virtual HIDAccessType checkListenEventHIDAccess() = 0;
    virtual bool requestListenEventHIDAccess() = 0;

    // Accessibility: may the process post synthetic input events?
    virtual bool isProcessTrusted() = 0;
    virtual bool preflightPostEventAccess() = 0;
    virtual bool isProcessTrustedWithPrompt() = 0;
};

} // namespace korvel
