#pragma once

#include "Korvel/pages/DeviceReceiverRows.h"

#include <QWidget>

namespace korvel {

// The "Devices" list of a receiver's targets, each row with its status pill or "Use" button.
class QtTargetSwitcherCard : public QWidget {
public:
    explicit QtTargetSwitcherCard(TargetSwitcherCard card, QWidget* parent = nullptr);

private:
    TargetSwitcherCard card_;
};

} // namespace korvel
