/*
 * Tests the device tab, a page that draws cards for the receiver, its active mouse, further
 * devices and status banners from the fixture's fake orchestrator and device, and redraws when
 * what it reads changes. The helpers look only at labels and buttons visible within the page, so
 * hidden widgets never satisfy a check, and they find the page's own widget classes with
 * dynamic_cast. Tests hold widgets in QPointer to tell whether a redraw replaced or kept them, and
 * call settle() after each change because redraws are coalesced and run on a later event pass.
 * Several tests save screenshots of the page in each state.
 */
#include "Korvel/app/QtDeviceTabView.h"

#include "Korvel/app/QtDeviceTabCards.h"
#include "Korvel/app/QtReceiverManagementMenu.h"
#include "Korvel/app/QtTelemetryIssueBanner.h"
#include "Korvel/orchestrator/DeviceModel.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"
#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/pages/DevicePageTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::qt_device_tab_view_test {
namespace {

using testing::receiverGraphNode;
using testing::targetGraphNode;
using InputMonitoringState = HIDPermissions::InputMonitoringState;

// Keeps the non-empty labels that would be visible when root is shown, so a label hidden by any
// ancestor up to root is left out.
std::vector<QString> pageLabelTexts(const QWidget& root) {
    std::vector<QString> texts;
    for (const auto* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root) && !label->text().isEmpty()) texts.push_back(label->text());
    }
    return texts;
}

