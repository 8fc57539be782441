/*
 * Builds the Profiles page's widgets from the model's content and keeps the editor sheets and the
 * delete alert in step with the model's state. Both model observations only schedule a deferred
 * render. render() then brings the sheets and the alert up to date, and rebuilds the scrolled list
 * only when the page is visible and the content differs from the copy kept in drawnContent_. A
 * list skipped while hidden is marked stale and drawn from showEvent. Row and header controls call
 * the model through weak_ptrs, and sheets and the alert are held in QPointers, disconnected from
 * the page and deleted on a later turn when they close.
 */
#include "Korvel/app/QtProfilesView.h"

#include "Korvel/app/AccessibleSummaryWidget.h"
#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/app/QtProfileEditorSheet.h"
#include "Korvel/app/SectionCard.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>
#include <initializer_list>
#include <utility>

namespace korvel {
namespace {

constexpr int profilesPageSpacing = 10;
constexpr int profilesBodySpacing = 8;
constexpr int profilesRowSpacing = 12;
constexpr int profilesRowMargin = 6;
constexpr int profilesInfoSpacing = 4;
constexpr int profilesDetailSpacing = 10;
constexpr int profilesWarningMargin = 4;
constexpr int profilesEmptyMargin = 18;
constexpr int profilesMenuButtonSize = 28;
constexpr int profilesMenuSymbolSize = 24;
constexpr int profilesAddSymbolSize = 16;
constexpr int profilesDetailSymbolSize = 11;
constexpr int profilesEmptySymbolSize = 28;
// How long render() waits before checking again whether a popup menu inside this page has closed.
constexpr std::chrono::milliseconds profilesPopupRecheck{100};

QString profilesText(const std::string& text) { return QString::fromStdString(text); }

// Fixes the label at size by size and passes the label's device pixel ratio, so the pixmap can be
// drawn for the screen's density.
QLabel* symbolLabel(const std::string& symbol, const QColor& tint, int size, QWidget* parent = nullptr) {
    auto* label = new QLabel(parent);
    label->setPixmap(controlSymbolPixmap(symbol, tint, size, label->devicePixelRatioF()));
    label->setFixedSize(size, size);
    return label;
}

// Plain text format stops model text such as profile names from being read as rich-text markup.
QLabel* textLabel(const std::string& text, const QFont& font, QWidget* parent = nullptr) {
    auto* label = new QLabel(profilesText(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// Secondary text takes the palette's placeholder colour, the same role the detail and empty-state
// labels get through setForegroundRole.
QColor secondaryText(const QPalette& palette) { return palette.color(QPalette::PlaceholderText); }

} // namespace

// The scroll area fills the page with no margins and resizes its widget, so each list rebuild only
// swaps that widget; with the horizontal bar off, content is laid out to the page's width.
QtProfilesView::QtProfilesView(PageEnvironment environment, QWidget* parent)
    : MainWindowSectionPage(parent),
      model_(ProfilesView::make(std::move(environment))),
      scroll_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("profilesPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_);
    // Neither observer draws directly: both schedule through deferredRender_, so drawing happens
    // after the model's notification has returned rather than inside it.
    observation_ = model_->observeChanges([this] { deferredRender_.schedule(); });
    stateObservation_ = model_->observe([this](ProfilesView::Field) { deferredRender_.schedule(); });
    // The first render runs at once; with drawnContent_ still empty, the hidden-page check does
    // not apply and the list is built even before the page is shown.
    render();
}

QtProfilesView::~QtProfilesView() {
    // Subscriptions go first, so no model change can schedule a render while the page is being
    // torn down.
    observation_.reset();
    stateObservation_.reset();
    // The sheets' and the alert's own signals must not reach a model that is going.
    for (QWidget* widget : std::initializer_list<QWidget*>{newSheet_, editSheet_, confirmation_}) {
        // A QPointer here is null once its widget is gone, so only live widgets are disconnected
        // and then deleted immediately rather than with deleteLater.
        if (widget) {
            widget->disconnect(this);
            delete widget;
        }
    }
}

QtProfileEditorSheet* QtProfilesView::newProfileSheet() const { return newSheet_.data(); }

QtProfileEditorSheet* QtProfilesView::editProfileSheet() const { return editSheet_.data(); }

QMessageBox* QtProfilesView::deleteConfirmation() const { return confirmation_.data(); }

void QtProfilesView::sectionShown() {
    // The storage flag is not observed: read afresh on each appearance.
    render();
}

void QtProfilesView::render() {
    // A row's open menu would go with its row: look again a little later, until it has closed.
    if (auto* popup = QApplication::activePopupWidget(); popup && isAncestorOf(popup)) {
        deferredRender_.scheduleAfter(profilesPopupRecheck);
        return;
    }
    // Sheets and the alert are updated even while the page is hidden; only the list waits.
    renderSheets();
    renderConfirmation();
    // A hidden page draws its list when it is shown; an unchanged list is not rebuilt, so focus
    // and a press in progress survive a refresh of the device.
    if (drawnContent_ && !isVisible()) {
        listStale_ = true;
        return;
    }
    listStale_ = false;
    // The content is taken by value, compared with the last drawn copy, and moved into
    // drawnContent_ only after renderList has used it.
    auto content = model_->content();
    if (drawnContent_ == content) return;
    renderList(content);
    drawnContent_ = std::move(content);
}

void QtProfilesView::showEvent(QShowEvent* event) {
    // The base class handles the show first, so isVisible() is true and a render skipped while
    // hidden now rebuilds the list.
    MainWindowSectionPage::showEvent(event);
    if (listStale_) render();
}

// Builds a whole new page: the card with the add button, then an optional storage warning, an
// optional empty state and the rows, and swaps it into the scroll area; no widget of the previous
// page is reused.
void QtProfilesView::renderList(const ProfilesView::Content& content) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("profilesPageContent"));
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(profilesPageSpacing);

    const QColor buttonTint = palette().color(QPalette::ButtonText);
    // addButton_ is replaced on each rebuild and afterwards points to the newest page's button.
    addButton_ = new QToolButton;
    addButton_->setObjectName(QStringLiteral("addProfileButton"));
    addButton_->setAutoRaise(true);
    addButton_->setIcon(controlSymbolIcon(content.addButton.symbol, buttonTint));
    addButton_->setIconSize(QSize(profilesAddSymbolSize, profilesAddSymbolSize));
    addButton_->setEnabled(content.addButton.isEnabled);
    addButton_->setToolTip(profilesText(content.addButton.helpText));
    addButton_->setAccessibleName(profilesText(content.addButton.accessibilityLabel));
    addButton_->setAccessibleDescription(profilesText(content.addButton.helpText));
    // The lambda holds a weak_ptr, so a click that arrives after the model is released does
    // nothing.
    connect(addButton_, &QToolButton::clicked, this, [weak = std::weak_ptr(model_)] {
        if (const auto model = weak.lock()) model->addProfile();
    });

    auto* body = new QWidget;
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(profilesBodySpacing);

    // The warning line appears only when the model supplies one, and its dismiss button only when
    // the warning has a dismiss title.
    if (const auto& warning = content.storageWarning) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("storageWarning"));
        line->setAccessibleName(profilesText(warning->accessibilityLabel));
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(profilesWarningMargin, 0, profilesWarningMargin, 0);
        lineLayout->setSpacing(4);
        const QColor orange = resolvedControlColor({ControlColor::Role::orange}, palette());
        const QFont caption = controlFont(font(), ControlTextStyle::caption, QFont::Normal);
        // The symbol is sized to the caption font's line height and aligned to the top, so it sits
        // beside the first line of wrapped text.
        lineLayout->addWidget(symbolLabel(warning->symbol, orange, QFontMetrics(caption).height()), 0, Qt::AlignTop);
        auto* text = textLabel(warning->text, caption);
        text->setObjectName(QStringLiteral("storageWarningText"));
        text->setWordWrap(true);
        // The path of a kept file is there to be copied.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The text takes the same orange as the symbol through its WindowText colour.
        QPalette tinted = text->palette();
        tinted.setColor(QPalette::WindowText, orange);
        text->setPalette(tinted);
        lineLayout->addWidget(text, 1);
        if (warning->dismissTitle) {
            auto* dismiss = new QPushButton(profilesText(*warning->dismissTitle));
            dismiss->setObjectName(QStringLiteral("storageWarningDismiss"));
            connect(dismiss, &QPushButton::clicked, this, [weak = std::weak_ptr(model_)] {
                if (const auto model = weak.lock()) model->dismissStorageWarning();
            });
            lineLayout->addWidget(dismiss, 0, Qt::AlignTop);
        }
        bodyLayout->addWidget(line);
    }

