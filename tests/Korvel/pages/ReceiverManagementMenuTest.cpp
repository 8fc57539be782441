/*
 * Tests the receiver menu model built over fixture state from a list of device graph nodes. The
 * menu offers a pair or stop-pairing item first and one unpair item per node, and its commands
 * become orchestrator calls that wait until the test answers them and runs drain(). Whether
 * pairing is open follows both the answers to the menu's own commands and the device model's
 * isReceiverPairing flag. Every field notification is logged into fields, so tests check the order
 * in which the menu reports changes.
 */
#include "Korvel/pages/ReceiverManagementMenu.h"

#include "tests/Korvel/state/AppStateTestSupport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::receiver_management_menu_test {

using namespace korvel::testing;
using Field = ReceiverManagementMenu::Field;
using Item = ReceiverManagementMenu::Item;
using Kind = ReceiverManagementMenu::Item::Kind;

namespace {

// Each node is a connected child of "receiver:1"; its optional deviceIndex is the slot an unpair
// sends, so tests vary it.
DeviceGraphNode receiverSlotNode(const std::string& id, const std::string& name, std::optional<int64_t> index) {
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

// Projecting titles and enabled flags lets one comparison check a whole menu.
std::vector<std::string> menuItemTitles(const ReceiverManagementMenu& menu) {
    std::vector<std::string> titles;
    for (const auto& item : menu.items()) titles.push_back(item.title);
    return titles;
}

std::vector<bool> menuItemsEnabled(const ReceiverManagementMenu& menu) {
    std::vector<bool> enabled;
    for (const auto& item : menu.items()) enabled.push_back(item.isEnabled);
    return enabled;
}

} // namespace

class ReceiverManagementMenuTest : public AppStateFixture {
protected:
    ReceiverManagementMenuTest() { makeState(); }

    std::shared_ptr<ReceiverManagementMenu> makeMenu(std::vector<DeviceGraphNode> nodes = {}) {
        // No page services are given; the menu needs only the state and clock.
        auto menu = ReceiverManagementMenu::make(PageEnvironment{state, {}, &clock}, std::move(nodes));
        // Each new menu gets a fresh log and replaces the earlier subscription, so fields holds
        // only the newest menu's notifications.
        fields = std::make_shared<std::vector<Field>>();
        subscription = menu->observe([log = fields](Field field) { log->push_back(field); });
        return menu;
    }

    // Opens pairing with a successful answer, so that the stop item is offered.
    void openPairingSuccessfully(ReceiverManagementMenu& menu) {
        menu.openPairing();
        drain();
        // The open's answer comes after the device list showed the pairing running.
        state->device()->setIsReceiverPairing(true);
        // Answering true with the device flag set leaves the menu open for pairing, so the first
        // item becomes Stop Pairing.
        orchestrator().answer<bool>("openReceiverPairing", true);
        drain();
        ASSERT_TRUE(menu.isPairingOpen());
    }

