/*
 * Builds the buttons page from the model's content and rebuilds it whenever that content changes:
 * optional notices, a card with an overview strip and a list of control rows, and a card with the
 * gesture distance picker. Model changes only schedule a render. `render()` compares the new
 * content with the last drawn one and replaces the whole scrolled page only when they differ.
 * Editing runs through one sheet at a time: `presentEditSheet` opens it, the sheet's save calls
 * `saveFromSheet`, and the sheet's `finished` signal ends or keeps the edit and forgets the sheet.
 * Click handlers that reach the model hold it weakly, so a click after the model is gone does
 * nothing.
 */
#include "Korvel/app/QtButtonMappingView.h"

#include "Korvel/app/AccessibleSummaryWidget.h"
#include "Korvel/app/ButtonControlSymbols.h"
#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/app/KorvelSettingRow.h"
#include "Korvel/app/KorvelSetupNotice.h"
#include "Korvel/app/SectionCard.h"

#include <QButtonGroup>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvel {
namespace {

// Layout metrics in pixels; the two opacities and the divider opacity are alpha fractions between
// 0 and 1.
constexpr int buttonsPageSpacing = 16;
constexpr int buttonsCardSpacing = 10;
constexpr int buttonsStripSpacing = 10;
constexpr int buttonsStripPadding = 10;
constexpr int buttonsStripSymbolWidth = 24;
constexpr int buttonsStripMinimumGap = 8;
constexpr double buttonsStripFillOpacity = 0.08;
constexpr int buttonsCornerRadius = 8;
constexpr int buttonsListSpacing = 12;
constexpr int buttonsListSidePadding = 6;
constexpr int buttonsHeaderBottomPadding = 4;
constexpr int buttonsRowVerticalPadding = 8;
constexpr int buttonsRowSymbolWidth = 22;
constexpr int buttonsRowSymbolSize = 15;
constexpr int buttonsActionColumnWidth = 190;
constexpr int buttonsEditColumnWidth = 72;
constexpr int buttonsPlaceholderSize = 20;
// Most lines the action detail under a control name may take before its middle is cut out.
constexpr int buttonsDetailLineLimit = 3;
constexpr double buttonsDividerOpacity = 0.25;
constexpr int buttonsChipSpacing = 6;
constexpr int buttonsChipDotSize = 6;
constexpr int buttonsChipHorizontalPadding = 8;
constexpr int buttonsChipVerticalPadding = 4;
constexpr int buttonsGesturePickerMaximumWidth = 260;

// `QString::fromStdString` reads the bytes as UTF-8, so the model's strings arrive with their
// non-ASCII characters intact.
QString buttonsText(const std::string& text) { return QString::fromStdString(text); }

// `width` is the fixed column the symbol sits centred in, and `size` the symbol's own size. The
// pixmap is drawn at the label's device pixel ratio.
QLabel* makeButtonsSymbolLabel(const std::string& symbol, const QColor& tint, int width, int size) {
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("controlSymbol"));
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(buttonControlSymbolPixmap(symbol, tint, size, label->devicePixelRatioF()));
    label->setAccessibleName(QString()); // decorative
    return label;
}

// The default opacity of 1 gives the plain secondary colour; callers pass smaller values for fills
// and dots.
QColor buttonsSecondaryColor(const QPalette& palette, double opacity = 1) {
    return resolvedControlColor(ControlColor{ControlColor::Role::secondary, opacity}, palette);
}

