#pragma once

#include "Korvel/AppShellHosting.h"
#include "Korvel/MainWindowPresentation.h"

#include <functional>
#include <memory>

class QWidget;

namespace korvel {

class AppDelegate;

// The shell's widgets as the delegate sees them: the one main window, its taskbar entry and the
// presentation settings. Main thread only.
class QtShellHost final : public AppShellHosting {
public:
    // `requestQuit` is every quit command of the shell (Ctrl+Q here).
    explicit QtShellHost(std::function<void()> requestQuit);
    ~QtShellHost() override;

    // The delegate whose settings the presentation reads and whose window requests it sends.
    void attach(std::weak_ptr<AppDelegate> delegate);

    void configureStatusItem() override {}
    void startMenuBarStatusObservation() override {}
    void configureMenuBarPopover() override {}
    void applyPresentationSettings(bool activateOnChange) override;
    void updateStatusItem() override {}
    void setRegularActivationPolicy() override;
    void presentMainWindow() override;

    // Absent until first presented.
    QWidget* mainWindow() const { return window_.get(); }
    ActivationPolicy activationPolicy() const { return policy_; }
    bool statusItemVisible() const { return statusItemVisible_; }

private:
    void makeMainWindow();
    void applyTaskbarEntry();

    std::function<void()> requestQuit_;
    std::weak_ptr<AppDelegate> delegate_;
    std::unique_ptr<QWidget> window_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    bool statusItemVisible_ = true;
};

} // namespace korvel
