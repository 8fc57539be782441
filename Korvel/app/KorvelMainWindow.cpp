/*
 * Builds the window from a fixed-width sidebar, a vertical divider, and a scrolling detail area,
 * plus a toolbar that holds only the refresh button. The sidebar is a section list above a status
 * footer; the detail area is a title over a stack of section pages. The model holds the state:
 * user actions go to it, and its change notifications re-render through showSelection and
 * showRuntimeState. Each section's page is made the first time the section is shown and kept after
 * that. isShowingSelection_ stops the list's own signal from echoing a model-driven selection back
 * into the model.
 */
#include "Korvel/app/KorvelMainWindow.h"

#include "Korvel/app/KorvelIcon.h"
#include "Korvel/app/MainWindowSizing.h"
#include "Korvel/app/MainWindowSymbols.h"

#include <QAction>
#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace korvel {

namespace {

// Item data role holding the section as an int. Header rows carry no value under it, which is how
// the code tells them from section rows.
constexpr int mainWindowSectionRole = Qt::UserRole + 1;
constexpr int mainWindowSidebarWidth = 220;
constexpr int mainWindowTileSize = 22;
constexpr int mainWindowRefreshIconSize = 16;

QString mainWindowText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Green when monitoring is active, orange otherwise, on an 8×8 pixmap with transparent corners.
QPixmap mainWindowMonitoringDot(bool active) {
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? QColor(52, 199, 89) : QColor(255, 149, 0));
    painter.drawEllipse(QRectF(0, 0, 8, 8));
    painter.end();
    return pixmap;
}

// A section without its page yet.
class MainWindowPlaceholderPage final : public MainWindowSectionPage {
public:
    explicit MainWindowPlaceholderPage(QWidget* parent) : MainWindowSectionPage(parent) {
        setObjectName("placeholderPage");
    }
};

} // namespace

KorvelMainWindow::KorvelMainWindow(std::shared_ptr<MainWindowModel> model, MainWindowSectionPageFactories pages,
                                   Options options, QWidget* parent)
    : QMainWindow(parent),
      model_(std::move(model)),
      factories_(std::move(pages)),
      options_(options) {
    setObjectName("main");
    setWindowTitle("Korvel");
    // For the view standing alone; the shell's window, which hosts it, carries the same icon.
    setWindowIcon(korvelIcon());
    // The size is fixed once here; the user may resize afterwards.
    resize(toQSize(MainWindowGeometry::defaultContentSize));
    // No context menu on the toolbar: it would let the user hide it.
    setContextMenuPolicy(Qt::PreventContextMenu);

    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);
    columns->addWidget(makeSidebar());
    auto* divider = new QFrame(central);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: palette(mid);");
    columns->addWidget(divider);
    columns->addWidget(makeDetail(), 1);
    setCentralWidget(central);

    auto* toolbar = new QToolBar("Toolbar", this);
    toolbar->setObjectName("toolbar");
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    // Disabling the toggle action also closes the other way of hiding the toolbar.
    toolbar->toggleViewAction()->setEnabled(false);
    toolbar->setIconSize(QSize(mainWindowRefreshIconSize, mainWindowRefreshIconSize));
    auto* spacer = new QWidget(toolbar);
    // The expanding spacer pushes the refresh button to the trailing edge.
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    refreshButton_ = new QToolButton(toolbar);
    refreshButton_->setObjectName("refreshButton");
    refreshButton_->setAutoRaise(true);
    // The toolbar keeps the button's height on the pages without it, so the sidebar and the page
    // below never move when the section changes.
    spacer->setMinimumHeight(refreshButton_->sizeHint().height());
    // The returned QAction is what shows and hides the button (see showSelection): a widget inside
    // a QToolBar is hidden through its action.
    refreshAction_ = toolbar->addWidget(refreshButton_);
    addToolBar(Qt::TopToolBarArea, toolbar);
    // Using `this` as the connection's context ends the connection when the window is destroyed.
    connect(refreshButton_, &QToolButton::clicked, this, [this] { model_->refresh(); });

    // Loops forever, 0 to 360 degrees every 800 ms. Each value redraws the arrow at that angle
    // until showRuntimeState stops the animation.
    refreshSpin_ = new QVariantAnimation(this);
    refreshSpin_->setStartValue(0.0);
    refreshSpin_->setEndValue(360.0);
    refreshSpin_->setDuration(800);
    refreshSpin_->setLoopCount(-1);
    connect(refreshSpin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        refreshArrowRotation_ = value.toReal();
        updateRefreshIcon();
    });

    // Subscribes only after every widget exists, because the callback touches them. The two calls
    // after it fill the widgets with the current state without waiting for a change.
    subscription_ = model_->observe([this](MainWindowModel::Field field) {
        if (field == MainWindowModel::Field::selection) showSelection();
        if (field == MainWindowModel::Field::runtimeState) showRuntimeState();
    });
    showSelection();
    showRuntimeState();
}

