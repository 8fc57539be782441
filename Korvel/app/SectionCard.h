#pragma once

#include <QWidget>

class QLabel;

namespace korvel {

class GlassCard;

// A titled group of settings: the title in small upper-case letters with an optional trailing
// widget on the same line, and the content below on the glass card surface. The card takes
// ownership of the trailing and content widgets; either may be null.
class SectionCard : public QWidget {
public:
    SectionCard(const QString& title, QWidget* trailing, QWidget* content, QWidget* parent = nullptr);

    // A header value drawn as the cards' trailing text (small, bold, fixed-width digits, secondary).
    static QLabel* valueLabel(const QString& text);

    QLabel* titleLabel() const { return title_; }
    QWidget* trailing() const { return trailing_; }
    QWidget* content() const { return content_; }
    GlassCard* body() const { return body_; }

private:
    QLabel* title_;
    QWidget* trailing_;
    QWidget* content_;
    GlassCard* body_;
};

} // namespace korvel
