/*
 * Keeps the tray status item: a 64-pixel square icon with the status glyph above the title when
 * the title fits, a tooltip with the status text, and a context menu built from statusMenuEntries.
 * refresh pulls content from the delegate. It rebuilds the glyph when the content asks for it or
 * none exists yet, records the new image key on the delegate, and redraws the icon only when that
 * key or the title differs from the last drawing. Menu actions are named by menuActionName, found
 * again by that name, and sent through perform either to the delegate or to the host's callbacks.
 */
#include "Korvel/app/QtStatusItem.h"

#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/state/AppState.h"
#include "platform/log/Logger.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QSystemTrayIcon>

#include <algorithm>

namespace korvel {

namespace {

// Tray hosts scale the icon down; drawn large so that the title stays sharp.
constexpr int iconSide = 64;
// Title sizes are tried from 28 pixels down to 16; below that the title is left out of the icon.
constexpr int largestTitlePixels = 28;
constexpr int smallestTitlePixels = 16;

// Read on each drawing, so a palette change shows at the next glyph or icon rebuild.
QColor statusItemTextColor() { return QApplication::palette().color(QPalette::WindowText); }

QRectF glyphRect(const BatteryGlyphGeometry::Rect& rect) { return {rect.x, rect.y, rect.width, rect.height}; }

// These are the menu actions' object names, which action() looks up, so each value needs its own
// name.
QString menuActionName(StatusMenuAction action) {
    switch (action) {
    case StatusMenuAction::openSettings: return "openSettings";
    case StatusMenuAction::openLatestDownload: return "openLatestDownload";
    case StatusMenuAction::reportIssue: return "reportIssue";
    case StatusMenuAction::showRunningAppInFileManager: return "showRunningAppInFileManager";
    case StatusMenuAction::separator: return "separator";
    case StatusMenuAction::quit: return "quit";
    }
    return {};
}

// The largest font, from largestTitlePixels down, in which `text` fits `width`; none when even the
// smallest is too wide.
std::optional<QFont> titleFont(const QString& text, qreal width) {
    // Example: a text that fits the 64-pixel width at 22 pixels but not at 23 is measured at 28
    // down to 23, and the 22-pixel bold font is returned.
    QFont font = QApplication::font();
    font.setBold(true);
    for (int pixels = largestTitlePixels; pixels >= smallestTitlePixels; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).horizontalAdvance(text) <= width) return font;
    }
    return std::nullopt;
}

} // namespace

QtStatusItem::QtStatusItem(std::weak_ptr<AppDelegate> delegate, Actions actions)
    : delegate_(std::move(delegate)),
      actions_(std::move(actions)),
      menu_(std::make_unique<QMenu>()),
      tray_(std::make_unique<QSystemTrayIcon>()) {
    // The menu is complete before it gets its accessible name and is given to the tray item.
    buildMenu();
    menu_->setAccessibleName(accessibilityLabel());
    tray_->setContextMenu(menu_.get());
    // A right click opens the context menu in Qt itself; only the left click reaches the delegate.
    QObject::connect(tray_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger) return;
        if (const auto delegate = delegate_.lock()) delegate->handleStatusItemClick(AppDelegate::StatusItemClick::left);
    });
    title_ = QString::fromUtf8(" \u2014");
    // The icon is drawn before visibility is applied, so the item does not appear without an
    // image. If refresh finds no delegate or content, only this title is set.
    refresh();
    applyVisibility();
}

QtStatusItem::~QtStatusItem() {
    // The tray item refers to the menu: it goes first.
    tray_.reset();
}

QString QtStatusItem::accessibilityLabel() { return QString::fromUtf8("Korvel \u2014 Logitech mouse status"); }

