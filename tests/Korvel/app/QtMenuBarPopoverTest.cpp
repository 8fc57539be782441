/*
 * Tests the Qt menu-bar popover against a MenuBarPopoverModel that reads the fixture's inputs.
 * change replaces inputs and notifies the model, and the popover rebuilds its labels and metric
 * cells. The popover's actions append names to journal, and its size reports go into sizes, so
 * tests can check both. Later tests cover title shrinking, status-area height with accessibility
 * text sizes, the refresh button's states, and a MenuBarPopoverController that shows the popover
 * and closes it on deactivation.
 */
#include "Korvel/app/QtMenuBarPopover.h"

#include "tests/Korvel/app/QtTestApplication.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvel::qt_menu_bar_popover_test {
namespace {

using Inputs = MenuBarPopoverView::Inputs;

// A connected device with battery, DPI and polling values; tests copy it and change single fields.
Inputs connectedPopoverInputs() {
    Inputs inputs;
    inputs.isConnected = true;
    inputs.deviceName = "MX Master 3S";
    inputs.devices = {DeviceInfo{"target:1", "MX Master 3S", 0xB034, "bluetooth", true}};
    inputs.batteryPercent = 85;
    inputs.dpiValue = 1600;
    inputs.pollingRateHz = 1000;
    return inputs;
}

class QtMenuBarPopoverTest : public ::testing::Test {
protected:
    QtMenuBarPopoverTest() {
        testing::ensureQtApplication();
        // The lambda returns the current inputs each time the model asks, so replacing inputs and
        // notifying is enough to change the popover.
        model = std::make_shared<MenuBarPopoverModel>([this] { return inputs; });
        QtMenuBarPopover::Actions actions;
        actions.onDismiss = [this] { journal.push_back("dismiss"); };
        actions.onOpenDashboard = [this] { journal.push_back("openDashboard"); };
        actions.onRefresh = [this] { journal.push_back("refresh"); };
        actions.onQuit = [this] { journal.push_back("quit"); };
        // Every content-size report is kept; tests compare the last one with fittingHeight.
        actions.onContentSizeChange = [this](double width, double height) { sizes.emplace_back(width, height); };
        // The popover is built last, after the model and every action exist, because it reports
        // its size while being constructed.
        popover = std::make_unique<QtMenuBarPopover>(model, std::move(actions));
    }

    void change(Inputs next) {
        // The inputs must be replaced before the notification, or the model would read the old
        // values.
        inputs = std::move(next);
        model->notifyChanged();
    }

    QString labelText(const char* name) const {
        const auto* label = popover->findChild<QLabel*>(QString::fromLatin1(name));
        // A missing label yields "<missing>" rather than a null dereference, so the test fails
        // with readable output.
        return label ? label->text() : QStringLiteral("<missing>");
    }

    QString metricValue(const char* title) const {
        // Metric cells are named by their title, and each holds a QLabel named "value".
        const auto* cell = popover->findChild<QWidget*>(QString::fromLatin1(title));
        if (!cell) return QStringLiteral("<missing>");
        const auto* value = cell->findChild<QLabel*>(QStringLiteral("value"));
        return value ? value->text() : QStringLiteral("<missing>");
    }

    QString metricSpoken(const char* title) const {
        const auto* cell = popover->findChild<QWidget*>(QString::fromLatin1(title));
        // The spoken form, such as "85 percent", is kept in the cell's accessible description.
        return cell ? cell->accessibleDescription() : QStringLiteral("<missing>");
    }

