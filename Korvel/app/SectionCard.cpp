/*
 * Builds a titled card: an upper-cased title label, with an optional trailing widget on the same
 * line, and a GlassCard body holding the content below. Before the first title label is created,
 * an accessibility factory is installed once per process. It presents every title label as a
 * heading named by its accessible name. valueLabel() is a separate helper that makes the small
 * bold label used as trailing text.
 */
#include "Korvel/app/SectionCard.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/GlassCard.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace korvel {
namespace {

// Pixel gap between the title line and the body.
constexpr int sectionCardSpacing = 6;
// Horizontal pixel inset of the title line on both sides.
constexpr int sectionCardTitleInset = 4;
// Pixel padding inside the glass body on all four sides.
constexpr int sectionCardBodyPadding = 9;

// The title: assistive technologies read it as a heading that names the card.
class SectionCardTitleLabel : public QLabel {
public:
    using QLabel::QLabel;
};

class SectionCardTitleAccessible : public QAccessibleWidget {
public:
    // Reports the Heading role. The Name text comes from the widget's accessibleName, which the
    // constructor sets to the upper-cased title.
    explicit SectionCardTitleAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return widget()->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

// Qt asks each installed factory in turn. Returning null for anything but the title label leaves
// every other widget to Qt's default interfaces. The dynamic_cast is why the title uses its own
// empty QLabel subclass.
QAccessibleInterface* sectionCardTitleFactory(const QString&, QObject* object) {
    if (auto* label = dynamic_cast<SectionCardTitleLabel*>(object)) return new SectionCardTitleAccessible(label);
    return nullptr;
}

void installSectionCardAccessibility() {
    // A function-local static is initialised only once, even across threads, so installFactory
    // runs only for the first card ever built.
    static const bool installed = [] {
        QAccessible::installFactory(sectionCardTitleFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

SectionCard::SectionCard(const QString& title, QWidget* trailing, QWidget* content, QWidget* parent)
    : QWidget(parent),
      title_(nullptr),
      trailing_(trailing),
      content_(content),
      body_(new GlassCard(LiquidGlassCardModifier::standardCornerRadius)) {
    // Before the label exists: a label announces its text, which makes and caches its interface.
    installSectionCardAccessibility();
    title_ = new SectionCardTitleLabel;
    // The title is shown upper-cased, and the accessible name at the next setAccessibleName copies
    // this same upper-cased text.
    title_->setText(title.toUpper());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(sectionCardSpacing);

    auto* titleLine = new QHBoxLayout;
    titleLine->setContentsMargins(sectionCardTitleInset, 0, sectionCardTitleInset, 0);
    title_->setObjectName(QStringLiteral("sectionCardTitle"));
    title_->setFont(controlFont(font(), ControlTextStyle::caption2, QFont::DemiBold));
    title_->setForegroundRole(QPalette::PlaceholderText);
    title_->setAccessibleName(title_->text());
    titleLine->addWidget(title_, 0, Qt::AlignVCenter);
    titleLine->addStretch(1);
    // A null trailing widget is skipped, so the title line holds only the label and the stretch.
    if (trailing_) titleLine->addWidget(trailing_, 0, Qt::AlignVCenter);
    card->addLayout(titleLine);

    body_->setObjectName(QStringLiteral("sectionCardBody"));
    body_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* bodyLayout = new QVBoxLayout(body_);
    bodyLayout->setContentsMargins(sectionCardBodyPadding, sectionCardBodyPadding, sectionCardBodyPadding,
                                   sectionCardBodyPadding);
    bodyLayout->setSpacing(0);
    // A null content widget leaves the body as an empty padded card.
    if (content_) bodyLayout->addWidget(content_);
    card->addWidget(body_);
}

// Static and unparented: the caller owns the label until a layout takes it, for example when it is
// passed in as a card's trailing widget.
QLabel* SectionCard::valueLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("sectionCardValue"));
    label->setTextFormat(Qt::PlainText);
    // The application fonts' digits are already of equal width (Qt 6.4 cannot ask for them).
    label->setFont(controlFont(label->font(), ControlTextStyle::caption, QFont::Bold));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace korvel
