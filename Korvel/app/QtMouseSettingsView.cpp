/*
 * Builds the mouse settings page from the model's content and keeps it current. Each render
 * reduces the content to a Shape, the facts that decide which widgets exist. A shape that differs
 * from the last one rebuilds every card into a new scroll content; an equal shape only refreshes
 * texts, selections, slider stops and status lines in place. Model changes and the application
 * turning active schedule a deferred render, while showing the section renders at once. Every
 * control reaches the model through a weak pointer, and parts_ records the built widgets so
 * updateValues can find them; each rebuild clears it.
 */
#include "Korvel/app/QtMouseSettingsView.h"

#include "Korvel/app/CapabilityUnavailableView.h"
#include "Korvel/app/ControlPalette.h"
#include "Korvel/app/ControlSymbols.h"
#include "Korvel/app/KorvelSettingRow.h"
#include "Korvel/app/KorvelSetupNotice.h"
#include "Korvel/app/KorvelSlider.h"
#include "Korvel/app/KorvelValueChip.h"
#include "Korvel/app/SectionCard.h"
#include "Korvel/app/SettingStatusBadge.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace korvel {
namespace {

constexpr int tunePageSpacing = 12;
constexpr int tuneStatusLineSpacing = 8;
constexpr int tuneStatusLineTop = 4;
constexpr int tuneChipSpacing = 7;
constexpr int tunePickerMaximumWidth = 360;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// One line, cut with an ellipsis at its end when the room is short; text() keeps the whole text.
class TuneElidedLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Zero minimum width lets a layout squeeze the label to any width; paintEvent then cuts the
    // text to fit. The height still comes from QLabel, so a one-line label keeps its line height.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        // The ellipsis is worked out from the contents width on every paint, so a resize recuts
        // the text. The full string stays in text(), which updateStatusLine also copies into the
        // tooltip.
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
        painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
    }
};

// A value shown in place of a control: callout, semibold, secondary.
QLabel* makeValueText(const std::string& text) {
    // Plain text, so a model string that looks like rich text is shown literally.
    auto* label = new QLabel(qt(text));
    label->setObjectName(QStringLiteral("settingValue"));
    label->setTextFormat(Qt::PlainText);
    label->setFont(controlFont(label->font(), ControlTextStyle::callout, QFont::DemiBold));
    // PlaceholderText is used here as the secondary colour; the status text and the Bluetooth note
    // take the same role.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QWidget* makeSectionColumn(QWidget* parent = nullptr) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    return column;
}

// A row of exclusive, checkable segments; the container carries the hidden label.
QWidget* makeSegments(const QString& label, QButtonGroup*& group) {
    // The group comes back through the reference parameter. It is parented to the picker, so it is
    // deleted along with it.
    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("segmentedPicker"));
    picker->setAccessibleName(label);
    picker->setMaximumWidth(tunePickerMaximumWidth);
    // The chosen segment in the accent colour, as a segmented control shows it.
    picker->setStyleSheet(
        QStringLiteral("QPushButton { padding: 4px 10px; border: 1px solid palette(mid); background: palette(button); }"
                       "QPushButton:checked { background: palette(highlight); color: palette(highlighted-text);"
                       " border-color: palette(highlight); }"
                       "QPushButton:disabled { color: palette(mid); }"));
    auto* layout = new QHBoxLayout(picker);
    layout->setContentsMargins(0, 0, 0, 0);
    // No spacing, so the segments' borders meet and the row reads as one control.
    layout->setSpacing(0);
    group = new QButtonGroup(picker);
    group->setExclusive(true);
    return picker;
}

QPushButton* addSegment(QWidget* picker, QButtonGroup* group, const QString& title) {
    auto* segment = new QPushButton(title, picker);
    segment->setCheckable(true);
    segment->setAutoDefault(false);
    group->addButton(segment);
    picker->layout()->addWidget(segment);
    return segment;
}

