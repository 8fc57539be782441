#pragma once

namespace korvel {

// Whether the application shows in the task switcher and taskbar (regular) or lives only in the
// status area (accessory).
enum class ActivationPolicy { regular, accessory };

// What applying the presentation settings changes.
struct PresentationUpdate {
    ActivationPolicy policy;
    bool statusItemVisible;
    // On the next turn of the main loop, show the main window (source "application").
    bool showsMainWindow;

    bool operator==(const PresentationUpdate&) const = default;
};

// The taskbar entry follows "Show taskbar entry", the tray icon "Show tray icon"; a change of
// the policy brings the main window back when asked to, so turning the entry off never leaves
// the user without a window.
PresentationUpdate presentationUpdate(ActivationPolicy current, bool showDockIcon, bool showMenuBarItem,
                                      bool activateOnChange);

} // namespace korvel
