/*
 * Turns the Device page's card models into Qt widgets and draws the page's own symbols.
 * deviceCardSymbolPixmap draws a few named symbols as vector strokes in a unit box and hands every
 * other name to controlSymbolPixmap, and the cards use it for their icons. Each card constructor
 * lays out its labels once from the model it receives; the status pill, the battery bar and the
 * header tile paint themselves, and ShrinkingLabel scales its font down on resize so long values
 * fit narrow tiles. QtActiveDeviceCard composes a header, an optional target switcher, banner and
 * setup strip, and a row of three metric tiles.
 */
#include "Korvel/app/QtDeviceTabCards.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/app/QtDeviceReceiverRows.h"
#include "Korvel/shell/ContrastingForeground.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace korvel {
namespace {

using Role = ControlColor::Role;

// A one-line text that shrinks its font, down to `minimumScale`, before it is clipped; the label's
// text stays the whole text.
class ShrinkingLabel : public QLabel {
public:
    // The height is fixed at the base font's line height, so shrinking the font on resize never
    // changes the row's height; only the width varies.
    ShrinkingLabel(const QString& text, const QFont& font, double minimumScale, QWidget* parent = nullptr)
        : QLabel(text, parent),
          baseFont_(font),
          minimumScale_(minimumScale) {
        setTextFormat(Qt::PlainText);
        setFont(baseFont_);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setFixedHeight(QFontMetrics(baseFont_).height());
    }

