#pragma once

#include "Korvel/shell/MenuBarPopoverControlling.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>

namespace korvel {

// The window that drops down from the status item, as the controller drives it. Main thread only.
class MenuBarPopoverPresenting {
public:
    virtual ~MenuBarPopoverPresenting() = default;

    virtual bool isShown() const = 0;
    // Shows the popover under the status item; the presenter then calls popoverWillShow().
    virtual void show() = 0;
    // Asks the popover to close; the presenter calls popoverDidClose() once it is hidden.
    virtual void performClose() = 0;
    virtual void setContentSize(double width, double height) = 0;
    // Lays the content out and answers the height it needs (0 or less while it cannot tell).
    virtual double fittingHeight() = 0;
};

// Shows and hides the popover, keeps its size fitted to the content and closes it when the user
// clicks elsewhere. One per process, kept by the application delegate. Main thread only.
class MenuBarPopoverController final : public MenuBarPopoverControlling,
                                       public std::enable_shared_from_this<MenuBarPopoverController> {
public:
    static constexpr double popoverWidth = 280;
    static constexpr double fallbackHeight = 176;
    static constexpr double minimumMeasuredHeight = 44;
    static constexpr double maximumHeight = 360;

    // Opaque; null means no monitor was installed.
    using MonitorToken = std::shared_ptr<void>;
    // Called for each click elsewhere, possibly from another thread.
    using ClickHandler = std::function<void()>;
    using AddClickMonitor = std::function<MonitorToken(ClickHandler)>;
    using RemoveClickMonitor = std::function<void(const MonitorToken&)>;

    // A measured height h gives ceil(h) when h is finite and at least 44, otherwise 176 (nothing laid
    // out yet); never more than 360, the content scrolls beyond that.
    static double clampedPopoverHeight(double height);

    // Sizes the popover to 280 x 176, fits it to the content at once and once more on a later turn of
    // `mainExecutor` (the content finishes its layout after construction). `presenter` must outlive
    // the controller.
    static std::shared_ptr<MenuBarPopoverController> make(MenuBarPopoverPresenting& presenter,
                                                          asio::any_io_executor mainExecutor,
                                                          AddClickMonitor addClickMonitor,
                                                          RemoveClickMonitor removeClickMonitor);

    MenuBarPopoverController(const MenuBarPopoverController&) = delete;
    MenuBarPopoverController& operator=(const MenuBarPopoverController&) = delete;

    bool isShown() const override;
    // Closes a shown popover; otherwise fits it to the content, shows it and fits it again on a later
    // turn.
    void toggle() override;
    // Asks a shown popover to close; a hidden one only loses a monitor left installed.
    void close() override;

    void applyContentHeight(double height);
    void resizeToFitContent();

    // The presenter's notifications.
    void popoverWillShow();
    void popoverDidClose();

    bool hasClickOutsideMonitor() const { return clickOutsideMonitor_ != nullptr; }

private:
    MenuBarPopoverController(MenuBarPopoverPresenting& presenter, asio::any_io_executor mainExecutor,
                             AddClickMonitor addClickMonitor, RemoveClickMonitor removeClickMonitor);

    void queueResizeToFitContent();
    void installClickOutsideMonitor();
    void removeClickOutsideMonitor();

    MenuBarPopoverPresenting& presenter_;
    asio::any_io_executor mainExecutor_;
    AddClickMonitor addClickMonitor_;
    RemoveClickMonitor removeClickMonitor_;
    MonitorToken clickOutsideMonitor_;
};

} // namespace korvel
