/*
 * Runs a window-modal dialog that edits a profile through the ProfileEditorSheet it owns: name,
 * bound application, DPI and polling rate, plus Cancel and Save. User signals call model setters.
 * The model's observation calls render(), which copies the model back into the widgets, rebuilds
 * the running-applications menu and then opens, rebuilds or closes the DPI chooser popup. chooser_
 * tracks that popup, and closeChooser() disconnects the popup's destroyed handler first, so only a
 * dismissal by the user reports setShowingDPIOptions(false). A process-wide accessibility factory
 * gives the value buttons a value and a selected state, and gives the title a heading role.
 */
#include "Korvel/app/QtProfileEditorSheet.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvel {
namespace {

// Model strings are std::string, which fromStdString reads as UTF-8.
QString editorText(const std::string& text) { return QString::fromStdString(text); }

// A button whose accessible value says what it shows or whether it is the chosen option.
class EditorValueButton : public QPushButton {
public:
    using QPushButton::QPushButton;

    // These two fields are read by EditorValueButtonAccessible as the Value text and the selected
    // state; setting them does not notify assistive tools by itself.
    QString accessibleValue;
    bool accessibleSelected = false;
};

class EditorValueButtonAccessible : public QAccessibleWidget {
public:
    // clicked(bool) is registered as the controlling signal, so assistive tools treat the click as
    // this button's action.
    explicit EditorValueButtonAccessible(EditorValueButton* button) : QAccessibleWidget(button, QAccessible::Button) {
        addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name:
            // When no accessible name is set, the visible text is used as the name.
            return button()->accessibleName().isEmpty() ? button()->text() : button()->accessibleName();
        case QAccessible::Value: return button()->accessibleValue;
        default: return QAccessibleWidget::text(t);
        }
    }

    // Each value button reports itself as selectable, and its selected flag follows
    // accessibleSelected, so the chosen DPI entries are read as selected.
    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->accessibleSelected;
        return state;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    // A press acts only while the button is enabled, just as a mouse click on a disabled button
    // does nothing.
    void doAction(const QString& action) override {
        if (action == pressAction() && button()->isEnabled()) button()->click();
    }

private:
    // The static_cast holds because the factory creates this interface only for an
    // EditorValueButton.
    EditorValueButton* button() const { return static_cast<EditorValueButton*>(widget()); }
};

// The sheet's title: read as a heading.
class EditorTitleLabel : public QLabel {
public:
    using QLabel::QLabel;
};

class EditorTitleAccessible : public QAccessibleWidget {
public:
    // The Heading role lets screen readers treat the sheet title as a heading.
    explicit EditorTitleAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The interface is chosen by the object's dynamic class, and the class-name argument is ignored;
// returning nullptr leaves all other objects to Qt's other factories.
QAccessibleInterface* editorAccessibleFactory(const QString&, QObject* object) {
    if (auto* button = dynamic_cast<EditorValueButton*>(object)) return new EditorValueButtonAccessible(button);
    if (auto* title = dynamic_cast<EditorTitleLabel*>(object)) return new EditorTitleAccessible(title);
    return nullptr;
}

void installEditorAccessibility() {
    // A function-local static is initialised once per process, so creating many sheets installs
    // the factory only once.
    static const bool installed = [] {
        QAccessible::installFactory(editorAccessibleFactory);
        return true;
    }();
    (void)installed;
}

// Notices are caption-sized, wrapped, plain-text labels; the orange ones recolour WindowText in
// their own palette, and the others take the placeholder-text role.
QLabel* makeNotice(QWidget* parent, bool orange) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setFont(controlFont(label->font(), ControlTextStyle::caption, QFont::Normal));
    if (orange) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, resolvedControlColor({ControlColor::Role::orange}, label->palette()));
        label->setPalette(palette);
    } else {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

} // namespace

