#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/profiles/AppProfile.h"
#include "Korvel/profiles/ButtonAction.h"
#include "Korvel/profiles/GestureDistance.h"
#include "Korvel/shell/ControlColor.h"
#include "KorvelServices/ButtonInfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

class DeviceModel;
class UUIDGenerating;

// The Buttons page: the mouse's remappable controls, what the active profile does with each, the
// edit sheet's state and the gesture distance. It derives everything afresh from the device,
// profile and settings models on each read; the only state it keeps is the mapping being edited
// and the reason its last save was refused. Every change goes through the application state, the
// orchestrator's control refresh or the settings model. Main thread only.
class ButtonMappingView : public std::enable_shared_from_this<ButtonMappingView> {
public:
    static constexpr const char* deviceDefaultLabel = "Device default";
    static constexpr const char* accessibilityRefusalText =
        "Korvel needs input access permission to run this action. Allow it, then save again.";
    static constexpr const char* accessibilitySettingsSource = "buttons";

    struct Notice {
        enum class Action { openAccessibilitySettings, openInputMonitoringSettings, reloadControls };
        std::string title;
        std::string message;
        std::string symbol;
        ControlColor tint;
        Action action = Action::reloadControls;
        std::string actionTitle;
        std::string actionSymbol;
        bool operator==(const Notice&) const = default;
    };

    // One control of the list, in the device's order.
    struct Row {
        std::string identity; // ButtonInfo::identitySignature()
        ButtonInfo control;
        std::optional<AppButtonMapping> mapping;
        std::string symbol;
        std::string actionLabel;
        // The action label again under the name, for actions whose chip would cut too much.
        bool showsDetail = false;
        // The information block's spoken label: name, ", " and the action label.
        std::string accessibilityLabel;
        std::string editAccessibilityLabel;
        // Only for a mapped control.
        std::optional<std::string> deleteAccessibilityLabel;
        bool operator==(const Row&) const = default;
    };

    // What the page shows now.
    struct Content {
        std::optional<Notice> accessibilityNotice;
        // Without controls: the empty state in place of the Buttons and Gestures cards.
        std::optional<Notice> emptyState;
        std::string mappingSummaryText;
        std::string controlCountText;
        std::vector<Row> rows;
        GestureDistance gestureDistance = GestureDistance::short_;
        bool operator==(const Content&) const = default;
    };

    // `uuids` makes the ids of new mappings; random ones when absent.
    static std::shared_ptr<ButtonMappingView> make(PageEnvironment environment,
                                                   std::shared_ptr<UUIDGenerating> uuids = nullptr);

    ButtonMappingView(const ButtonMappingView&) = delete;
    ButtonMappingView& operator=(const ButtonMappingView&) = delete;

    // Calls `observer` after any value the page reads changed (controls, runtime error, mappings,
    // gesture distance, Accessibility trust); the observation ends when the handle is dropped.
    using Observation = std::shared_ptr<void>;
    [[nodiscard]] Observation observeChanges(std::function<void()> observer) const;

    Content content() const;

    // The first mapping of the active profile for the control's id.
    std::optional<AppButtonMapping> mapping(const ButtonInfo& control) const;
    int64_t customMappingCount() const;
    std::string mappingSummaryText() const;
    std::string controlCountText() const;
    // The reported controls that `controlId` may be remapped to, in the device's order of its
    // compatible ids; unknown ids are skipped, repeated ones kept.
    std::vector<ButtonInfo> compatibleTargets(int64_t controlId) const;
    // True while device access is denied or the device error is the device-access text.
    bool needsInputMonitoring() const;
    std::optional<Notice> accessibilityNotice() const;
    Notice emptyState() const;

    // The edit sheet. `beginEditing` holds the row's mapping, or a new disabled one with a fresh id.
    void beginEditing(const ButtonInfo& control, const std::optional<AppButtonMapping>& mapping);
    const std::optional<AppButtonMapping>& editingMapping() const { return editingMapping_; }
    // Hands the sheet's mapping to the application state. True when the sheet may close; false when
    // the state refused the action for want of Accessibility trust: the sheet stays with
    // `saveRefusal()` so the edit is not lost.
    bool saveEditedMapping(const AppButtonMapping& mapping);
    const std::optional<std::string>& saveRefusal() const { return saveRefusal_; }
    // The sheet went away without a save.
    void endEditing();

    void removeMapping(const AppButtonMapping& mapping);
    // Re-reads the controls; the task is not kept and its end not observed.
    void reloadControls();
    void openInputMonitoringSettings();
    void openAccessibilitySettings();
    // On each appearance and each return to the application.
    void refreshAccessibilityTrust();
    GestureDistance gestureDistance() const;
    void setGestureDistance(GestureDistance distance);

    // Pure rules.
    static std::string mappingSummaryText(int64_t customCount, int64_t total);
    static std::string controlCountText(int64_t total);
    static std::string symbolName(std::string_view controlName);
    static bool showsActionDetail(const std::optional<ButtonAction>& action);
    static std::string actionLabel(const std::optional<AppButtonMapping>& mapping);
    static Notice accessibilityNoticeContent();
    static Notice emptyState(bool needsInputMonitoring, bool nothingPaired = false);

private:
    ButtonMappingView(PageEnvironment environment, std::shared_ptr<UUIDGenerating> uuids);

    DeviceModel& device() const;
    const std::vector<ButtonInfo>& controls() const;
    Row row(const ButtonInfo& control) const;

    PageEnvironment environment_;
    std::shared_ptr<UUIDGenerating> uuids_;
    std::optional<AppButtonMapping> editingMapping_;
    std::optional<std::string> saveRefusal_;
};

} // namespace korvel
