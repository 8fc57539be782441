#pragma once

#include "Korvel/orchestrator/DeviceRuntimeOrchestratorTypes.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "KorvelServices/DeviceGraphResult.h"
#include "KorvelServices/DeviceInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

class DeviceModel;
class DeviceRuntimeOrchestrating;

// What the status item's popover shows, derived afresh from the device mirror and the orchestrator
// on every change. Headless: the widget draws `Content` as it stands.
struct MenuBarPopoverView {
    enum class Tone { secondary, accent, red, orange, green };

    enum class StatusKind { refreshing, connected, receiverDetected, notConnected, attention };
    struct Status {
        StatusKind kind = StatusKind::notConnected;
        // The trimmed runtime error, for `attention` only.
        std::string attentionMessage;
        bool operator==(const Status&) const = default;
    };

    struct DeviceLabels {
        std::string title;
        std::string connectionLabel;
        bool operator==(const DeviceLabels&) const = default;
    };

    // Icon and sentence in place of the figures.
    struct StatusMessage {
        std::string icon;
        std::string text;
        Tone tone = Tone::secondary;
        bool operator==(const StatusMessage&) const = default;
    };

    struct MetricColumn {
        std::string title;
        std::string icon;
        Tone tone = Tone::secondary;
        std::string value;
        std::string accessibilityValue;
        bool operator==(const MetricColumn&) const = default;
    };

    struct RefreshButton {
        std::string symbol;
        // Tooltip and accessibility label.
        std::string helpText;
        bool isEnabled = true;
        bool isSpinning = false;
        bool operator==(const RefreshButton&) const = default;
    };

    // Everything the popover reads.
    struct Inputs {
        std::optional<std::string> runtimeError;
        bool isConnected = false;
        std::optional<std::string> deviceName;
        std::optional<int64_t> batteryPercent;
        std::optional<int64_t> dpiValue;
        std::optional<int64_t> pollingRateHz;
        bool isRefreshing = false;
        DeviceRefreshFeedbackState refreshFeedback = DeviceRefreshFeedbackState::idle;
        std::vector<DeviceInfo> devices;
        std::optional<DeviceGraphResult> deviceGraph;
        bool isBetaChannel = false;
        bool reduceMotion = false;
    };

    struct Content {
        std::string title;
        bool showsBetaBadge = false;
        std::string statusLine;
        Status status;
        // The figures (battery, DPI, polling) in the `connected` state, else empty.
        std::vector<MetricColumn> metrics;
        // The message of every other state but `refreshing`.
        std::optional<StatusMessage> message;
        RefreshButton refreshButton;
        bool operator==(const Content&) const = default;
    };

    static constexpr const char* headerIcon = "computermouse.fill";
    static constexpr const char* refreshingText = "Refreshing device status";
    static constexpr const char* openButtonText = "Open Korvel";
    static constexpr const char* openButtonIcon = "macwindow";
    static constexpr const char* quitIcon = "power";
    static constexpr const char* quitHelpText = "Quit Korvel";
    static constexpr const char* betaBadgeText = "Beta";
    static constexpr const char* betaBadgeAccessibilityLabel = "Beta channel";

    static Content content(const Inputs& inputs);

    static Status popoverStatus(const Inputs& inputs);
    static DeviceLabels connectedDeviceLabels(const Inputs& inputs);
    static std::string connectionKindLabel(const std::string& connectionType);
    static std::string attentionMessageText(const std::string& message);
    // The header's status line of `status`, given the connection label.
    static std::string statusLine(const Status& status, const std::string& connectionLabel);
    // The message of `status`; none for `connected` and `refreshing`.
    static std::optional<StatusMessage> statusMessage(const Status& status);

    static MetricColumn batteryColumn(const std::optional<int64_t>& percent);
    static MetricColumn dpiColumn(const std::optional<int64_t>& dpi);
    static MetricColumn pollingColumn(const std::optional<int64_t>& hz);
    static RefreshButton refreshButton(bool isRefreshing, DeviceRefreshFeedbackState feedback, bool reduceMotion);
};

// The popover's content over the live models: the device mirror and the orchestrator are read on
// demand, and every change of a value the popover shows is passed on as one `content` change. Main
// thread only.
class MenuBarPopoverModel {
public:
    enum class Field { content };
    using Reader = std::function<MenuBarPopoverView::Inputs()>;

    // Over any reader; the owner calls notifyChanged() when what it reads changed.
    explicit MenuBarPopoverModel(Reader read);

    // Over the application's models; hears the device mirror's changes and, when the orchestrator is
    // the observable one, the orchestrator's.
    static std::shared_ptr<MenuBarPopoverModel> make(std::shared_ptr<DeviceModel> device,
                                                     std::shared_ptr<DeviceRuntimeOrchestrating> orchestrator,
                                                     bool isBetaChannel);

    MenuBarPopoverModel(const MenuBarPopoverModel&) = delete;
    MenuBarPopoverModel& operator=(const MenuBarPopoverModel&) = delete;

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    MenuBarPopoverView::Inputs inputs() const { return read_(); }
    // `reduceMotion` is the desktop's setting, read by the widget.
    MenuBarPopoverView::Content content(bool reduceMotion) const;
    void notifyChanged() { changes_.notify(Field::content); }

private:
    Reader read_;
    ChangeNotifier<Field> changes_;
    std::vector<std::shared_ptr<void>> observations_;
};

} // namespace korvel
