#pragma once

#include <QWidget>

#include <optional>

class QLabel;

namespace korvel {

// One labelled setting: the title and an optional subtitle of at most two lines at the leading
// side, the caller's control at the trailing side. The row takes ownership of the control.
class KorvelSettingRow : public QWidget {
public:
    KorvelSettingRow(const QString& title, const std::optional<QString>& subtitle, QWidget* control,
                     QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; } // none without a subtitle
    QWidget* control() const { return control_; }

private:
    QLabel* title_;
    QLabel* subtitle_ = nullptr;
    QWidget* control_;
};

} // namespace korvel
