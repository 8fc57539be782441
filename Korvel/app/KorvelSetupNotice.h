#pragma once

#include "Korvel/app/GlassCard.h"

#include <QColor>

#include <string>
#include <vector>

class QLabel;

namespace korvel {

// A glass card explaining a setup step: a tinted symbol, the title and the message, and the
// caller's action widgets at the trailing side (the card takes ownership of them).
class KorvelSetupNotice : public GlassCard {
public:
    KorvelSetupNotice(const QString& title, const QString& message, const std::string& systemImage, const QColor& tint,
                      const std::vector<QWidget*>& actions, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }

private:
    QLabel* title_;
    QLabel* message_;
};

} // namespace korvel