// The factory is installed before any widget is made, so the value buttons and the title get their
// interfaces the first time they are queried.
QtProfileEditorSheet::QtProfileEditorSheet(std::unique_ptr<ProfileEditorSheet> model, QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)) {
    installEditorAccessibility();
    setObjectName(QStringLiteral("profileEditorSheet"));
    setWindowTitle(editorText(model_->title()));
    // WindowModal blocks input only to the parent window and its ancestors, not to the whole
    // application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    layout->setSpacing(sheetSpacing);

    // The window title and this label each read title() once; render() does not update them.
    title_ = new EditorTitleLabel(editorText(model_->title()), this);
    title_->setObjectName(QStringLiteral("profileEditorTitle"));
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    layout->addWidget(title_);

    // Identity.
    auto* identity = new QGroupBox(QString::fromLatin1(ProfileEditorSheet::identitySectionTitle), this);
    auto* identityForm = new QFormLayout(identity);
    nameField_ = new QLineEdit(identity);
    nameField_->setObjectName(QStringLiteral("profileNameField"));
    nameField_->setAccessibleName(QString::fromLatin1(ProfileEditorSheet::nameFieldTitle));
    nameField_->setText(editorText(model_->name()));
    identityForm->addRow(QString::fromLatin1(ProfileEditorSheet::nameFieldTitle), nameField_);

    auto* boundRow = new QWidget(identity);
    auto* boundLayout = new QHBoxLayout(boundRow);
    boundLayout->setContentsMargins(0, 0, 0, 0);
    boundLayout->setSpacing(4);
    boundAppField_ = new QLineEdit(boundRow);
    boundAppField_->setObjectName(QStringLiteral("boundAppField"));
    boundAppField_->setAccessibleName(QString::fromLatin1(ProfileEditorSheet::boundAppFieldTitle));
    boundAppField_->setFont(controlFont(boundAppField_->font(), ControlTextStyle::callout, QFont::Normal));
    boundAppField_->setText(editorText(model_->boundApp()));
    boundLayout->addWidget(boundAppField_, 1);
    // The menu starts empty; renderRunningApplications() clears and refills it on each render.
    runningButton_ = new QToolButton(boundRow);
    runningButton_->setObjectName(QStringLiteral("runningApplicationsButton"));
    runningButton_->setText(QStringLiteral("Running"));
    runningButton_->setAccessibleName(QStringLiteral("Running applications"));
    runningButton_->setToolTip(QStringLiteral("Fill in the id of a running application"));
    runningButton_->setPopupMode(QToolButton::InstantPopup);
    runningButton_->setMenu(new QMenu(runningButton_));
    boundLayout->addWidget(runningButton_);
    identityForm->addRow(QString::fromLatin1(ProfileEditorSheet::boundAppFieldTitle), boundRow);
    layout->addWidget(identity);

    // Pointer.
    auto* pointer = new QGroupBox(QString::fromLatin1(ProfileEditorSheet::pointerSectionTitle), this);
    auto* pointerLayout = new QVBoxLayout(pointer);
    pointerLayout->setSpacing(4);
    auto* dpiRow = new QHBoxLayout;
    dpiRow->addWidget(new QLabel(QString::fromLatin1(ProfileEditorSheet::dpiRowTitle), pointer));
    dpiRow->addStretch(1);
    // The button and dpiText_ share one row: render() shows the button when the model has DPI
    // options and the plain label when it does not.
    auto* dpiButton = new EditorValueButton(pointer);
    dpiButton->setAccessibleName(QString::fromLatin1(ProfileEditorSheet::dpiRowTitle));
    // With autoDefault off, focusing this button does not take Return away from Save, the dialog's
    // default button; Cancel is set up the same way.
    dpiButton->setAutoDefault(false);
    dpiButton_ = dpiButton;
    dpiButton_->setObjectName(QStringLiteral("dpiButton"));
    dpiRow->addWidget(dpiButton_);
    dpiText_ = new QLabel(pointer);
    dpiText_->setObjectName(QStringLiteral("dpiText"));
    dpiRow->addWidget(dpiText_);
    pointerLayout->addLayout(dpiRow);
    dpiNotice_ = makeNotice(pointer, true);
    dpiNotice_->setObjectName(QStringLiteral("dpiNotice"));
    pointerLayout->addWidget(dpiNotice_);

    auto* pollingRow = new QHBoxLayout;
    pollingRow->addWidget(new QLabel(QString::fromLatin1(ProfileEditorSheet::pollingRateTitle), pointer));
    pollingRow->addStretch(1);
    pollingPicker_ = new QComboBox(pointer);
    pollingPicker_->setObjectName(QStringLiteral("pollingRatePicker"));
    pollingPicker_->setAccessibleName(QString::fromLatin1(ProfileEditorSheet::pollingRateTitle));
    pollingRow->addWidget(pollingPicker_);
    // The notice text never changes; render() shows it in place of the picker whenever the polling
    // row has a notice.
    pollingNotice_ = makeNotice(pointer, false);
    pollingNotice_->setObjectName(QStringLiteral("pollingNotice"));
    pollingNotice_->setText(QString::fromLatin1(ProfileEditorSheet::noPollingRatesNotice));
    pollingRow->addWidget(pollingNotice_, 1);
    pointerLayout->addLayout(pollingRow);
    layout->addWidget(pointer);

    // Scrolling: an explanation only.
    auto* scrolling = new QGroupBox(QString::fromLatin1(ProfileEditorSheet::scrollingSectionTitle), this);
    auto* scrollingLayout = new QVBoxLayout(scrolling);
    auto* scrollingText = makeNotice(scrolling, false);
    scrollingText->setObjectName(QStringLiteral("scrollingNotice"));
    scrollingText->setText(QString::fromLatin1(ProfileEditorSheet::scrollingNotice));
    scrollingLayout->addWidget(scrollingText);
    layout->addWidget(scrolling);

    // Buttons: Escape reaches reject(), Return the default button while it is enabled.
    auto* buttons = new QHBoxLayout;
    cancelButton_ = new QPushButton(QString::fromLatin1(ProfileEditorSheet::cancelTitle), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    cancelButton_->setAutoDefault(false);
    buttons->addWidget(cancelButton_);
    buttons->addStretch(1);
    saveButton_ = new QPushButton(editorText(model_->saveTitle()), this);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setDefault(true);
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);

    // textEdited fires only for user edits, not for setText, so render() writing a field back does
    // not echo it to the model.
    connect(nameField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setName(text.toStdString()); });
    connect(boundAppField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_->setBoundApp(text.toStdString()); });
    connect(dpiButton_, &QPushButton::clicked, this, [this] { model_->toggleDPIOptions(); });
    // activated fires only on a user choice; the index is mapped through shownPollingRates_, which
    // is in the same order as the items, and an out-of-range index such as -1 is ignored.
    connect(pollingPicker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && std::size_t(index) < shownPollingRates_.size())
            model_->setPollingRate(shownPollingRates_[std::size_t(index)]);
    });
    // Cancel takes the same reject() path as Escape, so both close the chooser and tell the model
    // to cancel.
    connect(cancelButton_, &QPushButton::clicked, this, [this] { reject(); });
    // Save only calls model_->save(); nothing in this file closes the dialog after it.
    connect(saveButton_, &QPushButton::clicked, this, [this] { model_->save(); });

    // The changed Field is ignored, and each notification redraws the whole sheet.
    observation_ = model_->observe([this](ProfileEditorSheet::Field) { render(); });
    render();
}

