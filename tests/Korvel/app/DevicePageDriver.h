#pragma once

#include "Korvel/app/QtDeviceTabView.h"
#include "tests/Korvel/app/SimulatedPagesFixture.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include <memory>

// The Device page shown over the simulated devices, and what a user reaches on it: the receiver
// menu's button and items, and the labels by object name.
namespace korvel::testing {

inline QToolButton* receiverMenuButton(QWidget& root) {
    for (auto* button : root.findChildren<QToolButton*>()) {
        if (button->isVisible() && button->accessibleName() == "Manage receiver") return button;
    }
    return nullptr;
}

inline QAction* menuItem(QToolButton& menuButton, const QString& title) {
    if (!menuButton.menu()) return nullptr;
    // The menu is filled as it opens.
    Q_EMIT menuButton.menu()->aboutToShow();
    for (auto* action : menuButton.menu()->actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

// The enabled item of that title in the visible receiver menu, or null.
inline QAction* receiverMenuItem(QWidget& root, const QString& title) {
    auto* button = receiverMenuButton(root);
    if (!button) return nullptr;
    auto* item = menuItem(*button, title);
    return item && item->isEnabled() ? item : nullptr;
}

// The visible label of that object name, or null.
inline QLabel* labelNamed(QWidget& root, const char* name) {
    for (auto* label : root.findChildren<QLabel*>(QString::fromUtf8(name))) {
        if (label->isVisible()) return label;
    }
    return nullptr;
}

class SimulatedDevicePageFixture : public SimulatedPagesFixture {
protected:
    ~SimulatedDevicePageFixture() override {
        page.reset();
        runPending();
    }

    QtDeviceTabView& showDevicePage() {
        page = std::make_unique<QtDeviceTabView>(environment(), nullptr);
        page->resize(680, 820);
        page->show();
        runPending();
        return *page;
    }

    std::unique_ptr<QtDeviceTabView> page;
};

} // namespace korvel::testing