    // Empty state: a centred symbol, title and wrapped message, padded by profilesEmptyMargin
    // above and below.
    if (const auto& empty = content.emptyState) {
        auto* state = new QWidget;
        state->setObjectName(QStringLiteral("profilesEmptyState"));
        auto* stateLayout = new QVBoxLayout(state);
        stateLayout->setContentsMargins(0, profilesEmptyMargin, 0, profilesEmptyMargin);
        stateLayout->setSpacing(profilesBodySpacing);
        stateLayout->addWidget(symbolLabel(empty->symbol, secondaryText(palette()), profilesEmptySymbolSize), 0,
                               Qt::AlignHCenter);
        auto* title = textLabel(empty->title, controlFont(font(), ControlTextStyle::callout, QFont::Normal));
        stateLayout->addWidget(title, 0, Qt::AlignHCenter);
        auto* message = textLabel(empty->message, controlFont(font(), ControlTextStyle::caption, QFont::Normal));
        message->setForegroundRole(QPalette::PlaceholderText);
        message->setAlignment(Qt::AlignHCenter);
        message->setWordWrap(true);
        stateLayout->addWidget(message);
        bodyLayout->addWidget(state);
    }

    // A row is followed by a 1-pixel horizontal line, tinted from the secondary colour role, only
    // where row.showsDivider is set.
    for (const auto& row : content.rows) {
        bodyLayout->addWidget(makeRow(row));
        if (!row.showsDivider) continue;
        auto* divider = new QFrame;
        divider->setObjectName(QStringLiteral("profileDivider"));
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        QPalette hairline = divider->palette();
        hairline.setColor(QPalette::WindowText, resolvedControlColor({ControlColor::Role::secondary, 0.25}, palette()));
        divider->setPalette(hairline);
        divider->setFixedHeight(1);
        bodyLayout->addWidget(divider);
    }