// The observation is reset first so a notification during teardown cannot render into widgets
// being destroyed; closeChooser() then removes the popup without reporting a dismissal to the
// model.
QtProfileEditorSheet::~QtProfileEditorSheet() {
    observation_.reset();
    closeChooser();
}

// Returns nullptr while no chooser is open, because chooser_ is cleared both on close and on
// destruction.
QFrame* QtProfileEditorSheet::dpiChooser() const { return chooser_.data(); }

// The chooser is closed before the dialog, and the model learns of the cancel only after
// QDialog::reject() has run.
void QtProfileEditorSheet::reject() {
    closeChooser();
    QDialog::reject();
    model_->cancel();
}

void QtProfileEditorSheet::render() {
    const auto& model = *model_;
    // setText is called only when the text differs, so a field the user is typing in keeps its
    // cursor; it does change when the model sets a value, for example after
    // chooseRunningApplication.
    if (nameField_->text().toStdString() != model.name()) nameField_->setText(editorText(model.name()));
    if (boundAppField_->text().toStdString() != model.boundApp()) boundAppField_->setText(editorText(model.boundApp()));
    saveButton_->setEnabled(model.isSaveEnabled());

    const auto block = model.dpiBlock();
    dpiButton_->setVisible(block.hasOptions);
    dpiButton_->setText(editorText(block.valueLabel));
    // The cast holds because dpiButton_ was created as an EditorValueButton in the constructor.
    static_cast<EditorValueButton*>(dpiButton_)->accessibleValue = editorText(block.valueLabel);
    dpiText_->setVisible(!block.hasOptions);
    dpiText_->setText(editorText(block.valueLabel));
    dpiNotice_->setVisible(block.notice.has_value());
    // With no notice the label is cleared, and it is hidden as well.
    dpiNotice_->setText(editorText(block.notice.value_or("")));

    const auto row = model.pollingRow();
    std::vector<int64_t> rates;
    for (const auto& entry : row.entries) rates.push_back(entry.hz);
    // The picker is cleared and refilled only when the list of rates changes; for example, the
    // same 125, 500 and 1000 Hz on every render leaves the items alone.
    if (rates != shownPollingRates_) {
        pollingPicker_->clear();
        for (const auto& entry : row.entries) pollingPicker_->addItem(editorText(entry.title));
        shownPollingRates_ = rates;
    }
    const auto selected = std::find(rates.begin(), rates.end(), row.selected);
    // A rate that is not offered selects no entry.
    pollingPicker_->setCurrentIndex(selected == rates.end() ? -1 : int(selected - rates.begin()));
    // Exactly one of the picker and the notice is visible, depending on whether the row has a
    // notice.
    pollingPicker_->setVisible(!row.notice);
    pollingNotice_->setVisible(row.notice.has_value());

    renderRunningApplications();
    renderChooser();
}

