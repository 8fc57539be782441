/*
 * Builds the About page from an AboutPaneView model: a header (symbol, title, beta badge, version
 * line), then a card of clickable rows separated by hairlines. The constructor makes one row
 * button for each row the model lists at that moment, so the number of buttons is fixed from then
 * on. render() refreshes the badge, the version text and each button's contents by index. It runs
 * once at construction, again on every model change notification and on each sectionShown. A click
 * looks up its row by index in the model's current content and passes it to perform. The model
 * hears pageShown when the section is shown, and pageHidden on a non-spontaneous hide and when the
 * view is destroyed.
 */
#include "Korvel/app/QtAboutPaneView.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/GlassCard.h"
#include "Korvel/app/SupportSymbols.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace korvel {
namespace {

constexpr int aboutPageSpacing = 18;
constexpr int aboutHeaderSpacing = 8;
constexpr int aboutHeaderSymbolSize = 64;
constexpr double aboutActionsCornerRadius = 14;
// Row geometry shared by sizeHint and paintEvent; the two must agree or text is clipped or padded
// wrongly.
constexpr int aboutRowSymbolWidth = 18;
constexpr int aboutRowSpacing = 8;
constexpr int aboutRowVerticalPadding = 10;
constexpr int aboutRowHorizontalPadding = 12;

// QString::fromStdString reads the bytes as UTF-8.
QString aboutText(const std::string& text) { return QString::fromStdString(text); }

// One action row: symbol, title and, for a link, the external-link arrow at the trailing end. The
// whole row takes clicks.
class AboutRowButton : public QAbstractButton {
public:
    explicit AboutRowButton(QWidget* parent = nullptr) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // Stores the symbol and link flag that paintEvent reads. The tooltip carries the destination
    // only for links. updateGeometry is needed because sizeHint depends on both the text and the
    // link flag.
    void display(const AboutPaneView::Row& row) {
        symbol_ = row.symbol;
        isLink_ = row.isLink;
        setText(aboutText(row.title));
        setAccessibleName(aboutText(row.accessibilityLabel));
        setAccessibleDescription(aboutText(row.accessibilityHint));
        setToolTip(row.isLink ? aboutText(row.destination) : QString());
        updateGeometry();
        update();
    }

    bool isLink() const { return isLink_; }

    // Height is the larger of the symbol column and the font height, plus vertical padding. For a
    // 16 px font: max(18, 16) + 20 = 38. Width is 24 + 18 + 8 + the title's advance; a link adds 8
    // + 16 for the arrow.
    QSize sizeHint() const override {
        const auto metrics = fontMetrics();
        const int height = std::max(aboutRowSymbolWidth, metrics.height()) + 2 * aboutRowVerticalPadding;
        int width =
            2 * aboutRowHorizontalPadding + aboutRowSymbolWidth + aboutRowSpacing + metrics.horizontalAdvance(text());
        if (isLink_) width += aboutRowSpacing + metrics.height();
        return {width, height};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colors = palette();
        // Pressing draws WindowText at 12% opacity; hover or keyboard focus alone draws it at 6%,
        // so focus stays visible without a mouse.
        if (isDown() || underMouse() || hasFocus()) {
            QColor highlight = colors.color(QPalette::WindowText);
            highlight.setAlphaF(isDown() ? 0.12f : 0.06f);
            painter.fillRect(rect(), highlight);
        }
        const QRect content = rect().adjusted(aboutRowHorizontalPadding, aboutRowVerticalPadding,
                                              -aboutRowHorizontalPadding, -aboutRowVerticalPadding);
        const QColor secondary = resolvedControlColor({ControlColor::Role::secondary}, colors);
        const int symbolSize = std::min(aboutRowSymbolWidth, content.height());
        const QRect symbolBox(content.left(), content.center().y() - symbolSize / 2 + 1, aboutRowSymbolWidth,
                              symbolSize);
        painter.drawPixmap(symbolBox.left() + (aboutRowSymbolWidth - symbolSize) / 2, symbolBox.top(),
                           supportSymbolPixmap(symbol_, secondary, symbolSize, devicePixelRatioF()));

        QRect titleBox = content.adjusted(aboutRowSymbolWidth + aboutRowSpacing, 0, 0, 0);
        if (isLink_) {
            const QFont caption = controlFont(font(), ControlTextStyle::caption, QFont::Normal);
            // The arrow is three quarters of the caption font height, e.g. 12 → 9 px, drawn in the
            // secondary colour at 60% of its alpha.
            const int arrowSize = QFontMetrics(caption).height() * 3 / 4;
            QColor tertiary = secondary;
            tertiary.setAlphaF(tertiary.alphaF() * 0.6f);
            painter.drawPixmap(content.right() - arrowSize + 1, content.center().y() - arrowSize / 2 + 1,
                               supportSymbolPixmap("arrow.up.right", tertiary, arrowSize, devicePixelRatioF()));
            // The title box stops one spacing short of the arrow, so the elided title never runs
            // under it.
            titleBox.setRight(content.right() - arrowSize - aboutRowSpacing);
        }
        // Disabled rows take the Disabled group's WindowText colour.
        painter.setPen(colors.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        // Text too long for the box is cut with a trailing ellipsis rather than wrapped or
        // clipped.
        painter.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text(), Qt::ElideRight, titleBox.width()));
    }

private:
    std::string symbol_;
    bool isLink_ = false;
};

// The hairline between two rows.
class AboutRowDivider : public QWidget {
public:
    explicit AboutRowDivider(QWidget* parent = nullptr) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor line = palette().color(QPalette::Mid);
        line.setAlphaF(0.3f);
        painter.fillRect(rect(), line);
    }
};