KorvelMainWindow::~KorvelMainWindow() = default;

QWidget* KorvelMainWindow::makeSidebar() {
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName("sidebar");
    sidebar->setFixedWidth(mainWindowSidebarWidth);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    sectionList_ = new QListWidget(sidebar);
    sectionList_->setObjectName("sectionList");
    sectionList_->setFrameShape(QFrame::NoFrame);
    sectionList_->setIconSize(QSize(mainWindowTileSize, mainWindowTileSize));
    sectionList_->setSelectionMode(QAbstractItemView::SingleSelection);
    sectionList_->setSpacing(1);
    sectionList_->setStyleSheet("QListWidget { padding: 4px 8px; }");
    // The sidebar sits on the window's colour, the page on the base colour.
    QPalette sidebarPalette = sectionList_->palette();
    sidebarPalette.setColor(QPalette::Base, palette().color(QPalette::Window));
    sectionList_->setPalette(sidebarPalette);
    QFont headerFont = sectionList_->font();
    headerFont.setBold(true);
    headerFont.setPointSizeF(headerFont.pointSizeF() * 0.85);
    const QColor accent = palette().color(QPalette::Highlight);
    // Rows are appended as a header followed by its sections, so list indices mix headers and
    // sections.
    for (const auto group : mainWindowSectionGroupAllCases) {
        // Headers take no selection and are skipped by the keyboard.
        auto* header = new QListWidgetItem(mainWindowText(title(group)), sectionList_);
        header->setFlags(Qt::NoItemFlags);
        header->setFont(headerFont);
        header->setForeground(palette().color(QPalette::PlaceholderText));
        for (const auto section : sections(group)) {
            const QString sectionTitle = mainWindowText(title(section));
            auto* row = new QListWidgetItem(QIcon(mainWindowSectionTile(section, accent, mainWindowTileSize)),
                                            sectionTitle, sectionList_);
            row->setData(mainWindowSectionRole, static_cast<int>(section));
            row->setData(Qt::AccessibleTextRole, sectionTitle);
            row->setData(Qt::AccessibleDescriptionRole, "Open " + sectionTitle + " section");
            // A width of 0 leaves the width to the list; each row is 30 px high.
            row->setSizeHint(QSize(0, 30));
        }
    }
    // setCurrentItem in showSelection also fires this signal, and the flag turns that into a
    // no-op. A null item or a header (no section data) is ignored as well.
    connect(sectionList_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        if (isShowingSelection_ || !current) return;
        const QVariant value = current->data(mainWindowSectionRole);
        if (!value.isValid()) return;
        model_->select(static_cast<MainWindowSection>(value.toInt()));
    });
    layout->addWidget(sectionList_, 1);
    layout->addWidget(makeStatusFooter());
    return sidebar;
}