// Wrapped anywhere (addresses and commands have no spaces), at most `lineLimit` lines; a longer
// text loses its middle, so both its start and its end stay readable.
class ButtonsMiddleElidedText : public QWidget {
public:
    // The horizontal policy is Ignored so the layout may squeeze the text to any width. The policy
    // is then read back and changed to turn on height-for-width, so that the row's height follows
    // the wrapped line count.
    ButtonsMiddleElidedText(const QString& text, int lineLimit) : text_(text), lineLimit_(lineLimit) {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    const QString& text() const { return text_; }
    // Returns the full text when it fits in `lineLimit_` lines at this width. Otherwise it elides
    // the middle to the room of all lines together and, while the wrapped result still runs over,
    // retries with a quarter line less each pass. Example: width 200 and limit 3 start at 600
    // pixels, then try 550, 500, and so on.
    QString shownText(int width) const {
        if (width <= 0 || lineCount(text_, width) <= lineLimit_) return text_;
        QString shown = fontMetrics().elidedText(text_, Qt::ElideMiddle, width * lineLimit_);
        // Wrapping anywhere wastes a little of each line: shorten until the lines fit.
        for (int room = width * lineLimit_; room > 0 && lineCount(shown, width) > lineLimit_; room -= width / 4)
            shown = fontMetrics().elidedText(text_, Qt::ElideMiddle, room);
        return shown;
    }

    bool hasHeightForWidth() const override { return true; }
    // The shown text never exceeds the limit, so the height is the capped line count times the
    // line spacing. Example: 5 wrapped lines, limit 3, line spacing 16 give 48.
    int heightForWidth(int width) const override {
        return std::min(lineCount(text_, width), lineLimit_) * fontMetrics().lineSpacing();
    }
    // The preferred width is the whole text on one line, and the height asked for that width is
    // therefore one line.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text_), heightForWidth(fontMetrics().horizontalAdvance(text_))};
    }
    // Zero minimum width lets the Ignored policy shrink it freely, while one line's height keeps
    // it from collapsing.
    QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

protected:
    // Lays out with the same wrapping and width as the measurements, so the painted lines match
    // the height the layout gave.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        painter.setFont(font());
        QTextLayout layout(shownText(width()), font());
        layoutLines(layout, width());
        layout.draw(&painter, QPointF(0, 0));
    }

private:
    static QTextOption wrapping() {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return option;
    }
    // Every line takes the full width, with at least 1 pixel, and sits one line spacing below the
    // one before. The count it returns is what `lineCount` measures.
    int layoutLines(QTextLayout& layout, int width) const {
        layout.setTextOption(wrapping());
        layout.beginLayout();
        int lines = 0;
        qreal y = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(std::max(1, width));
            line.setPosition(QPointF(0, y));
            y += fontMetrics().lineSpacing();
            ++lines;
        }
        layout.endLayout();
        return lines;
    }
    // At least 1, so empty text still reserves one line of height.
    int lineCount(const QString& text, int width) const {
        QTextLayout layout(text, font());
        return std::max(1, layoutLines(layout, width));
    }

    QString text_;
    int lineLimit_;
};

// The action chip: a dot and the action label on a capsule, accent-tinted for a mapped control.
class ButtonsActionChip : public QWidget {
public:
    // The fixed width equals the Action column width, so every chip lines up under that header.
    // The height is the font height plus padding above and below. The tooltip carries the full
    // label because the painted one may be elided.
    ButtonsActionChip(const QString& label, bool mapped) : label_(label), mapped_(mapped) {
        setObjectName(QStringLiteral("actionChip"));
        setFont(controlFont(font(), ControlTextStyle::caption, QFont::Normal));
        setToolTip(label);
        setAccessibleName(QString()); // the row's information block says it
        setFixedWidth(buttonsActionColumnWidth);
        setFixedHeight(fontMetrics().height() + 2 * buttonsChipVerticalPadding);
    }