// Checks the segment of `selected`, or none when no segment stands for it: an exclusive group
// would keep its last checked button.
template <typename Key>
void checkSegments(const std::map<Key, QPushButton*>& segments, const Key& selected) {
    // An empty map has no button to reach the group through, so there is nothing to do.
    if (segments.empty()) return;
    QButtonGroup* group = segments.begin()->second->group();
    // An exclusive group won't let its last checked button be unchecked. Exclusivity is lifted
    // while every segment is set, so a selection with no segment clears them all. For example,
    // rate 250 against segments 125, 500 and 1000 leaves none checked. Exclusivity is then
    // restored for the user's clicks.
    group->setExclusive(false);
    for (const auto& [key, segment] : segments) segment->setChecked(key == selected);
    group->setExclusive(true);
}

} // namespace

// Only what decides the widget tree goes in: section shapes, slider range and ticks, picker
// entries, and whether the note, wheel card and acceleration exist. Texts and selections are left
// out, since updateValues changes those in place.
struct QtMouseSettingsView::Shape {
    MouseSettingsView::SetupBlocker blocker = MouseSettingsView::SetupBlocker::none;
    MouseSettingsView::SectionShape dpi = MouseSettingsView::SectionShape::statusRow;
    double dpiLower = 0;
    double dpiUpper = 0;
    std::vector<double> dpiTicks;
    MouseSettingsView::SectionShape polling = MouseSettingsView::SectionShape::statusRow;
    std::vector<int64_t> pollingRates;
    bool bluetoothNote = false;
    bool wheelCard = false;
    MouseSettingsView::SectionShape wheel = MouseSettingsView::SectionShape::readOnlyRow;
    std::vector<WheelModeSetting> wheelModes;
    bool acceleration = false;
    std::string unavailableMessage;

    static Shape of(const MouseSettingsView::Content& content) {
        Shape shape;
        shape.blocker = content.blocker;
        // With a blocker set, only the blocker is recorded. The other fields keep their defaults,
        // so two blocked contents with the same blocker compare equal and cause no rebuild.
        if (content.blocker != MouseSettingsView::SetupBlocker::none) return shape;
        shape.dpi = content.dpi.shape;
        shape.dpiLower = content.dpi.sliderLower;
        shape.dpiUpper = content.dpi.sliderUpper;
        shape.dpiTicks = content.dpi.sliderTicks;
        shape.polling = content.polling.shape;
        shape.pollingRates = content.polling.pickerRates;
        // Only whether the note exists matters here; its text is refreshed in updateValues.
        shape.bluetoothNote = content.polling.bluetoothNote.has_value();
        shape.wheelCard = content.wheelCard.has_value();
        shape.wheel = content.wheel.shape;
        shape.wheelModes = content.wheel.pickerModes;
        shape.acceleration = content.acceleration.isSupported;
        shape.unavailableMessage = content.acceleration.unavailableMessage;
        return shape;
    }

    // The defaulted comparison checks every member in order, including the vectors element by
    // element. A changed tick list or rate list therefore forces a rebuild.
    bool operator==(const Shape&) const = default;
};

QtMouseSettingsView::QtMouseSettingsView(PageEnvironment environment, QWidget* parent)
    : MainWindowSectionPage(parent),
      model_(MouseSettingsView::make(std::move(environment))),
      scroll_(new QScrollArea(this)) {
    setObjectName(QStringLiteral("tunePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_);
    // The subscription lives in observation_. A change only schedules a render rather than
    // rebuilding inside the notification.
    observation_ = model_->observeChanges([this] { deferredRender_.schedule(); });
    // Access given elsewhere (the udev rule installed) shows once the user comes back.
    QObject::connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Only the switch to active counts; turning inactive or hidden renders nothing.
        if (state == Qt::ApplicationActive) deferredRender_.schedule();
    });
    // The first render happens here, so the page has content before it is ever shown.
    render();
}

QtMouseSettingsView::~QtMouseSettingsView() {
    // The subscription is dropped first, so this object's callback can no longer be reached
    // through it while the model cancels its pending commits.
    observation_.reset();
    model_->cancelPendingCommits();
}

void QtMouseSettingsView::sectionShown() {
    // The permission is asked afresh on each appearance.
    render();
}

