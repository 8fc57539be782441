/*
 * A modal dialog that edits one button mapping through the ButtonEditSheet model held in Parts.
 * The constructor builds an action-type picker and one editor widget per action type, all in the
 * layout, with only the selected one visible. Every control's handler listens only to user-driven
 * signals (activated, textEdited, clicked, idClicked, plus valueChanged). Each writes straight
 * into a model field and calls showValidation, which enables Save only while the model reports no
 * validation message. Each non-spontaneous show reloads the model from its mapping, and showFields
 * pushes every field back into the controls, with signal blockers where setting a value would
 * otherwise emit. Save hides any earlier refusal, then calls model.save; the presenter may answer
 * through showRefusal. An accessibility factory gives the title a heading role and makes the delay
 * stepper speak its value.
 */
#include "Korvel/app/QtButtonEditSheet.h"

#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/pages/ButtonEditSheet.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace korvel {
namespace {

using ActionType = ButtonEditSheet::ActionType;
using ModifierKey = ButtonEditSheet::ModifierKey;

// The sheet is 480 px wide; with 24 px padding on each side, content is 432 px wide.
constexpr int sheetWidth = 480;
constexpr int sheetPadding = 24;
constexpr int sheetSpacing = 18;
constexpr int fieldSpacing = 6;
constexpr int editorSpacing = 10;
constexpr int stepKeyFieldWidth = 90;
constexpr int validationIconSize = 12;
// Item data of the "None" row in gesture pickers; pickedAction turns it back into std::nullopt.
constexpr int noActionData = -1;
constexpr char webAddressPlaceholder[] = "https://example.com";

// Uses the view's explicit size, so the text need not be null-terminated; the bytes are read as
// UTF-8.
QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// The sheet's title: assistive technologies read it as a heading.
class SheetHeadingLabel : public QLabel {
public:
    using QLabel::QLabel;
};

class SheetHeadingAccessible : public QAccessibleWidget {
public:
    explicit SheetHeadingAccessible(QWidget* label) : QAccessibleWidget(label, QAccessible::Heading) {}

    // The Name comes from the label's current text; every other text query falls through to the
    // default.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<QLabel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// The delay between two sequence steps; spoken in milliseconds rather than as its short text.
class DelayStepper : public QSpinBox {
public:
    using QSpinBox::QSpinBox;
};

class DelayStepperAccessible : public QAccessibleWidget {
public:
    explicit DelayStepperAccessible(QWidget* stepper) : QAccessibleWidget(stepper, QAccessible::SpinBox) {}