    // The preferred width is the unshrunk text's advance plus 2 px of slack, while the minimum
    // width is zero, so a layout may squeeze the label and leave resizeEvent to shrink the font.
    QSize sizeHint() const override {
        return {QFontMetrics(baseFont_).horizontalAdvance(text()) + 2, QFontMetrics(baseFont_).height()};
    }
    QSize minimumSizeHint() const override { return {0, QFontMetrics(baseFont_).height()}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        const int natural = QFontMetrics(baseFont_).horizontalAdvance(text());
        // The scale is the ratio of available to natural width, held between minimumScale_ and 1:
        // e.g. 60 px for a 100 px text with minimum 0.72 gives 0.72, and beyond that the text is
        // clipped. An empty text (natural 0) keeps full size.
        double scale = natural > 0 ? std::clamp(static_cast<double>(width()) / natural, minimumScale_, 1.0) : 1.0;
        QFont shrunk = baseFont_;
        if (scale < 1.0) shrunk.setPointSizeF(baseFont_.pointSizeF() * scale);
        // Comparing first skips setFont, and the relayout it causes, on resizes that leave the
        // scale unchanged.
        if (shrunk != font()) setFont(shrunk);
        QLabel::resizeEvent(event);
    }

private:
    QFont baseFont_;
    double minimumScale_;
};

QFont upperCase(QFont font) {
    font.setCapitalization(QFont::AllUppercase);
    return font;
}

QColor roleColor(const QWidget* widget, const ControlColor& color) {
    return resolvedControlColor(color, widget->palette());
}

QFont scaledFont(const QFont& base, double factor, QFont::Weight weight) {
    QFont font = base;
    // Qt reports pointSizeF as -1 for a font sized in pixels, so 10 points is used as the base
    // then; e.g. factor 1.5 on a 12 pt font gives 18 pt, and on a pixel-sized font 15 pt.
    const qreal size = base.pointSizeF() > 0 ? base.pointSizeF() : 10;
    font.setPointSizeF(size * factor);
    font.setWeight(weight);
    return font;
}

// The symbol is centred in a fixed frame that can be larger than it, e.g. a 12-point symbol in a
// 16x16 box, so rows line up whatever the symbol's drawn size.
QLabel* symbolLabel(const std::string& symbol, const QColor& tint, int symbolSize, QSize frame, QWidget* owner) {
    auto* icon = new QLabel;
    icon->setFixedSize(frame);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(deviceCardSymbolPixmap(symbol, tint, symbolSize, owner->devicePixelRatioF()));
    icon->setAccessibleName(QString()); // decorative
    return icon;
}

// Draws a Device page symbol in a unit box; false for a symbol drawn elsewhere.
bool drawDeviceCardSymbol(QPainter& painter, const std::string& symbol, const QColor& color) {
    // The caller has scaled the painter to the symbol size, so every coordinate here, and the 0.08
    // pen width, is a fraction of the box.
    const bool filled = symbol.ends_with(".fill");
    painter.setPen(QPen(color, 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    if (symbol.starts_with("computermouse")) {
        const QRectF body(0.25, 0.06, 0.5, 0.88);
        // The filled mouse is a solid body with its centre line erased: Clear composition turns
        // the line's pixels transparent instead of painting them in the colour.
        if (filled) {
            painter.setBrush(color);
            painter.drawRoundedRect(body, 0.25, 0.25);
            painter.setPen(QPen(Qt::transparent, 0.06));
            painter.setCompositionMode(QPainter::CompositionMode_Clear);
            painter.drawLine(QPointF(0.5, 0.08), QPointF(0.5, 0.38));
        } else {
            painter.drawRoundedRect(body, 0.25, 0.25);
            painter.drawLine(QPointF(0.5, 0.08), QPointF(0.5, 0.38));
        }
        return true;
    }
    if (symbol.starts_with("battery.")) {
        // The level is read from the digits after "battery.", e.g. "battery.50" gives 0.5 and a
        // fill 0.33 wide from the left inner edge; a level of 0 draws only the outline and the
        // terminal nub.
        const double level = std::stoi(symbol.substr(8)) / 100.0;
        painter.drawRoundedRect(QRectF(0.04, 0.28, 0.8, 0.44), 0.1, 0.1);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(QRectF(0.87, 0.42, 0.07, 0.16), 0.03, 0.03);
        if (level > 0) painter.drawRoundedRect(QRectF(0.11, 0.35, 0.66 * level, 0.3), 0.05, 0.05);
        return true;
    }
    if (symbol == "scope") {
        painter.drawEllipse(QPointF(0.5, 0.5), 0.34, 0.34);
        // Four crosshair ticks, one per side, run from the box edge across the ring and stop short
        // of the centre.
        for (const auto& [from, to] :
             {std::pair{QPointF(0.5, 0.04), QPointF(0.5, 0.3)}, std::pair{QPointF(0.5, 0.7), QPointF(0.5, 0.96)},
              std::pair{QPointF(0.04, 0.5), QPointF(0.3, 0.5)}, std::pair{QPointF(0.7, 0.5), QPointF(0.96, 0.5)}}) {
            painter.drawLine(from, to);
        }
        return true;
    }
    if (symbol == "waveform") {
        // Six bars spaced 0.152 apart from x 0.12, so the last sits at 0.88; each is centred on
        // 0.5 vertically with its listed height.
        const double heights[] = {0.2, 0.5, 0.8, 0.4, 0.65, 0.25};
        for (int bar = 0; bar < 6; ++bar) {
            const double x = 0.12 + bar * 0.152;
            painter.drawLine(QPointF(x, 0.5 - heights[bar] / 2), QPointF(x, 0.5 + heights[bar] / 2));
        }
        return true;
    }
    if (symbol == "arrow.clockwise") {
        // Qt arc angles are in sixteenths of a degree: the arc starts at 60 degrees and sweeps 300
        // degrees clockwise (negative span), leaving a gap at the top-right where the arrowhead
        // path goes.
        painter.drawArc(QRectF(0.16, 0.16, 0.68, 0.68), 60 * 16, -300 * 16);
        QPainterPath head;
        head.moveTo(0.62, 0.06);
        head.lineTo(0.8, 0.2);
        head.lineTo(0.58, 0.3);
        painter.drawPath(head);
        return true;
    }
    // Any other name is left to the caller, which then falls back to the shared controls' symbols.
    return false;
}

// The 32-point accent tile of the header with the mouse in the colour that contrasts with it.
class HeaderSymbolTile : public QWidget {
public:
    // The tile is a fixed 32x32 square, and its empty accessible name keeps the decorative tile
    // unspoken.
    HeaderSymbolTile() {
        setFixedSize(32, 32);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(tile, accent);
        // The symbol is white or black as resolve reports for the accent and the minimum contrast,
        // and the palette's window text colour when it returns neither.
        const auto contrast =
            ContrastingForeground::resolve(rgbOf(accent), ActiveDeviceCard::headerSymbolMinimumContrast);
        const QColor symbolColor = contrast == ContrastingForeground::Result::white ? QColor(Qt::white)
                                   : contrast == ContrastingForeground::Result::black
                                       ? QColor(Qt::black)
                                       : palette().color(QPalette::WindowText);
        const QPixmap symbol =
            deviceCardSymbolPixmap(ActiveDeviceCard::headerSymbol, symbolColor, 18, devicePixelRatioF());
        // The 18-point symbol is centred in the tile: on 32x32 that puts it 7 points in from each
        // edge.
        painter.drawPixmap(QPointF((width() - 18) / 2.0, (height() - 18) / 2.0), symbol);
    }
};

} // namespace

QPixmap deviceCardSymbolPixmap(const std::string& symbolName, const QColor& tint, int size, qreal devicePixelRatio) {
    // The pixmap is allocated in device pixels and tagged with the ratio, so it covers `size`
    // logical points sharply on dense screens; e.g. size 15 at ratio 2 allocates 30x30 pixels.
    // Scaling the painter by `size` then maps the unit box onto those points.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size, size);
    // When the local drawing does not know the name, the painter is ended and this blank pixmap is
    // dropped; controlSymbolPixmap renders the symbol into its own pixmap instead.
    if (drawDeviceCardSymbol(painter, symbolName, tint)) return pixmap;
    painter.end();
    return controlSymbolPixmap(symbolName, tint, size, devicePixelRatio);
}

QLabel* deviceCardLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText); // device names are the device's, never markup
    label->setFont(font);
    // Secondary text uses the placeholder role, the palette's dimmed text colour.
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QLabel* pairingLine(const std::string& text, const char* objectName, const QFont& base) {
    auto* line = deviceCardLabel(QString::fromStdString(text),
                                 controlFont(base, ControlTextStyle::caption, QFont::DemiBold), false);
    line->setObjectName(QString::fromUtf8(objectName));
    line->setWordWrap(true);
    return line;
}

QFont deviceCardTitleFont(const QFont& base) { return scaledFont(base, 1.5, QFont::DemiBold); }

QtDeviceStatusPill::QtDeviceStatusPill(DeviceStatusPill pill, QWidget* parent)
    : QWidget(parent),
      pill_(std::move(pill)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // The left margin leaves room for the painted dot: a 9 px inset, the 7 px dot and a 6 px gap
    // before the title. paintEvent draws the dot at x 9 with a diameter of 7, so these numbers
    // must change together.
    row->setContentsMargins(9 + 7 + 6, 5, 9, 5);
    row->setSpacing(0);
    auto* title = deviceCardLabel(QString::fromStdString(pill_.title),
                                  upperCase(controlFont(font(), ControlTextStyle::caption2, QFont::DemiBold)), true);
    row->addWidget(title);
    setAccessibleName(QString::fromStdString(pill_.accessibilityLabel()));
}

// With a fixed size policy, the pill stays at its layout's hint, i.e. the title's width plus the
// margins.
QSize QtDeviceStatusPill::sizeHint() const { return layout()->sizeHint(); }

void QtDeviceStatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(roleColor(this, {Role::quaternaryFill, DeviceStatusPill::backgroundOpacity}));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.setBrush(roleColor(this, pill_.color));
    // The dot is centred vertically: half the height minus its 3.5 px radius.
    painter.drawEllipse(QRectF(9, height() / 2.0 - 3.5, 7, 7));
}

