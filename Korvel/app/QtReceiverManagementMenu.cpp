#include "Korvel/app/QtReceiverManagementMenu.h"

#include <utility>

namespace korvel {

QtReceiverManagementMenu::QtReceiverManagementMenu(PageEnvironment environment, std::vector<DeviceGraphNode> nodes,
                                                   QWidget* parent)
    : QWidget(parent),
      environment_(std::move(environment)),
      nodes_(std::move(nodes)) {}

QtReceiverManagementMenu::~QtReceiverManagementMenu() = default;

void QtReceiverManagementMenu::setNodes(std::vector<DeviceGraphNode> nodes) { nodes_ = std::move(nodes); }

} // namespace korvel