    const QString& label() const { return label_; }
    bool isMapped() const { return mapped_; }

protected:
    // The label is elided to the room left after both paddings, the dot and the gap. The capsule
    // then shrinks to fit the elided text, capped at the widget width. Example: width 190 leaves
    // 190 − 16 − 6 − 6 = 162 for text, and a 50-pixel label gives a capsule of 16 + 6 + 6 + 50 + 1
    // = 79.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QString elided = fontMetrics().elidedText(label_, Qt::ElideRight,
                                                        width() - 2 * buttonsChipHorizontalPadding -
                                                            buttonsChipDotSize - buttonsChipSpacing);
        const int capsuleWidth =
            std::min(width(), 2 * buttonsChipHorizontalPadding + buttonsChipDotSize + buttonsChipSpacing +
                                  fontMetrics().horizontalAdvance(elided) + 1);
        const QRectF capsule(0, 0, capsuleWidth, height());
        // A mapped control gets an accent fill, an accent dot and normal text; an unmapped one
        // gets faint secondary tones throughout.
        const QColor fill = mapped_ ? resolvedControlColor({ControlColor::Role::accent, 0.12}, palette())
                                    : buttonsSecondaryColor(palette(), 0.08);
        const QColor dot = mapped_ ? resolvedControlColor({ControlColor::Role::accent}, palette())
                                   : buttonsSecondaryColor(palette(), 0.45);
        const QColor text = mapped_ ? palette().color(QPalette::WindowText) : buttonsSecondaryColor(palette());
        QPainterPath path;
        // A corner radius of half the height turns the rectangle into a pill with round ends.
        path.addRoundedRect(capsule, height() / 2.0, height() / 2.0);
        painter.fillPath(path, fill);
        painter.setPen(Qt::NoPen);
        painter.setBrush(dot);
        painter.drawEllipse(QRectF(buttonsChipHorizontalPadding, (height() - buttonsChipDotSize) / 2.0,
                                   buttonsChipDotSize, buttonsChipDotSize));
        painter.setPen(text);
        const QRectF textBox(buttonsChipHorizontalPadding + buttonsChipDotSize + buttonsChipSpacing, 0,
                             capsuleWidth - 2 * buttonsChipHorizontalPadding - buttonsChipDotSize - buttonsChipSpacing,
                             height());
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, elided);
    }

private:
    QString label_;
    bool mapped_;
};

// The overview strip's surface: a rounded rectangle in the secondary colour, faint.
class ButtonsStripSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Fills the whole widget rectangle; the strip's layout margins keep its contents off the
    // rounded edges.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), buttonsCornerRadius, buttonsCornerRadius);
        painter.fillPath(path, buttonsSecondaryColor(palette(), buttonsStripFillOpacity));
    }
};

// A one-pixel line in the palette's Mid colour at 25 % alpha, placed only between control rows.
class ButtonsRowDivider : public QWidget {
public:
    ButtonsRowDivider() {
        setObjectName(QStringLiteral("rowDivider"));
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor color = palette().color(QPalette::Mid);
        color.setAlphaF(static_cast<float>(buttonsDividerOpacity));
        painter.fillRect(rect(), color);
    }
};

// An auto-raised tool button shows no frame until hovered. Its icon is a 16-pixel symbol in the
// given tint.
QToolButton* makeButtonsBorderlessButton(const QString& objectName, const std::string& symbol, const QColor& tint) {
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIcon(QIcon(buttonControlSymbolPixmap(symbol, tint, 16, button->devicePixelRatioF())));
    return button;
}

} // namespace

// The scroll area fills the page with no horizontal scrollbar. Because it is widget-resizable, the
// content always takes the viewport's width and wrapped texts follow it.
QtButtonMappingView::QtButtonMappingView(PageEnvironment environment, QWidget* parent)
    : MainWindowSectionPage(parent),
      model_(ButtonMappingView::make(std::move(environment))),
      scroll_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("buttonsPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_);
    // Model notifications only schedule a render, so the rebuild happens later rather than inside
    // the model's own notification. The observation lives as long as `observation_`.
    observation_ = model_->observeChanges([this] { deferredRender_.schedule(); });
    // A permission given in the system's settings shows once the user comes back.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            model_->refreshAccessibilityTrust();
            deferredRender_.schedule();
        }
    });
    // Trust is refreshed before the first render so the opening content already reflects the
    // current permission.
    model_->refreshAccessibilityTrust();
    render();
}