    // The add button and body go into a SectionCard under the content's title; the trailing
    // stretch keeps a short list at the top of the scroll area.
    pageLayout->addWidget(new SectionCard(profilesText(content.title), addButton_, body));
    pageLayout->addStretch(1);
    // The old content goes with setWidget(), after this turn: a click may still be on its way out.
    if (auto* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(page);
}

// One row: name (demi-bold when active), optional active mark and optional detail line on the
// left, taking the spare width, then the optional Activate button and the menu button.
QWidget* QtProfilesView::makeRow(const ProfilesView::Row& row) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("profileRow"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, profilesRowMargin, 0, profilesRowMargin);
    layout->setSpacing(profilesRowSpacing);

    auto* info = new AccessibleSummaryWidget;
    info->setObjectName(QStringLiteral("profileRowInfo"));
    // The info block's accessible name is the row's accessibility label.
    info->setAccessibleName(profilesText(row.accessibilityLabel));
    auto* infoLayout = new QVBoxLayout(info);
    infoLayout->setContentsMargins(0, 0, 0, 0);
    infoLayout->setSpacing(profilesInfoSpacing);

    auto* first = new QHBoxLayout;
    first->setSpacing(4);
    QFont nameFont = font();
    nameFont.setWeight(row.isActive ? QFont::DemiBold : QFont::Normal);
    auto* name = textLabel(row.name, nameFont);
    name->setObjectName(QStringLiteral("profileName"));
    first->addWidget(name);
    if (row.activeSymbol) {
        const QFont caption = controlFont(font(), ControlTextStyle::caption, QFont::Normal);
        // The active mark is as tall as the caption font's ascent, the height of a caption letter
        // above the baseline.
        auto* mark = symbolLabel(*row.activeSymbol, resolvedControlColor({ControlColor::Role::green}, palette()),
                                 QFontMetrics(caption).ascent());
        mark->setObjectName(QStringLiteral("activeMark"));
        first->addWidget(mark, 0, Qt::AlignVCenter);
    }
    first->addStretch(1);
    infoLayout->addLayout(first);