    QString text(QAccessible::Text t) const override {
        // The Value is the model's spoken form of the current millisecond value, not the spin
        // box's text with its short suffix.
        if (t == QAccessible::Name) return widget()->accessibleName();
        if (t == QAccessible::Value) {
            return QString::fromStdString(
                ButtonEditSheet::delayAccessibilityValue(static_cast<QSpinBox*>(widget())->value()));
        }
        return QAccessibleWidget::text(t);
    }
};

// Returning nullptr for any other object lets Qt fall back to its other factories and its default
// interfaces.
QAccessibleInterface* sheetAccessibleFactory(const QString&, QObject* object) {
    if (auto* heading = dynamic_cast<SheetHeadingLabel*>(object)) return new SheetHeadingAccessible(heading);
    if (auto* stepper = dynamic_cast<DelayStepper*>(object)) return new DelayStepperAccessible(stepper);
    return nullptr;
}

void installSheetAccessibility() {
    // The static local's initialiser runs once per process, so the factory is installed a single
    // time however many sheets are built.
    static const bool installed = [] {
        QAccessible::installFactory(sheetAccessibleFactory);
        return true;
    }();
    (void)installed;
}

// Only notes wrap: a wrapping label asks for the height of a narrower guess than the sheet gives it.
QLabel* secondaryLabel(const QString& content, ControlTextStyle style, const QFont& base, bool wraps = false) {
    // Created without a parent; ownership passes to whatever widget its layout is installed on.
    auto* label = new QLabel(content);
    label->setFont(controlFont(base, style, QFont::Normal));
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setWordWrap(wraps);
    return label;
}

// A caption above its control.
QWidget* captioned(const QString& caption, QWidget* control, const QFont& base, int spacing = fieldSpacing) {
    auto* field = new QWidget;
    auto* column = new QVBoxLayout(field);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    // The caption is shown upper-cased, while its accessible name keeps the given case so it is
    // read as words.
    auto* title = secondaryLabel(caption.toUpper(), ControlTextStyle::caption, base);
    title->setObjectName(QStringLiteral("fieldCaption"));
    title->setAccessibleName(caption);
    column->addWidget(title);
    column->addWidget(control);
    return field;
}

QLineEdit* textField(const QString& placeholder, const QString& accessibleName) {
    auto* field = new QLineEdit;
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(accessibleName);
    return field;
}

// A button-style toggle in the small control size; never the dialog's default button.
QPushButton* toggleButton(const QString& title, const QFont& base) {
    auto* toggle = new QPushButton(title);
    toggle->setCheckable(true);
    // With auto-default off, Enter in the sheet never triggers a toggle; it goes to Save, the
    // default button.
    toggle->setAutoDefault(false);
    toggle->setFont(controlFont(base, ControlTextStyle::callout, QFont::Normal));
    toggle->setAccessibleName(title);
    // Fusion's checked button is barely darker than its normal one; an "on" toggle takes the accent.
    toggle->setStyleSheet(
        QStringLiteral("QPushButton { background: palette(button); border: 1px solid palette(mid); border-radius: 3px; "
                       "padding: 3px 8px; }"
                       "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text); "
                       "border-color: palette(highlight); }"));
    return toggle;
}

// The system actions grouped by category under headers that cannot be chosen; with `noneRow`
// a first "None" row standing for no action.
QComboBox* systemActionPicker(const QString& accessibleName, bool noneRow) {
    // Each item's data is stored with QStandardItem::setData's default role, Qt::UserRole + 1.
    // pickedAction and showAction read and search that same role.
    auto* picker = new QComboBox;
    picker->setAccessibleName(accessibleName);
    auto* rows = new QStandardItemModel(picker);
    if (noneRow) {
        auto* none = new QStandardItem(text(ButtonEditSheet::noGestureActionTitle));
        none->setData(noActionData);
        rows->appendRow(none);
    }
    for (const auto& section : ButtonEditSheet::systemActionSections()) {
        auto* header = new QStandardItem(QString::fromStdString(section.title));
        // With no flags, a category header can be neither selected nor activated, so only action
        // rows can be chosen.
        header->setFlags(Qt::NoItemFlags);
        QFont bold = header->font();
        bold.setBold(true);
        header->setFont(bold);
        rows->appendRow(header);
        for (const auto action : section.actions) {
            auto* row = new QStandardItem(text(displayName(action)));
            row->setData(static_cast<int>(action));
            rows->appendRow(row);
        }
    }
    picker->setModel(rows);
    return picker;
}

std::optional<SystemButtonAction> pickedAction(const QComboBox& picker) {
    // With no current row (index −1), the data is invalid and this returns nullopt, as it does for
    // the "None" row.
    const QVariant data = picker.currentData(Qt::UserRole + 1);
    if (!data.isValid() || data.toInt() == noActionData) return std::nullopt;
    return static_cast<SystemButtonAction>(data.toInt());
}

void showAction(QComboBox& picker, std::optional<SystemButtonAction> action) {
    const QSignalBlocker blocker(picker);
    // When the action is in no row, findData returns −1, which leaves the picker with no
    // selection. The blocker stops the index change from emitting signals.
    picker.setCurrentIndex(picker.findData(action ? static_cast<int>(*action) : noActionData, Qt::UserRole + 1));
}

} // namespace

struct QtButtonEditSheet::Parts {
    explicit Parts(ButtonEditSheet sheet) : model(std::move(sheet)) {}

    // The editor of one sequence step, bound to one of the sheet's two step drafts.
    struct StepEditor {
        // Pointer to the model member this editor reads and writes: firstSequenceStep or
        // secondSequenceStep.
        SmartActionStepDraft ButtonEditSheet::*draft = nullptr;
        QButtonGroup* kinds = nullptr;
        // Indexed by SmartActionStepKind value: slot 0 holds the system picker, 1 the shortcut
        // row, 2 the URL field. showStepKind relies on this order.
        std::array<QWidget*, 3> kindEditors{};
        QComboBox* systemPicker = nullptr;
        QLineEdit* key = nullptr;
        // One toggle per entry of modifierKeyAllCases, in that order.
        std::array<QPushButton*, 4> modifiers{};
        QLineEdit* url = nullptr;
    };