void QtMouseSettingsView::hideEvent(QHideEvent* event) {
    MainWindowSectionPage::hideEvent(event);
    // A window minimised is no page leaving.
    if (!event->spontaneous()) model_->cancelPendingCommits();
}

void QtMouseSettingsView::render() {
    const auto content = model_->content();
    const auto shape = Shape::of(content);
    // A missing shape_ means no render has happened yet, so the first call always rebuilds.
    if (!shape_ || !(*shape_ == shape)) {
        rebuild(content);
        shape_ = std::make_unique<Shape>(shape);
    }
    // This also runs right after a rebuild. The fresh widgets are built with idle badges and no
    // slider key stops, and they get their live state only here.
    updateValues(content);
}

void QtMouseSettingsView::rebuild(const MouseSettingsView::Content& content) {
    // Clearing parts_ first drops every pointer into the old page. Any part the new content
    // doesn't build stays null, and updateValues tests for that.
    parts_ = {};
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tunePageContent"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(tunePageSpacing);
    // A setup notice replaces all the cards, so none of the card parts exist in that case.
    if (content.notice) {
        layout->addWidget(makeNotice(content));
    } else {
        parts_.dpiValue = SectionCard::valueLabel(qt(content.dpiCard.value));
        layout->addWidget(new SectionCard(qt(content.dpiCard.title), parts_.dpiValue, makeDPISection(content.dpi)));
        parts_.pollingValue = SectionCard::valueLabel(qt(content.pollingCard.value));
        layout->addWidget(
            new SectionCard(qt(content.pollingCard.title), parts_.pollingValue, makePollingSection(content.polling)));
        if (content.wheelCard) {
            parts_.wheelValue = SectionCard::valueLabel(qt(content.wheelCard->value));
            layout->addWidget(
                new SectionCard(qt(content.wheelCard->title), parts_.wheelValue, makeWheelSection(content.wheel)));
        }
        parts_.accelerationValue = SectionCard::valueLabel(qt(content.accelerationCard.value));
        layout->addWidget(new SectionCard(qt(content.accelerationCard.title), parts_.accelerationValue,
                                          makeAccelerationSection(content.acceleration)));
    }
    // The trailing stretch keeps the cards at the top when the page is taller than they are.
    layout->addStretch(1);
    // The old content goes with setWidget().
    scroll_->setWidget(page);
}

void QtMouseSettingsView::updateValues(const MouseSettingsView::Content& content) {
    // The refresh button exists only when the notice was built with its refresh action. It is
    // updated before the notice check below because it lives inside the notice.
    if (parts_.refreshButton) {
        const auto& button = content.refreshButton;
        parts_.refreshButton->setText(qt(button.label));
        parts_.refreshButton->setIcon(controlSymbolIcon(button.symbol, palette().color(QPalette::ButtonText)));
        parts_.refreshButton->setToolTip(qt(button.tooltip));
        parts_.refreshButton->setEnabled(button.isEnabled);
    }
    // While a notice is shown the card value labels are null, so nothing past this point may run.
    if (content.notice) return;

    parts_.dpiValue->setText(qt(content.dpiCard.value));
    if (parts_.dpiSlider) {
        parts_.dpiSlider->model().setKeyStops(content.dpi.sliderKeyStops);
        parts_.dpiSlider->QWidget::update();
    }
    // Chips are matched to the model by parsing their own text. A chip titled "1600" yields 1600
    // and takes the isSelected of the model chip with value 1600. A title that is not a plain
    // integer parses as 0.
    for (auto* chip : parts_.dpiChips) {
        const auto value = chip->text().toLongLong();
        for (const auto& model : content.dpi.chips) {
            if (model.value == value) chip->setSelected(model.isSelected);
        }
    }
    // A badge exists only when the section was built with controls, because only then is a status
    // line made.
    if (parts_.dpiStatus.badge) updateStatusLine(parts_.dpiStatus, content.dpi.statusLine);
    if (parts_.dpiRow) updateRow(parts_.dpiRow, content.dpi.row);

    parts_.pollingValue->setText(qt(content.pollingCard.value));
    // updateRow checks the row itself for null, so no test is needed here.
    updateRow(parts_.pollingRow, content.polling.row);
    checkSegments(parts_.pollingSegments, content.polling.selectedRate);
    if (parts_.pollingStatus.badge) updateStatusLine(parts_.pollingStatus, content.polling.statusLine);
    // An absent note text becomes an empty string rather than leaving stale text behind.
    if (parts_.bluetoothNote) parts_.bluetoothNote->setText(qt(content.polling.bluetoothNote.value_or("")));

    // The wheel card is optional. wheelValue is set only when the current page was built with it.
    if (content.wheelCard && parts_.wheelValue) {
        parts_.wheelValue->setText(qt(content.wheelCard->value));
        updateRow(parts_.wheelRow, content.wheel.row);
        checkSegments(parts_.wheelSegments, content.wheel.selectedMode);
        if (parts_.wheelStatus.badge) updateStatusLine(parts_.wheelStatus, content.wheel.statusLine);
    }

    parts_.accelerationValue->setText(qt(content.accelerationCard.value));
    // The acceleration slider reads its value through its getter, so a repaint alone shows the
    // model's current value.
    if (parts_.accelerationSlider) parts_.accelerationSlider->QWidget::update();
    if (parts_.accelerationStatus.badge) updateStatusLine(parts_.accelerationStatus, content.acceleration.statusLine);
}