    Inputs inputs;
    std::shared_ptr<MenuBarPopoverModel> model;
    std::vector<std::string> journal;
    std::vector<std::pair<double, double>> sizes;
    std::unique_ptr<QtMenuBarPopover> popover;
};

TEST_F(QtMenuBarPopoverTest, RowsFollowTheModel) {
    EXPECT_EQ(labelText("title"), "Korvel");
    // Default inputs are not connected, so a message shows and there are no metric cells.
    EXPECT_EQ(labelText("statusLine"), "Not connected");
    EXPECT_EQ(labelText("message"), "No supported mouse connected");
    EXPECT_EQ(popover->findChild<QWidget*>("Battery"), nullptr);

    auto connected = connectedPopoverInputs();
    // The beta flag adds "(beta)" to the status line and shows the badge.
    connected.isBetaChannel = true;
    change(connected);
    EXPECT_EQ(labelText("title"), "MX Master 3S");
    EXPECT_EQ(labelText("statusLine"), "Bluetooth (beta)");
    EXPECT_FALSE(popover->findChild<QLabel*>("betaBadge")->isHidden());
    EXPECT_EQ(metricValue("Battery"), "85%");
    EXPECT_EQ(metricSpoken("Battery"), "85 percent");
    EXPECT_EQ(metricValue("DPI"), "1600");
    EXPECT_EQ(metricValue("Polling"), "1000 Hz");
    EXPECT_EQ(metricSpoken("Polling"), "1000 hertz");
    EXPECT_EQ(popover->findChild<QLabel*>("message"), nullptr) << "the figures replace the message";
    testing::saveScreenshot(*popover, "menu-bar-popover-connected");

    auto attention = connected;
    // A runtime error on a connected device replaces the metrics with the not-ready message.
    attention.runtimeError = "Device timed out";
    change(attention);
    EXPECT_EQ(labelText("statusLine"), "Mouse not ready");
    EXPECT_EQ(labelText("message"), "Wake or reconnect the mouse, then refresh.");
    EXPECT_EQ(popover->findChild<QWidget*>("Battery"), nullptr);

    Inputs receiverOnly;
    // Only a receiver is listed, with isConnected left false, which gives the "Receiver detected"
    // status.
    receiverOnly.devices = {DeviceInfo{"receiver", "Unifying Receiver", 0xC52B, "usb", false}};
    change(receiverOnly);
    EXPECT_EQ(labelText("statusLine"), "Receiver detected");
    EXPECT_EQ(labelText("message"), "Waiting for a paired mouse");
    EXPECT_TRUE(popover->findChild<QLabel*>("betaBadge")->isHidden());
    testing::saveScreenshot(*popover, "menu-bar-popover-disconnected");
}

TEST_F(QtMenuBarPopoverTest, ALongTitleShrinksThenIsCutShortOnOneLine) {
    const auto* title = popover->findChild<QLabel*>("title");
    const double fullSize = title->font().pointSizeF();

    auto named = connectedPopoverInputs();
    named.deviceName = "MX Master 3S for Business";
    named.devices = {DeviceInfo{"target:1", "MX Master 3S for Business", 0xB034, "bluetooth", true}};
    change(named);
    EXPECT_EQ(title->text(), "MX Master 3S for Business");
    EXPECT_LT(title->font().pointSizeF(), fullSize) << "shrunk to fit";
    // The title shrinks no lower than 70% of its full point size; 0.01 allows for floating-point
    // rounding.
    EXPECT_GE(title->font().pointSizeF(), fullSize * 0.7 - 0.01);

    const QString endless = QStringLiteral("Logitech Wireless Mouse With An Extraordinarily Long Name");
    named.deviceName = endless.toStdString();
    named.devices = {DeviceInfo{"target:1", endless.toStdString(), 0xB034, "bluetooth", true}};
    named.isBetaChannel = true;
    // This name cannot fit even at the 70% floor, so the text is cut short on one line and the
    // tooltip keeps the full name.
    change(named);
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    EXPECT_NEAR(title->font().pointSizeF(), fullSize * 0.7, 0.01);
    EXPECT_EQ(title->toolTip(), endless);
    testing::saveScreenshot(*popover, "menu-bar-popover-long-title");
}

TEST_F(QtMenuBarPopoverTest, StatusAreaKeepsItsHeightUnlessTheTextSizeIsForAccessibility) {
    // A large base font makes the error text wider than the status area's fixed height allows.
    popover->setFont(QFont("DejaVu Sans", 22));
    Inputs attention;
    attention.runtimeError = "Device access is not enabled";
    change(attention);
    const auto* area = popover->findChild<QWidget*>("statusArea");
    EXPECT_EQ(area->maximumHeight(), 56);
    const double fixedHeight = popover->fittingHeight();

    // Accessibility text size removes the 56-pixel cap. The taller fitting height is reported
    // through onContentSizeChange.
    popover->setAccessibilityTextSize(true);
    EXPECT_GT(area->sizeHint().height(), 56);
    EXPECT_GT(popover->fittingHeight(), fixedHeight);
    EXPECT_EQ(sizes.back().second, popover->fittingHeight()) << "the controller hears of the taller content";

    // Turning it off restores the cap and the earlier height.
    popover->setAccessibilityTextSize(false);
    EXPECT_EQ(popover->fittingHeight(), fixedHeight);
}

TEST_F(QtMenuBarPopoverTest, ButtonsForwardTheirActions) {
    popover->openButton()->click();
    // Open first fires the dashboard action, then dismisses the popover.
    EXPECT_EQ(journal, (std::vector<std::string>{"openDashboard", "dismiss"}));

    journal.clear();
    popover->refreshButton()->click();
    popover->quitButton()->click();
    EXPECT_EQ(journal, (std::vector<std::string>{"refresh", "quit"}));
    EXPECT_EQ(popover->quitButton()->toolTip(), "Quit Korvel");
    EXPECT_EQ(popover->quitButton()->accessibleName(), "Quit Korvel");
    EXPECT_EQ(popover->refreshButton()->toolTip(), "Refresh device state");
}

TEST_F(QtMenuBarPopoverTest, RefreshButtonIsDisabledWhileRefreshing) {
    auto refreshing = connectedPopoverInputs();
    refreshing.isRefreshing = true;
    refreshing.refreshFeedback = DeviceRefreshFeedbackState::refreshing;
    change(refreshing);
    EXPECT_FALSE(popover->refreshButton()->isEnabled());
    EXPECT_EQ(popover->refreshButton()->accessibleName(), "Refreshing device state");
    // A disabled button ignores click(), so no refresh is logged.
    popover->refreshButton()->click();
    EXPECT_TRUE(journal.empty());

    auto refreshed = connectedPopoverInputs();
    refreshed.refreshFeedback = DeviceRefreshFeedbackState::refreshed;
    // A finished refresh enables the button again and changes its tooltip.
    change(refreshed);
    EXPECT_TRUE(popover->refreshButton()->isEnabled());
    EXPECT_EQ(popover->refreshButton()->toolTip(), "Device state refreshed");

    Inputs searching;
    searching.isRefreshing = true;
    // Refreshing with no device still sets the status line to "Refreshing".
    change(searching);
    EXPECT_EQ(labelText("statusLine"), "Refreshing");
    testing::saveScreenshot(*popover, "menu-bar-popover-refreshing");
}

TEST_F(QtMenuBarPopoverTest, ReportsItsContentSize) {
    // The report made during construction already gives a fixed width of 280 and the full column
    // height.
    ASSERT_FALSE(sizes.empty());
    EXPECT_EQ(sizes.back().first, 280);
    EXPECT_GT(sizes.back().second, 44) << "the whole column, not a fallback";
    EXPECT_EQ(sizes.back().second, popover->fittingHeight());
}

TEST_F(QtMenuBarPopoverTest, ControllerShowsFitsAndClosesOnDeactivation) {
    asio::io_context io;
    auto* window = popover.get();
    // The controller posts its work to io, which runs only when io.run() is called. The two
    // lambdas forward monitor registration to the popover itself.
    const auto controller = MenuBarPopoverController::make(
        *popover, io.get_executor(),
        [window](MenuBarPopoverController::ClickHandler handler) {
            return window->addDeactivationMonitor(std::move(handler));
        },
        [window](const MenuBarPopoverController::MonitorToken& token) { window->removeDeactivationMonitor(token); });
    std::weak_ptr<MenuBarPopoverController> weak = controller;
    // The observers hold weak pointers, so the popover never keeps the controller alive, and an
    // observer does nothing once the controller is gone.
    popover->setPresentationObservers(
        [weak] {
            if (const auto locked = weak.lock()) locked->popoverWillShow();
        },
        [weak] {
            if (const auto locked = weak.lock()) locked->popoverDidClose();
        });
    // The anchor is set before the first toggle, so the popover is shown in place from the start.
    popover->setAnchor(QRect(100, 0, 24, 24));

    controller->toggle();
    EXPECT_TRUE(popover->isVisible());
    EXPECT_TRUE(controller->hasClickOutsideMonitor());
    EXPECT_EQ(popover->width(), 280);
    // The shown height is the fitting height clamped by the controller.
    EXPECT_EQ(popover->height(), MenuBarPopoverController::clampedPopoverHeight(popover->fittingHeight()));
    testing::saveScreenshot(*popover, "menu-bar-popover-shown");

    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(popover.get(), &deactivate);
    // The deactivation only queues the close on io, so the popover stays visible until io.run()
    // executes it.
    EXPECT_TRUE(popover->isVisible()) << "the close waits for the main executor";
    io.run();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(controller->hasClickOutsideMonitor());

    // A second pair of toggles shows the popover, then hides it and removes the click-outside
    // monitor without any deactivation.
    controller->toggle();
    EXPECT_TRUE(popover->isVisible());
    controller->toggle();
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(controller->hasClickOutsideMonitor());
}

} // namespace
} // namespace korvel::qt_menu_bar_popover_test