bool pageShowsText(const QWidget& root, const QString& text) {
    const auto texts = pageLabelTexts(root);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The first visible button with exactly that text, or null.
QAbstractButton* pageButton(const QWidget& root, const QString& text) {
    for (auto* button : root.findChildren<QAbstractButton*>()) {
        if (button->text() == text && button->isVisibleTo(&root)) return button;
    }
    return nullptr;
}

// The widgets of one of our classes (they have no meta-object of their own, so findChildren<T*>
// would match every widget).
template <typename Widget>
std::vector<Widget*> pageWidgets(const QWidget& root) {
    std::vector<Widget*> found;
    for (auto* child : root.findChildren<QWidget*>()) {
        // dynamic_cast yields null for any other class, so only real instances of Widget are kept.
        if (auto* widget = dynamic_cast<Widget*>(child)) found.push_back(widget);
    }
    return found;
}

// Matches by accessible name among visible widgets of the class; with QWidget any widget
// qualifies.
template <typename Widget>
Widget* pageWidgetNamed(const QWidget& root, const QString& accessibleName) {
    for (auto* widget : pageWidgets<Widget>(root)) {
        if (widget->accessibleName() == accessibleName && widget->isVisibleTo(&root)) return widget;
    }
    return nullptr;
}

class QtDeviceTabViewTest : public testing::DevicePageFixture {
protected:
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    // The page is released in the destructor body, ahead of the fixture's own teardown.
    ~QtDeviceTabViewTest() override { page.reset(); }

    QtDeviceTabView& showPage() {
        page = std::make_unique<QtDeviceTabView>(environment());
        page->resize(640, 560);
        page->show();
        // The window's activation redraws the page once; tests look at what follows it.
        settle();
        return *page;
    }

    // Lets the coalesced redraw run, then the layout it asks for.
    static void settle() {
        QApplication::processEvents();
        QApplication::processEvents();
    }

    // A receiver with two slots, the first active with controls, and a mouse over Bluetooth listed.
    void connectTwoSlots() {
        // slot1 is active and both slots report controls; d3 is an offline Bluetooth device
        // present only in the device list.
        DeviceGraphResult graph;
        graph.nodes = {
            receiverGraphNode(),
            targetGraphNode(
                {.id = "slot1", .name = "MX Master 3", .productID = 0x4082, .deviceIndex = 1, .hasControls = true}),
            targetGraphNode(
                {.id = "slot2", .name = "M720 Triathlon", .productID = 0x405E, .deviceIndex = 2, .hasControls = true})};
        graph.activeTargetID = "slot1";
        graph.activeReceiverID = "receiver:1";
        orchestrator().setDeviceGraph(graph);
        orchestrator().setDevices({{"d1", "Unifying Receiver", 0xC52B, "unifyingReceiver", true},
                                   {"d2", "MX Master 3", 0x4082, "unifyingReceiver", true},
                                   {"d3", "Lift", 0xB031, "bluetooth", false}});
        device().setIsConnected(true);
        device().setHasReceiverTransport(true);
        device().setActiveGraphTargetID(std::string("slot1"));
        // Battery 62 and DPI 1600 feed the metric tiles that tests find by accessible name.
        device().setBatteryPercent(62);
        device().setDpiValue(1600);
    }

    std::unique_ptr<QtDeviceTabView> page;
};

TEST_F(QtDeviceTabViewTest, EmptyPageFollowsMonitoringAndRefreshes) {
    // With monitoring off the empty page names the cause; turning it on changes the hint on the
    // next redraw.
    orchestrator().setMonitoringActive(false);
    auto& shown = showPage();
    EXPECT_TRUE(pageShowsText(shown, "No Mouse Detected"));
    EXPECT_TRUE(
        pageShowsText(shown, "Device monitoring is unavailable. Open Settings -> General to check permissions."));
    EXPECT_TRUE(testing::saveScreenshot(shown, "device-page-no-mouse"));

    orchestrator().setMonitoringActive(true);
    settle();
    EXPECT_TRUE(pageShowsText(shown, "Pair a Logitech mouse to start managing it."));

    auto* refresh = pageButton(shown, "Refresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->isEnabled());
    // The button stays enabled, so both clicks reach the orchestrator as two refresh calls,
    // counted after drain.
    QTest::mouseClick(refresh, Qt::LeftButton);
    QTest::mouseClick(refresh, Qt::LeftButton);
    EXPECT_TRUE(refresh->isEnabled()) << "a refresh never disables the button";
    drain();
    EXPECT_EQ(orchestrator().callCount("refresh"), 2u);
}

TEST_F(QtDeviceTabViewTest, ReceiverWithoutAMouseShowsTheWaitingCardWithItsMenu) {
    DeviceGraphResult graph;
    // The only target is offline, so the receiver has no mouse to show.
    graph.nodes = {receiverGraphNode(),
                   targetGraphNode({.id = "slot2", .name = "Offline Mouse", .isConnected = false, .deviceIndex = 2})};
    graph.activeReceiverID = "receiver:1";
    orchestrator().setDeviceGraph(graph);
    device().setHasReceiverTransport(true);
    device().setIsConnected(true);
    inputMonitoring = InputMonitoringState::granted;
    auto& shown = showPage();
    EXPECT_TRUE(pageShowsText(shown, "Mouse not available"));
    EXPECT_TRUE(pageShowsText(shown, "Wake or reconnect the mouse, then refresh."));
    EXPECT_FALSE(pageShowsText(shown, "No Mouse Detected"));
    const auto menus = pageWidgets<QtReceiverManagementMenu>(shown);
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_TRUE(menus.front()->isVisibleTo(&shown));
    EXPECT_TRUE(testing::saveScreenshot(shown, "device-page-receiver-waiting"));

    // The permission is asked afresh on each redraw; the menu stays the same widget.
    QPointer<QtReceiverManagementMenu> menu = menus.front();
    inputMonitoring = InputMonitoringState::denied;
    // sectionShown redraws at once, so the checks follow it without settle().
    shown.sectionShown();
    EXPECT_TRUE(pageShowsText(shown, "Device access required"));
    EXPECT_TRUE(pageShowsText(shown, "Enable device access in General."));
    EXPECT_EQ(pageWidgets<QtReceiverManagementMenu>(shown).size(), 1u);
    EXPECT_EQ(pageWidgets<QtReceiverManagementMenu>(shown).front(), menu.data());
}

TEST_F(QtDeviceTabViewTest, ActiveDeviceWithSwitcherBannerAndFurtherDevice) {
    connectTwoSlots();
    // A runtime error adds the issue banner.
    device().setRuntimeError(std::string("Could not switch receiver target: timed out"));
    auto& shown = showPage();

    EXPECT_TRUE(pageShowsText(shown, "MX Master 3"));
    // The source line joins transport and product id with a middle dot.
    EXPECT_TRUE(pageShowsText(shown, "USB receiver \u00B7 0x4082"));
    EXPECT_TRUE(pageShowsText(shown, "Devices"));
    EXPECT_TRUE(pageShowsText(shown, "slot 2 \u00B7 0x405E"));
    EXPECT_NE(pageWidgetNamed<QtDeviceStatusPill>(shown, "Active"), nullptr);
    EXPECT_NE(pageWidgetNamed<QWidget>(shown, "Battery 62 percent"), nullptr);
    EXPECT_NE(pageWidgetNamed<QWidget>(shown, "DPI 1600"), nullptr);
    // An offline Bluetooth device is read with its transport and state in one accessible name.
    EXPECT_NE(pageWidgetNamed<QWidget>(shown, "Lift, Bluetooth (beta), offline"), nullptr);
    EXPECT_FALSE(pageShowsText(shown, "Setup required")) << "Input Monitoring is granted";
    EXPECT_EQ(pageWidgets<QtTelemetryIssueBanner>(shown).size(), 1u);
    EXPECT_EQ(pageWidgets<QtReceiverManagementMenu>(shown).size(), 1u);
    EXPECT_EQ(pageWidgets<QtSecondaryDeviceCard>(shown).size(), 1u)
        << "receivers and the active model are no further devices";
    EXPECT_TRUE(testing::saveScreenshot(shown, "device-page-active-device"));

    // The Use button of the second slot selects that target by its graph id.
    auto* use = pageButton(shown, "Use");
    ASSERT_NE(use, nullptr);
    EXPECT_EQ(use->accessibleName(), "Use M720 Triathlon");
    QTest::mouseClick(use, Qt::LeftButton);
    drain();
    EXPECT_EQ(orchestrator().callCount("selectTarget"), 1u);
    EXPECT_EQ(orchestrator().calls().back(), "selectTarget(slot2)");
}

TEST_F(QtDeviceTabViewTest, EmbeddedMenuAndBannerLiveOnAcrossRedrawsWhileShown) {
    connectTwoSlots();
    device().setRuntimeError(std::string("Read timed out"));
    auto& shown = showPage();
    // While they stay shown, the banner and menu must be the same objects after redraws, even when
    // the error text changes.
    QPointer<QtTelemetryIssueBanner> banner = pageWidgets<QtTelemetryIssueBanner>(shown).front();
    QPointer<QtReceiverManagementMenu> menu = pageWidgets<QtReceiverManagementMenu>(shown).front();

    device().setBatteryPercent(12);
    device().setRuntimeError(std::string("Device access is not enabled"));
    settle();
    EXPECT_NE(pageWidgetNamed<QWidget>(shown, "Battery 12 percent"), nullptr);
    ASSERT_EQ(pageWidgets<QtTelemetryIssueBanner>(shown).size(), 1u);
    EXPECT_EQ(pageWidgets<QtTelemetryIssueBanner>(shown).front(), banner.data());
    EXPECT_TRUE(banner->isVisibleTo(&shown));
    EXPECT_EQ(pageWidgets<QtReceiverManagementMenu>(shown).front(), menu.data());

    device().setRuntimeError(std::nullopt);
    settle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Clearing the error hides the banner; after the deferred delete it is gone, so a later error
    // gets a new one.
    EXPECT_TRUE(banner.isNull()) << "a banner no longer shown starts afresh when it comes back";
    EXPECT_FALSE(menu.isNull());
}

TEST_F(QtDeviceTabViewTest, OnlyChangesOfWhatThePageReadsRedrawIt) {
    connectTwoSlots();
    auto& shown = showPage();
    QPointer<QtActiveDeviceCard> card = pageWidgets<QtActiveDeviceCard>(shown).front();

    // A refresh cycle and a write elsewhere leave the cards (and a button under the pointer) alone.
    orchestrator().setRefreshing(true, DeviceRefreshFeedbackState::refreshing);
    device().setDpiApplyStatus(SettingApplyStatus::applying());
    device().setTelemetryQuality(std::string("degraded"));
    settle();
    EXPECT_FALSE(card.isNull());

    device().setBatteryPercent(20);
    settle();
    EXPECT_TRUE(card.isNull());
    EXPECT_NE(pageWidgetNamed<QWidget>(shown, "Battery 20 percent"), nullptr);

    card = pageWidgets<QtActiveDeviceCard>(shown).front();
    orchestrator().setDevices({});
    settle();
    EXPECT_TRUE(card.isNull()) << "the device list is read";
    EXPECT_EQ(pageWidgetNamed<QWidget>(shown, "Lift, Bluetooth (beta), offline"), nullptr);
}

TEST_F(QtDeviceTabViewTest, RedrawWaitsWhileAMenuIsOpen) {
    connectTwoSlots();
    auto& shown = showPage();
    QPointer<QtActiveDeviceCard> card = pageWidgets<QtActiveDeviceCard>(shown).front();

    // Any open popup holds the redraw back until it closes.
    QMenu menu;
    menu.addAction(QStringLiteral("Pair Device"));
    menu.popup(shown.mapToGlobal(QPoint(20, 20)));
    ASSERT_EQ(QApplication::activePopupWidget(), &menu);
    device().setBatteryPercent(20);
    settle();
    EXPECT_FALSE(card.isNull()) << "the open menu is left alone";

    menu.hide();
    settle();
    EXPECT_TRUE(card.isNull());
    EXPECT_NE(pageWidgetNamed<QWidget>(shown, "Battery 20 percent"), nullptr);
}

TEST_F(QtDeviceTabViewTest, SetupStripShowsWhenInputMonitoringIsOffWithoutAPermissionError) {
    connectTwoSlots();
    inputMonitoring = InputMonitoringState::denied;
    auto& shown = showPage();
    // The strip shows while monitoring is denied and no permission error is set.
    EXPECT_TRUE(pageShowsText(shown, "Setup required"));
    EXPECT_TRUE(pageShowsText(shown, "Device access is off."));
    EXPECT_NE(pageWidgetNamed<QWidget>(shown, "Setup required: Device access is off."), nullptr);
    EXPECT_TRUE(pageWidgets<QtTelemetryIssueBanner>(shown).empty());

    // At the narrowest the window allows, with a long name: names shrink, then clip, on one line.
    orchestrator().setDevices({{"d4", "Logitech MX Anywhere 3S for Business Edition", 0xB037, "bluetooth", true}});
    device().setPollingRateHz(1000);
    shown.resize(560, 560);
    settle();
    EXPECT_TRUE(pageShowsText(shown, "Logitech MX Anywhere 3S for Business Edition"));
    EXPECT_TRUE(testing::saveScreenshot(shown, "device-page-setup-required-narrow"));

    // Once the error is the input-monitoring message, the banner replaces the strip.
    device().setRuntimeError(RuntimeErrorMessages::inputMonitoringNotEnabled());
    settle();
    EXPECT_FALSE(pageShowsText(shown, "Setup required")) << "the banner explains a permission error";
    EXPECT_EQ(pageWidgets<QtTelemetryIssueBanner>(shown).size(), 1u);
}

TEST_F(QtDeviceTabViewTest, PageDestroyedWhileItsRefreshWaitsDoesNotCrash) {
    orchestrator().setMonitoringActive(true);
    auto& shown = showPage();
    QTest::mouseClick(pageButton(shown, "Refresh"), Qt::LeftButton);
    drain();
    // The page is destroyed while its refresh call still waits, and the answer arrives afterwards.
    page.reset();
    orchestrator().answer("refresh", DeviceRefreshResult::refreshed());
    drain();
    orchestrator().setMonitoringActive(false);
    device().setBatteryPercent(40);
    settle();
    // The answered refresh leads to one refreshRuntimeSnapshot call, which the test answers too so
    // nothing is left waiting.
    EXPECT_EQ(orchestrator().callCount("refreshRuntimeSnapshot"), 1u);
    orchestrator().answer("refreshRuntimeSnapshot");
    drain();
}

TEST_F(QtDeviceTabViewTest, NegativeBatteryShowsAsUnknown) {
    connectTwoSlots();
    // A negative percentage shows as unknown: a dash instead of a percent and an empty bar.
    device().setBatteryPercent(-1);
    auto& shown = showPage();
    auto* tile = pageWidgetNamed<QtBatteryMetricCard>(shown, "Battery unknown");
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(pageShowsText(*tile, "\u2014"));
    EXPECT_FALSE(pageShowsText(*tile, "%"));
    const auto bars = pageWidgets<QtBatteryLevelBar>(*tile);
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_DOUBLE_EQ(bars.front()->bar().fillFraction(), 0);
}

} // namespace
} // namespace korvel::qt_device_tab_view_test