QWidget* QtMouseSettingsView::makeNotice(const MouseSettingsView::Content& content) {
    const auto& notice = *content.notice;
    std::vector<QWidget*> actions;
    if (notice.action == MouseSettingsView::SetupNotice::Action::openSettings) {
        auto* button = new QPushButton(qt(notice.actionTitle));
        button->setObjectName(QStringLiteral("openSettingsButton"));
        button->setIcon(controlSymbolIcon(notice.actionSymbol, palette().color(QPalette::ButtonText)));
        button->setDefault(true);
        // The weak pointer keeps the button from extending the model's life. Once the model is
        // gone, a click does nothing.
        connect(button, &QPushButton::clicked, this, [weak = std::weak_ptr(model_)] {
            if (const auto model = weak.lock()) model->openInputMonitoringSettings();
        });
        actions.push_back(button);
    } else {
        // The refresh button is made blank. Its label, icon, tooltip and enabled state come from
        // updateValues.
        actions.push_back(makeRefreshButton());
    }
    return new KorvelSetupNotice(qt(notice.title), qt(notice.message), notice.symbol,
                                 resolvedControlColor(notice.tint, palette()), actions);
}

QPushButton* QtMouseSettingsView::makeRefreshButton() {
    auto* button = new QPushButton;
    button->setObjectName(QStringLiteral("refreshButton"));
    button->setDefault(true);
    connect(button, &QPushButton::clicked, this, [weak = std::weak_ptr(model_)] {
        if (const auto model = weak.lock()) model->refreshDevice();
    });
    // Recorded so that updateValues can relabel the button on later renders.
    parts_.refreshButton = button;
    return button;
}

QWidget* QtMouseSettingsView::makeDPISection(const MouseSettingsView::DPISection& section) {
    auto* column = makeSectionColumn();
    auto* layout = column->layout();
    const std::weak_ptr<MouseSettingsView> weak = model_;
    // Any shape other than controls shows a read-only row with its value text, without slider,
    // chips or status line.
    if (section.shape != MouseSettingsView::SectionShape::controls) {
        parts_.dpiRow = makeRow(section.row);
        layout->addWidget(parts_.dpiRow);
        return column;
    }
    // The slider gets a getter and setter pair. The getter returns 0 once the model is gone, and
    // the setter then does nothing.
    parts_.dpiSlider = new KorvelSlider({[weak] {
                                             const auto model = weak.lock();
                                             return model ? model->dpiSliderValue() : 0.0;
                                         },
                                         [weak](double value) {
                                             if (const auto model = weak.lock()) model->writeDPISlider(value);
                                         }},
                                        section.sliderLower, section.sliderUpper, MouseSettingsView::dpiSliderStep,
                                        section.sliderTicks, "DPI",
                                        [](double value) { return MouseSettingsView::dpiSliderValueText(value); });
    layout->addWidget(parts_.dpiSlider);

    auto* chips = new QWidget;
    chips->setObjectName(QStringLiteral("dpiChips"));
    auto* chipRow = new QHBoxLayout(chips);
    chipRow->setContentsMargins(0, 0, 0, 0);
    chipRow->setSpacing(tuneChipSpacing);
    for (const auto& chip : section.chips) {
        auto* button = new KorvelValueChip(
            qt(chip.title), chip.isSelected,
            [weak, value = chip.value] {
                // Each chip captures its own value, so pressing it commits exactly that DPI.
                if (const auto model = weak.lock()) model->commitDPI(value);
            },
            qt(chip.spokenLabel));
        button->setAccessibleName(qt(chip.spokenLabel));
        chipRow->addWidget(button);
        parts_.dpiChips.push_back(button);
    }
    chipRow->addStretch(1);
    layout->addWidget(chips);
    layout->addWidget(makeStatusLine(parts_.dpiStatus));
    return column;
}