// The observation is dropped first, so no change notification can schedule work on a page being
// torn down.
QtButtonMappingView::~QtButtonMappingView() {
    observation_.reset();
    // The sheet belongs to the main window and calls this page: it goes with the page.
    if (sheet_) {
        // Disconnecting first keeps the sheet's `finished` handler, which uses this page, from
        // running during or after the delete.
        sheet_->disconnect(this);
        delete sheet_.data();
    }
}

void QtButtonMappingView::sectionShown() {
    model_->refreshAccessibilityTrust();
    // The content asks the Input Monitoring state afresh; the rows are rebuilt only when what
    // they show changed, so a visit costs no redraw.
    render();
}

// `drawn_` holds the last content drawn. The first call always builds, and an equal content
// returns without touching any widget.
void QtButtonMappingView::render() {
    auto content = model_->content();
    if (drawn_ && *drawn_ == content) return;
    rebuild(content);
    drawn_ = std::move(content);
}

// Every widget is built anew from the content, so the widgets carry no state of their own. The
// trailing stretch keeps notices and cards at the top when the page is taller than they are.
void QtButtonMappingView::rebuild(const ButtonMappingView::Content& content) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("buttonsPageContent"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(buttonsPageSpacing);
    if (content.accessibilityNotice) layout->addWidget(makeNotice(*content.accessibilityNotice));
    if (content.emptyState) {
        layout->addWidget(makeNotice(*content.emptyState));
    } else {
        layout->addWidget(makeButtonsCard(content));
        layout->addWidget(makeGesturesCard(content));
    }
    layout->addStretch(1);
    // The old content goes with setWidget().
    scroll_->setWidget(page);
}

// The button is the default one, so Return triggers it. Each action only reaches the model through
// a weak pointer, checked on each click.
QWidget* QtButtonMappingView::makeNotice(const ButtonMappingView::Notice& notice) {
    using Action = ButtonMappingView::Notice::Action;
    auto* button = new QPushButton(buttonsText(notice.actionTitle));
    button->setIcon(controlSymbolIcon(notice.actionSymbol, palette().color(QPalette::ButtonText)));
    button->setDefault(true);
    const std::weak_ptr<ButtonMappingView> weak = model_;
    switch (notice.action) {
    case Action::openAccessibilitySettings:
        button->setObjectName(QStringLiteral("openAccessibilitySettingsButton"));
        connect(button, &QPushButton::clicked, this, [weak] {
            if (const auto model = weak.lock()) model->openAccessibilitySettings();
        });
        break;
    case Action::openInputMonitoringSettings:
        button->setObjectName(QStringLiteral("openSettingsButton"));
        connect(button, &QPushButton::clicked, this, [weak] {
            if (const auto model = weak.lock()) model->openInputMonitoringSettings();
        });
        break;
    case Action::reloadControls:
        button->setObjectName(QStringLiteral("refreshButton"));
        connect(button, &QPushButton::clicked, this, [weak] {
            if (const auto model = weak.lock()) model->reloadControls();
        });
        break;
    }
    auto* widget = new KorvelSetupNotice(buttonsText(notice.title), buttonsText(notice.message), notice.symbol,
                                         resolvedControlColor(notice.tint, palette()), {button});
    // Only the accessibility action marks the notice as the accessibility notice; any other action
    // names it the empty-state notice.
    widget->setObjectName(notice.action == Action::openAccessibilitySettings ? QStringLiteral("accessibilityNotice")
                                                                             : QStringLiteral("emptyStateNotice"));
    return widget;
}

