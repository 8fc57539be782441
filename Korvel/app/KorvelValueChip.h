#pragma once

#include "Korvel/shell/SettingControlPresentation.h"

#include <QAbstractButton>

#include <functional>

namespace korvel {

// One selectable value among several (a preset DPI, a polling rate): a borderless button with a
// rounded fill, the accent when selected. Clicking runs `action`; the caller changes the selection.
class KorvelValueChip : public QAbstractButton {
public:
    KorvelValueChip(const QString& title, bool isSelected, std::function<void()> action, const QString& spokenLabel,
                    QWidget* parent = nullptr);

    bool isSelected() const { return isSelected_; }
    void setSelected(bool isSelected);
    const QString& spokenLabel() const { return spokenLabel_; }
    // Against the palette's accent colour.
    KorvelValueChipAppearance appearance() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isSelected_;
    QString spokenLabel_;
};

} // namespace korvel
