/*
 * Builds the Buttons page from the device, profile and settings models. `content` gathers the page
 * on each call: the trust notice, then either the empty-state notice or the summary texts, one
 * `Row` per reported control and the gesture distance. Editing keeps one mapping in
 * `editingMapping_`. `beginEditing` sets it, a refused `saveEditedMapping` keeps it with
 * `saveRefusal_`, and a successful save or `endEditing` clears both. A control refresh runs as a
 * task that is not kept and holds only a weak pointer to the application state. The page's other
 * changes go to the state or the settings model.
 */
#include "Korvel/pages/ButtonMappingView.h"

#include "Korvel/pages/DeviceTabView.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/shell/SupportDiagnostics.h"
#include "Korvel/shell/UserPerceivedText.h"
#include "Korvel/state/AppState.h"
#include "concurrency/Task.h"
#include "platform/identity/LibuuidUUIDGenerator.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace korvel {
namespace {

// A target name longer than this no longer fits the chip.
constexpr std::size_t deviceControlDetailLength = 28;
// Modifier and key characters, separators not counted.
constexpr std::size_t keyboardShortcutDetailLength = 22;

// Pairs a piece of text to look for in a lower-cased control name with the symbol name to show.
// Rules are tried in array order.
struct ControlSymbolRule {
    std::string_view substring;
    std::string_view symbol;
};

// The first rule whose text the lower-cased name contains wins: "Left scroll" is a left button.
constexpr std::array<ControlSymbolRule, 9> controlSymbolRules = {{
    {"left", "hand.point.up.left"},
    {"right", "hand.point.up"},
    {"middle", "hand.tap"},
    {"back", "arrow.left"},
    {"forward", "arrow.right"},
    {"actions ring", "circle.circle"},
    {"gesture", "hand.draw"},
    {"thumb", "hand.thumbsup"},
    {"scroll", "arrow.left.and.right"},
}};

// Lower-cases byte by byte with `std::tolower`. The cast to `unsigned char` keeps bytes above 127
// from reaching `tolower` as negative values, which it does not accept.
std::string lowercasedControlName(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Holds only a weak pointer, so a pending refresh does not keep the state alive. If the state is
// gone by the time the task runs, the task ends without doing anything.
asio::awaitable<void> runButtonControlRefresh(std::weak_ptr<AppState> weakState) {
    const auto state = weakState.lock();
    if (!state) co_return;
    // Taken afresh from the state: the orchestrator it holds now.
    const auto orchestrator = state->deviceRuntime();
    co_await orchestrator->refreshButtonControls();
}

} // namespace

// The constructor is private, so the shared pointer is built from `new`, because
// `std::make_shared` cannot call it. A null `uuids` becomes a libuuid generator.
std::shared_ptr<ButtonMappingView> ButtonMappingView::make(PageEnvironment environment,
                                                           std::shared_ptr<UUIDGenerating> uuids) {
    if (!uuids) uuids = std::make_shared<LibuuidUUIDGenerator>();
    return std::shared_ptr<ButtonMappingView>(new ButtonMappingView(std::move(environment), std::move(uuids)));
}

ButtonMappingView::ButtonMappingView(PageEnvironment environment, std::shared_ptr<UUIDGenerating> uuids)
    : environment_(std::move(environment)),
      uuids_(std::move(uuids)) {}

// Assumes the state always holds a device model; the pointer is dereferenced without a check.
DeviceModel& ButtonMappingView::device() const { return *environment_.appState->device(); }

const std::vector<ButtonInfo>& ButtonMappingView::controls() const { return device().buttonControls(); }

// The four subscriptions live in one heap object that is returned as `std::shared_ptr<void>`. The
// caller holds them without naming their types, and all four go away together when the last copy
// is released. Each lambda keeps its own copy of `observer` and calls it only for the fields this
// page reads.
ButtonMappingView::Observation ButtonMappingView::observeChanges(std::function<void()> observer) const {
    struct Subscriptions {
        ChangeNotifier<DeviceModel::Field>::Subscription device;
        ChangeNotifier<ProfileModel::Field>::Subscription profile;
        ChangeNotifier<SettingsModel::Field>::Subscription settings;
        ChangeNotifier<AppState::Field>::Subscription state;
    };
    auto subscriptions = std::make_shared<Subscriptions>();
    auto& state = *environment_.appState;
    subscriptions->device = state.device()->observe([observer](DeviceModel::Field field) {
        if (field == DeviceModel::Field::buttonControls || field == DeviceModel::Field::runtimeError) observer();
    });
    subscriptions->profile = state.profile()->observe([observer](ProfileModel::Field field) {
        if (field == ProfileModel::Field::buttonMappings) observer();
    });
    subscriptions->settings = state.settings()->observe([observer](SettingsModel::Field field) {
        if (field == SettingsModel::Field::gestureDistance) observer();
    });
    subscriptions->state = state.observe([observer](AppState::Field field) {
        if (field == AppState::Field::isAccessibilityTrusted) observer();
    });
    return subscriptions;
}

// Mappings and counts.

std::optional<AppButtonMapping> ButtonMappingView::mapping(const ButtonInfo& control) const {
    // A linear search of the active profile's mappings. The first mapping with the control's id
    // wins, and a copy of it is returned.
    const auto& mappings = environment_.appState->profile()->buttonMappings();
    const auto found = std::find_if(mappings.begin(), mappings.end(),
                                    [&](const AppButtonMapping& each) { return each.controlId == control.controlId; });
    if (found == mappings.end()) return std::nullopt;
    return *found;
}

// Counts only reported controls, so a mapping for a control the device no longer reports does not
// count. For example, 5 controls with 2 mapped gives 2.
int64_t ButtonMappingView::customMappingCount() const {
    const auto& reported = controls();
    return std::count_if(reported.begin(), reported.end(),
                         [this](const ButtonInfo& control) { return mapping(control).has_value(); });
}

// Traced: (0, 5) gives "All controls use device defaults". (5, 5) gives 0 defaults, so "All
// detected controls are mapped". (2, 5) gives "2 custom, 3 default". The `< 1` test also catches a
// custom count above the total.
std::string ButtonMappingView::mappingSummaryText(int64_t customCount, int64_t total) {
    if (customCount == 0) return "All controls use device defaults";
    const int64_t defaults = total - customCount;
    if (defaults < 1) return "All detected controls are mapped";
    return std::to_string(customCount) + " custom, " + std::to_string(defaults) + " default";
}

std::string ButtonMappingView::mappingSummaryText() const {
    return mappingSummaryText(customMappingCount(), static_cast<int64_t>(controls().size()));
}

// For example, 1 gives "1 detected control in the active profile." and 0 gives "0 detected
// controls in the active profile.".
std::string ButtonMappingView::controlCountText(int64_t total) {
    return std::to_string(total) + " detected " + (total == 1 ? "control" : "controls") + " in the active profile.";
}

std::string ButtonMappingView::controlCountText() const {
    return controlCountText(static_cast<int64_t>(controls().size()));
}

// For example, "Back Button" matches no earlier rule, then matches "back" and gives "arrow.left".
// A name that matches no rule gets "circle".
std::string ButtonMappingView::symbolName(std::string_view controlName) {
    const auto lower = lowercasedControlName(controlName);
    for (const auto& rule : controlSymbolRules) {
        if (lower.find(rule.substring) != std::string::npos) return std::string(rule.symbol);
    }
    return "circle";
}

// Lengths are counted in user-perceived characters, not bytes. A shortcut with a one-character key
// and modifiers of 7, 6 and 5 characters totals 19. That is not above 22, so it shows no detail.
// URL and shell-command actions always show detail. Any other action type never does.
bool ButtonMappingView::showsActionDetail(const std::optional<ButtonAction>& action) {
    if (!action) return false;
    if (const auto* control = action->as<ButtonAction::DeviceControl>())
        return UserPerceivedText::countOf(control->name) > deviceControlDetailLength;
    if (const auto* shortcut = action->as<ButtonAction::KeyboardShortcut>()) {
        std::size_t characters = UserPerceivedText::countOf(shortcut->key);
        for (const auto& modifier : shortcut->modifiers) characters += UserPerceivedText::countOf(modifier);
        return characters > keyboardShortcutDetailLength;
    }
    return action->as<ButtonAction::OpenURL>() || action->as<ButtonAction::ShellCommand>();
}

std::string ButtonMappingView::actionLabel(const std::optional<AppButtonMapping>& mapping) {
    return mapping ? mapping->action.summary() : deviceDefaultLabel;
}

// Each id is resolved to the first reported control that has it. An unknown source id gives no
// targets at all.
std::vector<ButtonInfo> ButtonMappingView::compatibleTargets(int64_t controlId) const {
    const auto& reported = controls();
    const auto byId = [&reported](int64_t id) {
        return std::find_if(reported.begin(), reported.end(),
                            [id](const ButtonInfo& control) { return control.controlId == id; });
    };
    const auto source = byId(controlId);
    if (source == reported.end()) return {};
    std::vector<ButtonInfo> targets;
    for (const auto id : source->compatibleControlIds) {
        const auto target = byId(id);
        if (target != reported.end()) targets.push_back(*target);
    }
    return targets;
}

// Notices.

bool ButtonMappingView::needsInputMonitoring() const {
    const auto& inputMonitoringState = environment_.system.inputMonitoringState;
    // Without a way to ask, access is taken as given: the device layer then reports any problem.
    // "Unknown" means no Logitech node was there to check: a missing mouse, not missing access.
    const bool denied = inputMonitoringState && inputMonitoringState() == HIDPermissions::InputMonitoringState::denied;
    // When the state cannot be asked, or is not denied, only the device layer's runtime error can
    // still make this true.
    return denied || isInputMonitoringPermissionError(device().runtimeError());
}

// Fixed content. `accessibilityNotice` decides whether it is shown.
ButtonMappingView::Notice ButtonMappingView::accessibilityNoticeContent() {
    return {"Input access permission required",
            "Linux requires write access to /dev/uinput before Korvel can run remapped button actions such as "
            "keyboard shortcuts, system actions, sequences, gestures, and mouse clicks. Remapping one mouse button to "
            "another still works without it.",
            "hand.raised.fill",
            ControlColor{ControlColor::Role::orange},
            Notice::Action::openAccessibilitySettings,
            "Open Input Access Settings",
            "gear"};
}

// No notice while the state reports trust.
std::optional<ButtonMappingView::Notice> ButtonMappingView::accessibilityNotice() const {
    if (environment_.appState->isAccessibilityTrusted()) return std::nullopt;
    return accessibilityNoticeContent();
}

// Checked in priority order. When access is needed and nothing is paired, the access notice wins,
// because refreshing cannot help until access is granted.
ButtonMappingView::Notice ButtonMappingView::emptyState(bool needsInputMonitoring, bool nothingPaired) {
    if (needsInputMonitoring) {
        return {"Device access required",
                "Allow Korvel to read the mouse buttons.",
                "hand.raised.fill",
                ControlColor{ControlColor::Role::orange},
                Notice::Action::openInputMonitoringSettings,
                "Open Settings",
                "gear"};
    }
    if (nothingPaired) {
        return {DeviceTabView::nothingPairedTitle,
                DeviceTabView::nothingPairedElsewhereDetail,
                "cursorarrow.click.2",
                ControlColor{ControlColor::Role::secondary},
                Notice::Action::reloadControls,
                "Refresh",
                "arrow.clockwise"};
    }
    return {"No buttons found",
            "Wake or reconnect the mouse, then refresh.",
            "cursorarrow.click.2",
            ControlColor{ControlColor::Role::secondary},
            Notice::Action::reloadControls,
            "Refresh",
            "arrow.clockwise"};
}

// The nothing-paired case is read from the device graph of the orchestrator the state holds now.
ButtonMappingView::Notice ButtonMappingView::emptyState() const {
    return emptyState(needsInputMonitoring(),
                      DeviceTabView::receiverHasNothingPaired(environment_.appState->deviceRuntime()->deviceGraph()));
}

// The whole page.

ButtonMappingView::Row ButtonMappingView::row(const ButtonInfo& control) const {
    // The detail flag and the delete label are set only for a mapped control. An unmapped row
    // shows the device-default label.
    Row row;
    row.identity = control.identitySignature();
    row.control = control;
    row.mapping = mapping(control);
    row.symbol = symbolName(control.name);
    row.actionLabel = actionLabel(row.mapping);
    row.showsDetail = showsActionDetail(row.mapping ? std::optional(row.mapping->action) : std::nullopt);
    row.accessibilityLabel = control.name + ", " + row.actionLabel;
    row.editAccessibilityLabel = "Edit " + control.name + " mapping";
    if (row.mapping) row.deleteAccessibilityLabel = "Delete " + control.name + " mapping";
    return row;
}

// With no controls, only the trust notice and the empty state are filled. The texts and rows stay
// empty and the gesture distance keeps its `short_` default, so two such contents compare equal
// whatever the settings hold.
ButtonMappingView::Content ButtonMappingView::content() const {
    Content content;
    content.accessibilityNotice = accessibilityNotice();
    const auto& reported = controls();
    if (reported.empty()) {
        content.emptyState = emptyState();
        return content;
    }
    content.mappingSummaryText = mappingSummaryText();
    content.controlCountText = controlCountText();
    content.rows.reserve(reported.size());
    for (const auto& control : reported) content.rows.push_back(row(control));
    content.gestureDistance = gestureDistance();
    return content;
}

// Editing.

void ButtonMappingView::beginEditing(const ButtonInfo& control, const std::optional<AppButtonMapping>& mapping) {
    // Clears a refusal left over from an earlier sheet. A control without a mapping gets a new
    // disabled one, carrying the control's name and id and a fresh id from `uuids_`.
    saveRefusal_.reset();
    if (mapping) {
        editingMapping_ = *mapping;
        return;
    }
    editingMapping_ = AppButtonMapping{uuids_->makeUUID(), control.name, control.controlId, ButtonAction::disabled()};
}

// Always hands the mapping to the state first. Whether the sheet may close is then judged from the
// action's needs and the trust the state reports.
bool ButtonMappingView::saveEditedMapping(const AppButtonMapping& mapping) {
    const AppButtonMapping edited = mapping;
    const auto state = environment_.appState;
    state->saveButtonMapping(edited);
    // The state refuses, without a word, an action that would post events while trust is missing;
    // closing the sheet then would lose the edit.
    if (edited.action.requiresAccessibility() && !state->isAccessibilityTrusted()) {
        // Keeping the edited mapping lets the sheet stay on the user's changes instead of going
        // back to the stored mapping.
        editingMapping_ = edited;
        saveRefusal_ = accessibilityRefusalText;
        return false;
    }
    editingMapping_.reset();
    saveRefusal_.reset();
    return true;
}

// The sheet was dismissed without saving, so the held mapping and any refusal text are dropped.
void ButtonMappingView::endEditing() {
    editingMapping_.reset();
    saveRefusal_.reset();
}

// The state decides what resetting a mapping means; the page holds no copy to update.
void ButtonMappingView::removeMapping(const AppButtonMapping& mapping) {
    environment_.appState->resetButtonMapping(mapping);
}

// Refreshes, permissions and settings.

void ButtonMappingView::reloadControls() {
    // Not kept: each click's refresh runs to its end whatever the page does.
    spawnTaskLater(environment_.appState->mainExecutor(), runButtonControlRefresh(environment_.appState));
}

// Each hook is optional and is skipped when absent. Access is requested before the settings are
// opened.
void ButtonMappingView::openInputMonitoringSettings() {
    if (environment_.system.requestInputMonitoring) environment_.system.requestInputMonitoring();
    if (environment_.system.openInputMonitoringSettings) environment_.system.openInputMonitoringSettings();
}

// Only tells the state where the request came from, tagged with "buttons". Any opening of settings
// happens inside the state.
void ButtonMappingView::openAccessibilitySettings() {
    environment_.appState->trackAccessibilitySettingsOpened(accessibilitySettingsSource);
}

void ButtonMappingView::refreshAccessibilityTrust() { environment_.appState->refreshAccessibilityTrust(); }

GestureDistance ButtonMappingView::gestureDistance() const {
    return environment_.appState->settings()->gestureDistance();
}

// Writes straight to the settings model. The page keeps no copy, so the next `content` call reads
// the new value.
void ButtonMappingView::setGestureDistance(GestureDistance distance) {
    environment_.appState->settings()->setGestureDistance(distance);
}

} // namespace korvel