    // The second line exists only when there are details; each detail is an 11-pixel symbol beside
    // caption2 text.
    if (!row.details.empty()) {
        auto* second = new QHBoxLayout;
        second->setSpacing(profilesDetailSpacing);
        const QFont caption2 = controlFont(font(), ControlTextStyle::caption2, QFont::Normal);
        const QColor secondary = secondaryText(palette());
        for (const auto& detail : row.details) {
            auto* item = new QHBoxLayout;
            item->setSpacing(3);
            item->addWidget(symbolLabel(detail.symbol, secondary, profilesDetailSymbolSize), 0, Qt::AlignVCenter);
            auto* text = textLabel(detail.text, caption2);
            text->setObjectName(QStringLiteral("profileDetail"));
            text->setForegroundRole(QPalette::PlaceholderText);
            item->addWidget(text);
            second->addLayout(item);
        }
        second->addStretch(1);
        infoLayout->addLayout(second);
    }
    layout->addWidget(info, 1);

    // The row's lambdas share one weak_ptr and each captures the row's id by value, so an action
    // still names its own profile after the list is rebuilt.
    const std::weak_ptr<ProfilesView> weak = model_;
    if (row.showsActivate) {
        auto* activate = new QPushButton(QString::fromLatin1(ProfilesView::activateTitle));
        activate->setObjectName(QStringLiteral("activateButton"));
        activate->setAutoDefault(false);
        activate->setFont(controlFont(font(), ControlTextStyle::callout, QFont::Normal));
        activate->setEnabled(row.isActivateEnabled);
        activate->setToolTip(QString::fromLatin1(ProfilesView::activateHelp));
        activate->setAccessibleName(profilesText(row.activateAccessibilityLabel));
        connect(activate, &QPushButton::clicked, this, [weak, id = row.id] {
            if (const auto model = weak.lock()) model->activateProfile(id);
        });
        layout->addWidget(activate, 0, Qt::AlignVCenter);
    }

    auto* menuButton = new QToolButton;
    menuButton->setObjectName(QStringLiteral("profileMenuButton"));
    menuButton->setAutoRaise(true);
    menuButton->setFixedSize(profilesMenuButtonSize, profilesMenuButtonSize);
    menuButton->setIcon(controlSymbolIcon(ProfilesView::menuSymbol, palette().color(QPalette::ButtonText)));
    menuButton->setIconSize(QSize(profilesMenuSymbolSize, profilesMenuSymbolSize));
    // InstantPopup opens the menu on any press of the button, with no separate arrow part.
    menuButton->setPopupMode(QToolButton::InstantPopup);
    // No menu indicator.
    menuButton->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    menuButton->setAccessibleName(profilesText(row.menuAccessibilityLabel));
    // The menu is a child of its button, so it is deleted together with the row.
    auto* menu = new QMenu(menuButton);
    for (const auto& item : row.menuItems) {
        // An item marked followsDivider gets a separator placed before it.
        if (item.followsDivider) menu->addSeparator();
        auto* action = menu->addAction(controlSymbolIcon(item.symbol, palette().color(QPalette::ButtonText)),
                                       profilesText(item.title));
        action->setEnabled(item.isEnabled);
        // Destructive items carry a dynamic "destructive" property; other items have none.
        if (item.isDestructive) action->setProperty("destructive", true);
        // The captured action kind picks the model call: edit, duplicate or a delete request,
        // which asks for a confirmation rather than deleting.
        connect(action, &QAction::triggered, this, [weak, id = row.id, kind = item.action] {
            const auto model = weak.lock();
            if (!model) return;
            switch (kind) {
            case ProfilesView::MenuItem::Action::edit: model->editProfile(id); break;
            case ProfilesView::MenuItem::Action::duplicate: model->duplicateProfile(id); break;
            case ProfilesView::MenuItem::Action::remove: model->requestDelete(id); break;
            }
        });
    }
    menuButton->setMenu(menu);
    layout->addWidget(menuButton, 0, Qt::AlignVCenter);
    return line;
}