    ButtonEditSheet model;
    QComboBox* typePicker = nullptr;
    // One editor per action type, indexed by the type's numeric value. The constructor fills every
    // slot, and the final loop pairs slot i with actionTypeAllCases[i].
    std::array<QWidget*, ButtonEditSheet::actionTypeAllCases.size()> editors{};
    QComboBox* targetPicker = nullptr;
    QComboBox* systemPicker = nullptr;
    QLineEdit* sequenceName = nullptr;
    StepEditor firstStep;
    StepEditor secondStep;
    DelayStepper* delay = nullptr;
    QLineEdit* gestureName = nullptr;
    // Up, Down, Left, Right in that order, matching gestureField's indices and the direction
    // titles.
    std::array<QComboBox*, 4> gesturePickers{};
    QLineEdit* shortcutKey = nullptr;
    std::array<QPushButton*, 4> modifierToggles{};
    QLineEdit* url = nullptr;
    QWidget* validation = nullptr;
    QLabel* validationText = nullptr;
    QLabel* refusal = nullptr;
    QPushButton* saveButton = nullptr;

    // Maps picker index to the model's direction field. Indices 0–2 are up, down, left; any other
    // index, including 3, is right.
    std::optional<SystemButtonAction>& gestureField(std::size_t index) {
        switch (index) {
        case 0: return model.gestureUpAction;
        case 1: return model.gestureDownAction;
        case 2: return model.gestureLeftAction;
        default: return model.gestureRightAction;
        }
    }

    // After every edit: the reason Save is blocked, and Save's enabled state.
    void showValidation() {
        // With no message, the text and accessible name are cleared, the row is hidden and Save is
        // enabled. Any message shows the row, is read as "Cannot save. …", and disables Save.
        const auto message = model.validationMessage();
        const QString shown = message ? QString::fromStdString(*message) : QString();
        validationText->setText(shown);
        validation->setAccessibleName(message ? QStringLiteral("Cannot save. ") + shown : QString());
        validation->setVisible(message.has_value());
        saveButton->setEnabled(!message);
    }

    void showSelectedEditor() {
        for (std::size_t index = 0; index < editors.size(); ++index) {
            // Only the editor whose slot equals the selected type stays visible. The others stay
            // in the layout but hidden, so they take no space.
            editors[index]->setVisible(index == static_cast<std::size_t>(model.selectedActionType));
        }
        // Starts from the editors' shared parent, the sheet itself, so the fixed-size layout
        // adopts the new height.
        relayout(editors.front()->parentWidget());
    }

    static void showStepKind(const StepEditor& editor, SmartActionStepKind kind) {
        for (std::size_t index = 0; index < editor.kindEditors.size(); ++index) {
            // Same rule as showSelectedEditor, applied to the three kind editors of one step.
            editor.kindEditors[index]->setVisible(index == static_cast<std::size_t>(kind));
        }
        relayout(editor.kindEditors.front()->parentWidget());
    }

    // Size hints cached while an editor was hidden go stale; recomputed up to the sheet, which
    // then takes the height of what shows.
    static void relayout(QWidget* from) {
        // Climbs parent by parent and stops after the first window, invalidating each layout on
        // the way so hints are recomputed top to bottom.
        for (QWidget* widget = from; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
            if (widget->layout()) widget->layout()->invalidate();
            widget->updateGeometry();
        }
    }

    // The editor of one sequence step: a kind switch over the editors of the three kinds.
    // Changing the kind keeps what was typed for the others.
    QWidget* buildStepEditor(StepEditor& editor, const QFont& base) {
        auto* root = new QWidget;
        auto* column = new QVBoxLayout(root);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);

        auto* segments = new QWidget;
        segments->setObjectName(QStringLiteral("sequenceActionType"));
        segments->setAccessibleName(QStringLiteral("Sequence action type"));
        auto* segmentRow = new QHBoxLayout(segments);
        segmentRow->setContentsMargins(0, 0, 0, 0);
        segmentRow->setSpacing(0);
        // An exclusive group: checking one kind unchecks the others.
        editor.kinds = new QButtonGroup(root);
        editor.kinds->setExclusive(true);
        for (const auto kind : smartActionStepKindAllCases) {
            auto* segment = toggleButton(text(displayName(kind)), base);
            // Each button's id is the kind's numeric value, so idClicked can cast the id straight
            // back to a kind.
            editor.kinds->addButton(segment, static_cast<int>(kind));
            segmentRow->addWidget(segment, 1);
        }
        column->addWidget(segments);

