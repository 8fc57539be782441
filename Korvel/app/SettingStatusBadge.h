#pragma once

#include "Korvel/orchestrator/SettingApplyStatus.h"

#include <QWidget>

namespace korvel {

// The apply status of a device setting as a small capsule: a coloured dot and the status word.
class SettingStatusBadge : public QWidget {
public:
    explicit SettingStatusBadge(SettingApplyStatus status, QWidget* parent = nullptr);

    const SettingApplyStatus& status() const { return status_; }
    void setStatus(SettingApplyStatus status);
    QString word() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SettingApplyStatus status_;
};

} // namespace korvel
