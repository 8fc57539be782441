#pragma once

#include "Korvel/app/DeferredRender.h"
#include "Korvel/app/MainWindowSectionPage.h"
#include "Korvel/pages/MouseSettingsView.h"
#include "Korvel/pages/PageEnvironment.h"

#include <map>
#include <memory>
#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvel {

class KorvelSettingRow;
class KorvelSlider;
class KorvelValueChip;
class SettingStatusBadge;

// The Tune page: draws `MouseSettingsView::content()` and forwards the user's choices to the
// model. It redraws once per event-loop turn after a change of what the model reads, rebuilding
// its widgets only when the page's shape changed (so a slider keeps its drag), and cancels the
// pending commits when it is hidden or destroyed.
class QtMouseSettingsView : public MainWindowSectionPage {
public:
    QtMouseSettingsView(PageEnvironment environment, QWidget* parent = nullptr);
    ~QtMouseSettingsView() override;

    void sectionShown() override;

    const std::shared_ptr<MouseSettingsView>& model() const { return model_; }
    // Draws the model as it stands now.
    void render();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // A line under a control group: the badge and the status text.
    struct StatusLineWidgets {
        SettingStatusBadge* badge = nullptr;
        QLabel* text = nullptr;
    };
    // The widgets a redraw updates in place.
    struct Parts {
        QPushButton* refreshButton = nullptr;
        QLabel* dpiValue = nullptr;
        KorvelSlider* dpiSlider = nullptr;
        std::vector<KorvelValueChip*> dpiChips;
        StatusLineWidgets dpiStatus;
        KorvelSettingRow* dpiRow = nullptr;
        QLabel* pollingValue = nullptr;
        KorvelSettingRow* pollingRow = nullptr;
        std::map<int64_t, QPushButton*> pollingSegments;
        StatusLineWidgets pollingStatus;
        QLabel* bluetoothNote = nullptr;
        QLabel* wheelValue = nullptr;
        KorvelSettingRow* wheelRow = nullptr;
        std::map<WheelModeSetting, QPushButton*> wheelSegments;
        StatusLineWidgets wheelStatus;
        QLabel* accelerationValue = nullptr;
        KorvelSlider* accelerationSlider = nullptr;
        StatusLineWidgets accelerationStatus;
    };

    void rebuild(const MouseSettingsView::Content& content);
    void updateValues(const MouseSettingsView::Content& content);

    QWidget* makeNotice(const MouseSettingsView::Content& content);
    QPushButton* makeRefreshButton();
    QWidget* makeDPISection(const MouseSettingsView::DPISection& section);
    QWidget* makePollingSection(const MouseSettingsView::PollingSection& section);
    QWidget* makeWheelSection(const MouseSettingsView::WheelSection& section);
    QWidget* makeAccelerationSection(const MouseSettingsView::AccelerationSection& section);
    static QWidget* makeStatusLine(StatusLineWidgets& widgets);
    static KorvelSettingRow* makeRow(const MouseSettingsView::Row& row, QWidget* control = nullptr);
    static void updateStatusLine(const StatusLineWidgets& widgets, const MouseSettingsView::StatusLine& line);
    static void updateRow(KorvelSettingRow* row, const MouseSettingsView::Row& values);

    std::shared_ptr<MouseSettingsView> model_;
    QScrollArea* scroll_;
    Parts parts_;
    // The shape last built; a redraw of the same shape only updates values.
    struct Shape;
    std::unique_ptr<Shape> shape_;
    DeferredRender deferredRender_{this, [this] { render(); }};
    MouseSettingsView::Observation observation_;
};

} // namespace korvel