// The menu is rebuilt on every render; clear() deletes the old actions together with their
// connections, and each new action captures its application id by value.
void QtProfileEditorSheet::renderRunningApplications() {
    auto* menu = runningButton_->menu();
    menu->clear();
    for (const auto& application : model_->runningApplications()) {
        auto* action = menu->addAction(editorText(application.title()));
        connect(action, &QAction::triggered, this,
                [this, id = application.id] { model_->chooseRunningApplication(id); });
    }
    runningButton_->setEnabled(!model_->runningApplications().empty());
}

void QtProfileEditorSheet::renderChooser() {
    // The chooser is shown only when the model asks for it and there are options to pick;
    // otherwise any open chooser is closed without reporting a dismissal.
    const bool shown = model_->showingDPIOptions() && model_->dpiBlock().hasOptions;
    if (!shown) {
        closeChooser();
        return;
    }
    // Rebuilt on each change: the marks and options follow the model.
    const bool wasOpen = chooser_ != nullptr;
    closeChooser();
    openChooser();
    if (!wasOpen) chooser_->setFocus();
}

void QtProfileEditorSheet::openChooser() {
    // A Popup window closes on an outside click or Escape, and WA_DeleteOnClose deletes it when it
    // closes, which emits the destroyed signal connected below.
    auto* chooser = new QFrame(this, Qt::Popup);
    chooser->setObjectName(QStringLiteral("dpiChooser"));
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setFrameShape(QFrame::StyledPanel);
    chooser->setFixedWidth(chooserWidth);
    chooser->setMaximumHeight(chooserMaximumHeight);
    auto* layout = new QVBoxLayout(chooser);
    layout->setContentsMargins(chooserMargin, chooserMargin, chooserMargin, chooserMargin);
    layout->setSpacing(12);
    auto* heading = new QLabel(QString::fromLatin1(ProfileEditorSheet::dpiChooserTitle), chooser);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto* scroll = new QScrollArea(chooser);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* grid = new QWidget;
    auto* gridLayout = new QGridLayout(grid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    gridLayout->setHorizontalSpacing(chooserGap);
    gridLayout->setVerticalSpacing(chooserGap);
    const int room = chooserWidth - 2 * chooserMargin;
    // Columns are as many as fit in the width inside the margins, and at least one; for example,
    // room 300, gap 8 and column width 90 give (300 + 8) / (90 + 8) = 3 columns.
    const int columns = std::max(1, (room + chooserGap) / (chooserColumnWidth + chooserGap));
    const QColor tint = palette().color(QPalette::ButtonText);
    // A transparent 16×16 icon stands in for the checkmark on entries that are not selected.
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    const QIcon blankMark(blank);
    int index = 0;
    for (const auto& choice : model_->dpiChoices()) {
        // Titled once made: a button announces its text, which makes and caches its interface.
        auto* button = new EditorValueButton(grid);
        button->setText(editorText(choice.title));
        button->setObjectName(QStringLiteral("dpiChoice"));
        button->setAutoDefault(false);
        button->setMinimumWidth(chooserColumnWidth);
        // The mark keeps its room when hidden, so the labels line up.
        button->setIcon(choice.isSelected ? controlSymbolIcon("checkmark", tint) : blankMark);
        button->setAccessibleName(editorText(choice.title));
        button->accessibleValue = editorText(choice.accessibilityValue);
        button->accessibleSelected = choice.isSelected;
        // Each button captures its choice's value, so later changes to dpiChoices() do not affect
        // it.
        connect(button, &QPushButton::clicked, this, [this, value = choice.value] { model_->chooseDPI(value); });
        // Buttons are laid out row by row: with 3 columns, index 4 lands in row 1, column 1.
        gridLayout->addWidget(button, index / columns, index % columns);
        ++index;
    }
    scroll->setWidget(grid);
    layout->addWidget(scroll);

    // Closing by a click outside or Escape is the popover's dismissal. closeChooser() disconnects
    // first, so whatever destroys a connected chooser dismissed it; a widget's QPointer still holds
    // it while destroyed() is emitted, so it cannot tell.
    connect(chooser, &QObject::destroyed, this, [this] {
        // Telling the model triggers a render; renderChooser() then finds chooser_ already null,
        // so closeChooser() does nothing.
        chooser_ = nullptr;
        model_->setShowingDPIOptions(false);
    });
    chooser_ = chooser;
    chooser->adjustSize();
    // Beside the button's trailing edge.
    const QPoint anchor = dpiButton_->mapToGlobal(QPoint(dpiButton_->width(), 0));
    chooser->move(anchor);
    // The popup opens at the DPI button's top trailing corner, sized to its content up to
    // chooserMaximumHeight.
    chooser->show();
}

void QtProfileEditorSheet::closeChooser() {
    // chooser_ is cleared before anything else, so a re-entrant render during hide() sees no
    // chooser.
    if (!chooser_) return;
    QFrame* chooser = chooser_;
    chooser_ = nullptr;
    // Not the dismissal: the model closed it already.
    disconnect(chooser, &QObject::destroyed, this, nullptr);
    chooser->hide();
    // deleteLater is used because this can run inside a choice button's clicked handler, through
    // chooseDPI and the model's notification; deleting the popup at once would destroy the button
    // that is still emitting.
    chooser->deleteLater();
}

} // namespace korvel