        // No "None" row here: a step's system action is always a concrete action.
        editor.systemPicker = systemActionPicker(QStringLiteral("System action"), false);
        editor.kindEditors[0] = editor.systemPicker;

        auto* shortcut = new QWidget;
        auto* shortcutRow = new QHBoxLayout(shortcut);
        shortcutRow->setContentsMargins(0, 0, 0, 0);
        shortcutRow->setSpacing(8);
        editor.key = textField(QStringLiteral("Key"), QStringLiteral("Shortcut key"));
        editor.key->setFixedWidth(stepKeyFieldWidth);
        shortcutRow->addWidget(editor.key, 0, Qt::AlignVCenter);
        for (std::size_t index = 0; index < editor.modifiers.size(); ++index) {
            const auto key = ButtonEditSheet::modifierKeyAllCases[index];
            editor.modifiers[index] = toggleButton(text(ButtonEditSheet::modifierTitle(key)), base);
            shortcutRow->addWidget(editor.modifiers[index], 0, Qt::AlignVCenter);
        }
        shortcutRow->addStretch(1);
        editor.kindEditors[1] = shortcut;

        editor.url = textField(QString::fromLatin1(webAddressPlaceholder), QStringLiteral("URL to open"));
        editor.kindEditors[2] = editor.url;
        for (auto* kindEditor : editor.kindEditors) column->addWidget(kindEditor);

        // editor.draft must already be set: the handlers capture its value here, and the
        // constructor assigns it before each call. The editor lives inside the heap-held Parts, so
        // the captured address stays valid as long as the sheet does.
        const auto draft = editor.draft;
        const StepEditor* shown = &editor;
        // Changing the kind only switches which editor shows; the key, modifiers, URL and system
        // action stay in the draft.
        QObject::connect(editor.kinds, &QButtonGroup::idClicked, root, [this, draft, shown](int id) {
            (model.*draft).kind = static_cast<SmartActionStepKind>(id);
            showStepKind(*shown, (model.*draft).kind);
            showValidation();
        });
        QObject::connect(editor.systemPicker, &QComboBox::activated, root, [this, draft, shown](int) {
            // Choosing a row that yields no action leaves the draft's action unchanged, but
            // validation still reruns.
            if (const auto action = pickedAction(*shown->systemPicker)) (model.*draft).systemAction = *action;
            showValidation();
        });
        QObject::connect(editor.key, &QLineEdit::textEdited, root, [this, draft](const QString& typed) {
            (model.*draft).key = typed.toStdString();
            showValidation();
        });
        for (std::size_t index = 0; index < editor.modifiers.size(); ++index) {
            const auto key = ButtonEditSheet::modifierKeyAllCases[index];
            // clicked delivers the toggle's new checked state, which is written into the draft's
            // modifier set.
            QObject::connect(editor.modifiers[index], &QPushButton::clicked, root, [this, draft, key](bool on) {
                ButtonEditSheet::setStepModifier(model.*draft, key, on);
                showValidation();
            });
        }
        QObject::connect(editor.url, &QLineEdit::textEdited, root, [this, draft](const QString& typed) {
            (model.*draft).url = typed.toStdString();
            showValidation();
        });
        return root;
    }

    void showStep(const StepEditor& editor) {
        // Every assignment below uses a call that emits none of the signals the handlers listen
        // to, or goes through showAction's blocker. Loading therefore never writes back into the
        // model.
        const auto& draft = model.*(editor.draft);
        // Checking the kind's button through the exclusive group unchecks the previous one. A kind
        // without a button is skipped.
        if (auto* segment = editor.kinds->button(static_cast<int>(draft.kind))) segment->setChecked(true);
        showStepKind(editor, draft.kind);
        showAction(*editor.systemPicker, draft.systemAction);
        editor.key->setText(QString::fromStdString(draft.key));
        for (std::size_t index = 0; index < editor.modifiers.size(); ++index) {
            editor.modifiers[index]->setChecked(
                ButtonEditSheet::stepModifierIsOn(draft, ButtonEditSheet::modifierKeyAllCases[index]));
        }
        editor.url->setText(QString::fromStdString(draft.url));
    }

