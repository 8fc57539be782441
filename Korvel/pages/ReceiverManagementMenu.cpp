/*
 * Runs a receiver menu that opens or closes pairing and unpairs devices, sending each command
 * through the runtime orchestrator. Its items are derived from the node list, the pairing flag and
 * the running flag, and a choice starts at most one asynchronous command at a time. That command
 * counts as running from the press until finish() records its answer. Unpairing passes through a
 * confirmation: requestUnpair stores the pending node, and confirmUnpair clears it and sends the
 * node's device index as a slot byte. Pairing state is also followed from the device model, and
 * every state change goes through changes_.assign with its Field.
 */
#include "Korvel/pages/ReceiverManagementMenu.h"

#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/state/AppState.h"
#include "concurrency/Task.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace korvel {

struct ReceiverManagementMenuCommand {
    using Command = ReceiverManagementMenu::Command;

    // Maps each command to its orchestrator call; only unpair uses the slot, and a command value
    // outside the enum answers false.
    static asio::awaitable<bool> send(DeviceRuntimeOrchestrating& orchestrator, Command command, uint8_t slot) {
        switch (command) {
        case Command::openPairing:
            co_return co_await orchestrator.openReceiverPairing(ReceiverManagementMenu::pairingTimeoutSeconds);
        case Command::closePairing: co_return co_await orchestrator.closeReceiverPairing();
        case Command::unpair: co_return co_await orchestrator.unpairReceiverDevice(slot);
        }
        co_return false;
    }

    // The command reaches the orchestrator even when the menu went away meanwhile; only its answer
    // is then dropped.
    static asio::awaitable<void> run(std::weak_ptr<ReceiverManagementMenu> weakMenu, std::weak_ptr<AppState> weakState,
                                     Command command, uint8_t slot) {
        std::shared_ptr<DeviceRuntimeOrchestrating> orchestrator;
        // The state is locked only long enough to fetch the orchestrator. Without state or
        // orchestrator the answer stays false, yet finish still runs, so the menu leaves its
        // running state.
        if (const auto state = weakState.lock()) orchestrator = state->deviceRuntime();
        bool answer = false;
        if (orchestrator) {
            try {
                answer = co_await send(*orchestrator, command, slot);
            } catch (const std::exception&) {
                // The orchestrator reports its failures as answers; anything else still ends the command.
                answer = false;
            }
        }
        if (const auto menu = weakMenu.lock()) menu->finish(command, answer);
        co_return;
    }
};

std::shared_ptr<ReceiverManagementMenu> ReceiverManagementMenu::make(PageEnvironment environment,
                                                                     std::vector<DeviceGraphNode> nodes) {
    auto menu =
        std::shared_ptr<ReceiverManagementMenu>(new ReceiverManagementMenu(std::move(environment), std::move(nodes)));
    // Subscribing happens after construction because weak_from_this is empty inside the
    // constructor.
    menu->followReceiverPairing();
    return menu;
}

void ReceiverManagementMenu::followReceiverPairing() {
    // Without application state, the menu never follows pairing and keeps the pairing flag as
    // initialised.
    if (!environment_.appState) return;
    const auto& device = environment_.appState->device();
    // Reads the current value so the menu is correct before any change notification arrives.
    isPairingOpen_ = device->isReceiverPairing();
    pairingSubscription_ = device->observe([weak = weak_from_this()](DeviceModel::Field field) {
        // Changes to other device fields are ignored.
        if (field != DeviceModel::Field::isReceiverPairing) return;
        const auto menu = weak.lock();
        if (!menu || !menu->environment_.appState) return;
        menu->setPairingOpen(menu->environment_.appState->device()->isReceiverPairing());
    });
}

ReceiverManagementMenu::ReceiverManagementMenu(PageEnvironment environment, std::vector<DeviceGraphNode> nodes)
    : environment_(std::move(environment)),
      nodes_(std::move(nodes)) {}

void ReceiverManagementMenu::setNodes(std::vector<DeviceGraphNode> nodes) {
    changes_.assign(nodes_, std::move(nodes), Field::nodes);
}

std::string ReceiverManagementMenu::accessibilityLabel() const {
    return isCommandRunning_ ? runningAccessibilityLabel : idleAccessibilityLabel;
}

