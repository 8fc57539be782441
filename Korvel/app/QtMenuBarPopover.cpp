/*
 * The popover opened from the menu bar: a frameless window holding a fixed-width column inside a
 * scroll area, made of a header (icon, title, beta badge, status line), a status area of fixed
 * height and a row of actions. The constructor builds the shape once; render() pulls the model's
 * content on every change, rebuilds only the status area and reports the column's fitting height
 * through the actions. Symbols come from the desktop theme where a name maps to one, and are
 * otherwise drawn in a unit box. A spin timer turns the busy indicator and the refresh icon while
 * the content says it is spinning and the window is visible.
 */
#include "Korvel/app/QtMenuBarPopover.h"

#include "Korvel/shell/MenuBarPopoverPlacement.h"

#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

namespace korvel {

namespace {

using PopoverTone = MenuBarPopoverView::Tone;

// The indeterminate progress indicator, drawn like the symbols and turned by the spin timer.
constexpr const char* popoverBusySymbol = "progress.indeterminate";

// The secondary tone mixes text and window colors 3:2 on each channel with integer division; with
// black text on a white window that is (0*3 + 255*2)/5 = 102 on each channel, a mid gray that
// follows the palette's light or dark scheme.
QColor popoverToneColor(PopoverTone tone, const QPalette& palette) {
    switch (tone) {
    case PopoverTone::secondary: {
        const QColor text = palette.color(QPalette::WindowText);
        const QColor window = palette.color(QPalette::Window);
        return QColor((text.red() * 3 + window.red() * 2) / 5, (text.green() * 3 + window.green() * 2) / 5,
                      (text.blue() * 3 + window.blue() * 2) / 5);
    }
    case PopoverTone::accent: return palette.color(QPalette::Highlight);
    case PopoverTone::red: return QColor(0xd7, 0x30, 0x27);
    case PopoverTone::orange: return QColor(0xe8, 0x86, 0x0c);
    case PopoverTone::green: return QColor(0x2e, 0x9d, 0x47);
    }
    // Reached only for a value outside the listed enumerators; it falls back to the plain text
    // color.
    return palette.color(QPalette::WindowText);
}

// The desktop theme's names for the symbols, where it has one.
QString popoverThemeIconName(const std::string& symbol) {
    // Built once on the first call. Both mouse variants and both triangle variants share one theme
    // name. A symbol missing from the map gives an empty QString, which popoverSymbolPixmap takes
    // to mean that no theme icon is wanted.
    static const std::map<std::string, const char*> names{
        {"computermouse", "input-mouse"},
        {"computermouse.fill", "input-mouse"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"exclamationmark.triangle.fill", "dialog-warning"},
        {"arrow.clockwise", "view-refresh"},
        {"power", "system-shutdown"},
        {"xmark", "process-stop"},
    };
    const auto name = names.find(symbol);
    return name == names.end() ? QString() : QString::fromLatin1(name->second);
}

// Draws `symbol` in a unit box (0..1 on both axes), in the painter's pen.
void drawPopoverFallbackSymbol(QPainter& painter, const std::string& symbol, const QColor& color) {
    // The ".fill" variants paint the body in the tone and draw their details in another color; the
    // outline variants use only the pen set by the caller.
    const bool filled = symbol.ends_with(".fill");
    if (symbol.starts_with("computermouse")) {
        const QRectF body(0.25, 0.08, 0.5, 0.84);
        if (filled) {
            painter.setBrush(color);
            painter.drawRoundedRect(body, 0.25, 0.25);
            painter.setPen(QPen(painter.background().color(), 0.06));
            painter.drawLine(QPointF(0.5, 0.1), QPointF(0.5, 0.4));
        } else {
            painter.drawRoundedRect(body, 0.25, 0.25);
            painter.drawLine(QPointF(0.5, 0.08), QPointF(0.5, 0.4));
        }
    } else if (symbol == "antenna.radiowaves.left.and.right") {
        painter.setBrush(color);
        painter.drawEllipse(QPointF(0.5, 0.5), 0.07, 0.07);
        painter.setBrush(Qt::NoBrush);
        for (const double radius : {0.2, 0.38}) {
            const QRectF box(0.5 - radius, 0.5 - radius, radius * 2, radius * 2);
            // Qt measures arc angles in sixteenths of a degree, so these two calls span -45..45
            // degrees (right side) and 135..225 degrees (left side); the two radii give an inner
            // and an outer pair of waves.
            painter.drawArc(box, -45 * 16, 90 * 16);
            painter.drawArc(box, 135 * 16, 90 * 16);
        }
    } else if (symbol.starts_with("exclamationmark.triangle")) {
        QPainterPath triangle;
        triangle.moveTo(0.5, 0.08);
        triangle.lineTo(0.94, 0.9);
        triangle.lineTo(0.06, 0.9);
        triangle.closeSubpath();
        if (filled) painter.setBrush(color);
        painter.drawPath(triangle);
        painter.setPen(QPen(filled ? QColor(Qt::white) : color, 0.09, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(0.5, 0.36), QPointF(0.5, 0.6));
        painter.drawPoint(QPointF(0.5, 0.76));
    } else if (symbol.starts_with("battery.")) {
        // The text after "battery." is read as a percentage: "battery.50" gives 50, so the fill
        // bar is 0.68 * 50 / 100 = 0.34 of the box wide. A level of 0 draws the empty outline and
        // the nub only.
        const int level = std::stoi(symbol.substr(8));
        painter.drawRoundedRect(QRectF(0.04, 0.3, 0.8, 0.4), 0.08, 0.08);
        painter.setBrush(color);
        painter.drawRect(QRectF(0.86, 0.42, 0.08, 0.16));
        if (level > 0) painter.drawRect(QRectF(0.1, 0.36, 0.68 * level / 100.0, 0.28));
    } else if (symbol == "bolt.slash") {
        QPainterPath bolt;
        bolt.moveTo(0.58, 0.06);
        bolt.lineTo(0.24, 0.54);
        bolt.lineTo(0.48, 0.54);
        bolt.lineTo(0.42, 0.94);
        bolt.lineTo(0.76, 0.46);
        bolt.lineTo(0.52, 0.46);
        bolt.closeSubpath();
        painter.drawPath(bolt);
        painter.drawLine(QPointF(0.12, 0.12), QPointF(0.88, 0.88));
    } else if (symbol == "target") {
        painter.drawEllipse(QPointF(0.5, 0.5), 0.4, 0.4);
        painter.drawEllipse(QPointF(0.5, 0.5), 0.2, 0.2);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(0.5, 0.5), 0.05, 0.05);
    } else if (symbol == "waveform") {
        // Six bars spaced 0.152 apart run from x = 0.12 to 0.12 + 5 * 0.152 = 0.88, each centred
        // on y = 0.5 with the height listed for it.
        const double heights[] = {0.2, 0.5, 0.8, 0.4, 0.65, 0.25};
        for (int bar = 0; bar < 6; ++bar) {
            const double x = 0.12 + bar * 0.152;
            painter.drawLine(QPointF(x, 0.5 - heights[bar] / 2), QPointF(x, 0.5 + heights[bar] / 2));
        }
    } else if (symbol == "macwindow") {
        painter.drawRoundedRect(QRectF(0.08, 0.16, 0.84, 0.68), 0.08, 0.08);
        painter.drawLine(QPointF(0.08, 0.34), QPointF(0.92, 0.34));
    } else if (symbol == "arrow.clockwise") {
        // A negative span draws clockwise from 60 degrees through 300 degrees, leaving a 60-degree
        // gap near the top right where the arrowhead sits.
        painter.drawArc(QRectF(0.16, 0.16, 0.68, 0.68), 60 * 16, -300 * 16);
        QPainterPath head;
        head.moveTo(0.62, 0.06);
        head.lineTo(0.8, 0.2);
        head.lineTo(0.58, 0.3);
        painter.drawPath(head);
    } else if (symbol == popoverBusySymbol) {
        // A three-quarter arc; turning it by refreshAngle_ in updateRefreshIcon is what makes it
        // spin. A symbol matching no branch draws nothing and leaves the pixmap transparent.
        painter.drawArc(QRectF(0.12, 0.12, 0.76, 0.76), 90 * 16, -270 * 16);
    } else if (symbol == "checkmark") {
        painter.drawPolyline(QPolygonF{QPointF(0.14, 0.52), QPointF(0.4, 0.78), QPointF(0.86, 0.22)});
    } else if (symbol == "xmark") {
        painter.drawLine(QPointF(0.2, 0.2), QPointF(0.8, 0.8));
        painter.drawLine(QPointF(0.8, 0.2), QPointF(0.2, 0.8));
    } else if (symbol == "power") {
        // The arc leaves a gap at the top for the vertical stroke.
        painter.drawArc(QRectF(0.14, 0.18, 0.72, 0.72), 60 * 16, -300 * 16);
        painter.drawLine(QPointF(0.5, 0.08), QPointF(0.5, 0.48));
    }
}

// The symbol at `size` pixels, turned by `angle` degrees; the theme's icon where it has one.
QPixmap popoverSymbolPixmap(const std::string& symbol, const QColor& color, int size, double angle = 0) {
    // The pixmap is sized in device pixels with its ratio set, so the painter still works in
    // logical pixels: a 14-pixel symbol at ratio 2 is a 28x28 pixmap painted in 14 logical units.
    // Without an application object the ratio is 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Turns about the centre by moving the origin there, rotating and moving back; the rotation
    // also applies to a theme icon.
    if (angle != 0) {
        painter.translate(size / 2.0, size / 2.0);
        painter.rotate(angle);
        painter.translate(-size / 2.0, -size / 2.0);
    }
    const QString themeName = popoverThemeIconName(symbol);
    const QIcon themed = themeName.isEmpty() ? QIcon() : QIcon::fromTheme(themeName);
    // A theme icon wins over the drawn symbol and keeps its own colors, so `color` is unused on
    // this path.
    if (!themed.isNull()) {
        themed.paint(&painter, QRect(0, 0, size, size));
        return pixmap;
    }
    // Scaling by `size` maps the unit box onto the pixmap, so the pen width of 0.08 becomes 0.08 *
    // size pixels, about 1.1 px at size 14.
    painter.scale(size, size);
    painter.setPen(QPen(color, 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    drawPopoverFallbackSymbol(painter, symbol, color);
    return pixmap;
}

// `width` lets the label be wider than the symbol, which stays centred; the message row uses an
// 18-pixel symbol in a 20-pixel label.
QLabel* popoverSymbolLabel(const std::string& symbol, const QColor& color, int size, int width = 0) {
    auto* label = new QLabel;
    label->setPixmap(popoverSymbolPixmap(symbol, color, size));
    label->setFixedSize(width > 0 ? width : size, size);
    label->setAlignment(Qt::AlignCenter);
    // Decorative: the text beside it says the same.
    label->setAccessibleName(QString());
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

QFont popoverFont(const QFont& base, double scale, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * scale);
    font.setWeight(weight);
    return font;
}

QFrame* popoverDivider(Qt::Orientation orientation) {
    auto* line = new QFrame;
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    // A half-transparent gray, so the divider shows on both light and dark palettes.
    line->setStyleSheet(QStringLiteral("color: rgba(128, 128, 128, 100);"));
    return line;
}

// Takes items from the front until the layout is empty, deleting each widget and emptying nested
// layouts recursively, so each rebuild of the status area frees the rows built before it.
void clearPopoverLayout(QLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* widget = item->widget()) delete widget;
        if (auto* child = item->layout()) clearPopoverLayout(child);
        delete item;
    }
}

QString popoverText(const std::string& text) { return QString::fromStdString(text); }

// Kept fixed so the header and actions do not move when the status area switches between
// refreshing, metrics and message; setAccessibilityTextSize lifts the upper bound.
constexpr int popoverStatusAreaHeight = 56;
// The outline drawn around the content, on every side.
constexpr int popoverOutlineWidth = 1;

} // namespace

QtMenuBarPopover::QtMenuBarPopover(std::shared_ptr<MenuBarPopoverModel> model, Actions actions, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      actions_(std::move(actions)) {
    // Wayland gives a popup no place without a parent window; there it is a plain frameless window.
    const bool wayland = QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
    setWindowFlags((wayland ? Qt::Window : Qt::Popup) | Qt::FramelessWindowHint);
    // Closing then only hides the window, so the same object, with its model observation, is
    // reused on the next show.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(QStringLiteral("Korvel"));

    auto* outer = new QVBoxLayout(this);
    // Margins equal to the outline width keep the scroll area off the one-pixel outline that
    // paintEvent draws.
    outer->setContentsMargins(popoverOutlineWidth, popoverOutlineWidth, popoverOutlineWidth, popoverOutlineWidth);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setFrameShape(QFrame::NoFrame);
    scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scrollArea_->setWidgetResizable(true);
    outer->addWidget(scrollArea_);

    column_ = new QWidget;
    // The column is exactly the popover's width less the outline on both sides, and horizontal
    // scrolling is off, so only vertical scrolling can appear when the content is taller than the
    // window.
    column_->setFixedWidth(static_cast<int>(MenuBarPopoverController::popoverWidth) - 2 * popoverOutlineWidth);
    auto* columnLayout = new QVBoxLayout(column_);
    columnLayout->setSpacing(12);
    columnLayout->setContentsMargins(16, 14, 16, 14);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(
        popoverSymbolLabel(MenuBarPopoverView::headerIcon, popoverToneColor(PopoverTone::accent, palette()), 24));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    titleLabel_ = new QLabel;
    titleLabel_->setObjectName(QStringLiteral("title"));
    titleFont_ = popoverFont(font(), 1.15, QFont::DemiBold);
    titleLabel_->setFont(titleFont_);
    titleLabel_->setTextFormat(Qt::PlainText);
    titleLabel_->setMinimumWidth(0);
    // An ignored horizontal policy keeps a long title from widening the row; renderTitle fits the
    // text to a width it computes itself.
    titleLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLine->addWidget(titleLabel_, 1);
    betaBadge_ = new QLabel(QString::fromLatin1(MenuBarPopoverView::betaBadgeText));
    betaBadge_->setObjectName(QStringLiteral("betaBadge"));
    betaBadge_->setFont(popoverFont(font(), 0.8, QFont::DemiBold));
    betaBadge_->setAccessibleName(QString::fromLatin1(MenuBarPopoverView::betaBadgeAccessibilityLabel));
    const QColor accent = popoverToneColor(PopoverTone::accent, palette());
    // The badge shows the accent as text over the same accent at alpha 36 of 255, a faint tint.
    betaBadge_->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, 36); border-radius: 8px;"
                                             " padding: 3px 7px;")
                                  .arg(accent.name())
                                  .arg(accent.red())
                                  .arg(accent.green())
                                  .arg(accent.blue()));
    titleLine->addWidget(betaBadge_);
    titles->addLayout(titleLine);
    statusLineLabel_ = new QLabel;
    statusLineLabel_->setObjectName(QStringLiteral("statusLine"));
    statusLineLabel_->setFont(popoverFont(font(), 0.85));
    statusLineLabel_->setTextFormat(Qt::PlainText);
    QPalette secondary = statusLineLabel_->palette();
    secondary.setColor(QPalette::WindowText, popoverToneColor(PopoverTone::secondary, palette()));
    statusLineLabel_->setPalette(secondary);
    titles->addWidget(statusLineLabel_);
    header->addLayout(titles, 1);
    columnLayout->addLayout(header);

    // Status area: the same height whichever state it shows.
    statusArea_ = new QWidget;
    statusArea_->setObjectName(QStringLiteral("statusArea"));
    statusArea_->setFixedHeight(popoverStatusAreaHeight);
    statusAreaLayout_ = new QVBoxLayout(statusArea_);
    statusAreaLayout_->setContentsMargins(0, 0, 0, 0);
    statusAreaLayout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    columnLayout->addWidget(statusArea_);

    columnLayout->addWidget(popoverDivider(Qt::Horizontal));

    // Actions.
    auto* actionsRow = new QHBoxLayout;
    actionsRow->setSpacing(8);
    openButton_ = new QPushButton(QString::fromLatin1(MenuBarPopoverView::openButtonText));
    openButton_->setIcon(
        QIcon(popoverSymbolPixmap(MenuBarPopoverView::openButtonIcon, palette().color(QPalette::ButtonText), 14)));
    // Opens the dashboard before dismissing, in that order; either action may be unset.
    connect(openButton_, &QPushButton::clicked, this, [this] {
        if (actions_.onOpenDashboard) actions_.onOpenDashboard();
        if (actions_.onDismiss) actions_.onDismiss();
    });
    actionsRow->addWidget(openButton_);
    actionsRow->addStretch(1);
    refreshButton_ = new QPushButton;
    refreshButton_->setIconSize(QSize(14, 14));
    connect(refreshButton_, &QPushButton::clicked, this, [this] {
        if (actions_.onRefresh) actions_.onRefresh();
    });
    actionsRow->addWidget(refreshButton_);
    quitButton_ = new QPushButton;
    quitButton_->setIcon(
        QIcon(popoverSymbolPixmap(MenuBarPopoverView::quitIcon, palette().color(QPalette::ButtonText), 14)));
    quitButton_->setIconSize(QSize(14, 14));
    quitButton_->setToolTip(QString::fromLatin1(MenuBarPopoverView::quitHelpText));
    quitButton_->setAccessibleName(QString::fromLatin1(MenuBarPopoverView::quitHelpText));
    // The platform's standard Quit key sequence, active while the popover has focus.
    quitButton_->setShortcut(QKeySequence::Quit);
    connect(quitButton_, &QPushButton::clicked, this, [this] {
        if (actions_.onQuit) actions_.onQuit();
    });
    actionsRow->addWidget(quitButton_);
    columnLayout->addLayout(actionsRow);

    scrollArea_->setWidget(column_);

    spinTimer_ = new QTimer(this);
    // At 15 degrees per 40 ms tick, a full turn takes 24 ticks, 960 ms; the modulo keeps the angle
    // within 0..345.
    spinTimer_->setInterval(40);
    connect(spinTimer_, &QTimer::timeout, this, [this] {
        refreshAngle_ = (refreshAngle_ + 15) % 360;
        updateRefreshIcon();
    });

    // Any field change triggers a full render; which field changed is not used. The subscription
    // is kept in observation_.
    observation_ = model_->observe([this](MenuBarPopoverModel::Field) { render(); });
    // Starts at the fallback height; the owner sizes the window later through setContentSize from
    // the reported fitting height.
    setFixedSize(static_cast<int>(MenuBarPopoverController::popoverWidth),
                 static_cast<int>(MenuBarPopoverController::fallbackHeight));
    render();
}

