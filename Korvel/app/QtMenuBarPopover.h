#pragma once

#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/shell/MenuBarPopoverController.h"
#include "Korvel/shell/MenuBarPopoverView.h"

#include <QFont>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QVBoxLayout;

namespace korvel {

// The status item's popover window: the device's name and state, its battery, DPI and polling
// figures, and the open, refresh and quit buttons, drawn from the model on each of its changes.
// A frameless popup that closes itself on a click elsewhere; a frameless window on Wayland, where
// the deactivation monitor closes it instead. Main thread only.
class QtMenuBarPopover final : public QWidget, public MenuBarPopoverPresenting {
public:
    struct Actions {
        // Asks the controller to close the popover.
        std::function<void()> onDismiss;
        // Shows the main window.
        std::function<void()> onOpenDashboard;
        // The content's measured size changed (width, height).
        std::function<void(double, double)> onContentSizeChange;
        // Starts a manual refresh of the device; its outcome comes back through the model.
        std::function<void()> onRefresh;
        // The quit command of the shell.
        std::function<void()> onQuit;
    };

    QtMenuBarPopover(std::shared_ptr<MenuBarPopoverModel> model, Actions actions, QWidget* parent = nullptr);
    ~QtMenuBarPopover() override;

    // The controller's notifications of a show and a close.
    void setPresentationObservers(std::function<void()> willShow, std::function<void()> didClose);
    // The tray icon's geometry on the screen; empty: the popover opens at the cursor.
    void setAnchor(const QRect& anchor) { anchor_ = anchor; }
    // A large text size chosen for accessibility: the status area then grows with its text instead of
    // keeping its fixed height and clipping.
    void setAccessibilityTextSize(bool large);
    // The desktop's reduce-motion setting: a running refresh shows a still icon.
    void setReduceMotion(bool reduceMotion);

    // The click-elsewhere monitor: the window's deactivation calls `handler` while it is installed.
    MenuBarPopoverController::MonitorToken addDeactivationMonitor(MenuBarPopoverController::ClickHandler handler);
    void removeDeactivationMonitor(const MenuBarPopoverController::MonitorToken& token);

    // MenuBarPopoverPresenting.
    bool isShown() const override { return isVisible(); }
    void show() override;
    void performClose() override { hide(); }
    void setContentSize(double width, double height) override;
    double fittingHeight() override;

    const MenuBarPopoverView::Content& content() const { return content_; }
    // Parts reached by the tests.
    QPushButton* openButton() const { return openButton_; }
    QPushButton* refreshButton() const { return refreshButton_; }
    QPushButton* quitButton() const { return quitButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void render();
    void renderTitle();
    void renderStatusArea();
    void updateRefreshIcon();
    void reportContentSize();

    std::shared_ptr<MenuBarPopoverModel> model_;
    Actions actions_;
    ChangeNotifier<MenuBarPopoverModel::Field>::Subscription observation_;
    MenuBarPopoverView::Content content_;
    bool reduceMotion_ = false;
    QRect anchor_;
    std::function<void()> willShow_;
    std::function<void()> didClose_;
    MenuBarPopoverController::MonitorToken deactivationMonitor_;
    MenuBarPopoverController::ClickHandler deactivationHandler_;
    double lastReportedHeight_ = -1;
    int refreshAngle_ = 0;
    QFont titleFont_;

    QScrollArea* scrollArea_ = nullptr;
    QWidget* column_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* betaBadge_ = nullptr;
    QLabel* statusLineLabel_ = nullptr;
    // Only while the status area shows a running refresh.
    QLabel* busyIndicator_ = nullptr;
    QWidget* statusArea_ = nullptr;
    QVBoxLayout* statusAreaLayout_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    QTimer* spinTimer_ = nullptr;
};

} // namespace korvel