QWidget* QtMouseSettingsView::makePollingSection(const MouseSettingsView::PollingSection& section) {
    auto* column = makeSectionColumn();
    auto* layout = column->layout();
    if (section.shape == MouseSettingsView::SectionShape::controls) {
        QWidget* control = nullptr;
        // With no rates to pick, the row falls back to its value text.
        if (section.pickerRates.empty()) {
            control = nullptr; // the row's value text
        } else {
            QButtonGroup* group = nullptr;
            control = makeSegments(QStringLiteral("Polling rate"), group);
            for (const auto rate : section.pickerRates) {
                auto* segment = addSegment(control, group, qt(MouseSettingsView::pollingRateLabel(rate)));
                connect(segment, &QPushButton::clicked, this, [weak = std::weak_ptr(model_), rate] {
                    if (const auto model = weak.lock()) model->commitPollingRate(rate);
                });
                // Keyed by rate so that checkSegments can check the segment of the model's
                // selected rate.
                parts_.pollingSegments[rate] = segment;
            }
        }
        parts_.pollingRow = makeRow(section.row, control);
        layout->addWidget(parts_.pollingRow);
        layout->addWidget(makeStatusLine(parts_.pollingStatus));
        return column;
    }
    // Outside the controls shape there is no picker and no status line, only the row and an
    // optional note.
    parts_.pollingRow = makeRow(section.row);
    layout->addWidget(parts_.pollingRow);
    if (section.bluetoothNote) {
        parts_.bluetoothNote = new QLabel;
        parts_.bluetoothNote->setObjectName(QStringLiteral("bluetoothNote"));
        parts_.bluetoothNote->setWordWrap(true);
        parts_.bluetoothNote->setFont(controlFont(font(), ControlTextStyle::caption2, QFont::Normal));
        parts_.bluetoothNote->setForegroundRole(QPalette::PlaceholderText);
        // The note gets the same top inset as a status line.
        parts_.bluetoothNote->setContentsMargins(0, tuneStatusLineTop, 0, 0);
        layout->addWidget(parts_.bluetoothNote);
    }
    return column;
}

QWidget* QtMouseSettingsView::makeWheelSection(const MouseSettingsView::WheelSection& section) {
    auto* column = makeSectionColumn();
    auto* layout = column->layout();
    if (section.shape != MouseSettingsView::SectionShape::controls) {
        parts_.wheelRow = makeRow(section.row);
        layout->addWidget(parts_.wheelRow);
        return column;
    }
    QButtonGroup* group = nullptr;
    auto* picker = makeSegments(QStringLiteral("Wheel mode"), group);
    for (const auto mode : section.pickerModes) {
        auto* segment = addSegment(picker, group, qt(MouseSettingsView::wheelModeName(mode)));
        connect(segment, &QPushButton::clicked, this, [weak = std::weak_ptr(model_), mode] {
            if (const auto model = weak.lock()) model->commitWheelMode(mode);
        });
        parts_.wheelSegments[mode] = segment;
    }
    parts_.wheelRow = makeRow(section.row, picker);
    layout->addWidget(parts_.wheelRow);
    layout->addWidget(makeStatusLine(parts_.wheelStatus));
    return column;
}