    // Every control from the fields, as after loading.
    void showFields() {
        // findData returns −1 for a type not offered by availableActionTypes, leaving the picker
        // blank. The editor shown still follows the model's type.
        typePicker->setCurrentIndex(typePicker->findData(static_cast<int>(model.selectedActionType)));
        showSelectedEditor();
        // targetPicker is null when the mapping had no compatible targets; that editor then holds
        // only the explanatory note.
        if (targetPicker) {
            // No row is chosen while the target matches none of them.
            targetPicker->setCurrentIndex(
                targetPicker->findData(QVariant::fromValue<qlonglong>(model.targetControlId)));
        }
        showAction(*systemPicker, model.selectedSystemAction);
        sequenceName->setText(QString::fromStdString(model.smartActionName));
        showStep(firstStep);
        showStep(secondStep);
        {
            // A stored delay above the range shows as the 2000 ms that Save stores.
            const QSignalBlocker blocker(delay);
            // The blocker keeps valueChanged from writing the clamped value into the model, so the
            // stored delay is left as loaded.
            delay->setValue(static_cast<int>(std::clamp(model.sequenceDelayMilliseconds, ButtonEditSheet::delayMinimum,
                                                        ButtonEditSheet::delayMaximum)));
        }
        gestureName->setText(QString::fromStdString(model.gestureActionName));
        for (std::size_t index = 0; index < gesturePickers.size(); ++index) {
            showAction(*gesturePickers[index], gestureField(index));
        }
        shortcutKey->setText(QString::fromStdString(model.shortcutKey));
        for (std::size_t index = 0; index < modifierToggles.size(); ++index) {
            modifierToggles[index]->setChecked(model.shortcutModifierIsOn(ButtonEditSheet::modifierKeyAllCases[index]));
        }
        url->setText(QString::fromStdString(model.urlString));
        // Runs last, so Save's state reflects the fully loaded fields.
        showValidation();
    }
};

