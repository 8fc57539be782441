#pragma once

#include "Korvel/PageEnvironment.h"
#include "KorvelServices/DeviceGraphResult.h"

#include <QWidget>

#include <memory>
#include <vector>

namespace korvel {

// The ellipsis menu beside a device reached through a receiver: open and close pairing, and
// unpair a slot after a confirmation. Main thread only.
class QtReceiverManagementMenu : public QWidget {
public:
    // `nodes` are the receiver slots offered for removal, in the order shown.
    QtReceiverManagementMenu(PageEnvironment environment, std::vector<DeviceGraphNode> nodes,
                             QWidget* parent = nullptr);
    ~QtReceiverManagementMenu() override;

    // A redraw of the host: new slots, the menu's own state kept.
    void setNodes(std::vector<DeviceGraphNode> nodes);

private:
    PageEnvironment environment_;
    std::vector<DeviceGraphNode> nodes_;
};

} // namespace korvel
