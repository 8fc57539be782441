/*
 * Tests the controller that sizes a menu bar popover, shows and closes it, and keeps a
 * click-outside monitor only while it is shown. A recording presenter stands in for the popover
 * and calls back popoverWillShow and popoverDidClose as it shows and closes. The controller adds
 * and removes the monitor through two injected functions. Deferred resizes and clicks from other
 * threads reach the controller by being posted to an io_context, so state changes appear only
 * after drain runs it.
 */
#include "Korvel/shell/MenuBarPopoverController.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvel::menu_bar_popover_controller_test {
namespace {

using Controller = MenuBarPopoverController;

// A popover that shows and closes at once and tells the controller, as the window does.
class RecordingPopoverPresenter final : public MenuBarPopoverPresenting {
public:
    bool isShown() const override { return shown; }
    void show() override {
        shown = true;
        ++showCalls;
        if (controller) controller->popoverWillShow();
    }
    void performClose() override {
        ++closeCalls;
        shown = false;
        if (controller) controller->popoverDidClose();
    }
    void setContentSize(double width, double height) override { sizes.emplace_back(width, height); }
    double fittingHeight() override { return fitting; }

    Controller* controller = nullptr;
    bool shown = false;
    int showCalls = 0;
    int closeCalls = 0;
    double fitting = 0;
    std::vector<std::pair<double, double>> sizes;
};

class MenuBarPopoverControllerTest : public ::testing::Test {
protected:
    // The add function counts calls and keeps the click handler. It returns nullptr when no
    // monitor is available, and otherwise returns a token holding the call number, so
    // removedTokens {1} means the first monitor was removed.
    void makeController() {
        controller = Controller::make(
            presenter, io.get_executor(),
            [this](Controller::ClickHandler handler) -> Controller::MonitorToken {
                ++addCalls;
                clickHandler = std::move(handler);
                if (!monitorAvailable) return nullptr;
                return std::make_shared<int>(addCalls);
            },
            [this](const Controller::MonitorToken& token) {
                removedTokens.push_back(*std::static_pointer_cast<int>(token));
            });
        // A raw pointer: tests that release the controller also clear it, so the presenter's
        // callbacks never reach a destroyed controller.
        presenter.controller = controller.get();
    }

    void drain() {
        // run returns once the context runs out of work, so the context must be restarted before
        // each later drain.
        io.restart();
        io.run();
    }

    std::pair<double, double> lastSize() const { return presenter.sizes.back(); }

    asio::io_context io;
    RecordingPopoverPresenter presenter;
    std::shared_ptr<Controller> controller;
    bool monitorAvailable = true;
    int addCalls = 0;
    std::vector<int> removedTokens;
    Controller::ClickHandler clickHandler;
};

TEST(MenuBarPopoverControllerHeightTest, ClampsMeasuredHeights) {
    const double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double measured;
        double expected;
    } cases[] = {
        {30, 176},
        {43.9, 176},
        {44, 44},
        {200.2, 201},
        {359.5, 360},
        {360, 360},
        {500, 360},
        {infinity, 176},
        {-infinity, 176},
        {0, 176},
        {std::numeric_limits<double>::quiet_NaN(), 176},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(Controller::clampedPopoverHeight(testCase.measured), testCase.expected) << testCase.measured;
    }
}

TEST_F(MenuBarPopoverControllerTest, AppliedHeightsKeepTheFixedWidth) {
    makeController();
    for (const double height : {30.0, 200.2, 500.0, std::numeric_limits<double>::quiet_NaN()}) {
        controller->applyContentHeight(height);
        // The width stays at 280 whatever height is applied, including the fallback heights.
        EXPECT_EQ(lastSize(), std::make_pair(280.0, Controller::clampedPopoverHeight(height))) << height;
    }
}

// Construction applies the first measurement at once, where 0 gives the fallback of 176. A
// deferred pass posted to the executor measures again, and 231.4 becomes 232.
TEST_F(MenuBarPopoverControllerTest, ConstructionFallsBackUntilTheDeferredPassMeasures) {
    presenter.fitting = 0;
    makeController();
    EXPECT_EQ(lastSize(), std::make_pair(280.0, 176.0));

    presenter.fitting = 231.4;
    drain();
    EXPECT_EQ(lastSize(), std::make_pair(280.0, 232.0));
}

