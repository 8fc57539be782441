/*
 * Tests the receiver management menu widget against a fake orchestrator. Each test builds the
 * widget from device graph nodes and triggers menu actions, then calls drain() and
 * settleQtEvents() so queued commands and deferred deletions take effect before the menu and its
 * confirmation box are checked. Commands end only when the test answers them through
 * orchestrator().answer, so the disabled entries in between can be observed. The helpers read the
 * menu as a flat list of titles, so a whole layout is compared in one assertion.
 */
#include "Korvel/app/QtReceiverManagementMenu.h"

#include "tests/Korvel/app/QtTestApplication.h"
#include "tests/Korvel/state/AppStateTestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::qt_receiver_management_menu_test {

using namespace korvel::testing;

namespace {

// Builds a connected target node under one shared parent; only the id, name and index vary. The
// index is what the unpair call carries: slot:2 with index 2 leads to unpairReceiverDevice(2).
DeviceGraphNode receiverMenuSlot(const std::string& id, const std::string& name, std::optional<int64_t> index) {
    DeviceGraphNode node;
    node.id = id;
    node.kind = "target";
    node.name = name;
    node.connectionType = "unifyingReceiver";
    node.isConnected = true;
    node.parentID = "receiver:1";
    node.deviceIndex = index;
    return node;
}

// The menu's entries as "title" or "---" for a divider, with "(disabled)" where it is.
std::vector<std::string> receiverMenuEntries(const QMenu& menu) {
    std::vector<std::string> entries;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            entries.push_back("---");
            continue;
        }
        // Disabled actions get a suffix, so one vector comparison checks titles, order and enabled
        // state together.
        entries.push_back(action->text().toStdString() + (action->isEnabled() ? "" : " (disabled)"));
    }
    return entries;
}

// Returns the first action whose text matches exactly, or null when none does.
QAction* receiverMenuAction(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

// Returns the first button of the box whose text matches exactly, or null when none does.
QAbstractButton* confirmationButton(const QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// Deferred deletes are delivered first, so widgets scheduled with deleteLater are gone before the
// checks that follow a close.
void settleQtEvents() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

class QtReceiverManagementMenuTest : public AppStateFixture {
protected:
    // One Qt application serves the whole suite and must exist before any widget is made.
    static void SetUpTestSuite() { ensureQtApplication(); }

    QtReceiverManagementMenuTest() { makeState(); }

    std::unique_ptr<QtReceiverManagementMenu> makeMenuWidget(std::vector<DeviceGraphNode> nodes) {
        // The environment hands the widget the fixture's state and a pointer to its clock; the
        // empty braces leave the middle field at its default.
        return std::make_unique<QtReceiverManagementMenu>(PageEnvironment{state, {}, &clock}, std::move(nodes));
    }
};

TEST_F(QtReceiverManagementMenuTest, PairingFromTheMenuDisablesEveryCommandUntilTheAnswer) {
    const auto widget = makeMenuWidget({receiverMenuSlot("slot:1", "M720 Triathlon", 1)});
    QToolButton* button = widget->button();
    EXPECT_EQ(button->size(), QSize(24, 24));
    EXPECT_EQ(button->toolTip(), "Manage receiver");
    EXPECT_EQ(button->accessibleName(), "Manage receiver");
    EXPECT_EQ(button->menu(), widget->menu());
    EXPECT_EQ(receiverMenuEntries(*widget->menu()),
              (std::vector<std::string>{"Pair Device", "---", "Unpair M720 Triathlon"}));
    EXPECT_TRUE(receiverMenuAction(*widget->menu(), "Unpair M720 Triathlon")->property("destructive").toBool());

    // Triggering only queues the command; drain() runs it so the orchestrator records the call,
    // and the widget stays busy until an answer arrives.
    receiverMenuAction(*widget->menu(), "Pair Device")->trigger();
    drain();
    settleQtEvents();
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"openReceiverPairing(20)"});
    EXPECT_EQ(button->accessibleName(), "Updating receiver");
    EXPECT_EQ(button->toolTip(), "Manage receiver");
    // While the command waits, the button reports progress and every entry is disabled, including
    // unpair.
    EXPECT_TRUE(button->property("showsProgress").toBool());
    EXPECT_EQ(receiverMenuEntries(*widget->menu()),
              (std::vector<std::string>{"Pair Device (disabled)", "---", "Unpair M720 Triathlon (disabled)"}));
    EXPECT_TRUE(saveScreenshot(*widget, "receiver-menu-button-running"));

    // The orchestrator answers once the device list shows the pairing running.
    state->device()->setIsReceiverPairing(true);
    orchestrator().answer<bool>("openReceiverPairing", true);
    drain();
    settleQtEvents();
    EXPECT_EQ(button->accessibleName(), "Manage receiver");
    EXPECT_FALSE(button->property("showsProgress").toBool());
    // After the answer the first entry follows the receiver's pairing flag set above, so it reads
    // Stop Pairing and all entries are enabled again.
    EXPECT_EQ(receiverMenuEntries(*widget->menu()),
              (std::vector<std::string>{"Stop Pairing", "---", "Unpair M720 Triathlon"}));

    // A failed close keeps the stop item.
    receiverMenuAction(*widget->menu(), "Stop Pairing")->trigger();
    drain();
    EXPECT_EQ(orchestrator().calls().back(), "closeReceiverPairing");
    // Answering false leaves the pairing flag true, which is why the stop entry remains.
    orchestrator().answer<bool>("closeReceiverPairing", false);
    drain();
    settleQtEvents();
    EXPECT_EQ(receiverMenuEntries(*widget->menu()),
              (std::vector<std::string>{"Stop Pairing", "---", "Unpair M720 Triathlon"}));
}