    std::shared_ptr<std::vector<Field>> fields;
    ChangeNotifier<Field>::Subscription subscription;
};

TEST_F(ReceiverManagementMenuTest, OffersPairingAndOneUnpairEntryPerNodeInOrder) {
    const auto empty = makeMenu();
    // With no nodes only Pair Device is offered, with no divider and no progress shown.
    EXPECT_EQ(empty->items(), (std::vector<Item>{{Kind::openPairing, "", "Pair Device", "plus", false, true}}));
    EXPECT_FALSE(empty->showsDivider());
    EXPECT_FALSE(empty->showsProgress());
    EXPECT_EQ(empty->accessibilityLabel(), "Manage receiver");
    EXPECT_STREQ(ReceiverManagementMenu::helpText, "Manage receiver");
    EXPECT_STREQ(ReceiverManagementMenu::buttonSymbol, "ellipsis.circle");
    EXPECT_EQ(empty->confirmation(), std::nullopt);

    // Nodes are given slot 3 first; the unpair items keep that order rather than sorting by index.
    const auto menu =
        makeMenu({receiverSlotNode("slot:3", "MX Anywhere 3", 3), receiverSlotNode("slot:1", "M720 Triathlon", 1)});
    EXPECT_TRUE(menu->showsDivider());
    EXPECT_EQ(menu->items(),
              (std::vector<Item>{{Kind::openPairing, "", "Pair Device", "plus", false, true},
                                 {Kind::unpair, "slot:3", "Unpair MX Anywhere 3", "trash", true, true},
                                 {Kind::unpair, "slot:1", "Unpair M720 Triathlon", "trash", true, true}}));
}

TEST_F(ReceiverManagementMenuTest, PairingStateFollowsTheAnswersOfItsOwnCommands) {
    const struct {
        const char* name;
        bool startsOpen;
        bool answer;
        // pairingRuns is set on the device model just before the answer, as the orchestrator would
        // after refreshing the device list.
        bool pairingRuns; // what the device model says when the answer comes
        bool endsOpen;
        const char* firstTitleAfter;
        const char* call;
    } cases[] = {
        {"open succeeds", false, true, true, true, "Stop Pairing", "openReceiverPairing(20)"},
        {"open succeeds, the pairing already over", false, true, false, false, "Pair Device",
         "openReceiverPairing(20)"},
        {"open fails: still offers pairing", false, false, false, false, "Pair Device", "openReceiverPairing(20)"},
        {"close succeeds", true, true, false, false, "Pair Device", "closeReceiverPairing"},
        {"close fails: keeps the stop item", true, false, true, true, "Stop Pairing", "closeReceiverPairing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // startOver resets the state and recorded calls so each case begins with pairing closed.
        startOver();
        const auto menu = makeMenu({receiverSlotNode("slot:1", "M720 Triathlon", 1)});
        if (c.startsOpen) {
            openPairingSuccessfully(*menu);
            EXPECT_EQ(menu->items().front(),
                      (Item{Kind::closePairing, "", "Stop Pairing", "xmark.circle", false, true}));
        }
        const auto callsBefore = orchestrator().calls().size();
        fields->clear();

        // The front item is Pair Device or Stop Pairing, so choosing it sends open or close
        // depending on the case.
        menu->choose(menu->items().front());
        drain();
        ASSERT_EQ(orchestrator().calls().size(), callsBefore + 1);
        EXPECT_EQ(orchestrator().calls().back(), c.call);
        // The command counts as running from the press until its answer is drained.
        EXPECT_TRUE(menu->isCommandRunning());

        const std::string callName = c.startsOpen ? "closeReceiverPairing" : "openReceiverPairing";
        // The orchestrator refreshes the device list before it answers.
        if (!c.startsOpen) state->device()->setIsReceiverPairing(c.pairingRuns);
        orchestrator().answer<bool>(callName, c.answer);
        drain();
        EXPECT_FALSE(menu->isCommandRunning());
        EXPECT_EQ(menu->isPairingOpen(), c.endsOpen);
        EXPECT_EQ(menu->items().front().title, c.firstTitleAfter);
        EXPECT_EQ(menu->items().front().isEnabled, true);
        std::vector<Field> expected{Field::isCommandRunning};
        // Expected notifications: running on, isPairingOpen only when it flipped, then running
        // off; e.g. a failed open gives {isCommandRunning, isCommandRunning}.
        if (c.startsOpen != c.endsOpen) expected.push_back(Field::isPairingOpen);
        expected.push_back(Field::isCommandRunning);
        EXPECT_EQ(*fields, expected);
    }
}

// A pairing ends on the receiver (paired, failed, timed out) without a command of the menu's:
// Pair Device is offered again as soon as the runtime reports it over. A menu made while a
// pairing runs (the page redrawn) offers the stop item.
TEST_F(ReceiverManagementMenuTest, APairingThatEndsWithoutTheMenuOffersPairDeviceAgain) {
    const auto menu = makeMenu();
    openPairingSuccessfully(*menu);
    state->device()->setIsReceiverPairing(true);
    EXPECT_EQ(menu->items().front().title, "Stop Pairing");
    // A freshly made menu reads the running pairing from the device model, so it also offers Stop
    // Pairing.
    EXPECT_EQ(makeMenu()->items().front().title, "Stop Pairing");

    const auto callsBefore = orchestrator().calls().size();
    // Clearing the flag alone switches the item back to an enabled Pair Device.
    state->device()->setIsReceiverPairing(false);
    EXPECT_EQ(menu->items().front().title, "Pair Device");
    EXPECT_TRUE(menu->items().front().isEnabled);
    EXPECT_EQ(orchestrator().calls().size(), callsBefore) << "nothing is sent for it";
}

TEST_F(ReceiverManagementMenuTest, WhileACommandRunsEveryCommandIsDisabledAndNothingElseIsSent) {
    const auto menu =
        makeMenu({receiverSlotNode("slot:1", "M720 Triathlon", 1), receiverSlotNode("slot:2", "MX Master 3", 2)});
    // The unpair alert is left pending while pairing is started, to check how a running command
    // affects it.
    menu->requestUnpair("slot:2");
    ASSERT_TRUE(menu->confirmation());
    menu->openPairing();

    // Disabled from the press on, before the task has even reached the orchestrator.
    EXPECT_TRUE(menu->showsProgress());
    EXPECT_EQ(menu->accessibilityLabel(), "Updating receiver");
    // All three items are disabled at once, before drain lets the command reach the orchestrator.
    EXPECT_EQ(menuItemsEnabled(*menu), (std::vector<bool>{false, false, false}));
    EXPECT_EQ(menu->confirmation(), (ReceiverManagementMenu::Confirmation{
                                        "Unpair Device", "Remove this receiver slot from the paired-device list.",
                                        "Cancel", "Unpair", false}));
    drain();
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"openReceiverPairing(20)"});