// The size count from construction is kept so that any size added by the posted pass after the
// release would show.
TEST_F(MenuBarPopoverControllerTest, DeferredResizeOfAGoneControllerDoesNothing) {
    presenter.fitting = 100;
    makeController();
    const auto sizesAtConstruction = presenter.sizes.size();
    controller.reset();
    presenter.controller = nullptr;
    drain();
    EXPECT_EQ(presenter.sizes.size(), sizesAtConstruction);
}

// toggle fits the height before showing, and the show adds one monitor. A posted pass fits again
// after showing, and closing removes token 1. The next show adds a second monitor.
TEST_F(MenuBarPopoverControllerTest, ToggleShowsAndClosesWithOneMonitorAtATime) {
    makeController();
    drain();

    presenter.fitting = 120;
    controller->toggle();
    EXPECT_TRUE(controller->isShown());
    EXPECT_EQ(lastSize(), std::make_pair(280.0, 120.0)) << "fitted before showing";
    EXPECT_EQ(addCalls, 1);
    EXPECT_TRUE(controller->hasClickOutsideMonitor());

    presenter.fitting = 150;
    drain();
    EXPECT_EQ(lastSize(), std::make_pair(280.0, 150.0)) << "fitted again after showing";

    controller->toggle();
    EXPECT_FALSE(controller->isShown());
    EXPECT_EQ(presenter.closeCalls, 1);
    EXPECT_EQ(removedTokens, std::vector<int>{1});
    EXPECT_FALSE(controller->hasClickOutsideMonitor());

    controller->toggle();
    EXPECT_TRUE(controller->isShown());
    EXPECT_EQ(addCalls, 2);
    EXPECT_EQ(presenter.showCalls, 2);
}

// A close with no monitor removes nothing. Repeated show or close notifications add or remove only
// one monitor.
TEST_F(MenuBarPopoverControllerTest, RepeatedShowAndCloseNotificationsInstallAndRemoveOnce) {
    makeController();
    controller->popoverDidClose();
    EXPECT_TRUE(removedTokens.empty());

    controller->popoverWillShow();
    controller->popoverWillShow();
    EXPECT_EQ(addCalls, 1);

    controller->popoverDidClose();
    controller->popoverDidClose();
    EXPECT_EQ(removedTokens, std::vector<int>{1});
}

// Calling popoverWillShow directly adds a monitor while the presenter stays hidden. close then
// skips performClose but still removes that monitor.
TEST_F(MenuBarPopoverControllerTest, CloseWhileHiddenOnlyRemovesALeftoverMonitor) {
    makeController();
    controller->popoverWillShow();
    ASSERT_FALSE(controller->isShown());

    controller->close();
    EXPECT_EQ(presenter.closeCalls, 0);
    EXPECT_EQ(removedTokens, std::vector<int>{1});
    EXPECT_FALSE(controller->hasClickOutsideMonitor());
}

// The handler runs to its end on another thread, but the close is only posted, so the popover
// stays shown until the executor runs it.
TEST_F(MenuBarPopoverControllerTest, AClickElsewhereFromAnotherThreadClosesOnTheMainExecutor) {
    makeController();
    controller->toggle();
    ASSERT_TRUE(clickHandler);

    std::thread monitorThread(clickHandler);
    monitorThread.join();
    EXPECT_TRUE(controller->isShown()) << "the close waits for the main executor";

    drain();
    EXPECT_FALSE(controller->isShown());
    EXPECT_EQ(removedTokens, std::vector<int>{1});
}

TEST_F(MenuBarPopoverControllerTest, AClickAfterTheControllerIsGoneDoesNothing) {
    makeController();
    controller->toggle();
    // The copied handler outlives the controller, so it can still be called after the release.
    const auto handler = clickHandler;
    controller.reset();
    presenter.controller = nullptr;

    handler();
    drain();
    EXPECT_TRUE(presenter.shown);
    EXPECT_EQ(presenter.closeCalls, 0);
}

// A null token counts as no monitor, so closing removes nothing and the next show calls the add
// function again.
TEST_F(MenuBarPopoverControllerTest, AMissingMonitorIsTriedAgainAtTheNextShow) {
    monitorAvailable = false;
    makeController();
    controller->toggle();
    EXPECT_EQ(addCalls, 1);
    EXPECT_FALSE(controller->hasClickOutsideMonitor());

    controller->toggle();
    EXPECT_TRUE(removedTokens.empty());

    monitorAvailable = true;
    controller->toggle();
    EXPECT_EQ(addCalls, 2);
    EXPECT_TRUE(controller->hasClickOutsideMonitor());
}

} // namespace
} // namespace korvel::menu_bar_popover_controller_test