QWidget* KorvelMainWindow::makeStatusFooter() {
    statusFooter_ = new QFrame(this);
    statusFooter_->setObjectName("statusFooter");
    statusFooter_->setAutoFillBackground(true);
    // Auto-filled with Midlight, the footer is set off from the list above it.
    statusFooter_->setBackgroundRole(QPalette::Midlight);
    auto* row = new QHBoxLayout(statusFooter_);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(8);
    monitoringDot_ = new QLabel(statusFooter_);
    monitoringDot_->setFixedSize(8, 8);
    row->addWidget(monitoringDot_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    QFont caption = font();
    caption.setPointSizeF(caption.pointSizeF() * 0.9);
    QFont caption2 = font();
    caption2.setPointSizeF(caption2.pointSizeF() * 0.8);
    monitoringText_ = new QLabel(statusFooter_);
    monitoringText_->setObjectName("monitoringText");
    monitoringText_->setFont(caption);
    monitoringText_->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(monitoringText_);
    auto* versionRow = new QHBoxLayout;
    versionRow->setSpacing(6);
    versionText_ = new QLabel(statusFooter_);
    versionText_->setObjectName("versionText");
    versionText_->setFont(caption2);
    versionText_->setForegroundRole(QPalette::PlaceholderText);
    versionRow->addWidget(versionText_);
    betaBadge_ = new QLabel("Beta", statusFooter_);
    betaBadge_->setObjectName("betaBadge");
    QFont badgeFont = caption2;
    badgeFont.setWeight(QFont::DemiBold);
    betaBadge_->setFont(badgeFont);
    betaBadge_->setAccessibleName("Beta channel");
    const QColor accent = palette().color(QPalette::Highlight);
    // The badge's text is the accent colour and its background is the same colour at alpha 36 of
    // 255. For example, an accent of (0, 122, 255) gives rgba(0, 122, 255, 36).
    betaBadge_->setStyleSheet(QString("QLabel { color: %1; background: rgba(%2, %3, %4, 36); border-radius: 7px;"
                                      " padding: 3px 7px; }")
                                  .arg(accent.name())
                                  .arg(accent.red())
                                  .arg(accent.green())
                                  .arg(accent.blue()));
    versionRow->addWidget(betaBadge_);
    versionRow->addStretch(0);
    texts->addLayout(versionRow);
    row->addLayout(texts);
    // The trailing stretch keeps the dot and texts packed at the leading side.
    row->addStretch(0);
    return statusFooter_;
}

QWidget* KorvelMainWindow::makeDetail() {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("detail");
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, and with the horizontal bar off, pages must fit
    // that width.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setBackgroundRole(QPalette::Base);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(28, 18, 28, 24);
    layout->setSpacing(16);
    pageTitle_ = new QLabel(content);
    pageTitle_->setObjectName("pageTitle");
    QFont titleFont = font();
    titleFont.setPixelSize(23);
    titleFont.setWeight(QFont::DemiBold);
    pageTitle_->setFont(titleFont);
    layout->addWidget(pageTitle_);
    pageStack_ = new QStackedWidget(content);
    pageStack_->setObjectName("pages");
    layout->addWidget(pageStack_, 1);
    scroll->setWidget(content);
    return scroll;
}

void KorvelMainWindow::reloadSelection() { model_->reloadSelection(); }

// Reflects the action's visibility as set at the end of showSelection.
bool KorvelMainWindow::showsRefreshButton() const { return refreshAction_->isVisible(); }

bool KorvelMainWindow::isRefreshArrowSpinning() const { return refreshSpin_->state() == QAbstractAnimation::Running; }

QWidget* KorvelMainWindow::currentPage() const { return pageStack_->currentWidget(); }

// Every programmatic show reloads the selection and tells the model the window appeared, even for
// a window shown before.
void KorvelMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A show by the window system (restoring a minimised window) is no new appearance.
    if (event->spontaneous()) return;
    model_->reloadSelection();
    model_->appear();
}