// The badge colours come from the palette's Highlight as it is at creation. The foreground is the
// accent itself; the background is the accent's RGB at alpha 36 of 255. Nothing here recomputes
// them if the palette changes later.
QLabel* makeAboutBetaBadge(QWidget* parent) {
    auto* badge = new QLabel("Beta", parent);
    badge->setObjectName("betaBadge");
    badge->setFont(controlFont(badge->font(), ControlTextStyle::caption2, QFont::DemiBold));
    badge->setAccessibleName("Beta channel");
    const QColor accent = badge->palette().color(QPalette::Highlight);
    badge->setStyleSheet(QString("QLabel { color: %1; background: rgba(%2, %3, %4, 36); border-radius: 8px;"
                                 " padding: 3px 7px; }")
                             .arg(accent.name())
                             .arg(accent.red())
                             .arg(accent.green())
                             .arg(accent.blue()));
    return badge;
}

} // namespace

// Widgets are parented to this page or to the card, so Qt's parent ownership frees them with the
// page. Only the model is held through shared_ptr.
QtAboutPaneView::QtAboutPaneView(PageEnvironment environment, QWidget* parent, AboutPaneView::Build build)
    : MainWindowSectionPage(parent),
      model_(AboutPaneView::make(std::move(environment), std::move(build))) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(aboutPageSpacing);

    auto* header = new QVBoxLayout;
    header->setSpacing(aboutHeaderSpacing);
    header->setContentsMargins(0, aboutHeaderSpacing, 0, 0);
    auto* symbol = new QLabel(this);
    symbol->setObjectName("aboutSymbol");
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(supportSymbolPixmap("computermouse", palette().color(QPalette::WindowText), aboutHeaderSymbolSize,
                                          devicePixelRatioF()));
    // Decorative: the title names the program.
    symbol->setAccessibleName(QString());
    header->addWidget(symbol);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(aboutHeaderSpacing);
    titleRow->addStretch(1);
    auto* title = new QLabel("Korvel", this);
    title->setObjectName("aboutTitle");
    QFont titleFont = title->font();
    // The title is 1.55 times the inherited point size, e.g. 13 pt → 20.15 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.55);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    titleRow->addWidget(title);
    betaBadge_ = makeAboutBetaBadge(this);
    titleRow->addWidget(betaBadge_, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    header->addLayout(titleRow);

    version_ = new QLabel(this);
    version_->setObjectName("aboutVersion");
    version_->setAlignment(Qt::AlignCenter);
    version_->setTextFormat(Qt::PlainText);
    version_->setFont(controlFont(font(), ControlTextStyle::callout, QFont::Normal));
    // PlaceholderText gives the version line the dimmer secondary tone.
    version_->setForegroundRole(QPalette::PlaceholderText);
    header->addWidget(version_);
    page->addLayout(header);

    auto* actions = new GlassCard(aboutActionsCornerRadius, this);
    actions->setObjectName("aboutActions");
    auto* list = new QVBoxLayout(actions);
    // Spacing is zero because dividers separate the rows; the 4 px margins pad the first and last
    // row inside the card.
    list->setContentsMargins(0, 4, 0, 4);
    list->setSpacing(0);
    // A copy of the rows at construction time. It decides how many buttons exist; rows the model
    // adds later get no button.
    const auto rows = model_->content().rows;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        // A divider goes before every row but the first, so n rows get n − 1 dividers.
        if (index > 0) list->addWidget(new AboutRowDivider(actions));
        auto* button = new AboutRowButton(actions);
        button->display(rows[index]);
        // The lambda captures the row's index, not the row, so each click acts on the model's
        // current version of that row.
        QObject::connect(button, &QAbstractButton::clicked, this, [this, index] {
            // The row as it reads now: the copy row's title changes, its action does not.
            const auto current = model_->content().rows;
            // The index check ignores clicks on a button whose row the model no longer lists.
            if (index < current.size()) model_->perform(current[index]);
        });
        list->addWidget(button);
        rows_.push_back(button);
    }
    page->addWidget(actions);
    page->addStretch(1);
    // The stretch pushes the card to the top; the fixed 8 px keeps a margin below it.
    page->addSpacing(8);

    // The subscription is held in observation_ so notifications keep arriving while the page
    // lives. Every field change triggers a full render.
    observation_ = model_->observe([this](AboutPaneView::Field) { render(); });
    // The first render fills the version line and the badge, and redisplays the rows.
    render();
}

// Tells the model the page is gone, even if no hide event came first.
QtAboutPaneView::~QtAboutPaneView() { model_->pageHidden(); }

void QtAboutPaneView::render() {
    const auto content = model_->content();
    betaBadge_->setVisible(content.showsBetaBadge);
    version_->setText(aboutText(content.versionLine));
    // Bounded by both lists: a model with more or fewer rows than buttons updates only the pairs
    // that exist.
    for (std::size_t index = 0; index < rows_.size() && index < content.rows.size(); ++index) {
        // rows_ is filled in the constructor with AboutRowButton objects only, which is what lets
        // static_cast assume that type.
        static_cast<AboutRowButton*>(rows_[index])->display(content.rows[index]);
    }
}

void QtAboutPaneView::sectionShown() {
    // Tells the model first, so the render that follows draws whatever pageShown changed.
    model_->pageShown();
    // The channel and version are read afresh on each showing.
    render();
}

void QtAboutPaneView::hideEvent(QHideEvent* event) {
    // A minimised window still holds the page.
    if (!event->spontaneous()) model_->pageHidden();
    MainWindowSectionPage::hideEvent(event);
}

} // namespace korvel
