#pragma once

#include <QWidget>

namespace korvel {

// A block of labels that assistive technology reads as one element, by the block's accessible
// name alone, so its labels are not read again one by one (a page row's information column).
class AccessibleSummaryWidget : public QWidget {
public:
    explicit AccessibleSummaryWidget(QWidget* parent = nullptr);
};

} // namespace korvel