// Separators get no action. Each other entry gets its title, an object name, an optional Ctrl
// shortcut and a triggered connection to perform.
void QtStatusItem::buildMenu() {
    for (const auto& entry : statusMenuEntries()) {
        if (entry.action == StatusMenuAction::separator) {
            menu_->addSeparator();
            continue;
        }
        auto* item =
            menu_->addAction(QString::fromUtf8(entry.title.data(), static_cast<qsizetype>(entry.title.size())));
        item->setObjectName(menuActionName(entry.action));
        if (!entry.shortcutKey.empty()) {
            // Only the first byte of shortcutKey is used, read as Latin-1: a key of "," gives
            // Ctrl+,.
            item->setShortcut(QKeySequence(QStringLiteral("Ctrl+") + QString::fromLatin1(entry.shortcutKey.data(), 1)));
        }
        const StatusMenuAction action = entry.action;
        QObject::connect(item, &QAction::triggered, [this, action] { perform(action); });
    }
}

QAction* QtStatusItem::action(StatusMenuAction action) const {
    if (action == StatusMenuAction::separator) return nullptr;
    // Actions made by addAction are direct children of the menu, so only those are searched.
    return menu_->findChild<QAction*>(menuActionName(action), Qt::FindDirectChildrenOnly);
}

void QtStatusItem::perform(StatusMenuAction action) {
    // Locked once. The delegate's actions do nothing once it is gone, while settings and quit go
    // through the host's callbacks regardless.
    const auto delegate = delegate_.lock();
    switch (action) {
    case StatusMenuAction::openSettings:
        if (actions_.openSettings) actions_.openSettings();
        break;
    case StatusMenuAction::openLatestDownload:
        if (delegate) delegate->openLatestDownload();
        break;
    case StatusMenuAction::reportIssue:
        if (delegate) delegate->reportIssue();
        break;
    case StatusMenuAction::showRunningAppInFileManager:
        if (delegate) delegate->showRunningAppInFileManager();
        break;
    case StatusMenuAction::separator: break;
    case StatusMenuAction::quit:
        if (actions_.quit) actions_.quit();
        break;
    }
}

void QtStatusItem::showMenu() { menu_->popup(QCursor::pos()); }

void QtStatusItem::applyVisibility() {
    const auto delegate = delegate_.lock();
    // Without a delegate or application state the visibility stays as it was.
    if (!delegate || !delegate->appState()) return;
    tray_->setVisible(delegate->appState()->settings()->showMenuBarItem());
}

void QtStatusItem::refresh() {
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    const auto content = delegate->statusItemContent();
    // Without content nothing changes, not even the title.
    if (!content) return;
    accessibilityText_ = QString::fromStdString(content->strings.accessibilityText);
    const auto toolTip = QString::fromStdString(statusItemToolTip(content->strings));
    // The tooltip is set and logged only when it changes, so repeated refreshes with the same text
    // do not log again.
    if (toolTip != tray_->toolTip()) {
        tray_->setToolTip(toolTip);
        Logger("com.velkarin.korvel", "StatusItem").info("Status: {}", content->strings.accessibilityText);
    }

    // A new item has no image yet, whatever key an earlier one left on the delegate.
    if (content->imageNeedsRebuild || glyph_.isNull()) {
        // The glyph fills the icon's upper half, 64×32: the battery glyph when a percentage is
        // known, else the mouse symbol.
        QPixmap made = content->batteryPercent ? batteryGlyph(*content->batteryPercent, QSize(iconSide, iconSide / 2),
                                                              statusItemTextColor())
                                               : mouseSymbol(QSize(iconSide, iconSide / 2), statusItemTextColor());
        // Without an image the previous one and its key stay.
        if (!made.isNull()) {
            glyph_ = std::move(made);
            ++glyphBuilds_;
            // The key is recorded only after a successful build, so the key always describes the
            // glyph actually held.
            delegate->setStatusItemImageKey(content->imageKey);
        }
    }
    // The title is replaced on each refresh, even when the glyph is kept.
    title_ = QString::fromStdString(content->strings.title);
    // Compared against the last drawing: the same key and the same title mean no redraw, and
    // iconBuilds_ stays unchanged.
    if (iconGlyphKey_ != delegate->statusItemImageKey() || iconTitle_ != title_) {
        iconGlyphKey_ = delegate->statusItemImageKey();
        iconTitle_ = title_;
        rebuildIcon();
    }
}

