// The Device and Tune pages as a user drives them, over the real application state, orchestrator
// and runtime and a simulated Unifying receiver with two mice: controls are found by what they
// read and clicked, and the simulator confirms what reached the mouse or the receiver.
#include "tests/Korvel/app/SimulatedPagesFixture.h"

#include "Korvel/app/KorvelMainWindow.h"
#include "Korvel/app/MainWindowPages.h"
#include "Korvel/app/QtDeviceTabView.h"
#include "Korvel/app/QtMenuBarPopover.h"
#include "Korvel/app/QtMouseSettingsView.h"
#include "Korvel/shell/MainWindowModel.h"
#include "Korvel/shell/MenuBarPopoverView.h"
#include "KorvelDeviceRuntime/RuntimeErrorMessages.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvel::device_pages_end_to_end_test {
namespace {

// The visible widget of type W under `root` for which `matches` holds.
template <typename W, typename Match>
W* visibleWidget(QWidget& root, Match matches) {
    // Returns the first match in findChildren order. Hidden widgets are skipped, so a widget left
    // over from a hidden state cannot match.
    for (auto* widget : root.findChildren<W*>()) {
        if (widget->isVisible() && matches(*widget)) return widget;
    }
    return nullptr;
}

// Matches a visible button by the text it shows.
QAbstractButton* buttonReading(QWidget& root, const QString& text) {
    return visibleWidget<QAbstractButton>(root, [&](const QAbstractButton& button) { return button.text() == text; });
}

// Matches a visible button by its accessible name, for buttons whose shown text is shared or
// short.
QAbstractButton* buttonNamed(QWidget& root, const QString& accessibleName) {
    return visibleWidget<QAbstractButton>(
        root, [&](const QAbstractButton& button) { return button.accessibleName() == accessibleName; });
}

bool showsLabel(QWidget& root, const QString& text) {
    return visibleWidget<QLabel>(root, [&](const QLabel& label) { return label.text() == text; }) != nullptr;
}

// The receiver menu button is identified by its accessible name, "Manage receiver".
QToolButton* receiverMenuButton(QWidget& root) {
    return visibleWidget<QToolButton>(
        root, [](const QToolButton& button) { return button.accessibleName() == "Manage receiver"; });
}

// Returns the first action whose text equals `title`. It returns null when the button has no menu
// or no action matches.
QAction* menuItem(QToolButton& menuButton, const QString& title) {
    if (!menuButton.menu()) return nullptr;
    // The menu is filled as it opens.
    Q_EMIT menuButton.menu()->aboutToShow();
    for (auto* action : menuButton.menu()->actions()) {
        if (action->text() == title) return action;
    }
    return nullptr;
}

// The unpair confirmation, wherever it was opened.
QMessageBox* openConfirmation() {
    // Returns the first visible message box among the top-level widgets, since the confirmation
    // may not be parented to the page.
    for (auto* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
}

// Returns the box's button whose text equals `text`, or null.
QAbstractButton* confirmationButton(QMessageBox& box, const QString& text) {
    for (auto* button : box.buttons()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

class DevicePagesEndToEndTest : public testing::SimulatedPagesFixture {
protected:
    // Draining pending work after the page is destroyed runs callbacks queued during its teardown
    // while the state still exists.
    ~DevicePagesEndToEndTest() override {
        // The pages go before the application state they hold.
        page.reset();
        runPending();
    }

    template <typename Page>
    Page& show() {
        // Assigning to `page` destroys the page shown before. The returned reference stays valid
        // until the next show or until `page` is reset.
        auto made = std::make_unique<Page>(environment(), nullptr);
        auto& shown = *made;
        shown.resize(680, 820);
        shown.show();
        page = std::move(made);
        // Lets the page's first layout and its queued updates run before the test reads it.
        runPending();
        return shown;
    }

    // Selects the mouse in `slot` as the target and waits until its controls have loaded.
    void selectSlotThroughTheState(int64_t slot) {
        // Fails the test if the device graph has no target node in that slot.
        const auto node = targetNodeInSlot(slot);
        ASSERT_TRUE(node.has_value());
        completion(state->selectDeviceTarget(*node));
        ASSERT_TRUE(runUntil([&] { return activeSlot() == slot && deviceReady(); }));
    }

    // The name the device graph gives the mouse in `slot`.
    std::string nodeName(int64_t slot) const {
        // Looks only at nodes of kind "target" in the given slot. It returns an empty string when
        // there is none.
        for (const auto& node : state->deviceRuntime()->deviceGraph()->nodes) {
            if (node.kind == "target" && node.deviceIndex == slot) return node.name;
        }
        return {};
    }

    std::unique_ptr<QWidget> page;
};

TEST_F(DevicePagesEndToEndTest, TheTunePageSetsTheMousesDPIReportRateAndWheelWithItsControls) {
    startWithDeviceReady();
    auto& tune = show<QtMouseSettingsView>();
    auto& mouse = *mouseInSlot(activeSlot());
    ASSERT_TRUE(runUntil([&] { return buttonReading(tune, "800") && buttonReading(tune, "500 Hz"); }))
        << "the DPI chip and the report-rate segment show";
    // Before any click, the mouse has the default profile's 1600 DPI.
    ASSERT_EQ(mouse.state().dpi, 1600) << "the default profile's";

    buttonReading(tune, "800")->click();
    ASSERT_TRUE(runUntil([&] { return mouse.state().dpi == 800; })) << "the chip's DPI reached the mouse";
    EXPECT_TRUE(runUntil([&] { return showsLabel(tune, "800 DPI"); })) << "the card shows the read-back";

    buttonReading(tune, "500 Hz")->click();
    ASSERT_TRUE(runUntil([&] { return mouse.state().reportIntervalMilliseconds == 2; }))
        << "500 Hz is a 2 ms report interval on the mouse";
    EXPECT_TRUE(runUntil([&] { return showsLabel(tune, "500 Hz"); }));
    EXPECT_TRUE(buttonReading(tune, "500 Hz")->isChecked());

    ASSERT_NE(buttonReading(tune, "Free spin"), nullptr);
    buttonReading(tune, "Free spin")->click();
    EXPECT_TRUE(runUntil([&] { return mouse.state().smartShift.wheelMode == 1; })) << "free spin reached the wheel";

    // Checks that the writes went only to the target: the non-active mouse keeps its 1000 DPI.
    EXPECT_EQ(mouseInSlot(activeSlot() == 1 ? 2 : 1)->state().dpi, 1000) << "the other mouse is left alone";
    EXPECT_TRUE(testing::saveScreenshot(tune, "device-pages-tune"));
}

// A write the mouse refuses leaves the segment on the value the mouse has: the same click then
// writes again instead of being a click on the selected segment.
TEST_F(DevicePagesEndToEndTest, AReportRateOrWheelWriteTheMouseRefusedIsRetriedByTheSameClick) {
    startWithDeviceReady();
    auto& tune = show<QtMouseSettingsView>();
    auto& mouse = *mouseInSlot(activeSlot());
    ASSERT_TRUE(runUntil([&] { return buttonReading(tune, "500 Hz") && buttonReading(tune, "Free spin"); }));
    const auto rateBefore = mouse.state().reportIntervalMilliseconds;
    const auto wheelBefore = mouse.state().smartShift.wheelMode;
    ASSERT_NE(rateBefore, 2);
    ASSERT_NE(wheelBefore, 1);
    // This is the label of the segment for the rate the mouse has now; a rate of 1000 would give
    // "1000 Hz". It is the segment expected to be checked again after the refused write.
    const QString shownRate = QString::number(state->device()->currentPollingRate()) + " Hz";

    // The simulated mouse answers its next write with this error code, so the setting is refused
    // and left unchanged.
    constexpr uint8_t hardwareError = 0x04;
    mouse.failNextWrites(hardwareError);
    buttonReading(tune, "500 Hz")->click();
    ASSERT_TRUE(
        runUntil([&] { return state->device()->pollingApplyStatus().kind == SettingApplyStatus::Kind::failed; }));
    // At once, not at the next periodic refresh: the clock stands still.
    runPending();
    // The segment the mouse's rate shows is checked again, not the clicked one. That leaves "500
    // Hz" unchecked, so clicking it again is a fresh write.
    EXPECT_TRUE(buttonReading(tune, shownRate)->isChecked()) << "back on the mouse's rate";
    EXPECT_FALSE(buttonReading(tune, "500 Hz")->isChecked());
    EXPECT_EQ(mouse.state().reportIntervalMilliseconds, rateBefore);
    buttonReading(tune, "500 Hz")->click();
    EXPECT_TRUE(runUntil([&] { return mouse.state().reportIntervalMilliseconds == 2; }))
        << "the same click wrote again";

    mouse.failNextWrites(hardwareError);
    buttonReading(tune, "Free spin")->click();
    ASSERT_TRUE(
        runUntil([&] { return state->device()->wheelModeApplyStatus().kind == SettingApplyStatus::Kind::failed; }));
    runPending();
    // The wheel control returns to the mode the mouse kept.
    EXPECT_FALSE(buttonReading(tune, "Free spin")->isChecked()) << "back on the mouse's mode";
    EXPECT_EQ(mouse.state().smartShift.wheelMode, wheelBefore);
    buttonReading(tune, "Free spin")->click();
    EXPECT_TRUE(runUntil([&] { return mouse.state().smartShift.wheelMode == 1; })) << "the same click wrote again";
}

// A mouse has one name, the one it told, in the header while it is the target and in the list once
// the other mouse is: never the device table's name for its product in one place only.
TEST_F(DevicePagesEndToEndTest, AMouseHasOneNameInTheHeaderAndInTheList) {
    startWithDeviceReady();
    auto& device = show<QtDeviceTabView>();
    const int64_t first = activeSlot();
    // Slots are 1 and 2, so the other slot is whichever one is not active.
    const int64_t other = first == 1 ? 2 : 1;
    // The row of the mouse in `slot` and its entry among the devices.
    const auto expectListedAs = [&](int64_t slot, const std::string& name) {
        EXPECT_TRUE(runUntil([&] { return nodeName(slot) == name; })) << "listed as " << nodeName(slot);
        EXPECT_TRUE(showsLabel(device, QString::fromStdString(name)));
        for (const auto& known : state->deviceRuntime()->devices()) {
            if (known.productID == mouseInSlot(slot)->profile().wirelessProductID) {
                EXPECT_EQ(known.name, name);
            }
        }
    };

    // An unnamed device gives an empty string here, which then fails against the profile name.
    const auto firstName = state->device()->deviceName().value_or("");
    EXPECT_EQ(firstName, mouseInSlot(first)->profile().name) << "the header names it as the mouse does";
    selectSlotThroughTheState(other);
    expectListedAs(first, firstName);
    EXPECT_TRUE(testing::saveScreenshot(device, "device-pages-one-name"));

    const auto otherName = state->device()->deviceName().value_or("");
    EXPECT_EQ(otherName, mouseInSlot(other)->profile().name);
    selectSlotThroughTheState(first);
    expectListedAs(other, otherName);
}

TEST_F(DevicePagesEndToEndTest, TheDevicePagesTargetSwitcherMakesTheOtherSlotActive) {
    startWithDeviceReady();
    // The switcher offers a slot whose mouse has shown its controls: the first mouse adopted,
    // while the other one is in use.
    const int64_t first = activeSlot();
    const int64_t other = first == 1 ? 2 : 1;
    selectSlotThroughTheState(other);

    auto& device = show<QtDeviceTabView>();
    const QString firstName = QString::fromStdString(nodeName(first));
    ASSERT_TRUE(runUntil([&] { return buttonNamed(device, "Use " + firstName) != nullptr; }))
        << "the first slot offers its switch";
    // The button shows only "Use"; its accessible name carries the mouse name, which is how it is
    // found.
    EXPECT_EQ(buttonNamed(device, "Use " + firstName)->text(), "Use");
    EXPECT_TRUE(testing::saveScreenshot(device, "device-pages-device-active"));

    buttonNamed(device, "Use " + firstName)->click();
    ASSERT_TRUE(runUntil([&] { return activeSlot() == first && deviceReady(); }))
        << "the first slot became the target again";
    // After the switch, the header names the mouse in the first slot with the simulated mouse's
    // name.
    EXPECT_EQ(state->device()->deviceName(), first == 1 ? firstMouseName : secondMouseName);
    EXPECT_TRUE(runUntil([&] {
        return showsLabel(device, QString::fromUtf8(first == 1 ? firstMouseName : secondMouseName));
    })) << "the card shows the selected mouse";
}

TEST_F(DevicePagesEndToEndTest, TheReceiverMenuOpensPairingAndUnpairsASlotAfterTheConfirmation) {
    startWithDeviceReady();
    auto& device = show<QtDeviceTabView>();
    ASSERT_TRUE(runUntil([&] { return receiverMenuButton(device) != nullptr; }));

    auto* pair = menuItem(*receiverMenuButton(device), "Pair Device");
    ASSERT_NE(pair, nullptr);
    pair->trigger();
    ASSERT_TRUE(runUntil([&] { return receiver->isPairingLockOpen(); })) << "the receiver's lock opened";

    // The slot that is not active goes.
    const int64_t other = activeSlot() == 1 ? 2 : 1;
    // The node name of the slot that is not active builds the "Unpair <name>" item title.
    QString otherName;
    for (const auto& node : state->deviceRuntime()->deviceGraph()->nodes) {
        if (node.kind == "target" && node.deviceIndex == other) otherName = QString::fromStdString(node.name);
    }
    // Waits for the menu button to be enabled before its items are read.
    ASSERT_TRUE(runUntil([&] { return receiverMenuButton(device) && receiverMenuButton(device)->isEnabled(); }));
    auto* unpair = menuItem(*receiverMenuButton(device), "Unpair " + otherName);
    ASSERT_NE(unpair, nullptr);
    unpair->trigger();
    ASSERT_TRUE(runUntil([] { return openConfirmation() != nullptr; })) << "the confirmation shows";
    auto* box = openConfirmation();
    const QString message = "Remove this receiver slot from the paired-device list.";
    // The message may sit in either the main or the informative text of the box, so both fields
    // are accepted.
    EXPECT_TRUE(box->text() == message || box->informativeText() == message) << box->informativeText().toStdString();
    ASSERT_NE(confirmationButton(*box, "Cancel"), nullptr);
    ASSERT_NE(confirmationButton(*box, "Unpair"), nullptr);
    // The mouse is still in the slot while the confirmation is open.
    EXPECT_NE(receiver->mouse(static_cast<uint8_t>(other)), nullptr) << "nothing is sent before the confirmation";
    confirmationButton(*box, "Unpair")->click();
    // Confirming empties that slot on the receiver, while the active slot keeps its mouse.
    ASSERT_TRUE(runUntil([&] { return receiver->mouse(static_cast<uint8_t>(other)) == nullptr; }))
        << "the slot was emptied on the receiver";
    EXPECT_NE(receiver->mouse(static_cast<uint8_t>(activeSlot())), nullptr);
}

TEST_F(DevicePagesEndToEndTest, APageClosedWhileItsReceiverCommandWaitsLeavesTheCommandToFinish) {
    startWithDeviceReady();
    auto& device = show<QtDeviceTabView>();
    ASSERT_TRUE(runUntil([&] { return receiverMenuButton(device) != nullptr; }));
    auto* pair = menuItem(*receiverMenuButton(device), "Pair Device");
    ASSERT_NE(pair, nullptr);
    pair->trigger();
    // The page is destroyed while the pairing command is still pending, and the receiver must
    // still get its lock opened.
    page.reset();
    EXPECT_TRUE(runUntil([&] { return receiver->isPairingLockOpen(); })) << "the receiver still opened its lock";
    // Drains whatever the finished command queued before the fixture tears down.
    runPending();
}

TEST_F(DevicePagesEndToEndTest, AFailedReceiverCommandShowsItsBannerOnTheActiveDevice) {
    startWithDeviceReady();
    auto& device = show<QtDeviceTabView>();
    ASSERT_TRUE(runUntil([&] { return receiverMenuButton(device) != nullptr; }));
    // The receiver stops answering its own registers: the open times out.
    receiver->setSilent(true);
    auto* pair = menuItem(*receiverMenuButton(device), "Pair Device");
    ASSERT_NE(pair, nullptr);
    pair->trigger();
    ASSERT_TRUE(runUntil([&] { return state->device()->runtimeError().has_value(); }));
    // The error keeps a fixed prefix, and the reason that follows is not checked.
    EXPECT_TRUE(state->device()->runtimeError()->starts_with("Could not open receiver pairing: "))
        << *state->device()->runtimeError();
    EXPECT_TRUE(runUntil([&] { return showsLabel(device, "Mouse not ready"); })) << "the banner explains the failure";
    EXPECT_TRUE(testing::saveScreenshot(device, "device-pages-device-banner"));

    receiver->setSilent(false);
    // The failed open leaves the receiver's lock closed even after the receiver answers again.
    EXPECT_FALSE(receiver->isPairingLockOpen());
    EXPECT_TRUE(runUntil([&] {
        return receiverMenuButton(device) && receiverMenuButton(device)->isEnabled() &&
               menuItem(*receiverMenuButton(device), "Pair Device") != nullptr;
    })) << "a failed open still offers Pair Device";
}

TEST_F(DevicePagesEndToEndTest, TheDevicePageWaitsForAMouseBehindTheReceiverAndShowsNoMouseWithoutOne) {
    // Both mice go offline before the state is made, so the receiver is found with no mouse to
    // show.
    firstMouse->setOnline(false);
    secondMouse->setOnline(false);
    makeState();
    // Either the device graph or the device's transport may report the receiver first, so either
    // one is accepted.
    ASSERT_TRUE(runUntil([this] { return graphHasReceiver() || state->device()->hasReceiverTransport(); }));
    auto& waiting = show<QtDeviceTabView>();
    EXPECT_TRUE(runUntil([&] { return showsLabel(waiting, "Mouse not available"); }));
    EXPECT_TRUE(showsLabel(waiting, "Wake or reconnect the mouse, then refresh."));
    EXPECT_NE(receiverMenuButton(waiting), nullptr) << "the receiver menu is offered while waiting";
    EXPECT_TRUE(testing::saveScreenshot(waiting, "device-pages-device-waiting"));
}

TEST_F(DevicePagesEndToEndTest, TheDevicePageShowsTheEmptyCardWithoutAReceiver) {
    makeState(false);
    ASSERT_TRUE(runUntil([this] { return state->deviceRuntime()->isMonitoringActive(); }));
    // A minute of simulated time passes before the page is shown, so the empty state is read after
    // that time has run.
    letAMinutePass();
    auto& empty = show<QtDeviceTabView>();
    EXPECT_TRUE(runUntil([&] { return showsLabel(empty, "No Mouse Detected"); }));
    EXPECT_TRUE(showsLabel(empty, "Pair a Logitech mouse to start managing it."));
    EXPECT_EQ(receiverMenuButton(empty), nullptr);
    EXPECT_TRUE(testing::saveScreenshot(empty, "device-pages-device-no-mouse"));
}

// A user with no Logitech device plugged in: the access check finds no hidraw node to look at,
// which says nothing about access. Every page tells of the missing mouse, with Refresh, and none
// asks for device access, before a refresh and after it.
TEST_F(DevicePagesEndToEndTest, WithNoLogitechDeviceThePagesSayMouseNotReadyNotDeviceAccess) {
    // No preflight listening, hid access of type unknown and input monitoring unknown: the state
    // of a machine with no hidraw node to check.
    harness.access->listenPreflight = false;
    harness.access->hidAccess = HIDAccessChecking::HIDAccessType::unknown;
    desktop.inputMonitoring = HIDPermissions::InputMonitoringState::unknown;
    makeState(false);
    ASSERT_TRUE(runUntil([this] { return state->deviceRuntime()->isMonitoringActive(); }));
    letAMinutePass();
    // The runtime error is the fixed no-device message and not an access error.
    EXPECT_EQ(state->device()->runtimeError(), std::optional<std::string>(RuntimeErrorMessages::noDeviceConnected));

    // The popover model reads the same device and runtime state. Its widget is shown so the status
    // label can be checked as rendered.
    const auto popover = MenuBarPopoverModel::make(state->device(), state->deviceRuntime(), false);
    QtMenuBarPopover popoverWidget(popover, {});
    popoverWidget.show();
    // These checks run before and after a refresh. SCOPED_TRACE tags any failure with which run it
    // came from.
    const auto expectMouseNotReady = [&](const char* when) {
        SCOPED_TRACE(when);
        auto& tune = show<QtMouseSettingsView>();
        EXPECT_TRUE(runUntil([&] { return showsLabel(tune, "Mouse not ready"); }));
        EXPECT_NE(buttonReading(tune, "Refresh"), nullptr);
        EXPECT_FALSE(showsLabel(tune, "Device access required"));

        // The popover is told to re-read its inputs, and events run so the widget's label updates.
        popover->notifyChanged();
        runPending();
        // The content is computed from the model's inputs, and the widget's status line must agree
        // with it.
        const auto content = MenuBarPopoverView::content(popover->inputs());
        EXPECT_EQ(content.statusLine, "Mouse not ready");
        ASSERT_TRUE(content.message.has_value());
        EXPECT_EQ(content.message->text, "Wake or reconnect the mouse, then refresh.");
        const auto* statusLine = popoverWidget.findChild<QLabel*>("statusLine");
        ASSERT_NE(statusLine, nullptr);
        EXPECT_EQ(statusLine->text(), "Mouse not ready");
        EXPECT_TRUE(content.refreshButton.isEnabled);

        auto& device = show<QtDeviceTabView>();
        EXPECT_TRUE(runUntil([&] { return showsLabel(device, "No Mouse Detected"); }));
        EXPECT_TRUE(showsLabel(device, "Pair a Logitech mouse to start managing it."));
        EXPECT_NE(buttonReading(device, "Refresh"), nullptr);
        EXPECT_FALSE(showsLabel(device, "Device access required"));
    };
    expectMouseNotReady("before a refresh");
    // The result of this screenshot is not checked.
    testing::saveScreenshot(popoverWidget, "device-pages-popover-no-device");

    auto& tune = show<QtMouseSettingsView>();
    auto* refresh = buttonReading(tune, "Refresh");
    ASSERT_NE(refresh, nullptr);
    refresh->click();
    // Time passes after the refresh, so any rescan it started has finished before the checks run
    // again.
    letAMinutePass();
    EXPECT_EQ(state->device()->runtimeError(), std::optional<std::string>(RuntimeErrorMessages::noDeviceConnected));
    expectMouseNotReady("after a refresh");
    EXPECT_TRUE(testing::saveScreenshot(show<QtMouseSettingsView>(), "device-pages-tune-no-device"));
}

TEST_F(DevicePagesEndToEndTest, TheMainWindowShowsTheDevicePageFirstAndTheTunePageOnItsSelection) {
    startWithDeviceReady();
    // The model is given in-memory user defaults and the version string "1.0.0", so no user
    // settings are read.
    auto model = std::make_shared<MainWindowModel>(
        MainWindowModel::environmentFor(state, std::make_shared<InMemoryUserDefaults>(), "1.0.0", false));
    // Pages are built on demand from the fixture's environment as sections are chosen.
    auto made =
        std::make_unique<KorvelMainWindow>(std::move(model), mainWindowSectionPages([this] { return environment(); }));
    auto& window = *made;
    // `page` owns the window, so the fixture's destructor tears it down before the state.
    page = std::move(made);
    window.resize(860, 640);
    window.show();
    const QString activeName = QString::fromUtf8(activeSlot() == 1 ? firstMouseName : secondMouseName);
    // With no section chosen, the window opens on the Device page.
    ASSERT_NE(dynamic_cast<QtDeviceTabView*>(window.currentPage()), nullptr) << "the default section";
    EXPECT_TRUE(runUntil([&] { return showsLabel(*window.currentPage(), activeName); }));

    auto* list = window.sectionList();
    const auto tuneRows = list->findItems("Tune", Qt::MatchExactly);
    ASSERT_EQ(tuneRows.size(), 1);
    // Clicks at the centre of the Tune row in the list's viewport, as a user would pick the
    // section.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(tuneRows.front()).center());
    ASSERT_NE(dynamic_cast<QtMouseSettingsView*>(window.currentPage()), nullptr);
    // The "1600" chip shows once the Tune page has loaded the simulated mouse's DPI choices.
    EXPECT_TRUE(runUntil([&] { return buttonReading(*window.currentPage(), "1600") != nullptr; }))
        << "the Tune page shows the simulated mouse's DPI choices";
    EXPECT_TRUE(testing::saveScreenshot(window, "device-pages-main-window-tune"));
}

} // namespace
} // namespace korvel::device_pages_end_to_end_test
