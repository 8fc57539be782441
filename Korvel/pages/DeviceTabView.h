#pragma once

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/pages/PageEnvironment.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceInfo.h"
#include "hid/HIDPermissions.h"

#include <optional>
#include <string>
#include <vector>

namespace korvel {

struct ReceiverWaitingCard;

// The Device page: which of its three states shows and which device counts as the active one.
// Everything is read afresh from the models on each call. Main thread only.
class DeviceTabView {
public:
    enum class State {
        waitingForReceiver, // a receiver is there, no mouse behind it answers
        activeDevice,       // the active device's card, then one card per further device
        empty,              // no mouse at all
    };

    explicit DeviceTabView(PageEnvironment environment);

    State state() const;
    std::optional<DeviceInfo> activeDevice() const;
    // The further devices, in list order: neither a receiver nor of the active device's product.
    std::vector<DeviceInfo> secondaryDevices() const;
    // The card of the `waitingForReceiver` state, the permission asked afresh.
    ReceiverWaitingCard waitingCard() const;
    // How a card words the end of a pairing.
    static std::string pairingFailureLine(const std::string& failure);
    // A receiver is there and has nothing paired: no mouse to wake, one to pair.
    static bool receiverHasNothingPaired(const std::optional<DeviceGraphResult>& graph);
    static constexpr const char* nothingPairedTitle = "No mouse paired";
    static constexpr const char* nothingPairedDetail =
        "No mouse is paired to this receiver. Choose Pair Device in the menu to pair one.";
    // The same, said on another page than the Device page's.
    static constexpr const char* nothingPairedElsewhereDetail =
        "No mouse is paired to this receiver. Choose Pair Device on the Device page to pair one.";

    // Whether the page or one of its cards reads `field`; a change of any other field leaves the
    // page as it is.
    static bool readsField(DeviceModel::Field field);

    static bool isWaitingForReceiverDevice(const DeviceModel& device, const std::optional<DeviceGraphResult>& graph);
    static std::optional<DeviceInfo> resolveActiveDevice(const std::optional<DeviceGraphResult>& graph,
                                                         const std::optional<std::string>& preferring,
                                                         const std::vector<DeviceInfo>& devices);

private:
    PageEnvironment environment_;
};

// The card that stands in for the mouse while a receiver waits for one: the texts, and the slots
// its receiver menu offers.
struct ReceiverWaitingCard {
    static constexpr const char* symbol = "computermouse";

    std::string title;
    std::string detail;
    std::vector<DeviceGraphNode> menuNodes;
    // How to enter the passkey of a device a Bolt receiver is pairing, while it waits for it.
    std::optional<std::string> pairingPrompt;
    // How the last pairing failed, until the next one starts.
    std::optional<std::string> pairingFailure;

    static ReceiverWaitingCard of(HIDPermissions::InputMonitoringState inputMonitoring,
                                  const std::optional<std::string>& runtimeError,
                                  const std::optional<DeviceGraphResult>& graph);
    bool operator==(const ReceiverWaitingCard&) const = default;
};

} // namespace korvel
