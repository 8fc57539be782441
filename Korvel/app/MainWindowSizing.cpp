/*
 * Applies MainWindowGeometry's sizing rules to a real QWidget. The available area and the
 * requested content size are converted to WindowRect and WindowSize, and the content size is
 * clamped first. The frame is then fitted with the window manager's decorations added, and the
 * decorations are taken off again because setGeometry sets the content geometry.
 */
#include "Korvel/app/MainWindowSizing.h"

#include <QScreen>
#include <QWidget>

#include <cmath>

namespace korvel {

void applyMainWindowLimits(QWidget& window) {
    window.setMinimumSize(toQSize(MainWindowGeometry::minimumContentSize));
    window.setMaximumSize(toQSize(MainWindowGeometry::maximumContentSize));
}

void fitWindowToScreen(QWidget& window, const std::optional<QRect>& availableGeometry, QSize contentSize) {
    std::optional<WindowRect> visible;
    if (availableGeometry) {
        visible = WindowRect{static_cast<double>(availableGeometry->x()), static_cast<double>(availableGeometry->y()),
                             static_cast<double>(availableGeometry->width()),
                             static_cast<double>(availableGeometry->height())};
    }
    const auto content = MainWindowGeometry::fittedContentSize(
        {static_cast<double>(contentSize.width()), static_cast<double>(contentSize.height())}, visible);

    // The frame is the content plus the window manager's decorations.
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    // Example: a frame at (100,80), 880 by 520, around content at (101,110), 860 by 480, gives
    // left 1, top 30, and decorations 20 wide and 40 high.
    const int left = inner.left() - frame.left();
    const int top = inner.top() - frame.top();
    const int decorationWidth = frame.width() - inner.width();
    const int decorationHeight = frame.height() - inner.height();
    const WindowRect current{static_cast<double>(frame.x()), static_cast<double>(frame.y()),
                             static_cast<double>(frame.width()), static_cast<double>(frame.height())};
    const auto fitted = MainWindowGeometry::fittedWindowFrame(
        current, {content.width + decorationWidth, content.height + decorationHeight}, visible);
    if (!MainWindowGeometry::framesDiffer(fitted, current)) return;
    // The fitted frame's corner is shifted by the decoration offsets, and the content size is
    // passed instead of the frame's size, because setGeometry excludes the frame.
    window.setGeometry(static_cast<int>(std::lround(fitted.x)) + left, static_cast<int>(std::lround(fitted.y)) + top,
                       static_cast<int>(std::lround(content.width)), static_cast<int>(std::lround(content.height)));
}

void fitWindowToItsScreen(QWidget& window, QSize contentSize) {
    const QScreen* screen = window.screen();
    // A window without a screen passes nullopt, so the size is neither clamped nor used to move
    // the window.
    fitWindowToScreen(window, screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt, contentSize);
}

} // namespace korvel