QWidget* QtMouseSettingsView::makeAccelerationSection(const MouseSettingsView::AccelerationSection& section) {
    auto* column = makeSectionColumn();
    auto* layout = column->layout();
    const std::weak_ptr<MouseSettingsView> weak = model_;
    if (!section.isSupported) {
        layout->addWidget(
            new CapabilityUnavailableView(section.unavailableMessage, {[] {},
                                                                       [weak] {
                                                                           if (const auto model = weak.lock())
                                                                               model->openInputMonitoringSettings();
                                                                       }}));
        return column;
    }
    parts_.accelerationSlider = new KorvelSlider(
        {[weak] {
             const auto model = weak.lock();
             return model ? model->accelerationSliderValue() : 0.0;
         },
         [weak](double value) {
             if (const auto model = weak.lock()) model->writeAccelerationSlider(value);
         }},
        MouseSettingsView::accelerationLower, MouseSettingsView::accelerationUpper, MouseSettingsView::accelerationStep,
        std::vector<double>(MouseSettingsView::accelerationTicks.begin(), MouseSettingsView::accelerationTicks.end()),
        "Pointer acceleration", [](double value) {
            // The decimal separator comes from the current QLocale at the time of formatting, so a
            // locale using a comma shows 0,5 rather than 0.5.
            return MouseSettingsView::accelerationValueText(value, QLocale().decimalPoint().toStdString());
        });
    layout->addWidget(parts_.accelerationSlider);
    layout->addWidget(makeStatusLine(parts_.accelerationStatus));
    return column;
}

QWidget* QtMouseSettingsView::makeStatusLine(StatusLineWidgets& widgets) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("statusLine"));
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, tuneStatusLineTop, 0, 0);
    layout->setSpacing(tuneStatusLineSpacing);
    // The badge starts idle and gets a real status only when updateStatusLine runs.
    widgets.badge = new SettingStatusBadge(SettingApplyStatus::idle());
    layout->addWidget(widgets.badge, 0, Qt::AlignLeft | Qt::AlignVCenter);
    widgets.text = new TuneElidedLabel;
    widgets.text->setObjectName(QStringLiteral("statusText"));
    widgets.text->setFont(controlFont(widgets.text->font(), ControlTextStyle::caption2, QFont::Normal));
    widgets.text->setForegroundRole(QPalette::PlaceholderText);
    // The Ignored horizontal policy keeps long status text from widening the row. With stretch 1
    // the label takes whatever width is left, and TuneElidedLabel cuts the text to it.
    widgets.text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(widgets.text, 1, Qt::AlignVCenter);
    return line;
}

KorvelSettingRow* QtMouseSettingsView::makeRow(const MouseSettingsView::Row& row, QWidget* control) {
    // Without a control the row shows a value label. updateRow later finds that label again
    // through its dynamic_cast.
    if (!control) control = makeValueText(row.valueText);
    std::optional<QString> subtitle;
    if (row.subtitle) subtitle = qt(*row.subtitle);
    return new KorvelSettingRow(qt(row.title), subtitle, control);
}

void QtMouseSettingsView::updateStatusLine(const StatusLineWidgets& widgets,
                                           const MouseSettingsView::StatusLine& line) {
    widgets.badge->setStatus(line.status);
    widgets.text->setText(qt(line.text.value_or("")));
    // The tooltip carries the whole text, since the label may show it cut short.
    widgets.text->setToolTip(widgets.text->text());
    // With no text the label is hidden, so the badge stands alone.
    widgets.text->setVisible(line.text.has_value());
}

void QtMouseSettingsView::updateRow(KorvelSettingRow* row, const MouseSettingsView::Row& values) {
    if (!row) return;
    // A subtitle label exists only when the row was built with a subtitle. An absent subtitle on a
    // later render clears the label's text but keeps the label.
    if (row->subtitleLabel()) row->subtitleLabel()->setText(qt(values.subtitle.value_or("")));
    // Only a QLabel control is a value text. A segmented picker fails the cast and is left for
    // checkSegments.
    if (auto* value = dynamic_cast<QLabel*>(row->control())) value->setText(qt(values.valueText));
}

} // namespace korvel