// Looks in the cache first. A missing factory, an empty one, or one returning null yields a
// placeholder. Whatever page results is added to the stack (its Qt parent and owner) and cached,
// so each factory runs at most once per section.
MainWindowSectionPage* KorvelMainWindow::pageFor(MainWindowSection section) {
    if (const auto found = pages_.find(section); found != pages_.end()) return found->second;
    MainWindowSectionPage* page = nullptr;
    if (const auto factory = factories_.find(section); factory != factories_.end() && factory->second) {
        page = factory->second(pageStack_);
    }
    if (!page) page = new MainWindowPlaceholderPage(pageStack_);
    pageStack_->addWidget(page);
    pages_[section] = page;
    return page;
}

void KorvelMainWindow::showSelection() {
    const MainWindowSection section = model_->selection();
    isShowingSelection_ = true;
    for (int index = 0; index < sectionList_->count(); ++index) {
        QListWidgetItem* item = sectionList_->item(index);
        const QVariant value = item->data(mainWindowSectionRole);
        // If no row matches, the list keeps its current item while the title and page still
        // change.
        if (value.isValid() && static_cast<MainWindowSection>(value.toInt()) == section) {
            sectionList_->setCurrentItem(item);
            break;
        }
    }
    isShowingSelection_ = false;
    pageTitle_->setText(mainWindowText(title(section)));
    pageTitle_->setAccessibleName(pageTitle_->text());
    MainWindowSectionPage* page = pageFor(section);
    pageStack_->setCurrentWidget(page);
    // Called on every showing of the section, not only when the page is created.
    page->sectionShown();
    // The model decides per section whether the refresh button is offered.
    refreshAction_->setVisible(model_->showsRefreshButton());
}

void KorvelMainWindow::showRuntimeState() {
    // The model decides enabled state, help text, spinning and symbol, taking the reduced-motion
    // option into account.
    const auto button = model_->refreshButton(options_.reduceMotion);
    refreshButton_->setEnabled(button.isEnabled);
    refreshButton_->setToolTip(mainWindowText(button.helpText));
    refreshButton_->setAccessibleName(mainWindowText(button.helpText));
    // The animation starts only when not already running, so repeated state updates do not restart
    // the spin from 0. Stopping resets the angle so the arrow rests upright.
    if (button.spins && refreshSpin_->state() != QAbstractAnimation::Running) {
        refreshSpin_->start();
    } else if (!button.spins && refreshSpin_->state() == QAbstractAnimation::Running) {
        refreshSpin_->stop();
        refreshArrowRotation_ = 0;
    }
    updateRefreshIcon();

    const bool monitoring = model_->runtimeState().isMonitoringActive;
    monitoringDot_->setPixmap(mainWindowMonitoringDot(monitoring));
    monitoringText_->setText(mainWindowText(model_->monitoringText()));
    // Prefixes the model's version text, e.g. "1.2" is shown as "v1.2".
    versionText_->setText(QString::fromStdString("v" + model_->versionText()));
    betaBadge_->setVisible(model_->showsBetaBadge());
    statusFooter_->setAccessibleName(QString::fromStdString(model_->monitoringAccessibilityLabel()));
}

void KorvelMainWindow::setReduceMotion(bool reduceMotion) {
    if (options_.reduceMotion == reduceMotion) return;
    options_.reduceMotion = reduceMotion;
    // A changed preference re-renders the runtime state, which can start or stop the spin.
    showRuntimeState();
}

// Runs on every animation frame and asks the model for the button again. The icon colour follows
// the Active or Disabled ButtonText colour to match the enabled state.
void KorvelMainWindow::updateRefreshIcon() {
    const auto button = model_->refreshButton(options_.reduceMotion);
    const QColor color =
        palette().color(button.isEnabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
    refreshButton_->setIcon(
        mainWindowSymbolIcon(button.symbolName, color, mainWindowRefreshIconSize, refreshArrowRotation_));
}

} // namespace korvel