QtMenuBarPopover::~QtMenuBarPopover() = default;

void QtMenuBarPopover::setPresentationObservers(std::function<void()> willShow, std::function<void()> didClose) {
    willShow_ = std::move(willShow);
    didClose_ = std::move(didClose);
}

// With large text the status area can grow past 56 pixels; otherwise it goes back to exactly 56.
// The render that follows lays out again and reports the new height.
void QtMenuBarPopover::setAccessibilityTextSize(bool large) {
    if (large) {
        statusArea_->setMinimumHeight(popoverStatusAreaHeight);
        statusArea_->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        statusArea_->setFixedHeight(popoverStatusAreaHeight);
    }
    render();
}

void QtMenuBarPopover::setReduceMotion(bool reduceMotion) {
    reduceMotion_ = reduceMotion;
    render();
}

// Only one monitor is held at a time: a new call replaces both the handler and the token, after
// which removing the older token matches nothing and does nothing.
MenuBarPopoverController::MonitorToken
QtMenuBarPopover::addDeactivationMonitor(MenuBarPopoverController::ClickHandler handler) {
    deactivationHandler_ = std::move(handler);
    deactivationMonitor_ = std::make_shared<int>(0);
    return deactivationMonitor_;
}

void QtMenuBarPopover::removeDeactivationMonitor(const MenuBarPopoverController::MonitorToken& token) {
    if (token != deactivationMonitor_) return;
    deactivationMonitor_ = nullptr;
    deactivationHandler_ = nullptr;
}

