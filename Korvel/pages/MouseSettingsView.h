#pragma once

#include "Korvel/orchestrator/DeviceModelOfficialFeatureControlPlan.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestratorTypes.h"
#include "Korvel/orchestrator/SettingApplyStatus.h"
#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/shell/ControlColor.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/WheelModeSetting.h"
#include "concurrency/Task.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The Tune page: DPI, report rate, wheel mode and pointer acceleration of the connected mouse.
// Everything it shows is derived afresh from the device, orchestrator and profile models on each
// read (`content()`); the only state it keeps are the four commit task slots. The value the user
// picks is stored into the device model at once, so the controls follow the input before the
// device confirms it. Main thread only.
class MouseSettingsView : public std::enable_shared_from_this<MouseSettingsView> {
public:
    // A slider commit waits this long for the user to rest; a newer value replaces it.
    static constexpr std::chrono::milliseconds commitDebounce{200};
    static constexpr double dpiSliderStep = 50;
    static constexpr double accelerationLower = 0;
    static constexpr double accelerationUpper = 3;
    static constexpr double accelerationStep = 0.1;
    static constexpr std::array<double, 4> accelerationTicks = {0, 1, 2, 3};

    enum class SetupBlocker { none, inputMonitoring, nothingPaired, mouseNotReady };

    struct SetupNotice {
        enum class Action { openSettings, refresh };
        std::string title;
        std::string message;
        std::string symbol;
        ControlColor tint;
        Action action = Action::refresh;
        // The button of `openSettings`; the refresh button is `Content::refreshButton`.
        std::string actionTitle;
        std::string actionSymbol;
        bool operator==(const SetupNotice&) const = default;
    };

    struct RefreshButton {
        std::string label;
        std::string symbol;
        std::string tooltip;
        bool isEnabled = true;
        bool operator==(const RefreshButton&) const = default;
    };

    // The badge and the optional line of text under a control group.
    struct StatusLine {
        SettingApplyStatus status;
        std::optional<std::string> text;
        bool operator==(const StatusLine&) const = default;
    };

    enum class SectionShape { controls, statusRow, readOnlyRow };

    // A setting row: title, optional subtitle and the text shown as its control.
    struct Row {
        std::string title;
        std::optional<std::string> subtitle;
        std::string valueText;
        bool operator==(const Row&) const = default;
    };

    struct DPIChip {
        int64_t value = 0;
        std::string title;
        std::string spokenLabel;
        bool isSelected = false;
        bool operator==(const DPIChip&) const = default;
    };

    struct DPISection {
        SectionShape shape = SectionShape::statusRow;
        // controls
        double sliderLower = 0;
        double sliderUpper = 0;
        std::vector<double> sliderTicks;
        // Where the slider's arrow keys go: the valid values, ascending.
        std::vector<double> sliderKeyStops;
        std::vector<DPIChip> chips;
        StatusLine statusLine;
        // statusRow, readOnlyRow
        Row row;
        bool operator==(const DPISection&) const = default;
    };

    struct PollingSection {
        SectionShape shape = SectionShape::statusRow;
        // controls: the "Rate" row (its value text is empty when a picker shows), the picker's
        // rates, ascending, when more than one, and the selection.
        Row row;
        std::vector<int64_t> pickerRates;
        int64_t selectedRate = 0;
        StatusLine statusLine;
        // Under the section when the controls do not show on a Bluetooth target.
        std::optional<std::string> bluetoothNote;
        bool operator==(const PollingSection&) const = default;
    };

    struct WheelSection {
        SectionShape shape = SectionShape::readOnlyRow;
        // controls: the "Mode" row (empty value text), the picker's modes and the selection.
        Row row;
        std::vector<WheelModeSetting> pickerModes;
        WheelModeSetting selectedMode = WheelModeSetting::smartShift;
        StatusLine statusLine;
        bool operator==(const WheelSection&) const = default;
    };

    struct AccelerationSection {
        bool isSupported = false;
        double sliderValue = 0;
        StatusLine statusLine;
        // Without support, in place of the slider.
        std::string unavailableMessage;
        bool operator==(const AccelerationSection&) const = default;
    };

    struct Card {
        std::string title;
        std::string value; // the trailing value of the header
        bool operator==(const Card&) const = default;
    };

