/*
 * Drives the status item's popover through the presenter and fits its height to the content: once
 * at once and again on a later turn of the main executor. From will-show until did-close it holds
 * a click monitor, and each click elsewhere queues a close. The presenter's notifications install
 * and remove that monitor. close() on a hidden popover only drops a monitor left behind. Queued
 * work holds the controller weakly, so work that runs after the controller is gone does nothing.
 */
#include "Korvel/shell/MenuBarPopoverController.h"

#include <asio/post.hpp>

#include <algorithm>
#include <cmath>

namespace korvel {

double MenuBarPopoverController::clampedPopoverHeight(double height) {
    // Worked values: 120.3 gives 121, while 20, NaN or a negative height give 176. 500 gives 360,
    // because the cap is applied after rounding.
    const double fitted = std::isfinite(height) && height >= minimumMeasuredHeight ? std::ceil(height) : fallbackHeight;
    return std::min(fitted, maximumHeight);
}

MenuBarPopoverController::MenuBarPopoverController(MenuBarPopoverPresenting& presenter,
                                                   asio::any_io_executor mainExecutor, AddClickMonitor addClickMonitor,
                                                   RemoveClickMonitor removeClickMonitor)
    : presenter_(presenter),
      mainExecutor_(std::move(mainExecutor)),
      addClickMonitor_(std::move(addClickMonitor)),
      removeClickMonitor_(std::move(removeClickMonitor)) {}

std::shared_ptr<MenuBarPopoverController> MenuBarPopoverController::make(MenuBarPopoverPresenting& presenter,
                                                                         asio::any_io_executor mainExecutor,
                                                                         AddClickMonitor addClickMonitor,
                                                                         RemoveClickMonitor removeClickMonitor) {
    // The constructor is private, so make_shared cannot reach it. Creating the shared_ptr before
    // the queued resize matters: weak_from_this() is empty until an owning shared_ptr exists.
    std::shared_ptr<MenuBarPopoverController> controller(new MenuBarPopoverController(
        presenter, std::move(mainExecutor), std::move(addClickMonitor), std::move(removeClickMonitor)));
    presenter.setContentSize(popoverWidth, fallbackHeight);
    controller->resizeToFitContent();
    controller->queueResizeToFitContent();
    return controller;
}

bool MenuBarPopoverController::isShown() const { return presenter_.isShown(); }

void MenuBarPopoverController::toggle() {
    if (presenter_.isShown()) {
        close();
        return;
    }
    // Fitting before show() means the popover opens at the right size. The queued pass catches
    // layout that settles only after it is on screen.
    resizeToFitContent();
    presenter_.show();
    queueResizeToFitContent();
}

void MenuBarPopoverController::close() {
    if (presenter_.isShown()) {
        // The monitor is not removed here. It goes when the presenter reports popoverDidClose.
        presenter_.performClose();
    } else {
        removeClickOutsideMonitor();
    }
}

void MenuBarPopoverController::applyContentHeight(double height) {
    presenter_.setContentSize(popoverWidth, clampedPopoverHeight(height));
}

void MenuBarPopoverController::resizeToFitContent() { applyContentHeight(presenter_.fittingHeight()); }

void MenuBarPopoverController::popoverWillShow() { installClickOutsideMonitor(); }

void MenuBarPopoverController::popoverDidClose() { removeClickOutsideMonitor(); }

void MenuBarPopoverController::queueResizeToFitContent() {
    asio::post(mainExecutor_, [weak = weak_from_this()] {
        if (const auto controller = weak.lock()) controller->resizeToFitContent();
    });
}

void MenuBarPopoverController::installClickOutsideMonitor() {
    // The early return keeps one monitor at most and skips installation when no add function was
    // given.
    if (clickOutsideMonitor_ || !addClickMonitor_) return;
    // The handler may run on any thread: it only queues the close on the main executor.
    auto handler = [weak = weak_from_this(), executor = mainExecutor_] {
        asio::post(executor, [weak] {
            if (const auto controller = weak.lock()) controller->close();
        });
    };
    clickOutsideMonitor_ = addClickMonitor_(std::move(handler));
}

void MenuBarPopoverController::removeClickOutsideMonitor() {
    if (!clickOutsideMonitor_) return;
    // The token is taken and the member cleared before the remove callback runs. Anything that
    // calls back into the controller during removal therefore already sees no monitor.
    const auto token = std::move(clickOutsideMonitor_);
    clickOutsideMonitor_ = nullptr;
    if (removeClickMonitor_) removeClickMonitor_(token);
}

} // namespace korvel