TEST_F(QtReceiverManagementMenuTest, UnpairAsksFirstAndTheConfirmationFollowsTheCommandState) {
    const auto widget =
        makeMenuWidget({receiverMenuSlot("slot:1", "M720 Triathlon", 1), receiverMenuSlot("slot:2", "MX Master 3", 2)});
    EXPECT_EQ(widget->confirmationBox(), nullptr);

    // Choosing unpair only opens the confirmation; nothing reaches the orchestrator until its
    // Unpair button is clicked, as the call list checked later shows.
    receiverMenuAction(*widget->menu(), "Unpair MX Master 3")->trigger();
    QMessageBox* box = widget->confirmationBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "Unpair Device");
    EXPECT_EQ(box->text(), "Unpair Device");
    EXPECT_EQ(box->informativeText(), "Remove this receiver slot from the paired-device list.");
    ASSERT_EQ(box->buttons().size(), 2);
    QAbstractButton* cancel = confirmationButton(*box, "Cancel");
    QAbstractButton* unpair = confirmationButton(*box, "Unpair");
    ASSERT_TRUE(cancel && unpair);
    EXPECT_TRUE(unpair->isEnabled());
    // Wide enough for its title beside the frame's buttons, which a window manager would cut.
    QFont titleFont = box->font();
    titleFont.setBold(true);
    EXPECT_GE(box->width(), QFontMetrics(titleFont).horizontalAdvance(box->windowTitle()) + 160);
    EXPECT_TRUE(saveScreenshot(*box, "receiver-menu-unpair-confirmation"));

    // "Cancel" closes it and sends nothing.
    cancel->click();
    settleQtEvents();
    EXPECT_EQ(widget->confirmationBox(), nullptr);
    EXPECT_EQ(widget->model().pendingUnpairNode(), std::nullopt);

    // While another command runs, "Unpair" is disabled and "Cancel" is not.
    receiverMenuAction(*widget->menu(), "Unpair MX Master 3")->trigger();
    // Pairing starts while the box stays open, so the box's Unpair button must track the running
    // command rather than the state it had when shown.
    receiverMenuAction(*widget->menu(), "Pair Device")->trigger();
    drain();
    box = widget->confirmationBox();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(confirmationButton(*box, "Unpair")->isEnabled());
    EXPECT_TRUE(confirmationButton(*box, "Cancel")->isEnabled());
    // A failed pairing still ends the command, which enables Unpair again.
    orchestrator().answer<bool>("openReceiverPairing", false);
    drain();
    EXPECT_TRUE(confirmationButton(*box, "Unpair")->isEnabled());

    confirmationButton(*box, "Unpair")->click();
    settleQtEvents();
    EXPECT_EQ(widget->confirmationBox(), nullptr);
    drain();
    // The call list keeps both commands in order, and the unpair carries the slot's index 2.
    EXPECT_EQ(orchestrator().calls(), (std::vector<std::string>{"openReceiverPairing(20)", "unpairReceiverDevice(2)"}));
    EXPECT_EQ(widget->button()->accessibleName(), "Updating receiver");
    orchestrator().answer<bool>("unpairReceiverDevice", true);
    drain();
    EXPECT_EQ(widget->button()->accessibleName(), "Manage receiver");

    // Escape dismisses it like "Cancel".
    receiverMenuAction(*widget->menu(), "Unpair M720 Triathlon")->trigger();
    ASSERT_NE(widget->confirmationBox(), nullptr);
    // Escape on a dialog calls reject(), so the test calls it directly instead of sending a key.
    widget->confirmationBox()->reject();
    settleQtEvents();
    EXPECT_EQ(widget->confirmationBox(), nullptr);
    EXPECT_EQ(widget->model().pendingUnpairNode(), std::nullopt);
}