// Opens or closes each sheet to match the model: the new-profile sheet while showingNewProfile()
// holds, the edit sheet while editingProfile() is set.
void QtProfilesView::renderSheets() {
    // The QPointer is cleared before hiding, so code running during the hide sees no sheet;
    // disconnecting keeps the sheet's signals from reaching this page, and deleteLater defers
    // deletion past the current event.
    const auto closeSheet = [this](QPointer<QtProfileEditorSheet>& sheet) {
        if (!sheet) return;
        QtProfileEditorSheet* closing = sheet;
        sheet = nullptr;
        closing->disconnect(this);
        closing->hide();
        closing->deleteLater();
    };
    // open() shows the sheet window-modal and returns at once, without a nested event loop.
    const auto present = [this](QPointer<QtProfileEditorSheet>& sheet, std::unique_ptr<ProfileEditorSheet> editor) {
        sheet = new QtProfileEditorSheet(std::move(editor), this);
        sheet->open();
    };

    if (!model_->showingNewProfile()) {
        closeSheet(newSheet_);
    } else if (!newSheet_) {
        present(newSheet_, model_->makeNewProfileEditor());
    }
    if (!model_->editingProfile()) {
        closeSheet(editSheet_);
    } else if (!editSheet_ || editSheet_->model().mode().profile.id != model_->editingProfile()->id) {
        closeSheet(editSheet_);
        present(editSheet_, model_->makeEditProfileEditor());
    }
    // Open sheets follow the mouse's lists; what was edited stays.
    for (QtProfileEditorSheet* sheet : {newSheet_.data(), editSheet_.data()}) {
        if (sheet) sheet->model().setOptions(model_->editorDPIOptions(), model_->editorPollingRateOptions());
    }
}

// Keeps at most one delete alert: it is closed when the model has none, has its texts updated when
// already open, and is created otherwise.
void QtProfilesView::renderConfirmation() {
    const auto confirmation = model_->deleteConfirmation();
    if (!confirmation) {
        if (confirmation_) {
            QMessageBox* box = confirmation_;
            confirmation_ = nullptr;
            box->disconnect(this);
            box->hide();
            box->deleteLater();
        }
        return;
    }
    if (confirmation_) {
        confirmation_->setText(profilesText(confirmation->title));
        confirmation_->setInformativeText(profilesText(confirmation->message));
        return;
    }
    // The title serves as both window title and main text; Cancel is both the default and the
    // Escape button, so Return and Escape never delete.
    auto* box = new QMessageBox(QMessageBox::Warning, profilesText(confirmation->title),
                                profilesText(confirmation->title), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("deleteProfileConfirmation"));
    box->setInformativeText(profilesText(confirmation->message));
    auto* cancel = box->addButton(profilesText(confirmation->cancelTitle), QMessageBox::RejectRole);
    // confirmButton_ is compared with clickedButton() when the box finishes.
    confirmButton_ = box->addButton(profilesText(confirmation->deleteTitle), QMessageBox::DestructiveRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box] {
        // A box already replaced or closed by renderConfirmation is ignored, so the model hears at
        // most one answer per alert.
        if (box != confirmation_) return;
        const bool confirmed = box->clickedButton() && box->clickedButton() == confirmButton_;
        // confirmation_ is cleared before the model is told, so a later render does not treat this
        // finishing box as still open.
        confirmation_ = nullptr;
        box->deleteLater();
        // Any other way the alert closes is a cancel.
        if (confirmed) {
            model_->confirmDelete();
        } else {
            model_->cancelDelete();
        }
    });
    confirmation_ = box;
    box->open();
}

} // namespace korvel