// The screen is chosen in order: the one under the anchor's centre, then the one under the cursor,
// then the primary screen. If none is found the window shows at its current position. Raising and
// activating it lets a later WindowDeactivate report that focus left it.
void QtMenuBarPopover::show() {
    QScreen* screen = nullptr;
    const QPoint cursor = QCursor::pos();
    if (!anchor_.isEmpty()) screen = QGuiApplication::screenAt(anchor_.center());
    if (!screen) screen = QGuiApplication::screenAt(cursor);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        const auto origin = MenuBarPopoverPlacement::origin(
            {anchor_.x(), anchor_.y(), anchor_.width(), anchor_.height()}, {cursor.x(), cursor.y()}, width(), height(),
            {available.x(), available.y(), available.width(), available.height()});
        move(origin.x, origin.y);
    }
    QWidget::show();
    raise();
    activateWindow();
}

void QtMenuBarPopover::setContentSize(double width, double height) {
    // Rounded up so that a fractional size never cuts content: 301.2 becomes 302.
    setFixedSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

double QtMenuBarPopover::fittingHeight() {
    // Activating the layout first makes sizeHint account for widgets renderStatusArea has just
    // added; the outline is then added on both edges.
    column_->layout()->activate();
    return column_->sizeHint().height() + 2 * popoverOutlineWidth;
}

void QtMenuBarPopover::paintEvent(QPaintEvent*) {
    // A popup has no window frame: the fill and a thin outline set it off from what lies below.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlpha(70);
    painter.setPen(outline);
    // Shrunk by one pixel so the right and bottom edges of the one-pixel outline fall inside the
    // widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void QtMenuBarPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // hideEvent stopped the timer, so the spin resumes here if the content is still spinning.
    if (content_.refreshButton.isSpinning) spinTimer_->start();
    if (willShow_) willShow_();
}

void QtMenuBarPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Nothing turns while nobody sees it.
    spinTimer_->stop();
    if (didClose_) didClose_();
}

