/*
 * Tests the mouse tuning page by building it over the fixture's fake device and orchestrator and
 * then reading its widget tree back. Each test sets the device's readbacks, calls makePage, and
 * calls settle so the page's tasks and redraws have run before anything is checked. Choices are
 * made through real clicks, key presses or the slider models. Their effects are read from the fake
 * device, the orchestrator's recorded calls and the redrawn labels. Timed commits are driven with
 * advance on the fixture's clock, so no test waits in real time.
 */
#include "Korvel/app/QtMouseSettingsView.h"

#include "Korvel/app/CapabilityUnavailableView.h"
#include "Korvel/app/KorvelSetupNotice.h"
#include "Korvel/app/KorvelSlider.h"
#include "Korvel/app/KorvelValueChip.h"
#include "Korvel/app/SectionCard.h"
#include "Korvel/app/SettingStatusBadge.h"
#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel::qt_mouse_settings_view_test {
namespace {

using InputMonitoring = HIDPermissions::InputMonitoringState;
using namespace std::chrono_literals;

// Builds a device graph from the given nodes and active target, for a test that needs a particular
// connection type instead of what connectDevice sets up.
DeviceGraphResult tuneGraph(std::vector<DeviceGraphNode> nodes, std::optional<std::string> activeTargetID) {
    DeviceGraphResult graph;
    graph.nodes = std::move(nodes);
    graph.activeTargetID = std::move(activeTargetID);
    return graph;
}

// Our widgets have no meta-objects of their own, so they are told apart by their C++ type.
template <typename Widget>
std::vector<Widget*> tuneWidgets(QWidget& root) {
    // Every descendant is tried, not only direct children, and the result keeps findChildren's
    // order; tests that index it, such as chips[1] or badges[3], depend on that order.
    std::vector<Widget*> found;
    for (auto* child : root.findChildren<QWidget*>()) {
        if (auto* widget = dynamic_cast<Widget*>(child)) found.push_back(widget);
    }
    return found;
}

// Returns the first match or nullptr, so a test can assert that a kind of widget is absent.
template <typename Widget>
Widget* tuneWidget(QWidget& root) {
    const auto found = tuneWidgets<Widget>(root);
    return found.empty() ? nullptr : found.front();
}

// Matches the exact visible text, so chips and segments are found by their label; returns nullptr
// when no button carries it, which tests use to check that a control was not built.
QAbstractButton* tuneButton(QWidget& root, const QString& text) {
    for (auto* button : root.findChildren<QAbstractButton*>()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// Texts come back in findChildren order, which lets a test compare all four cards' titles or
// values as one vector.
std::vector<QString> tuneLabelTexts(QWidget& root, const QString& objectName) {
    std::vector<QString> texts;
    for (auto* label : root.findChildren<QLabel*>(objectName)) texts.push_back(label->text());
    return texts;
}

bool tuneShowsLabel(QWidget& root, const QString& text) {
    for (auto* label : root.findChildren<QLabel*>()) {
        if (label->text() == text) return true;
    }
    return false;
}

// Sliders are told apart by their model's accessibility label, the name assistive technology
// reads; returns nullptr when no slider has it.
KorvelSlider* tuneSlider(QWidget& root, const std::string& label) {
    for (auto* slider : tuneWidgets<KorvelSlider>(root)) {
        if (slider->model().accessibilityLabel() == label) return slider;
    }
    return nullptr;
}

class QtMouseSettingsViewTest : public testing::AppStateFixture {
protected:
    // One application object serves the whole suite, and no widget can be built without it.
    static void SetUpTestSuite() { testing::ensureQtApplication(); }

    // The services are closures over fixture fields, so a test changes what the page sees by
    // assigning inputMonitoring, and desktopCalls logs every desktop request in call order.
    QtMouseSettingsViewTest() {
        makeState();
        services.inputMonitoringState = [this] { return inputMonitoring; };
        // Answering false means the request granted nothing, which is why a click on the notice
        // logs "request" and then "open settings".
        services.requestInputMonitoring = [this] {
            desktopCalls.push_back("request");
            return false;
        };
        services.openInputMonitoringSettings = [this] { desktopCalls.push_back("open settings"); };
        window.setAutoFillBackground(true);
        // The layout is owned by window, and its margins frame the page the same way in every
        // screenshot.
        new QVBoxLayout(&window);
        window.layout()->setContentsMargins(28, 18, 28, 24);
    }

    // The page is deleted here, while the fixture's state it was built on still exists; a test
    // that deletes the page itself sets page to nullptr, so this delete does nothing.
    ~QtMouseSettingsViewTest() override { delete page; }

    // The page is shown in a sized window because a hidden page holds back its commits, as the
    // slider test checks.
    QtMouseSettingsView& makePage() {
        page = new QtMouseSettingsView(PageEnvironment{state, services, &clock}, &window);
        window.layout()->addWidget(page);
        window.resize(620, 900);
        window.show();
        return *page;
    }

    // Lets the page's tasks and its coalesced redraw run.
    void settle() {
        // Tasks run before the event passes, so whatever they change is already in place when the
        // coalesced redraw is processed.
        drain();
        QCoreApplication::processEvents();
        // The layout requests of a redraw.
        QCoreApplication::processEvents();
    }

    // A mouse with every card's controls: four DPI values, three rates, two wheel modes and the
    // system's acceleration.
    void tunableMouse() {
        connectDevice();
        device().setDpiValue(800);
        device().setCurrentDPI(800);
        device().setPollingRateHz(1000);
        device().setCurrentPollingRate(1000);
        device().setSupportedWheelModes(
            {WheelModeSetting::freeSpin, WheelModeSetting::smartShift, WheelModeSetting::ratcheted});
        device().setWheelMode(WheelModeSetting::ratcheted);
        device().setHiResScrollEnabled(true);
        device().setScrollInverted(false);
        device().setSupportsPointerAcceleration(true);
        device().setCurrentAcceleration(1.3);
        // Two settings are confirmed and acceleration is mid-apply, so the first test sees two
        // status fallbacks and one Applying badge.
        device().setDpiApplyStatus(SettingApplyStatus::confirmed());
        device().setWheelModeApplyStatus(SettingApplyStatus::confirmed());
        device().setAccelerationApplyStatus(SettingApplyStatus::applying());
    }

    // Starts granted so that the cards show; the notice tests assign denied or unknown before
    // makePage.
    InputMonitoring inputMonitoring = InputMonitoring::granted;
    std::vector<std::string> desktopCalls;
    PageSystemServices services;
    QWidget window;
    // Parented to window but also deleted by the destructor, which fixes the teardown order.
    QtMouseSettingsView* page = nullptr;
};

TEST_F(QtMouseSettingsViewTest, ShowsTheFourCardsWithTheirValuesAndControls) {
    tunableMouse();
    auto& tune = makePage();
    settle();

    EXPECT_EQ(tuneLabelTexts(tune, "sectionCardTitle"),
              (std::vector<QString>{"CPI / DPI", "POLLING RATE", "WHEEL", "ACCELERATION"}));
    // The values come from the readbacks: 800 DPI, 1000 Hz, the ratcheted wheel mode shown as
    // Ratchet, and acceleration 1.3.
    EXPECT_EQ(tuneLabelTexts(tune, "sectionCardValue"), (std::vector<QString>{"800 DPI", "1000 Hz", "Ratchet", "1.3"}));

    auto* dpi = tuneSlider(tune, "DPI");
    ASSERT_NE(dpi, nullptr);
    EXPECT_EQ(dpi->model().valueText(), "800 DPI");
    // The slider spans the lowest and highest listed DPI, 400 to 3200, matching the DPI status
    // text checked below.
    EXPECT_EQ(dpi->model().lower(), 400);
    EXPECT_EQ(dpi->model().upper(), 3200);
    auto* acceleration = tuneSlider(tune, "Pointer acceleration");
    ASSERT_NE(acceleration, nullptr);
    // The slider text uses the system locale's decimal separator, so the expected text is built
    // from QLocale instead of being written as 1.3.
    EXPECT_EQ(acceleration->model().valueText(), "1" + QLocale().decimalPoint().toStdString() + "3");

    const auto chips = tuneWidgets<KorvelValueChip>(tune);
    // There is one chip per listed DPI value; chips[1] holds 800, the current value, so it is
    // selected while chips[0] is not.
    ASSERT_EQ(chips.size(), 4u);
    EXPECT_EQ(chips[1]->text(), "800");
    EXPECT_EQ(chips[1]->accessibleName(), "800 DPI");
    EXPECT_TRUE(chips[1]->isSelected());
    EXPECT_FALSE(chips[0]->isSelected());

    for (const char* text : {"125 Hz", "500 Hz", "1000 Hz", "Free spin", "SmartShift", "Ratchet"}) {
        SCOPED_TRACE(text);
        auto* segment = tuneButton(tune, text);
        ASSERT_NE(segment, nullptr);
        EXPECT_TRUE(segment->isCheckable());
        // Segments are checkable buttons, and only the ones matching the current rate and wheel
        // mode are checked.
        EXPECT_EQ(segment->isChecked(), QString(text) == "1000 Hz" || QString(text) == "Ratchet");
    }
    // Each segment's parent carries its group's accessible name, so a screen reader can tell which
    // picker a segment belongs to.
    EXPECT_EQ(tuneButton(tune, "1000 Hz")->parentWidget()->accessibleName(), "Polling rate");
    EXPECT_EQ(tuneButton(tune, "Ratchet")->parentWidget()->accessibleName(), "Wheel mode");

    // Confirmed DPI and wheel show their fallbacks; the applying acceleration shows its badge only.
    std::vector<QString> statusTexts;
    // Only visible labels are collected, so a card whose status text is hidden adds nothing to the
    // vector.
    for (auto* label : tune.findChildren<QLabel*>("statusText")) {
        if (label->isVisible()) statusTexts.push_back(label->text());
    }
    EXPECT_EQ(statusTexts, (std::vector<QString>{"400-3200 DPI · 4 values", "Hi-res on · Natural"}));
    const auto badges = tuneWidgets<SettingStatusBadge>(tune);
    // Each of the four cards has a badge, in card order, so badges[3] belongs to acceleration.
    ASSERT_EQ(badges.size(), 4u);
    EXPECT_EQ(badges[3]->word(), "Applying");

    // saveScreenshot returns whether the image was written, and the check fails the test if it was
    // not.
    EXPECT_TRUE(testing::saveScreenshot(window, "tune-page"));
}

TEST_F(QtMouseSettingsViewTest, ChoicesGoToTheModelAndTheDeviceAndRedrawInPlace) {
    tunableMouse();
    auto& tune = makePage();
    settle();
    auto* slider = tuneSlider(tune, "DPI");

    // The chip for 3200 is found as a button by its text.
    tuneButton(tune, "3200")->click();
    tuneButton(tune, "500 Hz")->click();
    tuneButton(tune, "Free spin")->click();
    // One settle covers all three clicks: each reaches the device and sends exactly one
    // orchestrator call.
    settle();
    EXPECT_EQ(device().currentDPI(), 3200);
    EXPECT_EQ(device().currentPollingRate(), 500);
    EXPECT_EQ(device().wheelMode(), WheelModeSetting::freeSpin);
    EXPECT_EQ(orchestrator().callCount("setDPI"), 1u);
    EXPECT_EQ(orchestrator().callCount("setPollingRate"), 1u);
    EXPECT_EQ(orchestrator().callCount("setWheelMode"), 1u);

    // The same shape: the widgets stay, their values follow.
    EXPECT_EQ(tuneSlider(tune, "DPI"), slider);
    EXPECT_EQ(slider->model().valueText(), "3200 DPI");
    // The cast holds because tuneButton found the chip among the QAbstractButton children.
    EXPECT_TRUE(static_cast<KorvelValueChip*>(tuneButton(tune, "3200"))->isSelected());
    EXPECT_TRUE(tuneButton(tune, "500 Hz")->isChecked());
    // Index 2 is the wheel card, third in card order.
    EXPECT_EQ(tuneLabelTexts(tune, "sectionCardValue")[2], "Free spin");

    // A chosen rate the picker does not offer checks no segment.
    device().setCurrentPollingRate(250);
    settle();
    for (const char* rate : {"125 Hz", "500 Hz", "1000 Hz"}) EXPECT_FALSE(tuneButton(tune, rate)->isChecked());

    // A failed apply puts its message on the page as a label.
    device().setDpiApplyStatus(SettingApplyStatus::failed("The mouse refused 3200 DPI"));
    settle();
    EXPECT_TRUE(tuneShowsLabel(tune, "The mouse refused 3200 DPI"));

    // Another shape: the DPI readback is gone, the section becomes a "Status" row.
    device().setDpiValue(std::nullopt);
    settle();
    EXPECT_EQ(tuneSlider(tune, "DPI"), nullptr);
    EXPECT_TRUE(tuneShowsLabel(tune, "Status"));
    // Index 0 is the DPI card, whose value falls back to a dash once there is no readback.
    EXPECT_EQ(tuneLabelTexts(tune, "sectionCardValue")[0], "—");
}

TEST_F(QtMouseSettingsViewTest, SlidersCommitAfterRestUnlessThePageIsHiddenOrDestroyed) {
    tunableMouse();
    auto& tune = makePage();
    settle();
    // 1250 is not a listed value: the device is expected to move to 1600 at once, while the
    // orchestrator write waits until the slider has rested for 200 ms.
    tuneSlider(tune, "DPI")->model().setValueFromAssistiveTechnology(1250);
    EXPECT_EQ(device().currentDPI(), 1600);
    advance(200ms);
    EXPECT_EQ(orchestrator().calls().back(), "setDPI(1600)");

    // Two changes are made and the page is hidden before either rest time passes; a full second
    // later neither has been sent.
    tuneSlider(tune, "Pointer acceleration")->model().setValueFromAssistiveTechnology(2.0);
    tuneSlider(tune, "DPI")->model().setValueFromAssistiveTechnology(3200);
    tune.hide();
    advance(1s);
    EXPECT_EQ(orchestrator().callCount("setDPI"), 1u);
    EXPECT_TRUE(system->acceleration->writes.empty());

    tune.show();
    settle();
    // A change made just before the page is deleted is not sent either, even after the rest time
    // has passed.
    tuneSlider(tune, "DPI")->model().setValueFromAssistiveTechnology(400);
    delete page;
    // Nulling page keeps the fixture's destructor from deleting it a second time.
    page = nullptr;
    advance(1s);
    settle();
    EXPECT_EQ(orchestrator().callCount("setDPI"), 1u);
}

// The mouse lists 400, 800, 1600 and 3200: each arrow key goes to the next listed value, and a key
// past the last one writes nothing to the mouse.
TEST_F(QtMouseSettingsViewTest, DPISliderKeysMoveBetweenTheListedValues) {
    tunableMouse();
    auto& tune = makePage();
    settle();
    auto* slider = tuneSlider(tune, "DPI");
    ASSERT_NE(slider, nullptr);
    // The key moves the device at once, from 800 to the next listed value, 1600; the write still
    // waits 200 ms.
    QTest::keyClick(slider, Qt::Key_Right);
    EXPECT_EQ(device().currentDPI(), 1600);
    advance(200ms);
    EXPECT_EQ(orchestrator().calls().back(), "setDPI(1600)");
    QTest::keyClick(slider, Qt::Key_Right);
    advance(200ms);
    EXPECT_EQ(orchestrator().calls().back(), "setDPI(3200)");
    // At 3200 there is no next value, so the count stays at two writes, one for 1600 and one for
    // 3200.
    QTest::keyClick(slider, Qt::Key_Right);
    advance(200ms);
    EXPECT_EQ(orchestrator().callCount("setDPI"), 2u);
    // Left goes back one listed value, and the device has it before any rest time.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(device().currentDPI(), 1600);
}

TEST_F(QtMouseSettingsViewTest, InputMonitoringNoticeOpensTheSettings) {
    inputMonitoring = InputMonitoring::denied;
    tunableMouse();
    auto& tune = makePage();
    settle();
    auto* notice = tuneWidget<KorvelSetupNotice>(tune);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->titleLabel()->text(), "Device access required");
    EXPECT_EQ(notice->messageLabel()->text(), "Allow Korvel to read and tune the connected mouse.");
    // While access is denied the page shows only the notice, with no setting cards.
    EXPECT_TRUE(tuneWidgets<SectionCard>(tune).empty());
    EXPECT_TRUE(testing::saveScreenshot(window, "tune-page-input-monitoring"));

    // The click first requests access and, because the fake request returns false, then opens the
    // settings.
    tuneButton(tune, "Open Settings")->click();
    EXPECT_EQ(desktopCalls, (std::vector<std::string>{"request", "open settings"}));

    // Granted elsewhere: the page asks again when the application becomes active, and when it is
    // shown.
    inputMonitoring = InputMonitoring::granted;
    // Emitting the signal directly makes the page recheck access without any real change of focus.
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(tuneWidget<KorvelSetupNotice>(tune), nullptr);
    EXPECT_EQ(tuneWidgets<SectionCard>(tune).size(), 4u);
    inputMonitoring = InputMonitoring::denied;
    // sectionShown rechecks without a settle, so the notice is back at once.
    tune.sectionShown();
    EXPECT_NE(tuneWidget<KorvelSetupNotice>(tune), nullptr);
}

TEST_F(QtMouseSettingsViewTest, MouseNotReadyNoticeRefreshesAndFollowsTheRefresh) {
    // No Logitech node at all: access cannot be checked, and the mouse is what is missing.
    inputMonitoring = InputMonitoring::unknown;
    // No device is connected here, unlike the other tests, so the notice is about the mouse and
    // not about access.
    auto& tune = makePage();
    settle();
    auto* notice = tuneWidget<KorvelSetupNotice>(tune);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->titleLabel()->text(), "Mouse not ready");
    EXPECT_EQ(notice->messageLabel()->text(), "Wake or reconnect the mouse, then refresh.");
    auto* refresh = tuneButton(tune, "Refresh");
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(refresh->toolTip(), "Refresh device state");
    EXPECT_TRUE(testing::saveScreenshot(window, "tune-page-mouse-not-ready"));

    refresh->click();
    // drain runs the task the click queued, which records the manual refresh on the orchestrator.
    drain();
    EXPECT_EQ(orchestrator().calls().back(), "refresh(manual)");
    // The button mirrors the orchestrator's refresh state: disabled with Refreshing text while a
    // refresh runs, then back to Refresh with a timed-out tooltip once it stops.
    orchestrator().setRefreshing(true, DeviceRefreshFeedbackState::refreshing);
    settle();
    EXPECT_EQ(refresh->text(), "Refreshing");
    EXPECT_FALSE(refresh->isEnabled());
    EXPECT_EQ(refresh->toolTip(), "Refreshing device state");

    orchestrator().setRefreshing(false, DeviceRefreshFeedbackState::timedOut);
    settle();
    EXPECT_EQ(refresh->text(), "Refresh");
    EXPECT_TRUE(refresh->isEnabled());
    EXPECT_EQ(refresh->toolTip(), "Device refresh timed out");
    orchestrator().answer("refresh", DeviceRefreshResult::timedOut());
    settle();
}

TEST_F(QtMouseSettingsViewTest, ReadOnlyRowsNoteAndUnavailableAcceleration) {
    DeviceGraphNode mouse;
    mouse.id = "bt:1";
    mouse.kind = "target";
    mouse.connectionType = "bluetooth";
    // A single target reached over Bluetooth, built directly as a graph node instead of through
    // connectDevice.
    orchestrator().setDeviceGraph(tuneGraph({mouse}, "bt:1"));
    device().setIsConnected(true);
    device().setDpiValue(1200);
    device().setSupportedPollingRates({1000});
    device().setPollingRateHz(1000);
    auto& tune = makePage();
    settle();
    // DPI shows here as a read-only row with the current value, not as a slider.
    EXPECT_TRUE(tuneShowsLabel(tune, "Current DPI"));
    EXPECT_TRUE(tuneShowsLabel(tune, "1200 DPI"));
    // One rate: a text, no picker; the controls show, so no Bluetooth note.
    EXPECT_TRUE(tuneShowsLabel(tune, "1000 Hz"));
    EXPECT_EQ(tuneButton(tune, "1000 Hz"), nullptr);
    EXPECT_EQ(tune.findChild<QLabel*>("bluetoothNote"), nullptr);
    // Pointer acceleration is never marked supported in this test, and its card shows the
    // unavailable view.
    auto* unavailable = tuneWidget<CapabilityUnavailableView>(tune);
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->textLabel()->text(), "Not available.");

