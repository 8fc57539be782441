#pragma once

#include "Korvel/shell/MenuBarStatus.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace korvel {

class AppDelegate;

// The status item in the desktop's tray, with the status menu as its context menu. Tray hosts
// mostly show no title, so the status text is drawn into the icon where it fits and always put
// in the tooltip. The glyph is painted in the palette's text colour. Main thread only.
class QtStatusItem {
public:
    struct Actions {
        // "Settings…": the main window on its general section.
        std::function<void()> openSettings;
        std::function<void()> quit;
    };

    // Builds the icon and the menu at once (also where no tray exists) and shows the item when the
    // menu-bar-item setting is on. The delegate must have its application state.
    QtStatusItem(std::weak_ptr<AppDelegate> delegate, Actions actions);
    ~QtStatusItem();
    QtStatusItem(const QtStatusItem&) = delete;
    QtStatusItem& operator=(const QtStatusItem&) = delete;

    // Title, tooltip and icon from the delegate; the glyph is painted again only when the image
    // key changes, the icon only when the glyph or the drawn title does.
    void refresh();
    // Follows the menu-bar-item setting.
    void applyVisibility();
    // Opens the status menu at the pointer.
    void showMenu();

    QSystemTrayIcon& trayIcon() const { return *tray_; }
    QMenu& menu() const { return *menu_; }
    // Empty for the separator.
    QAction* action(StatusMenuAction action) const;
    const QString& title() const { return title_; }
    const QString& accessibilityText() const { return accessibilityText_; }
    static QString accessibilityLabel();
    int glyphBuilds() const { return glyphBuilds_; }
    int iconBuilds() const { return iconBuilds_; }
    // The icon as set on the tray item, at its drawing size.
    const QPixmap& iconPixmap() const { return iconPixmap_; }

    // The battery glyph for a level in `color` on a transparent pixmap of `size` device pixels.
    static QPixmap batteryGlyph(int64_t level, QSize size, const QColor& color);
    // The mouse symbol: the theme's icon, or one drawn here.
    static QPixmap mouseSymbol(QSize size, const QColor& color);

private:
    void buildMenu();
    void perform(StatusMenuAction action);
    void rebuildIcon();

    std::weak_ptr<AppDelegate> delegate_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    QString title_;
    QString accessibilityText_;
    QPixmap glyph_;
    QPixmap iconPixmap_;
    QString iconTitle_;
    std::optional<std::string> iconGlyphKey_;
    int glyphBuilds_ = 0;
    int iconBuilds_ = 0;
};

} // namespace korvel