TEST_F(QtReceiverManagementMenuTest, NewNodesRebuildTheEntriesAndKeepThePairingState) {
    const auto widget = makeMenuWidget({receiverMenuSlot("slot:1", "M720 Triathlon", 1)});
    receiverMenuAction(*widget->menu(), "Pair Device")->trigger();
    drain();
    state->device()->setIsReceiverPairing(true);
    orchestrator().answer<bool>("openReceiverPairing", true);
    drain();

    // An empty node list drops the divider along with every unpair entry, while the pairing entry
    // keeps its Stop state.
    widget->setNodes({});
    settleQtEvents();
    EXPECT_EQ(receiverMenuEntries(*widget->menu()), std::vector<std::string>{"Stop Pairing"});
    widget->setNodes({receiverMenuSlot("slot:3", "MX Anywhere 3", 3), receiverMenuSlot("slot:1", "M720 Triathlon", 1)});
    settleQtEvents();
    // Entries follow the order the nodes are given in, not their indices: index 3 comes before
    // index 1 here.
    EXPECT_EQ(receiverMenuEntries(*widget->menu()),
              (std::vector<std::string>{"Stop Pairing", "---", "Unpair MX Anywhere 3", "Unpair M720 Triathlon"}));

    // A name is shown as written, never as a shortcut mark.
    widget->setNodes({receiverMenuSlot("slot:4", "R&D Mouse", 4)});
    ASSERT_EQ(widget->menu()->actions().size(), 3);
    // iconText strips a single ampersand as a shortcut mark, so reading the full name back shows
    // the ampersand was escaped in the title.
    EXPECT_EQ(widget->menu()->actions().back()->iconText(), "Unpair R&D Mouse");
    // Two entries are restored so the screenshots below show a divider and a list.
    widget->setNodes({receiverMenuSlot("slot:3", "MX Anywhere 3", 3), receiverMenuSlot("slot:1", "M720 Triathlon", 1)});

    // The open menu, as the user sees it beside a device.
    QWidget row;
    row.setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->addStretch(1);
    // The widget is taken back at the end because the row, declared later, is destroyed first and
    // would delete its children while the unique_ptr still owns the widget.
    widget->setParent(&row);
    layout->addWidget(widget.get());
    row.resize(200, 48);
    row.show();
    EXPECT_TRUE(saveScreenshot(row, "receiver-menu-button"));
    // Popping up just below the button places the menu where a click on the button would open it.
    widget->menu()->popup(widget->mapToGlobal(QPoint(0, widget->height())));
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget->menu()->isVisible());
    EXPECT_TRUE(saveScreenshot(*widget->menu(), "receiver-menu-open"));
    widget->menu()->close();
    widget->setParent(nullptr);
}

TEST_F(QtReceiverManagementMenuTest, AMenuDestroyedInTheMiddleOfACommandDoesNotCrash) {
    auto widget = makeMenuWidget({receiverMenuSlot("slot:2", "MX Master 3", 2)});
    receiverMenuAction(*widget->menu(), "Unpair MX Master 3")->trigger();
    confirmationButton(*widget->confirmationBox(), "Unpair")->click();
    drain();
    // Exactly one unpair is left waiting when the widget is destroyed.
    ASSERT_EQ(orchestrator().waitingCount("unpairReceiverDevice"), 1u);

    widget.reset();
    settleQtEvents();
    // The answer arrives after the widget is gone; the test passes if this completes and nothing
    // is left waiting.
    orchestrator().answer<bool>("unpairReceiverDevice", true);
    drain();
    EXPECT_EQ(orchestrator().waitingCount(), 0u);

    // With its confirmation open and a command waiting.
    widget = makeMenuWidget({receiverMenuSlot("slot:2", "MX Master 3", 2)});
    receiverMenuAction(*widget->menu(), "Unpair MX Master 3")->trigger();
    receiverMenuAction(*widget->menu(), "Pair Device")->trigger();
    drain();
    // The second widget is destroyed with its confirmation open. Its unpair was never confirmed,
    // so the calls hold only the earlier unpair and this pairing.
    widget.reset();
    settleQtEvents();
    orchestrator().answer<bool>("openReceiverPairing", true);
    drain();
    EXPECT_EQ(orchestrator().calls(), (std::vector<std::string>{"unpairReceiverDevice(2)", "openReceiverPairing(20)"}));
}

} // namespace korvel::qt_receiver_management_menu_test