bool QtMenuBarPopover::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate && deactivationHandler_) {
        // Copied: the handler may remove the monitor.
        const auto handler = deactivationHandler_;
        handler();
    }
    return QWidget::event(event);
}

void QtMenuBarPopover::render() {
    // The content is kept in content_ so that showEvent and updateRefreshIcon read the same state
    // as this render.
    content_ = model_->content(reduceMotion_);
    betaBadge_->setVisible(content_.showsBetaBadge);
    renderTitle();
    statusLineLabel_->setText(popoverText(content_.statusLine));
    renderStatusArea();

    const auto& button = content_.refreshButton;
    refreshButton_->setEnabled(button.isEnabled);
    refreshButton_->setToolTip(popoverText(button.helpText));
    refreshButton_->setAccessibleName(popoverText(button.helpText));
    // The timer starts only while the window is visible, and showEvent starts it later otherwise;
    // when spinning ends the angle goes back to 0 so the icon rests upright.
    if (button.isSpinning && isVisible() && !spinTimer_->isActive()) spinTimer_->start();
    if (!button.isSpinning) {
        spinTimer_->stop();
        refreshAngle_ = 0;
    }
    updateRefreshIcon();
    reportContentSize();
}

void QtMenuBarPopover::renderTitle() {
    // The column's width less its padding, the header icon and, when shown, the badge.
    int available = column_->minimumWidth() - 32 - 24 - 10;
    if (content_.showsBetaBadge) available -= betaBadge_->sizeHint().width() + 6;
    const QString title = popoverText(content_.title);
    // One line: the title shrinks down to 0.7 of its size before it is cut short.
    QFont font = titleFont_;
    // Tries 1.0, 0.95, ... 0.7 of the title font, seven sizes; the small epsilon makes sure 0.7 is
    // still tried despite rounding. If none fits, 0.7 stays and the text is elided on the right.
    for (double scale = 1.0; scale >= 0.7 - 1e-9; scale -= 0.05) {
        font.setPointSizeF(titleFont_.pointSizeF() * scale);
        if (QFontMetrics(font).horizontalAdvance(title) <= available) break;
    }
    titleLabel_->setFont(font);
    titleLabel_->setText(QFontMetrics(font).elidedText(title, Qt::ElideRight, available));
    // The full title goes to the tooltip and the accessible name even when the label shows it cut
    // short.
    titleLabel_->setToolTip(title);
    titleLabel_->setAccessibleName(title);
}

