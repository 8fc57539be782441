#pragma once

#include "Korvel/app/MainWindowSectionPage.h"
#include "Korvel/shell/AppShellHosting.h"
#include "Korvel/shell/DesktopAccessibilityPreferences.h"
#include "Korvel/shell/MainWindowPresentation.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>

class QWidget;

namespace korvel {

class AppDelegate;
class KorvelMainWindow;
class MenuBarPopoverController;
class QtMenuBarPopover;
class QtStatusItem;

// The shell's widgets as the delegate sees them: the status item, its popover, the one main
// window, its taskbar entry and the presentation settings. Main thread only.
class QtShellHost final : public AppShellHosting {
public:
    // `requestQuit` is every quit command of the shell (the menus, Ctrl+Q).
    QtShellHost(asio::any_io_executor mainExecutor, std::function<void()> requestQuit);
    ~QtShellHost() override;

    // The delegate whose state the widgets show and whose operations they call.
    void attach(std::weak_ptr<AppDelegate> delegate);

    void configureStatusItem() override;
    void startMenuBarStatusObservation() override;
    void configureMenuBarPopover() override;
    void applyPresentationSettings(bool activateOnChange) override;
    void updateStatusItem() override;
    void setRegularActivationPolicy() override;
    void presentMainWindow() override;

    // The first-run page shown in the main window while the delegate's showOnboarding holds; it
    // calls `finish` when done. Without one the window shows the main view.
    using OnboardingPageFactory = std::function<std::unique_ptr<QWidget>(std::function<void()> finish)>;
    void setOnboardingPage(OnboardingPageFactory factory) { onboardingPage_ = std::move(factory); }

    // The main window's section pages, each made on the first selection of its section. Given
    // before the main window is first made.
    void setSectionPages(MainWindowSectionPageFactories pages) { sectionPages_ = std::move(pages); }

    // The desktop's accessibility preferences: for the popover, the main window and every glass
    // card, those made later too.
    void setDesktopAccessibility(const DesktopAccessibilityPreferences& preferences);
    const DesktopAccessibilityPreferences& desktopAccessibility() const { return accessibility_; }

    // At exit: the widgets hold the application state's models.
    void releaseWidgets();

    // Absent until made.
    QWidget* mainWindow() const;
    QtStatusItem* statusItem() const { return statusItem_.get(); }
    QtMenuBarPopover* popover() const { return popover_.get(); }
    ActivationPolicy activationPolicy() const { return policy_; }

private:
    void makeMainWindow();
    void showMainView();
    void finishOnboardingWindowTransition();
    void applyTaskbarEntry();

    asio::any_io_executor mainExecutor_;
    std::function<void()> requestQuit_;
    std::weak_ptr<AppDelegate> delegate_;
    OnboardingPageFactory onboardingPage_;
    MainWindowSectionPageFactories sectionPages_;
    // The window: the onboarding page or the main view, one at a time.
    std::unique_ptr<QWidget> window_;
    KorvelMainWindow* mainView_ = nullptr;
    std::unique_ptr<QtStatusItem> statusItem_;
    // The popover outlives its controller.
    std::unique_ptr<QtMenuBarPopover> popover_;
    std::shared_ptr<MenuBarPopoverController> popoverController_;
    ActivationPolicy policy_ = ActivationPolicy::regular;
    DesktopAccessibilityPreferences accessibility_;
};

} // namespace korvel
