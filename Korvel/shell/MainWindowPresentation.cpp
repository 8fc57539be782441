/*
 * Works out the activation policy, the tray icon's visibility and whether to reopen the main
 * window.
 */
#include "Korvel/shell/MainWindowPresentation.h"

namespace korvel {

PresentationUpdate presentationUpdate(ActivationPolicy current, bool showDockIcon, bool showMenuBarItem,
                                      bool activateOnChange) {
    const auto policy = showDockIcon ? ActivationPolicy::regular : ActivationPolicy::accessory;
    // The window comes back only when asked and the policy really changes; reapplying the current
    // policy never reopens it.
    return {policy, showMenuBarItem, activateOnChange && policy != current};
}

} // namespace korvel