QtSetupSummaryStrip::QtSetupSummaryStrip(const SetupSummaryStrip& strip, QWidget* parent) : GlassCard(8, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 8, 11, 8);
    row->setSpacing(9);
    row->addWidget(symbolLabel(strip.symbolName(), roleColor(this, strip.symbolColor()), 12, QSize(16, 16), this));
    row->addWidget(deviceCardLabel(QString::fromStdString(strip.title),
                                   controlFont(font(), ControlTextStyle::caption, QFont::DemiBold), false));
    auto* detail = deviceCardLabel(QString::fromStdString(strip.detail),
                                   controlFont(font(), ControlTextStyle::caption, QFont::Normal), true);
    // An ignored horizontal policy means a long detail text neither widens the strip nor sets a
    // minimum; it takes whatever width remains after the symbol and title and clips.
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(detail, 1);
    setAccessibleName(QString::fromStdString(strip.accessibilityLabel()));
}

QtBatteryLevelBar::QtBatteryLevelBar(BatteryLevelBar bar, QWidget* parent) : QWidget(parent), bar_(std::move(bar)) {
    // Narrower only when its tile is too narrow for it and the reading: the fill follows the drawn width.
    setMinimumSize(12, static_cast<int>(BatteryLevelBar::height));
    setMaximumSize(static_cast<int>(BatteryLevelBar::width), static_cast<int>(BatteryLevelBar::height));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(QString());
}