std::vector<ReceiverManagementMenu::Item> ReceiverManagementMenu::items() const {
    const bool enabled = !isCommandRunning_;
    std::vector<Item> items;
    items.reserve(nodes_.size() + 1);
    // The first item is Stop or Pair depending on the pairing flag, and each node then adds one
    // unpair item carrying its id. Every item is disabled while a command runs.
    if (isPairingOpen_) {
        items.push_back({Item::Kind::closePairing, {}, stopPairingTitle, stopPairingSymbol, false, enabled});
    } else {
        items.push_back({Item::Kind::openPairing, {}, pairTitle, pairSymbol, false, enabled});
    }
    for (const auto& node : nodes_) {
        items.push_back({Item::Kind::unpair, node.id, unpairTitlePrefix + node.name, unpairSymbol, true, enabled});
    }
    return items;
}

std::optional<ReceiverManagementMenu::Confirmation> ReceiverManagementMenu::confirmation() const {
    if (!pendingUnpairNode_) return std::nullopt;
    // The confirm button stays disabled while a command runs.
    return Confirmation{confirmationTitle, confirmationMessage, cancelTitle, confirmTitle, !isCommandRunning_};
}

void ReceiverManagementMenu::openPairing() {
    if (!isCommandRunning_) start(Command::openPairing);
}

void ReceiverManagementMenu::closePairing() {
    if (!isCommandRunning_) start(Command::closePairing);
}

void ReceiverManagementMenu::requestUnpair(const std::string& nodeID) {
    if (isCommandRunning_) return;
    const auto found = std::find_if(nodes_.begin(), nodes_.end(),
                                    [&nodeID](const DeviceGraphNode& node) { return node.id == nodeID; });
    // An unknown id is ignored. The node is stored as a copy, so a later setNodes does not alter
    // the pending one.
    if (found != nodes_.end()) setPendingUnpairNode(*found);
}

void ReceiverManagementMenu::choose(const Item& item) {
    switch (item.kind) {
    case Item::Kind::openPairing: openPairing(); return;
    case Item::Kind::closePairing: closePairing(); return;
    case Item::Kind::unpair: requestUnpair(item.nodeID); return;
    }
}

void ReceiverManagementMenu::cancelUnpair() { setPendingUnpairNode(std::nullopt); }

void ReceiverManagementMenu::confirmUnpair() {
    if (!pendingUnpairNode_ || isCommandRunning_) return;
    const auto index = pendingUnpairNode_->deviceIndex;
    // Cleared before the index is checked, so an invalid index still closes the confirmation
    // without sending anything; for example, 300 or no index.
    setPendingUnpairNode(std::nullopt);
    // Only a byte can be sent; the orchestrator itself refuses slots outside 1...6.
    if (!index || *index < 0 || *index > 255) return;
    start(Command::unpair, static_cast<uint8_t>(*index));
}

void ReceiverManagementMenu::setConfirmationPresented(bool presented) {
    // Any close clears the pending node, while presenting the alert changes nothing.
    if (!presented) setPendingUnpairNode(std::nullopt);
}

void ReceiverManagementMenu::start(Command command, uint8_t slot) {
    // Without state nothing starts, and the running flag stays unchanged.
    if (!environment_.appState) return;
    // Running from the press on, so a second press before the task starts finds the items disabled.
    setCommandRunning(true);
    // The task holds the menu and the state only weakly, so it keeps neither alive.
    spawnTask(environment_.appState->mainExecutor(),
              ReceiverManagementMenuCommand::run(weak_from_this(), environment_.appState, command, slot));
}

void ReceiverManagementMenu::finish(Command command, bool answer) {
    switch (command) {
    // The session itself decides: one that ended before this answer (a receiver that refused at
    // once, a mouse that paired within milliseconds) offers Pair Device again. Its later end comes
    // through the device model (followReceiverPairing).
    case Command::openPairing:
        setPairingOpen(answer && environment_.appState && environment_.appState->device()->isReceiverPairing());
        break;
    case Command::closePairing:
        // A failed close leaves the window believed open, so the stop item stays offered, unless
        // the runtime reports the pairing over.
        if (answer) setPairingOpen(false);
        break;
    case Command::unpair: break;
    }
    // The running flag is cleared last, so observers see the updated pairing state before the
    // items enable again.
    setCommandRunning(false);
}

void ReceiverManagementMenu::setCommandRunning(bool running) {
    // Each setter assigns through changes_ with its Field, so observers registered on this menu
    // learn which part changed.
    changes_.assign(isCommandRunning_, running, Field::isCommandRunning);
}

void ReceiverManagementMenu::setPairingOpen(bool open) { changes_.assign(isPairingOpen_, open, Field::isPairingOpen); }

void ReceiverManagementMenu::setPendingUnpairNode(std::optional<DeviceGraphNode> node) {
    changes_.assign(pendingUnpairNode_, std::move(node), Field::pendingUnpairNode);
}

} // namespace korvel