void QtMenuBarPopover::renderStatusArea() {
    // Cleared before clearPopoverLayout deletes the old label, so updateRefreshIcon never writes
    // to a deleted widget.
    busyIndicator_ = nullptr;
    clearPopoverLayout(statusAreaLayout_);
    const QPalette& colors = palette();
    const QFont valueFont = popoverFont(font(), 1.05, QFont::Medium);
    const QFont messageFont = popoverFont(font(), 0.95, QFont::Medium);

    // One state is shown, by precedence: refreshing, then metrics, then a message; with none of
    // these the area stays empty at its fixed height.
    if (content_.status.kind == MenuBarPopoverView::StatusKind::refreshing) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(10);
        busyIndicator_ = popoverSymbolLabel(popoverBusySymbol, popoverToneColor(PopoverTone::secondary, colors), 16);
        layout->addWidget(busyIndicator_);
        auto* text = new QLabel(QString::fromLatin1(MenuBarPopoverView::refreshingText));
        text->setFont(messageFont);
        layout->addWidget(text, 1);
        row->setAccessibleName(QString::fromLatin1(MenuBarPopoverView::refreshingText));
        statusAreaLayout_->addWidget(row);
        return;
    }

    if (!content_.metrics.empty()) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (std::size_t index = 0; index < content_.metrics.size(); ++index) {
            const auto& metric = content_.metrics[index];
            // A divider goes only between cells: n metrics give n - 1 dividers.
            if (index > 0) layout->addWidget(popoverDivider(Qt::Vertical));
            auto* cell = new QWidget;
            cell->setObjectName(popoverText(metric.title));
            cell->setAccessibleName(popoverText(metric.title));
            cell->setAccessibleDescription(popoverText(metric.accessibilityValue));
            auto* cellLayout = new QVBoxLayout(cell);
            cellLayout->setContentsMargins(9, 4, 9, 4);
            cellLayout->setSpacing(2);
            const QColor color = popoverToneColor(metric.tone, colors);
            auto* label = new QHBoxLayout;
            label->setSpacing(4);
            label->addWidget(popoverSymbolLabel(metric.icon, color, 12));
            auto* title = new QLabel(popoverText(metric.title));
            title->setFont(popoverFont(font(), 0.8));
            QPalette titleColors = title->palette();
            titleColors.setColor(QPalette::WindowText, color);
            title->setPalette(titleColors);
            label->addWidget(title, 1);
            cellLayout->addLayout(label);
            auto* value = new QLabel(popoverText(metric.value));
            value->setObjectName(QStringLiteral("value"));
            QFont digits = valueFont;
            // The monospace hint keeps the digits' width steady as the values change.
            digits.setStyleHint(QFont::Monospace);
            value->setFont(digits);
            cellLayout->addWidget(value);
            layout->addWidget(cell, 1);
        }
        statusAreaLayout_->addWidget(row);
        return;
    }

    // The icon is aligned to the top so it stays beside the first line when the text wraps.
    if (content_.message) {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 8, 0, 8);
        layout->setSpacing(10);
        layout->addWidget(
            popoverSymbolLabel(content_.message->icon, popoverToneColor(content_.message->tone, colors), 18, 20), 0,
            Qt::AlignTop);
        auto* text = new QLabel(popoverText(content_.message->text));
        text->setObjectName(QStringLiteral("message"));
        text->setFont(messageFont);
        text->setWordWrap(true);
        layout->addWidget(text, 1);
        row->setAccessibleName(popoverText(content_.message->text));
        statusAreaLayout_->addWidget(row);
    }
}

void QtMenuBarPopover::updateRefreshIcon() {
    // The busy indicator keeps an angle of 0 when reduced motion is on; the refresh button's icon
    // is drawn at refreshAngle_.
    if (busyIndicator_) {
        busyIndicator_->setPixmap(popoverSymbolPixmap(popoverBusySymbol,
                                                      popoverToneColor(PopoverTone::secondary, palette()), 16,
                                                      reduceMotion_ ? 0 : refreshAngle_));
    }
    refreshButton_->setIcon(QIcon(
        popoverSymbolPixmap(content_.refreshButton.symbol, palette().color(QPalette::ButtonText), 14, refreshAngle_)));
}

void QtMenuBarPopover::reportContentSize() {
    const double height = fittingHeight();
    // Reports only when the height changes. The width reported is the larger of the column's hint
    // and its minimum, plus the outline on both sides.
    if (height == lastReportedHeight_) return;
    lastReportedHeight_ = height;
    if (actions_.onContentSizeChange)
        actions_.onContentSizeChange(
            std::max(column_->sizeHint().width(), column_->minimumWidth()) + 2 * popoverOutlineWidth, height);
}

} // namespace korvel