QSize QtBatteryLevelBar::sizeHint() const {
    return {static_cast<int>(BatteryLevelBar::width), static_cast<int>(BatteryLevelBar::height)};
}

void QtBatteryLevelBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A radius of half the height makes both the track and the fill pill-shaped. The fill comes
    // from fillWidth at the current width, and a result of zero or less leaves only the track.
    const qreal radius = height() / 2.0;
    painter.setBrush(roleColor(this, {Role::secondary, BatteryLevelBar::trackOpacity}));
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    const double fill = bar_.fillWidth(width());
    if (fill <= 0) return;
    painter.setBrush(roleColor(this, bar_.tint));
    painter.drawRoundedRect(QRectF(0, 0, fill, height()), radius, radius);
}

QtBatteryMetricCard::QtBatteryMetricCard(const BatteryMetricCard& card, QWidget* parent) : GlassCard(8, parent) {
    // The same minimum height as QtDeviceMetricCard, so the three tiles of the active card's grid
    // line up.
    setMinimumHeight(76);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->addWidget(symbolLabel(card.symbolName(), roleColor(this, card.tint), 15, QSize(20, 20), this));

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(deviceCardLabel(
        BatteryMetricCard::caption, upperCase(controlFont(font(), ControlTextStyle::caption2, QFont::DemiBold)), true));
    auto* value = new QHBoxLayout;
    value->setSpacing(2);
    // Baseline alignment sets the smaller percent sign on the value's baseline rather than
    // centring it.
    value->addWidget(deviceCardLabel(QString::fromStdString(card.valueText()), deviceCardTitleFont(font()), false), 0,
                     Qt::AlignBaseline);
    if (card.showsPercentSign()) {
        value->addWidget(deviceCardLabel("%", controlFont(font(), ControlTextStyle::caption2, QFont::DemiBold), true),
                         0, Qt::AlignBaseline);
    }
    value->addStretch();
    column->addLayout(value);
    row->addLayout(column, 1);
    row->addSpacing(8);
    row->addWidget(new QtBatteryLevelBar({card.percent, card.tint}), 0, Qt::AlignVCenter);
    setAccessibleName(QString::fromStdString(card.accessibilityLabel()));
}