// The overview strip sits above the control list in one column inside the "Buttons" card.
QWidget* QtButtonMappingView::makeButtonsCard(const ButtonMappingView::Content& content) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(buttonsCardSpacing);
    layout->addWidget(makeOverviewStrip(content));
    layout->addWidget(makeControlList(content));
    auto* card = new SectionCard(QStringLiteral("Buttons"), nullptr, column);
    card->setObjectName(QStringLiteral("buttonsCard"));
    return card;
}

// Row order: symbol, the summary and count texts, a minimum gap, then the refresh button. The
// texts get stretch 1, so the button stays at the right edge.
QWidget* QtButtonMappingView::makeOverviewStrip(const ButtonMappingView::Content& content) {
    auto* strip = new ButtonsStripSurface;
    strip->setObjectName(QStringLiteral("overviewStrip"));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(buttonsStripPadding, buttonsStripPadding, buttonsStripPadding, buttonsStripPadding);
    row->setSpacing(buttonsStripSpacing);
    row->addWidget(makeButtonsSymbolLabel("slider.horizontal.3", buttonsSecondaryColor(palette()),
                                          buttonsStripSymbolWidth, buttonsRowSymbolSize),
                   0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* summary = new QLabel(buttonsText(content.mappingSummaryText));
    summary->setObjectName(QStringLiteral("mappingSummary"));
    summary->setFont(controlFont(font(), ControlTextStyle::callout, QFont::Medium));
    auto* count = new QLabel(buttonsText(content.controlCountText));
    count->setObjectName(QStringLiteral("controlCount"));
    count->setFont(controlFont(font(), ControlTextStyle::caption, QFont::Normal));
    count->setForegroundRole(QPalette::PlaceholderText);
    // The count may wrap, so a long count text grows the strip downward instead of pushing the
    // button out.
    count->setWordWrap(true);
    texts->addWidget(summary);
    texts->addWidget(count);
    row->addLayout(texts, 1);
    row->addSpacing(buttonsStripMinimumGap);

    auto* refresh = makeButtonsBorderlessButton(QStringLiteral("reloadControlsButton"), "arrow.clockwise",
                                                palette().color(QPalette::ButtonText));
    refresh->setText(QStringLiteral("Refresh"));
    refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    refresh->setFont(controlFont(font(), ControlTextStyle::caption, QFont::Normal));
    connect(refresh, &QToolButton::clicked, this, [weak = std::weak_ptr(model_)] {
        if (const auto model = weak.lock()) model->reloadControls();
    });
    row->addWidget(refresh, 0, Qt::AlignVCenter);
    return strip;
}

// The header columns reuse the row metrics so they line up with the rows beneath. These are the
// symbol width plus spacing, a stretching Control column, and the Action and Edit columns at the
// chip's and the buttons box's fixed widths.
QWidget* QtButtonMappingView::makeControlList(const ButtonMappingView::Content& content) {
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("controlList"));
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("controlListHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(buttonsListSidePadding, 0, buttonsListSidePadding, buttonsHeaderBottomPadding);
    headerRow->setSpacing(buttonsListSpacing);
    const auto headerLabel = [this](const char* text) {
        auto* label = new QLabel(QString::fromLatin1(text).toUpper());
        label->setObjectName(QStringLiteral("columnHeader"));
        label->setFont(controlFont(font(), ControlTextStyle::caption2, QFont::DemiBold));
        label->setForegroundRole(QPalette::PlaceholderText);
        return label;
    };
    // The control column starts where the row's name starts, after the symbol.
    headerRow->addSpacing(buttonsRowSymbolWidth + buttonsListSpacing);
    headerRow->addWidget(headerLabel("Control"), 1);
    auto* action = headerLabel("Action");
    action->setFixedWidth(buttonsActionColumnWidth);
    headerRow->addWidget(action);
    auto* edit = headerLabel("Edit");
    edit->setFixedWidth(buttonsEditColumnWidth);
    edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headerRow->addWidget(edit);
    layout->addWidget(header);

    // Dividers go only between rows: three rows give row, divider, row, divider, row, and no
    // divider below the last.
    for (std::size_t index = 0; index < content.rows.size(); ++index) {
        layout->addWidget(makeRow(content.rows[index]));
        if (index + 1 < content.rows.size()) layout->addWidget(new ButtonsRowDivider);
    }
    return list;
}

// The row's identity is kept as a widget property. The info block ignores its width hint, so a
// long name cannot widen the row past the fixed columns.
QWidget* QtButtonMappingView::makeRow(const ButtonMappingView::Row& row) {
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("controlRow"));
    widget->setProperty("identity", buttonsText(row.identity));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(buttonsListSidePadding, buttonsRowVerticalPadding, buttonsListSidePadding,
                               buttonsRowVerticalPadding);
    layout->setSpacing(buttonsListSpacing);

    layout->addWidget(makeButtonsSymbolLabel(row.symbol, buttonsSecondaryColor(palette()), buttonsRowSymbolWidth,
                                             buttonsRowSymbolSize),
                      0, Qt::AlignVCenter);

    auto* info = new AccessibleSummaryWidget;
    info->setObjectName(QStringLiteral("controlInfo"));
    // The information block carries the row's spoken label for name and detail together; the chip
    // and symbol stay silent.
    info->setAccessibleName(buttonsText(row.accessibilityLabel));
    info->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* texts = new QVBoxLayout(info);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    auto* name = new QLabel(buttonsText(row.control.name));
    name->setObjectName(QStringLiteral("controlName"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(controlFont(font(), ControlTextStyle::callout, QFont::Normal));
    texts->addWidget(name);
    // The detail repeats the chip's action label, but at full length, wrapped and middle-elided up
    // to three lines.
    if (row.showsDetail) {
        auto* detail = new ButtonsMiddleElidedText(buttonsText(row.actionLabel), buttonsDetailLineLimit);
        detail->setObjectName(QStringLiteral("actionDetail"));
        detail->setFont(controlFont(font(), ControlTextStyle::caption2, QFont::Normal));
        detail->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(detail);
    }
    layout->addWidget(info, 1, Qt::AlignVCenter);

    layout->addWidget(new ButtonsActionChip(buttonsText(row.actionLabel), row.mapping.has_value()), 0,
                      Qt::AlignVCenter);

    auto* buttons = new QWidget;
    buttons->setFixedWidth(buttonsEditColumnWidth);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(4);
    buttonRow->addStretch(1);
    auto* edit =
        makeButtonsBorderlessButton(QStringLiteral("editMappingButton"), "pencil", palette().color(QPalette::Text));
    edit->setToolTip(QStringLiteral("Edit mapping"));
    edit->setAccessibleName(buttonsText(row.editAccessibilityLabel));
    // The control and mapping are copied into the handler, so a click acts on this row's data even
    // after `drawn_` has been replaced.
    connect(edit, &QToolButton::clicked, this,
            [this, control = row.control, mapping = row.mapping] { presentEditSheet(control, mapping); });
    buttonRow->addWidget(edit);
    // The trash button appears only when the row has both a mapping and a delete label. Otherwise
    // a fixed-size placeholder keeps a gap in its place.
    if (row.mapping && row.deleteAccessibilityLabel) {
        auto* remove = makeButtonsBorderlessButton(QStringLiteral("deleteMappingButton"), "trash",
                                                   resolvedControlColor({ControlColor::Role::red}, palette()));
        remove->setAccessibleName(buttonsText(*row.deleteAccessibilityLabel));
        // The mapping is copied by value, so removal names exactly the mapping the row showed.
        connect(remove, &QToolButton::clicked, this, [weak = std::weak_ptr(model_), mapping = *row.mapping] {
            if (const auto model = weak.lock()) model->removeMapping(mapping);
        });
        buttonRow->addWidget(remove);
    } else {
        auto* placeholder = new QWidget;
        placeholder->setObjectName(QStringLiteral("deletePlaceholder"));
        placeholder->setFixedSize(buttonsPlaceholderSize, buttonsPlaceholderSize);
        buttonRow->addWidget(placeholder);
    }
    layout->addWidget(buttons, 0, Qt::AlignVCenter);
    return widget;
}

// One checkable segment per gesture distance in an exclusive group, so at most one is checked, and
// the checked one comes from the content. A click only asks the model; the rebuilt picker then
// shows whatever distance the model kept.
QWidget* QtButtonMappingView::makeGesturesCard(const ButtonMappingView::Content& content) {
    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("gestureDistancePicker"));
    picker->setAccessibleName(QStringLiteral("Gesture distance"));
    picker->setMaximumWidth(buttonsGesturePickerMaximumWidth);
    // The chosen segment in the accent colour, as a segmented control shows it.
    picker->setStyleSheet(
        QStringLiteral("QPushButton { padding: 4px 10px; border: 1px solid palette(mid); background: palette(button); }"
                       "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
                       " border-color: palette(highlight); }"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    for (const auto distance : gestureDistanceAllCases) {
        auto* segment = new QPushButton(buttonsText(std::string(displayName(distance))), picker);
        segment->setCheckable(true);
        // Without auto-default, Return in a surrounding dialog would not press a segment.
        segment->setAutoDefault(false);
        segment->setChecked(distance == content.gestureDistance);
        group->addButton(segment);
        segments->addWidget(segment);
        connect(segment, &QPushButton::clicked, this, [weak = std::weak_ptr(model_), distance] {
            if (const auto model = weak.lock()) model->setGestureDistance(distance);
        });
    }
    auto* row = new KorvelSettingRow(
        QStringLiteral("Gesture distance"),
        QStringLiteral("How far to move the pointer while holding a gesture button before it picks a direction."),
        picker);
    auto* card = new SectionCard(QStringLiteral("Gestures"), nullptr, row);
    card->setObjectName(QStringLiteral("gesturesCard"));
    return card;
}

// Only one sheet at a time: a second request while one is open is ignored. The model starts
// editing first, and if it then reports no editing mapping, no sheet is shown. The sheet's save
// routes to `saveFromSheet`.
void QtButtonMappingView::presentEditSheet(const ButtonInfo& control, const std::optional<AppButtonMapping>& mapping) {
    if (sheet_) return;
    model_->beginEditing(control, mapping);
    const auto& editing = model_->editingMapping();
    if (!editing) return;
    // A child of the main window, as the profile editor is: a dialog with its title bar, centred
    // over the window.
    auto* sheet = new QtButtonEditSheet(
        *editing, model_->compatibleTargets(editing->controlId),
        [this](const AppButtonMapping& edited) { saveFromSheet(edited); }, window());
    // Window-modal blocks only the main window, and `open()` returns at once; the outcome arrives
    // through `finished`.
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, this, [this, sheet](int result) {
        // A save already ended the editing; any other way out drops it without a call.
        if (result != QDialog::Accepted) model_->endEditing();
        // `sheet_` is cleared only if it still points at this sheet. The sheet is deleted later
        // because `finished` is emitted from inside the sheet itself.
        if (sheet_ == sheet) sheet_.clear();
        sheet->deleteLater();
    });
    sheet_ = sheet;
    sheet->open();
}

// A save that arrives with no sheet open is ignored. On success, `accept()` fires `finished` with
// Accepted, so the handler above does not call `endEditing`.
void QtButtonMappingView::saveFromSheet(const AppButtonMapping& mapping) {
    if (!sheet_) return;
    if (model_->saveEditedMapping(mapping)) {
        sheet_->accept();
        return;
    }
    // On refusal the sheet stays open and shows the model's reason, or the accessibility text when
    // the model gives none.
    sheet_->showRefusal(buttonsText(model_->saveRefusal().value_or(ButtonMappingView::accessibilityRefusalText)));
}

} // namespace korvel