    // Presses that reach the model anyway change nothing.
    menu->openPairing();
    menu->closePairing();
    menu->confirmUnpair();
    menu->requestUnpair("slot:1");
    drain();
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{"openReceiverPairing(20)"});
    ASSERT_TRUE(menu->pendingUnpairNode());
    EXPECT_EQ(menu->pendingUnpairNode()->id, "slot:2");

    // "Cancel" stays available.
    menu->cancelUnpair();
    EXPECT_EQ(menu->confirmation(), std::nullopt);

    state->device()->setIsReceiverPairing(true);
    orchestrator().answer<bool>("openReceiverPairing", true);
    drain();
    EXPECT_FALSE(menu->showsProgress());
    EXPECT_EQ(menu->accessibilityLabel(), "Manage receiver");
    // After the answer the stop item and both unpair items are enabled again.
    EXPECT_EQ(menuItemTitles(*menu),
              (std::vector<std::string>{"Stop Pairing", "Unpair M720 Triathlon", "Unpair MX Master 3"}));
    EXPECT_EQ(menuItemsEnabled(*menu), (std::vector<bool>{true, true, true}));
}

// Only a present index from 0 to 255 is sent; a missing, negative or larger index closes the alert
// but sends nothing and starts no command.
TEST_F(ReceiverManagementMenuTest, ConfirmingSendsOnlySlotsThatFitInAByte) {
    const struct {
        const char* name;
        std::optional<int64_t> index;
        std::optional<std::string> sent;
    } cases[] = {
        {"missing index", std::nullopt, std::nullopt},
        {"negative", -1, std::nullopt},
        {"above a byte", 256, std::nullopt},
        // The orchestrator refuses these itself, with its own message.
        {"slot 0", 0, "unpairReceiverDevice(0)"},
        {"slot 7", 7, "unpairReceiverDevice(7)"},
        {"a paired slot", 1, "unpairReceiverDevice(1)"},
        {"largest byte", 255, "unpairReceiverDevice(255)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startOver();
        const auto menu = makeMenu({receiverSlotNode("slot", "M720 Triathlon", c.index)});
        // The back item is the node's only unpair entry; choosing it just asks for confirmation.
        menu->choose(menu->items().back());
        ASSERT_TRUE(menu->pendingUnpairNode());
        EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{});

        menu->confirmUnpair();
        // The alert closes whatever the slot.
        EXPECT_EQ(menu->pendingUnpairNode(), std::nullopt);
        EXPECT_EQ(menu->confirmation(), std::nullopt);
        drain();
        if (!c.sent) {
            EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{});
            EXPECT_FALSE(menu->isCommandRunning());
            continue;
        }
        EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{*c.sent});
        EXPECT_TRUE(menu->isCommandRunning());
        // Its answer only ends the command: the pairing state is not touched.
        orchestrator().answer<bool>("unpairReceiverDevice", false);
        drain();
        EXPECT_FALSE(menu->isCommandRunning());
        EXPECT_FALSE(menu->isPairingOpen());
    }
}