void QtStatusItem::rebuildIcon() {
    ++iconBuilds_;
    QPixmap icon(iconSide, iconSide);
    icon.fill(Qt::transparent);
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString text = title_.trimmed();
    // The title area is the lower half: 64×32 starting at y = 32.
    const QRectF textArea(0, iconSide / 2.0, iconSide, iconSide / 2.0);
    // An empty or all-blank title, or one too wide at 16 pixels, gives no font, and the glyph is
    // then centred.
    const auto font = text.isEmpty() ? std::nullopt : titleFont(text, textArea.width());
    // The glyph above the title when one is drawn, else in the middle.
    const qreal glyphTop = font ? 0 : (iconSide - glyph_.height()) / 2.0;
    const QRectF glyphArea((iconSide - glyph_.width()) / 2.0, glyphTop, glyph_.width(), glyph_.height());
    // A null glyph leaves the upper half empty.
    if (!glyph_.isNull()) painter.drawPixmap(glyphArea, glyph_, QRectF(glyph_.rect()));
    if (font) {
        painter.setFont(*font);
        painter.setPen(statusItemTextColor());
        painter.drawText(textArea, Qt::AlignCenter, text);
    }
    painter.end();
    // Kept so that iconPixmap() returns what the tray was given.
    iconPixmap_ = icon;
    tray_->setIcon(QIcon(icon));
}

QPixmap QtStatusItem::batteryGlyph(int64_t level, QSize size, const QColor& color) {
    const auto geometry = batteryGlyphGeometry(level, size.width(), size.height());
    // A level or size the geometry rejects gives a null pixmap, and refresh then keeps the
    // previous glyph.
    if (!geometry) return {};
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The body is outlined, while the terminal and the level bar are filled.
    painter.setPen(QPen(color, geometry->bodyLineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(glyphRect(geometry->body), geometry->bodyCornerRadius, geometry->bodyCornerRadius);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(glyphRect(geometry->terminal), geometry->terminalCornerRadius,
                            geometry->terminalCornerRadius);
    if (geometry->level) {
        painter.drawRoundedRect(glyphRect(*geometry->level), geometry->levelCornerRadius, geometry->levelCornerRadius);
    }
    return pixmap;
}

QPixmap QtStatusItem::mouseSymbol(QSize size, const QColor& color) {
    // An empty size gives a null pixmap, which refresh treats as no new glyph.
    if (size.isEmpty()) return {};
    const QIcon themed = QIcon::fromTheme(QStringLiteral("input-mouse"));
    if (!themed.isNull()) {
        const QPixmap pixmap = themed.pixmap(size);
        if (!pixmap.isNull()) return pixmap;
    }
    // A mouse seen from above: the body, the split between the buttons and the wheel.
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(size.width(), size.height());
    const qreal line = std::max<qreal>(1, side / 16);
    const QRectF body(size.width() / 2.0 - side * 0.25, size.height() / 2.0 - side * 0.4, side * 0.5, side * 0.8);
    painter.setPen(QPen(color, line));
    painter.drawRoundedRect(body, body.width() / 2, body.width() / 2);
    const qreal split = body.top() + body.height() * 0.4;
    painter.drawLine(QPointF(body.left(), split), QPointF(body.right(), split));
    painter.drawLine(QPointF(body.center().x(), body.top()), QPointF(body.center().x(), split));
    painter.setBrush(color);
    painter.drawRoundedRect(
        QRectF(body.center().x() - line, body.top() + body.height() * 0.12, 2 * line, body.height() * 0.16), line,
        line);
    return pixmap;
}

} // namespace korvel