    // What the page shows now: one setup notice, or the cards.
    struct Content {
        SetupBlocker blocker = SetupBlocker::none;
        std::optional<SetupNotice> notice;
        RefreshButton refreshButton;
        Card dpiCard;
        DPISection dpi;
        Card pollingCard;
        PollingSection polling;
        std::optional<Card> wheelCard;
        WheelSection wheel;
        Card accelerationCard;
        AccelerationSection acceleration;
        bool operator==(const Content&) const = default;
    };

    static std::shared_ptr<MouseSettingsView> make(PageEnvironment environment);
    ~MouseSettingsView();

    MouseSettingsView(const MouseSettingsView&) = delete;
    MouseSettingsView& operator=(const MouseSettingsView&) = delete;

    // Calls `observer` after any value the page reads changed (device, orchestrator, profile);
    // the observation ends when the handle is dropped.
    using Observation = std::shared_ptr<void>;
    [[nodiscard]] Observation observeChanges(std::function<void()> observer) const;

    Content content() const;
    SetupBlocker setupBlocker() const;
    RefreshButton refreshButton() const;
    bool isBluetoothTarget() const;
    bool showsWheelCard() const;
    std::string wheelDetailText() const;
    std::string accelerationSummary() const;

    // The value shown by the DPI slider, and its write (a drag or key): the nearest valid DPI.
    double dpiSliderValue() const;
    void writeDPISlider(double value);
    // The value shown by the acceleration slider, and its write: rounded to one decimal.
    double accelerationSliderValue() const;
    void writeAccelerationSlider(double value);

    // Commits. Each stores the value into the device model, then replaces the task of its slot.
    void commitDPI(int64_t dpi);
    void scheduleDPICommit(int64_t dpi);
    void commitPollingRate(int64_t hz);
    void commitWheelMode(WheelModeSetting mode);
    void scheduleAccelerationCommit(double acceleration);
    // Cancels the task of every slot; the page is going away.
    void cancelPendingCommits();

    // The refresh button's action and the Input Monitoring notice's "Open Settings".
    void refreshDevice();
    void openInputMonitoringSettings();

    const std::optional<Task<void>>& dpiCommitTask() const { return dpiCommitTask_; }
    const std::optional<Task<void>>& pollingCommitTask() const { return pollingCommitTask_; }
    const std::optional<Task<void>>& accelerationCommitTask() const { return accelerationCommitTask_; }
    const std::optional<Task<void>>& wheelCommitTask() const { return wheelCommitTask_; }

    // Pure rules.
    static StatusLine statusLine(const SettingApplyStatus& status, const std::string& fallback);
    static std::string availabilityText(const std::optional<KorvelFeatureControlItem>& item);
    static std::vector<int64_t> dpiQuickPickValues(std::vector<int64_t> values);
    static std::optional<std::string> dpiRangeSummary(std::vector<int64_t> values);
    static std::string wheelModeName(WheelModeSetting mode);
    // A rate as its picker segment and its single-rate text read it: "1000 Hz".
    static std::string pollingRateLabel(int64_t hz);
    // The DPI slider's value text: the whole number, any fraction dropped, and " DPI".
    static std::string dpiSliderValueText(double value);
    static SetupNotice setupNotice(SetupBlocker blocker);
    static RefreshButton refreshButton(bool isRefreshing, DeviceRefreshFeedbackState feedback);
    static bool isBluetoothTarget(const std::optional<DeviceGraphResult>& graph);
    static std::string accelerationSummary(double acceleration);
    // "Off" for 0, else one fraction digit with the locale's decimal separator.
    static std::string accelerationValueText(double acceleration, const std::string& decimalSeparator);

private:
    explicit MouseSettingsView(PageEnvironment environment);

    DeviceModel& device() const;
    DPISection dpiSection() const;
    PollingSection pollingSection() const;
    WheelSection wheelSection() const;
    AccelerationSection accelerationSection() const;

    // Cancels the slot's task and puts a new one in its place.
    void replaceTask(std::optional<Task<void>>& slot, asio::awaitable<void> body);

    PageEnvironment environment_;
    std::optional<Task<void>> dpiCommitTask_;
    std::optional<Task<void>> pollingCommitTask_;
    std::optional<Task<void>> accelerationCommitTask_;
    std::optional<Task<void>> wheelCommitTask_;
};

} // namespace korvel