QtDeviceMetricCard::QtDeviceMetricCard(const DeviceMetricCard& card, QWidget* parent) : GlassCard(8, parent) {
    setMinimumHeight(76);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->addWidget(symbolLabel(card.systemImage, roleColor(this, card.tint), 14, QSize(20, 20), this));

    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    column->addWidget(deviceCardLabel(QString::fromStdString(card.label),
                                      upperCase(controlFont(font(), ControlTextStyle::caption2, QFont::DemiBold)),
                                      true));
    auto* value = new QHBoxLayout;
    value->setSpacing(3);
    // The value may shrink to 0.72 of the title font before clipping, since the grid gives each
    // tile an equal width whatever its contents.
    value->addWidget(new ShrinkingLabel(QString::fromStdString(card.value), deviceCardTitleFont(font()), 0.72), 0,
                     Qt::AlignBaseline);
    if (card.unit) {
        value->addWidget(deviceCardLabel(QString::fromStdString(*card.unit),
                                         controlFont(font(), ControlTextStyle::caption2, QFont::DemiBold), true),
                         0, Qt::AlignBaseline);
    }
    value->addStretch();
    column->addLayout(value);
    // A detail line appears only when shownDetail yields one; it may shrink to 0.8 and is tinted
    // through WindowText with the secondary colour at 0.7 opacity.
    if (const auto detail = card.shownDetail()) {
        auto* line = new ShrinkingLabel(QString::fromStdString(*detail),
                                        controlFont(font(), ControlTextStyle::caption2, QFont::Normal), 0.8);
        QPalette tertiary = line->palette();
        tertiary.setColor(QPalette::WindowText, roleColor(this, {Role::secondary, 0.7}));
        line->setPalette(tertiary);
        column->addWidget(line);
    }
    row->addLayout(column, 1);
    setAccessibleName(QString::fromStdString(card.accessibilityText()));
}

QtActiveDeviceCard::QtActiveDeviceCard(const ActiveDeviceCard& card, QWidget* receiverMenu, QWidget* banner,
                                       QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new GlassCard(8);
    header->setObjectName(QStringLiteral("activeDeviceHeader"));
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 14, 14, 14);
    headerRow->setSpacing(12);
    headerRow->addWidget(new HeaderSymbolTile, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new ShrinkingLabel(QString::fromStdString(card.title()), deviceCardTitleFont(font()), 0.75);
    title->setObjectName(QStringLiteral("activeDeviceTitle"));
    texts->addWidget(title);
    auto* subtitle = new ShrinkingLabel(QString::fromStdString(card.subtitle()),
                                        controlFont(font(), ControlTextStyle::caption, QFont::Normal), 0.8);
    subtitle->setObjectName(QStringLiteral("activeDeviceSubtitle"));
    subtitle->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(subtitle);
    // The pairing prompt and failure are each optional; when both are present the prompt comes
    // first.
    if (const auto prompt = card.pairingPrompt())
        texts->addWidget(pairingLine(*prompt, "receiverPairingPrompt", font()));
    if (const auto failure = card.pairingFailure()) {
        texts->addWidget(pairingLine(*failure, "receiverPairingFailure", font()));
    }
    headerRow->addLayout(texts, 1);
    headerRow->addSpacing(8);
    // Adding the page's widget to this layout re-parents it, and Qt leaves a re-parented widget
    // hidden, so show() makes it visible again. The same holds for the banner below.
    if (receiverMenu) {
        headerRow->addWidget(receiverMenu, 0, Qt::AlignVCenter);
        receiverMenu->show();
    }
    column->addWidget(header);

    if (card.showsTargetSwitcher()) {
        // The switch lambda captures a copy of `card`, so target requests still work after the
        // constructor's reference goes out of scope.
        column->addWidget(new QtTargetSwitcherCard(
            TargetSwitcherCard{card.targetNodes(), card.activeTargetID(),
                               [card](const std::string& targetID) { card.requestTargetSwitch(targetID); }}));
    }
    if (banner) {
        column->addWidget(banner);
        banner->show();
    }
    if (const auto strip = card.setupStrip()) column->addWidget(new QtSetupSummaryStrip(*strip));

    auto* grid = new QGridLayout;
    grid->setSpacing(10);
    QWidget* tiles[] = {new QtBatteryMetricCard(card.batteryCard()), new QtDeviceMetricCard(card.dpiCard()),
                        new QtDeviceMetricCard(card.pollingCard())};
    for (int column = 0; column < 3; ++column) {
        // Three equal columns whatever the tiles' contents; a value that does not fit shrinks.
        tiles[column]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        grid->addWidget(tiles[column], 0, column);
        grid->setColumnStretch(column, 1);
        // A 10 px minimum keeps each column from collapsing to nothing when the card is very
        // narrow.
        grid->setColumnMinimumWidth(column, 10);
    }
    column->addLayout(grid);
}

