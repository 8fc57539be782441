#pragma once

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "KorvelServices/DeviceGraphNode.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The ellipsis menu beside a device reached through a receiver: opens and closes the receiver's
// pairing window and unpairs a slot after a confirmation. It follows the receiver's pairing as the
// device model reports it, so "Pair Device" is offered again as soon as a pairing ends (paired,
// failed, timed out or stopped), and takes its own commands' answers meanwhile. The commands go
// to the application state's orchestrator, each in a task of its own; their failures show through
// the runtime error only. Main thread only.
class ReceiverManagementMenu : public std::enable_shared_from_this<ReceiverManagementMenu> {
public:
    static constexpr uint8_t pairingTimeoutSeconds = 20;

    static constexpr const char* buttonSymbol = "ellipsis.circle";
    static constexpr const char* helpText = "Manage receiver";
    static constexpr const char* idleAccessibilityLabel = "Manage receiver";
    static constexpr const char* runningAccessibilityLabel = "Updating receiver";

    static constexpr const char* pairTitle = "Pair Device";
    static constexpr const char* pairSymbol = "plus";
    static constexpr const char* stopPairingTitle = "Stop Pairing";
    static constexpr const char* stopPairingSymbol = "xmark.circle";
    static constexpr const char* unpairTitlePrefix = "Unpair ";
    static constexpr const char* unpairSymbol = "trash";

    static constexpr const char* confirmationTitle = "Unpair Device";
    static constexpr const char* confirmationMessage = "Remove this receiver slot from the paired-device list.";
    static constexpr const char* cancelTitle = "Cancel";
    static constexpr const char* confirmTitle = "Unpair";

    enum class Field { nodes, isPairingOpen, isCommandRunning, pendingUnpairNode };

    struct Item {
        enum class Kind { openPairing, closePairing, unpair };
        Kind kind = Kind::openPairing;
        // The node's id for an unpair entry, else empty.
        std::string nodeID;
        std::string title;
        std::string symbol;
        bool isDestructive = false;
        bool isEnabled = true;
        bool operator==(const Item&) const = default;
    };

    // The alert shown while a node waits for confirmation; the same for every slot.
    struct Confirmation {
        std::string title;
        std::string message;
        std::string cancelTitle;
        std::string confirmTitle;
        bool isConfirmEnabled = true;
        bool operator==(const Confirmation&) const = default;
    };

    // `nodes` are the receiver slots offered for removal, in the order shown.
    static std::shared_ptr<ReceiverManagementMenu> make(PageEnvironment environment,
                                                        std::vector<DeviceGraphNode> nodes);

    ReceiverManagementMenu(const ReceiverManagementMenu&) = delete;
    ReceiverManagementMenu& operator=(const ReceiverManagementMenu&) = delete;

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    // A redraw of the host: new slots; the pairing, command and confirmation state are kept.
    void setNodes(std::vector<DeviceGraphNode> nodes);

    const std::vector<DeviceGraphNode>& nodes() const { return nodes_; }
    bool isPairingOpen() const { return isPairingOpen_; }
    bool isCommandRunning() const { return isCommandRunning_; }
    const std::optional<DeviceGraphNode>& pendingUnpairNode() const { return pendingUnpairNode_; }

    // The button: a progress indicator in place of the symbol while a command runs.
    bool showsProgress() const { return isCommandRunning_; }
    std::string accessibilityLabel() const;
    // The pair or stop item, then (after a divider) one unpair entry per node.
    std::vector<Item> items() const;
    bool showsDivider() const { return !nodes_.empty(); }
    std::optional<Confirmation> confirmation() const;

    // The menu's commands; each starts its task and returns at once. While a command runs, the
    // items that start one are disabled and these do nothing.
    void openPairing();
    void closePairing();
    // An unpair entry only asks for the confirmation of that node (by id).
    void requestUnpair(const std::string& nodeID);
    // Performs one item of items().
    void choose(const Item& item);

    // The alert's buttons, and its dismissal (false clears the pending node; true changes nothing).
    void cancelUnpair();
    void confirmUnpair();
    void setConfirmationPresented(bool presented);

private:
    ReceiverManagementMenu(PageEnvironment environment, std::vector<DeviceGraphNode> nodes);

    friend struct ReceiverManagementMenuCommand;
    enum class Command { openPairing, closePairing, unpair };
    void start(Command command, uint8_t slot = 0);
    void finish(Command command, bool answer);

    void setCommandRunning(bool running);
    void setPairingOpen(bool open);
    void setPendingUnpairNode(std::optional<DeviceGraphNode> node);

    void followReceiverPairing();

    PageEnvironment environment_;
    ChangeNotifier<DeviceModel::Field>::Subscription pairingSubscription_;
    std::vector<DeviceGraphNode> nodes_;
    bool isPairingOpen_ = false;
    bool isCommandRunning_ = false;
    std::optional<DeviceGraphNode> pendingUnpairNode_;
    ChangeNotifier<Field> changes_;
};

} // namespace korvel