    // Once the rate readback is gone, no rate control is left to show, and the note about changing
    // the report rate appears.
    device().setPollingRateHz(std::nullopt);
    settle();
    auto* note = tune.findChild<QLabel*>("bluetoothNote");
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), "Connect through a Logitech receiver to change the report rate.");
    EXPECT_TRUE(testing::saveScreenshot(window, "tune-page-read-only"));
}

TEST_F(QtMouseSettingsViewTest, SectionCardTitleIsAnUpperCaseHeadingOverFullWidthContent) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* content = new QLabel("Narrow");
    // The card is built alone, outside any page, so its geometry depends only on the host layout.
    auto* card = new SectionCard("Polling Rate", SectionCard::valueLabel("1000 Hz"), content);
    layout->addWidget(card);
    host.resize(400, 120);
    host.show();
    QCoreApplication::processEvents();

    // The title is given in mixed case and shown in upper case, and the accessible name matches
    // the shown text.
    EXPECT_EQ(card->titleLabel()->text(), "POLLING RATE");
    EXPECT_EQ(card->titleLabel()->accessibleName(), "POLLING RATE");
    auto* accessible = QAccessible::queryAccessibleInterface(card->titleLabel());
    ASSERT_NE(accessible, nullptr);
    // Screen readers get a heading role, so card titles can be navigated as headings.
    EXPECT_EQ(accessible->role(), QAccessible::Heading);
    EXPECT_EQ(accessible->text(QAccessible::Name), "POLLING RATE");
    EXPECT_EQ(static_cast<QLabel*>(card->trailing())->text(), "1000 Hz");

    // The body spans the whole card, and the card fills the layout's width between its margins.
    EXPECT_EQ(card->body()->width(), card->width());
    EXPECT_EQ(card->width(),
              host.contentsRect().width() - layout->contentsMargins().left() - layout->contentsMargins().right());
    // The content is inset 9 pixels on each side of the body, so its width is the body's width
    // minus 18.
    EXPECT_EQ(content->x(), 9);
    EXPECT_EQ(content->width(), card->body()->width() - 18);
}

} // namespace
} // namespace korvel::qt_mouse_settings_view_test