// The model takes the mapping, the targets and the save callback. The callback is the presenter's
// path back, invoked through model.save.
QtButtonEditSheet::QtButtonEditSheet(AppButtonMapping mapping, std::vector<ButtonInfo> compatibleTargets,
                                     std::function<void(const AppButtonMapping&)> onSave, QWidget* parent)
    : QDialog(parent),
      parts_(std::make_unique<Parts>(
          ButtonEditSheet(std::move(mapping), std::move(compatibleTargets), std::move(onSave)))) {
    // Before any heading exists: a label announces its text, which makes and caches its interface.
    installSheetAccessibility();
    auto& parts = *parts_;
    auto& model = parts.model;
    const QFont base = font();
    setWindowTitle(QStringLiteral("Edit Button"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    outer->setSpacing(sheetSpacing);
    // The sheet keeps its width and takes the height of the editor shown.
    outer->setSizeConstraint(QLayout::SetFixedSize);

    auto* header = new QWidget;
    // 480 − 2 × 24 = 432 px, the width every editor is fixed to below.
    header->setFixedWidth(sheetWidth - 2 * sheetPadding);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(2);
    auto* overline = secondaryLabel(QStringLiteral("Edit Button").toUpper(), ControlTextStyle::caption, base);
    overline->setObjectName(QStringLiteral("sheetOverline"));
    headerColumn->addWidget(overline);
    // Text set after construction: during QLabel's constructor the label would announce itself as a plain label.
    auto* title = new SheetHeadingLabel;
    title->setText(QString::fromStdString(model.mapping().physicalButton));
    title->setObjectName(QStringLiteral("sheetTitle"));
    QFont titleFont = base;
    // Scales the base size by 17/13, e.g. 13 pt → 17 pt.
    titleFont.setPointSizeF(base.pointSizeF() * 17.0 / 13.0);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAccessibleName(title->text());
    headerColumn->addWidget(title);
    outer->addWidget(header);

    parts.typePicker = new QComboBox;
    parts.typePicker->setObjectName(QStringLiteral("actionTypePicker"));
    parts.typePicker->setAccessibleName(QStringLiteral("Action type"));
    // Only the offered types appear, each carrying its numeric value as item data for the handler
    // at the end.
    for (const auto type : model.availableActionTypes()) {
        parts.typePicker->addItem(text(ButtonEditSheet::rawValue(type)), static_cast<int>(type));
    }
    outer->addWidget(captioned(QStringLiteral("Action"), parts.typePicker, base));

    // Mouse Button.
    {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (model.compatibleTargets().empty()) {
            // Wrapping is on because the sentence can exceed the sheet's width.
            auto* none = secondaryLabel(QStringLiteral("This control did not report compatible remap targets."),
                                        ControlTextStyle::callout, base, true);
            none->setObjectName(QStringLiteral("noTargetsText"));
            column->addWidget(none);
        } else {
            parts.targetPicker = new QComboBox;
            parts.targetPicker->setObjectName(QStringLiteral("targetPicker"));
            parts.targetPicker->setAccessibleName(QStringLiteral("Target button"));
            for (const auto& target : model.compatibleTargets()) {
                // The control id is stored as qlonglong item data; showFields searches the same
                // type to select the current target.
                parts.targetPicker->addItem(QString::fromStdString(target.name),
                                            QVariant::fromValue<qlonglong>(target.controlId));
            }
            column->addWidget(parts.targetPicker);
            connect(parts.targetPicker, &QComboBox::activated, this, [this](int index) {
                // Reads the id from the activated row, not from the visible text.
                parts_->model.targetControlId = parts_->targetPicker->itemData(index).toLongLong();
                parts_->showValidation();
            });
        }
        parts.editors[static_cast<std::size_t>(ActionType::mouseButton)] =
            captioned(QStringLiteral("Target button"), body, base);
    }

    // System Action.
    parts.systemPicker = systemActionPicker(QStringLiteral("System action"), false);
    parts.systemPicker->setObjectName(QStringLiteral("systemActionPicker"));
    connect(parts.systemPicker, &QComboBox::activated, this, [this](int) {
        if (const auto action = pickedAction(*parts_->systemPicker)) parts_->model.selectedSystemAction = *action;
        parts_->showValidation();
    });
    parts.editors[static_cast<std::size_t>(ActionType::systemAction)] =
        captioned(QStringLiteral("System action"), parts.systemPicker, base);

    // Sequence.
    {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(editorSpacing);
        parts.sequenceName = textField(QStringLiteral("Sequence"), QStringLiteral("Sequence name"));
        parts.sequenceName->setObjectName(QStringLiteral("sequenceName"));
        connect(parts.sequenceName, &QLineEdit::textEdited, this, [this](const QString& typed) {
            parts_->model.smartActionName = typed.toStdString();
            parts_->showValidation();
        });
        column->addWidget(captioned(QStringLiteral("Name"), parts.sequenceName, base));
        // The member pointer is set before building, since buildStepEditor captures it into its
        // handlers.
        parts.firstStep.draft = &ButtonEditSheet::firstSequenceStep;
        auto* first = parts.buildStepEditor(parts.firstStep, base);
        first->setObjectName(QStringLiteral("firstStepEditor"));
        column->addWidget(captioned(QStringLiteral("First action"), first, base));

        parts.delay = new DelayStepper;
        parts.delay->setObjectName(QStringLiteral("delayStepper"));
        parts.delay->setAccessibleName(QStringLiteral("Delay between actions"));
        // The range and step come from the model's constants, so the stepper cannot produce a
        // value outside them.
        parts.delay->setRange(static_cast<int>(ButtonEditSheet::delayMinimum),
                              static_cast<int>(ButtonEditSheet::delayMaximum));
        parts.delay->setSingleStep(static_cast<int>(ButtonEditSheet::delayStep));
        parts.delay->setSuffix(text(ButtonEditSheet::delayUnitSuffix));
        parts.delay->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // valueChanged fires for typing as well as stepping; every intermediate value reaches the
        // model.
        connect(parts.delay, &QSpinBox::valueChanged, this, [this](int value) {
            parts_->model.sequenceDelayMilliseconds = value;
            parts_->showValidation();
        });
        column->addWidget(captioned(QStringLiteral("Delay"), parts.delay, base));

        parts.secondStep.draft = &ButtonEditSheet::secondSequenceStep;
        auto* second = parts.buildStepEditor(parts.secondStep, base);
        second->setObjectName(QStringLiteral("secondStepEditor"));
        column->addWidget(captioned(QStringLiteral("Second action"), second, base));
        parts.editors[static_cast<std::size_t>(ActionType::smartAction)] = body;
    }

    // Gesture.
    {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(editorSpacing);
        parts.gestureName = textField(QStringLiteral("Gesture Action"), QStringLiteral("Gesture action name"));
        parts.gestureName->setObjectName(QStringLiteral("gestureName"));
        connect(parts.gestureName, &QLineEdit::textEdited, this, [this](const QString& typed) {
            parts_->model.gestureActionName = typed.toStdString();
            parts_->showValidation();
        });
        column->addWidget(captioned(QStringLiteral("Name"), parts.gestureName, base));

        auto* directions = new QWidget;
        auto* grid = new QGridLayout(directions);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(12);
        grid->setVerticalSpacing(8);
        const std::array<QString, 4> titles = {QStringLiteral("Up"), QStringLiteral("Down"), QStringLiteral("Left"),
                                               QStringLiteral("Right")};
        for (std::size_t index = 0; index < titles.size(); ++index) {
            const int row = static_cast<int>(index);
            auto* label = secondaryLabel(titles[index], ControlTextStyle::callout, base);
            grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
            auto* picker = systemActionPicker(titles[index] + QStringLiteral(" action"), true);
            picker->setObjectName(QStringLiteral("gesturePicker"));
            parts.gesturePickers[index] = picker;
            grid->addWidget(picker, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
            connect(picker, &QComboBox::activated, this, [this, index](int) {
                // The "None" row yields nullopt, which clears that direction in the model.
                parts_->gestureField(index) = pickedAction(*parts_->gesturePickers[index]);
                parts_->showValidation();
            });
        }
        // An empty third column takes the spare width, keeping the pickers at natural width on the
        // left.
        grid->setColumnStretch(2, 1);
        column->addWidget(captioned(QStringLiteral("Directions"), directions, base));
        column->addWidget(secondaryLabel(
            QStringLiteral("Hold the mapped button, move the mouse in a configured direction, then release."),
            ControlTextStyle::caption, base, true));
        parts.editors[static_cast<std::size_t>(ActionType::gestureAction)] = body;
    }

    // Keyboard Shortcut.
    {
        auto* body = new QWidget;
        auto* column = new QVBoxLayout(body);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(editorSpacing);
        parts.shortcutKey = textField(QStringLiteral("e.g. C"), QStringLiteral("Shortcut key"));
        parts.shortcutKey->setObjectName(QStringLiteral("shortcutKey"));
        connect(parts.shortcutKey, &QLineEdit::textEdited, this, [this](const QString& typed) {
            parts_->model.shortcutKey = typed.toStdString();
            parts_->showValidation();
        });
        column->addWidget(captioned(QStringLiteral("Key"), parts.shortcutKey, base));
        auto* toggles = new QWidget;
        auto* row = new QHBoxLayout(toggles);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(fieldSpacing);
        for (std::size_t index = 0; index < ButtonEditSheet::modifierKeyAllCases.size(); ++index) {
            const auto key = ButtonEditSheet::modifierKeyAllCases[index];
            auto* toggle = toggleButton(text(ButtonEditSheet::modifierTitle(key)), base);
            toggle->setObjectName(QStringLiteral("modifierToggle"));
            parts.modifierToggles[index] = toggle;
            row->addWidget(toggle, 0, Qt::AlignVCenter);
            connect(toggle, &QPushButton::clicked, this, [this, key](bool on) {
                parts_->model.setShortcutModifier(key, on);
                parts_->showValidation();
            });
        }
        row->addStretch(1);
        column->addWidget(captioned(QStringLiteral("Modifiers"), toggles, base));
        parts.editors[static_cast<std::size_t>(ActionType::keyboardShortcut)] = body;
    }

    // Open URL.
    parts.url = textField(QString::fromLatin1(webAddressPlaceholder), QStringLiteral("URL to open"));
    parts.url->setObjectName(QStringLiteral("urlField"));
    connect(parts.url, &QLineEdit::textEdited, this, [this](const QString& typed) {
        parts_->model.urlString = typed.toStdString();
        parts_->showValidation();
    });
    parts.editors[static_cast<std::size_t>(ActionType::openURL)] = captioned(QStringLiteral("URL"), parts.url, base);

    // Disabled.
    auto* disabledText =
        secondaryLabel(QStringLiteral("This button will be disabled."), ControlTextStyle::callout, base);
    disabledText->setObjectName(QStringLiteral("disabledText"));
    parts.editors[static_cast<std::size_t>(ActionType::disabled)] = disabledText;

    for (std::size_t index = 0; index < parts.editors.size(); ++index) {
        // Names each editor "editor" plus the type's raw value with spaces removed.
        parts.editors[index]->setObjectName(
            QStringLiteral("editor") +
            text(ButtonEditSheet::rawValue(ButtonEditSheet::actionTypeAllCases[index])).remove(' '));
        // Every editor gets the same fixed width, so switching type changes only the sheet's
        // height.
        parts.editors[index]->setFixedWidth(sheetWidth - 2 * sheetPadding);
        outer->addWidget(parts.editors[index]);
    }

    // Resolved once against the current palette; the icon and both messages share it.
    const QColor red = resolvedControlColor(ControlColor{ControlColor::Role::red}, palette());
    QPalette redText = palette();
    redText.setColor(QPalette::WindowText, red);
    const QFont captionFont = controlFont(base, ControlTextStyle::caption, QFont::Normal);

    parts.validation = new QWidget;
    parts.validation->setObjectName(QStringLiteral("validationMessage"));
    auto* validationRow = new QHBoxLayout(parts.validation);
    validationRow->setContentsMargins(0, 0, 0, 0);
    validationRow->setSpacing(4);
    auto* validationIcon = new QLabel;
    validationIcon->setPixmap(
        controlSymbolPixmap("exclamationmark.circle", red, validationIconSize, devicePixelRatioF()));
    validationIcon->setAccessibleName(QString()); // decorative
    validationRow->addWidget(validationIcon, 0, Qt::AlignVCenter);
    parts.validationText = new QLabel;
    parts.validationText->setObjectName(QStringLiteral("validationText"));
    parts.validationText->setFont(captionFont);
    parts.validationText->setPalette(redText);
    validationRow->addWidget(parts.validationText, 1, Qt::AlignVCenter);
    outer->addWidget(parts.validation);

    // Hidden until showRefusal; the next Save click hides it again.
    parts.refusal = new QLabel;
    parts.refusal->setObjectName(QStringLiteral("refusalMessage"));
    parts.refusal->setFont(captionFont);
    parts.refusal->setPalette(redText);
    parts.refusal->setWordWrap(true);
    parts.refusal->setFixedWidth(sheetWidth - 2 * sheetPadding);
    parts.refusal->hide();
    outer->addWidget(parts.refusal);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Cancel rejects the dialog without touching the model; with auto-default off, Enter goes to
    // Save.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    parts.saveButton = new QPushButton(QStringLiteral("Save"));
    parts.saveButton->setObjectName(QStringLiteral("saveButton"));
    // As the default button, Save answers Enter, but only while showValidation keeps it enabled.
    parts.saveButton->setDefault(true);
    connect(parts.saveButton, &QPushButton::clicked, this, [this] {
        // Hidden first: the presenter may show a new refusal, or close the sheet, from `onSave`.
        parts_->refusal->hide();
        parts_->model.save();
    });
    buttons->addWidget(parts.saveButton, 0, Qt::AlignVCenter);
    outer->addLayout(buttons);

    // Changing the type shows that type's editor. Values entered in other editors remain in the
    // model.
    connect(parts.typePicker, &QComboBox::activated, this, [this](int index) {
        parts_->model.selectedActionType = static_cast<ActionType>(parts_->typePicker->itemData(index).toInt());
        parts_->showSelectedEditor();
        parts_->showValidation();
    });
}

// Defined here, where Parts is complete, as std::unique_ptr's deleter requires.
QtButtonEditSheet::~QtButtonEditSheet() = default;

ButtonEditSheet& QtButtonEditSheet::model() { return parts_->model; }

// Sets the text and shows the label; the fixed-size layout grows the sheet to fit it.
void QtButtonEditSheet::showRefusal(const QString& message) {
    parts_->refusal->setText(message);
    parts_->refusal->show();
}

void QtButtonEditSheet::showEvent(QShowEvent* event) {
    // A spontaneous show, such as restoring from minimised, keeps the current edits. Any other
    // show discards unsaved edits by reloading from the mapping.
    if (!event->spontaneous()) {
        parts_->model.loadFromMapping();
        parts_->showFields();
        // The fixed size of the fields shown, before the dialog centres itself over its window:
        // placed with a stale size, it opened off centre, its title bar above the screen's edge.
        if (layout()) layout()->activate();
    }
    QDialog::showEvent(event);
}

} // namespace korvel