QtEmptyDeviceCard::QtEmptyDeviceCard(EmptyDeviceCard card, QWidget* parent) : QWidget(parent), card_(std::move(card)) {
    auto* column = new QVBoxLayout(this);
    // The 40 px top and bottom margins set the empty state apart vertically within the page.
    column->setContentsMargins(0, 40, 0, 40);
    column->setSpacing(10);
    auto* icon = symbolLabel(EmptyDeviceCard::symbol, roleColor(this, {Role::secondary}), 42, QSize(48, 48), this);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(deviceCardLabel(EmptyDeviceCard::title, scaledFont(font(), 1.1, QFont::DemiBold), false), 0,
                      Qt::AlignHCenter);
    auto* explanation = deviceCardLabel(QString::fromStdString(card_.explanation()),
                                        controlFont(font(), ControlTextStyle::caption, QFont::Normal), true);
    explanation->setObjectName(QStringLiteral("emptyDeviceExplanation"));
    explanation->setAlignment(Qt::AlignHCenter);
    explanation->setWordWrap(true);
    explanation->setContentsMargins(16, 0, 16, 0);
    column->addWidget(explanation);
    column->addSpacing(4);
    auto* refresh =
        new QPushButton(QIcon(deviceCardSymbolPixmap(EmptyDeviceCard::refreshSymbol,
                                                     palette().color(QPalette::ButtonText), 14, devicePixelRatioF())),
                        EmptyDeviceCard::refreshTitle);
    refresh->setFont(controlFont(font(), ControlTextStyle::caption, QFont::Normal));
    // The click calls refresh on the card_ member, which lives as long as this widget; `this` as
    // the context ends the connection with it.
    QObject::connect(refresh, &QPushButton::clicked, this, [this] { card_.refresh(); });
    column->addWidget(refresh, 0, Qt::AlignHCenter);
}

QtSecondaryDeviceCard::QtSecondaryDeviceCard(const SecondaryDeviceCard& card, QWidget* parent) : GlassCard(8, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);

    auto* icon = symbolLabel(SecondaryDeviceCard::symbol, roleColor(this, {Role::secondary}), 15, QSize(28, 28), this);
    icon->setAutoFillBackground(false);
    // The rounded backing is set through a style sheet; the colour's #AARRGGBB name keeps the
    // fill's 0.35 opacity.
    icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;")
                            .arg(roleColor(this, {Role::quaternaryFill, 0.35}).name(QColor::HexArgb)));
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name =
        new ShrinkingLabel(QString::fromStdString(card.device.name), scaledFont(font(), 0.95, QFont::Medium), 0.8);
    texts->addWidget(name);
    texts->addWidget(deviceCardLabel(QString::fromStdString(card.connectionLabel()),
                                     controlFont(font(), ControlTextStyle::caption, QFont::Normal), true));
    row->addLayout(texts, 1);
    // The status pill sits at the right end, after the stretching text column.
    row->addWidget(new QtDeviceStatusPill(card.pill()), 0, Qt::AlignVCenter);
    setAccessibleName(QString::fromStdString(card.accessibilityLabel()));
}

} // namespace korvel