TEST_F(ReceiverManagementMenuTest, TheConfirmationIsClearedByCancelAndDismissalOnly) {
    const auto menu =
        makeMenu({receiverSlotNode("slot:1", "M720 Triathlon", 1), receiverSlotNode("slot:2", "MX Master 3", 2)});
    menu->requestUnpair("slot:2");
    ASSERT_TRUE(menu->pendingUnpairNode());
    EXPECT_EQ(menu->pendingUnpairNode()->name, "MX Master 3");
    // Same title and message for every slot: the name shows only in the entry.
    const auto forSecond = menu->confirmation();
    // Presenting keeps the pending node; presentation going false, a dismissal, clears it.
    menu->setConfirmationPresented(true);
    EXPECT_EQ(menu->pendingUnpairNode()->id, "slot:2");
    menu->setConfirmationPresented(false);
    EXPECT_EQ(menu->pendingUnpairNode(), std::nullopt);

    menu->requestUnpair("slot:1");
    EXPECT_EQ(menu->confirmation(), forSecond);
    menu->cancelUnpair();
    EXPECT_EQ(menu->pendingUnpairNode(), std::nullopt);

    // An id that is not offered asks for nothing; a confirmation without a pending node sends nothing.
    menu->requestUnpair("slot:9");
    menu->confirmUnpair();
    drain();
    EXPECT_EQ(menu->pendingUnpairNode(), std::nullopt);
    EXPECT_EQ(orchestrator().calls(), std::vector<std::string>{});
    // Four notifications: request slot:2, dismissal, request slot:1, cancel; the unknown id and
    // the empty confirm add none.
    EXPECT_EQ(*fields, (std::vector<Field>{Field::pendingUnpairNode, Field::pendingUnpairNode, Field::pendingUnpairNode,
                                           Field::pendingUnpairNode}));
}

TEST_F(ReceiverManagementMenuTest, NewNodesFromTheHostKeepTheMenusState) {
    const auto menu = makeMenu({receiverSlotNode("slot:1", "M720 Triathlon", 1)});
    openPairingSuccessfully(*menu);
    menu->requestUnpair("slot:1");
    fields->clear();

    // Replacing the nodes reports only Field::nodes; the open pairing and the pending confirmation
    // survive though slot:1 is gone.
    menu->setNodes({});
    EXPECT_EQ(*fields, std::vector<Field>{Field::nodes});
    EXPECT_EQ(menuItemTitles(*menu), std::vector<std::string>{"Stop Pairing"});
    EXPECT_FALSE(menu->showsDivider());
    EXPECT_TRUE(menu->confirmation());
}

TEST_F(ReceiverManagementMenuTest, AMenuGoneWhileItsCommandWaitsDropsOnlyTheAnswer) {
    // Gone while the orchestrator works.
    auto menu = makeMenu();
    menu->openPairing();
    drain();
    ASSERT_EQ(orchestrator().waitingCount("openReceiverPairing"), 1u);
    // The subscription is dropped with the menu so no callback remains for the late answer.
    subscription.reset();
    menu.reset();
    // The answer to the dropped menu's command is drained without effect.
    orchestrator().answer<bool>("openReceiverPairing", true);
    drain();

    // Gone in the same turn as the press: the command still reaches the orchestrator.
    menu = makeMenu({receiverSlotNode("slot:2", "MX Master 3", 2)});
    menu->requestUnpair("slot:2");
    // Confirming queues the unpair; dropping the menu before drain still lets the call go out.
    menu->confirmUnpair();
    menu.reset();
    drain();
    EXPECT_EQ(orchestrator().calls(), (std::vector<std::string>{"openReceiverPairing(20)", "unpairReceiverDevice(2)"}));
    orchestrator().answer<bool>("unpairReceiverDevice", true);
    drain();
    // Both commands have been answered, so nothing is left waiting.
    EXPECT_EQ(orchestrator().waitingCount(), 0u);
}

} // namespace korvel::receiver_management_menu_test
