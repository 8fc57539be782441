#pragma once

#include "Korvel/AppShellHosting.h"

#include <functional>
#include <memory>

class QWidget;

namespace korvel {

// The shell's widgets as the delegate sees them. Until the status item and the main window's
// sections arrive, the window is a plain one with the application's name, and the status item,
// popover and presentation settings do nothing. Main thread only.
class QtShellHost final : public AppShellHosting {
public:
    // `requestQuit` is every quit command of the shell (Ctrl+Q here).
    explicit QtShellHost(std::function<void()> requestQuit);
    ~QtShellHost() override;

    void configureStatusItem() override {}
    void startMenuBarStatusObservation() override {}
    void configureMenuBarPopover() override {}
    void applyPresentationSettings(bool) override {}
    void updateStatusItem() override {}
    void setRegularActivationPolicy() override {}
    void presentMainWindow() override;

    // Absent until first presented.
    QWidget* mainWindow() const { return window_.get(); }

private:
    std::function<void()> requestQuit_;
    std::unique_ptr<QWidget> window_;
};

} // namespace korvel
