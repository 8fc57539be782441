#pragma once

#include <string_view>

namespace korvel {

// Where a request to show the main window comes from; its raw text is the "source" of
// "main_window_opened".
enum class MainWindowOpenSource {
    // Launch, a reopen of the application, a second copy, a change of the activation policy.
    application,
    // The status item and its menu.
    statusItem,
    // The status menu's settings command.
    menuBar,
};

constexpr std::string_view rawValue(MainWindowOpenSource source) {
    switch (source) {
    case MainWindowOpenSource::application: return "application";
    case MainWindowOpenSource::statusItem: return "status_item";
    case MainWindowOpenSource::menuBar: return "menu_bar";
    }
    return "application";
}

// The windowed shell as the application delegate drives it: the status item, its popover, the
// activation policy and the one main window. The delegate calls it on the main thread, only
// once the application state exists; the shell reads the settings and the device model from the
// delegate's application state itself.
class AppShellHosting {
public:
    virtual ~AppShellHosting() = default;

    // Creates the status item.
    virtual void configureStatusItem() = 0;
    // Starts watching the device model; on each change the shell calls the delegate's
    // updateStatusItem().
    virtual void startMenuBarStatusObservation() = 0;
    // Creates the status item's popover.
    virtual void configureMenuBarPopover() = 0;
    // Applies the Dock-icon and menu-bar-item settings. When the activation policy changes and
    // `activateOnChange` is true, the shell asks the delegate on a later turn to show the main
    // window with the source `application`.
    virtual void applyPresentationSettings(bool activateOnChange) = 0;
    // Refreshes the status item's title, accessibility value and image.
    virtual void updateStatusItem() = 0;
    // The regular policy: a Dock icon and an application menu.
    virtual void setRegularActivationPolicy() = 0;
    // Activates the application and brings the main window to the front: a minimised one is
    // restored first, and the window is created on first demand.
    virtual void presentMainWindow() = 0;
};

} // namespace korvel
