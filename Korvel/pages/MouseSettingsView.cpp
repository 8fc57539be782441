/*
 * Builds the mouse settings page's display model and sends the user's edits to the device.
 * `content()` first works out a setup blocker. When there is none, it rebuilds the DPI, polling,
 * wheel and acceleration sections from the device, orchestrator and profile models on every call.
 * An edit writes the chosen value into the device model at once, then replaces that setting's
 * commit slot with a coroutine spawned on the main executor; the coroutine holds `AppState` weakly
 * and applies the value. Slider writes wait `commitDebounce` first, so a newer value cancels the
 * older one before it reaches the device, and the destructor cancels all four slots.
 */
#include "Korvel/pages/MouseSettingsView.h"

#include "Korvel/pages/DeviceTabView.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/state/AppState.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace korvel {
namespace {

// Shown in cards and rows in place of a value the device has not reported.
constexpr const char* noValue = "—";
constexpr const char* deviceReported = "Device-reported";
constexpr const char* middleDot = " \u00B7 ";

// Picks near the usual presets, so a long list still offers a short row of chips.
constexpr std::array<int64_t, 8> quickPickAnchors = {400, 800, 1000, 1600, 2400, 3200, 6400, 8000};
// A sorted, de-duplicated list of at most this many values becomes the chips unchanged; a longer
// one is reduced to values nearest the anchors.
constexpr std::size_t quickPickLimit = 8;
// A pick at most this far from the previous one would read as the same chip.
constexpr int64_t quickPickCloseGap = 149;

// Sorts ascending, then drops repeats; the erase is needed because `std::unique` only moves the
// survivors to the front.
void sortUnique(std::vector<int64_t>& values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
}

std::optional<KorvelFeatureControlItem> controlItem(const DeviceModel& device, KorvelFeatureParity feature) {
    return officialFeatureControlItem(device, feature);
}

// The feature item's own detail text when there is an item, otherwise the caller's fallback.
std::string itemDetailOr(const std::optional<KorvelFeatureControlItem>& item, const std::string& fallback) {
    return item ? item->detail : fallback;
}

// The one-decimal form of a value already rounded to tenths; never "-0.0".
std::string oneDecimal(double value) {
    // Rounds to the nearest tenth, with halves away from zero: 1.25 gives 12.5, then 13, then
    // "1.3". A result of -0.0 compares equal to 0 and is printed as "0.0".
    const double rounded = std::round(value * 10) / 10;
    return fmt::format("{:.1f}", rounded == 0 ? 0.0 : rounded);
}

// True only after an uninterrupted rest. A cancel thrown out of the sleep returns false. The check
// after waking also stops the commit when a cancel did not surface as an exception from the sleep.
asio::awaitable<bool> restedForDebounce(Clock* clock) {
    try {
        co_await sleepFor(*clock, MouseSettingsView::commitDebounce);
    } catch (const CancellationError&) {
        co_return false;
    }
    const bool cancelled = co_await isTaskCancelled();
    co_return !cancelled;
}

// The commit tasks hold the application state weakly: a page or state gone meanwhile applies nothing.
asio::awaitable<void> runDPICommit(std::weak_ptr<AppState> weakState, Clock* clock, int64_t dpi, bool debounced) {
    // `commitDPI` passes false and applies at once; `scheduleDPICommit` passes true and rests
    // first.
    if (debounced) {
        const bool rested = co_await restedForDebounce(clock);
        if (!rested) co_return;
    }
    // Locked only after the rest, so a pending debounce does not keep the application state alive.
    const auto state = weakState.lock();
    if (!state) co_return;
    co_await state->applyDPI(dpi);
}

// Polling rate picks come from a picker rather than a slider, so they are applied without a
// debounce.
asio::awaitable<void> runPollingCommit(std::weak_ptr<AppState> weakState, int64_t hz) {
    const auto state = weakState.lock();
    if (!state) co_return;
    co_await state->applyPollingRate(hz);
}

asio::awaitable<void> runWheelCommit(std::weak_ptr<AppState> weakState, WheelModeSetting mode) {
    const auto state = weakState.lock();
    if (!state) co_return;
    // The threshold as it stands when this task starts, not when the mode was chosen.
    const auto threshold = state->device()->wheelModeThreshold();
    co_await state->applyWheelMode(mode, threshold);
}

// Every acceleration commit comes from the slider, so it always waits for the debounce.
asio::awaitable<void> runAccelerationCommit(std::weak_ptr<AppState> weakState, Clock* clock, double acceleration) {
    const bool rested = co_await restedForDebounce(clock);
    if (!rested) co_return;
    const auto state = weakState.lock();
    if (!state) co_return;
    co_await state->applyPointerAcceleration(acceleration);
}

asio::awaitable<void> runRefresh(std::weak_ptr<AppState> weakState) {
    const auto state = weakState.lock();
    if (!state) co_return;
    co_await state->refreshDevice();
}

} // namespace

// Built with `new` because the constructor is private and `std::make_shared` cannot reach it. The
// page is always owned by a `shared_ptr`, as `enable_shared_from_this` requires.
std::shared_ptr<MouseSettingsView> MouseSettingsView::make(PageEnvironment environment) {
    return std::shared_ptr<MouseSettingsView>(new MouseSettingsView(std::move(environment)));
}

MouseSettingsView::MouseSettingsView(PageEnvironment environment) : environment_(std::move(environment)) {}

// Commit tasks still waiting for their debounce are cancelled so they never apply a value for a
// page that is gone.
MouseSettingsView::~MouseSettingsView() { cancelPendingCommits(); }

// Assumes that both the application state and its device model exist for the page's lifetime.
DeviceModel& MouseSettingsView::device() const { return *environment_.appState->device(); }

MouseSettingsView::Observation MouseSettingsView::observeChanges(std::function<void()> observer) const {
    struct Subscriptions {
        ChangeNotifier<DeviceModel::Field>::Subscription device;
        ChangeNotifier<ProfileModel::Field>::Subscription profile;
        DeviceRuntimeOrchestrating::Observation orchestrator;
    };
    // The three subscriptions are bundled behind one shared pointer returned as the type-erased
    // `Observation`. Dropping the handle ends all three together. Each lambda keeps its own copy
    // of `observer`.
    auto subscriptions = std::make_shared<Subscriptions>();
    const auto& state = *environment_.appState;
    subscriptions->device = state.device()->observe([observer](DeviceModel::Field) { observer(); });
    subscriptions->profile = state.profile()->observe([observer](ProfileModel::Field) { observer(); });
    subscriptions->orchestrator = state.deviceRuntime()->observeChanges(observer);
    return subscriptions;
}

// Setup and refresh.

MouseSettingsView::SetupBlocker MouseSettingsView::setupBlocker() const {
    // An empty function means the platform offers no way to ask, so access is never counted as
    // denied.
    const auto& inputMonitoringState = environment_.system.inputMonitoringState;
    // Without a way to ask, access is taken as given: the device layer then reports any problem.
    // "Unknown" means no Logitech node was there to check: a missing mouse, not missing access.
    const bool denied = inputMonitoringState && inputMonitoringState() == HIDPermissions::InputMonitoringState::denied;
    const auto& error = device().runtimeError();
    // Order matters. An access problem wins even when the device has values. Then any reading or a
    // live connection clears the page. Only after that is an empty receiver told apart from a
    // mouse that is not ready.
    if (denied || (error && isInputMonitoringIssue(*error))) return SetupBlocker::inputMonitoring;
    if (device().dpiValue() || device().pollingRateHz() || device().isConnected()) return SetupBlocker::none;
    if (DeviceTabView::receiverHasNothingPaired(environment_.appState->deviceRuntime()->deviceGraph())) {
        return SetupBlocker::nothingPaired;
    }
    return SetupBlocker::mouseNotReady;
}

// Only the access notice carries its own button. The other notices leave the action title and
// symbol empty and rely on the page's refresh button.
MouseSettingsView::SetupNotice MouseSettingsView::setupNotice(SetupBlocker blocker) {
    if (blocker == SetupBlocker::inputMonitoring) {
        return {"Device access required",
                "Allow Korvel to read and tune the connected mouse.",
                "hand.raised.fill",
                {ControlColor::Role::orange},
                SetupNotice::Action::openSettings,
                "Open Settings",
                "gear"};
    }
    if (blocker == SetupBlocker::nothingPaired) {
        return {DeviceTabView::nothingPairedTitle,
                DeviceTabView::nothingPairedElsewhereDetail,
                "computermouse",
                {ControlColor::Role::secondary},
                SetupNotice::Action::refresh,
                "",
                ""};
    }
    return {"Mouse not ready",
            "Wake or reconnect the mouse, then refresh.",
            "computermouse",
            {ControlColor::Role::secondary},
            SetupNotice::Action::refresh,
            "",
            ""};
}

MouseSettingsView::RefreshButton MouseSettingsView::refreshButton(bool isRefreshing,
                                                                  DeviceRefreshFeedbackState feedback) {
    // The button is disabled for as long as a refresh is running, so a second refresh cannot be
    // started over the first.
    RefreshButton button{"Refresh", "arrow.clockwise", "", !isRefreshing};
    switch (feedback) {
    case DeviceRefreshFeedbackState::idle: button.tooltip = "Refresh device state"; break;
    case DeviceRefreshFeedbackState::refreshing: button.tooltip = "Refreshing device state"; break;
    case DeviceRefreshFeedbackState::refreshed:
        button.symbol = "checkmark";
        button.tooltip = "Device state refreshed";
        break;
    case DeviceRefreshFeedbackState::incomplete:
        button.symbol = "exclamationmark.triangle";
        button.tooltip = "Device refresh incomplete";
        break;
    case DeviceRefreshFeedbackState::timedOut:
        button.symbol = "exclamationmark.triangle";
        button.tooltip = "Device refresh timed out";
        break;
    case DeviceRefreshFeedbackState::cancelled:
        button.symbol = "xmark";
        button.tooltip = "Device refresh cancelled";
        break;
    }
    // While refreshing the label and symbol say so; the tooltip still follows the feedback.
    if (isRefreshing) {
        button.label = "Refreshing";
        button.symbol = "arrow.clockwise";
    }
    return button;
}

MouseSettingsView::RefreshButton MouseSettingsView::refreshButton() const {
    const auto& orchestrator = *environment_.appState->deviceRuntime();
    return refreshButton(orchestrator.isRefreshing(), orchestrator.refreshFeedback());
}

void MouseSettingsView::refreshDevice() {
    // Not kept: a refresh runs to its end whatever the page does.
    spawnTaskLater(environment_.appState->mainExecutor(), runRefresh(environment_.appState));
}

// Requests access first, then opens the settings pane. A function the environment does not provide
// is skipped.
void MouseSettingsView::openInputMonitoringSettings() {
    if (environment_.system.requestInputMonitoring) environment_.system.requestInputMonitoring();
    if (environment_.system.openInputMonitoringSettings) environment_.system.openInputMonitoringSettings();
}

// True only when the graph names an active target and the node with that exact ID is connected
// over "bluetooth". A missing graph or target gives false.
bool MouseSettingsView::isBluetoothTarget(const std::optional<DeviceGraphResult>& graph) {
    if (!graph || !graph->activeTargetID) return false;
    return std::any_of(graph->nodes.begin(), graph->nodes.end(), [&](const DeviceGraphNode& node) {
        return node.id == *graph->activeTargetID && node.connectionType == "bluetooth";
    });
}

bool MouseSettingsView::isBluetoothTarget() const {
    return isBluetoothTarget(environment_.appState->deviceRuntime()->deviceGraph());
}

// Shared pieces.

MouseSettingsView::StatusLine MouseSettingsView::statusLine(const SettingApplyStatus& status,
                                                            const std::string& fallback) {
    // Failures and unsupported settings show the status's own message, a confirmed apply shows the
    // caller's fallback, and idle or applying show no text.
    switch (status.kind) {
    case SettingApplyStatus::Kind::failed:
    case SettingApplyStatus::Kind::unsupported: return {status, status.message};
    case SettingApplyStatus::Kind::confirmed: return {status, fallback};
    case SettingApplyStatus::Kind::idle:
    case SettingApplyStatus::Kind::applying: break;
    }
    return {status, std::nullopt};
}

std::string MouseSettingsView::availabilityText(const std::optional<KorvelFeatureControlItem>& item) {
    if (!item) return "Unavailable";
    switch (item->availability) {
    case KorvelFeatureControlAvailability::configurable: return "Ready";
    case KorvelFeatureControlAvailability::inspectable: return "Read-only";
    case KorvelFeatureControlAvailability::blocked: return "Unavailable";
    case KorvelFeatureControlAvailability::planned: return "Planned";
    }
    // Reached only for a value outside the enumerators.
    return "Unavailable";
}

// DPI.

std::vector<int64_t> MouseSettingsView::dpiQuickPickValues(std::vector<int64_t> values) {
    sortUnique(values);
    // Short lists are returned whole, already ascending and free of repeats.
    if (values.size() <= quickPickLimit) return values;
    std::vector<int64_t> picks;
    for (const auto anchor : quickPickAnchors) {
        // `values` holds more than `quickPickLimit` entries here, so `front()` is valid.
        auto candidate = values.front();
        for (const auto value : values) {
            // Ties keep the earlier, lower value because the comparison is strict: with 700 and
            // 900 around the 800 anchor, 700 is kept.
            if (std::llabs(value - anchor) < std::llabs(candidate - anchor)) candidate = value;
        }
        // Only the previous pick is compared. Because the anchors ascend, picks ascend too, and so
        // do their chips. For 100 to 1000 in steps of 100, anchor 1000 picks 1000, and every later
        // anchor also lands on 1000 and is dropped, giving {400, 800, 1000}.
        if (picks.empty() || std::llabs(candidate - picks.back()) > quickPickCloseGap) picks.push_back(candidate);
    }
    return picks;
}

std::optional<std::string> MouseSettingsView::dpiRangeSummary(std::vector<int64_t> values) {
    // A value reported twice is one value, not a step of 0.
    sortUnique(values);
    if (values.empty()) return std::nullopt;
    if (values.size() == 1) return fmt::format("{} DPI", values.front());
    // The first gap is the reference step; the loop below checks that every gap matches it.
    const auto step = values[1] - values[0];
    bool evenSteps = true;
    for (std::size_t i = 1; i < values.size(); ++i) evenSteps = evenSteps && values[i] - values[i - 1] == step;
    // For example, {800, 1600, 2400} gives "800-2400 DPI in steps of 800", while {400, 800, 1600}
    // falls through to "400-1600 DPI · 3 values".
    if (evenSteps) return fmt::format("{}-{} DPI in steps of {}", values.front(), values.back(), step);
    return fmt::format("{}-{} DPI{}{} values", values.front(), values.back(), middleDot, values.size());
}

std::string MouseSettingsView::dpiSliderValueText(double value) {
    // Truncates rather than rounds, so 1599.9 reads "1599 DPI".
    return fmt::format("{} DPI", static_cast<int64_t>(std::trunc(value)));
}

// Reads the current DPI the page keeps in the device model, which commits set before the device
// confirms them.
double MouseSettingsView::dpiSliderValue() const { return static_cast<double>(device().currentDPI()); }

void MouseSettingsView::writeDPISlider(double value) {
    // `llround` has no meaningful result for NaN or infinity, so such writes are ignored.
    if (!std::isfinite(value)) return;
    // When the model offers no nearest valid DPI, nothing is stored or committed.
    const auto nearest = device().nearestValidDPI(std::llround(value));
    if (!nearest) return;
    scheduleDPICommit(*nearest);
}

MouseSettingsView::DPISection MouseSettingsView::dpiSection() const {
    const auto& model = device();
    const auto values = model.validDPIValues();
    DPISection section;
    // Controls need both a list of valid values and a DPI reported by the device.
    if (!values.empty() && model.dpiValue()) {
        section.shape = SectionShape::controls;
        section.sliderLower = static_cast<double>(values.front());
        section.sliderUpper = static_cast<double>(values.back());
        // A 50-wide key step between sparse values would snap back to where it started.
        for (const auto value : values) section.sliderKeyStops.push_back(static_cast<double>(value));
        // The same quick picks serve as the slider's tick marks and as the chips. A chip is
        // selected when it equals the DPI the page currently holds.
        for (const auto value : dpiQuickPickValues(values)) {
            section.sliderTicks.push_back(static_cast<double>(value));
            section.chips.push_back(
                {value, std::to_string(value), fmt::format("{} DPI", value), value == model.currentDPI()});
        }
        section.statusLine = statusLine(model.dpiApplyStatus(), dpiRangeSummary(values).value_or(deviceReported));
        return section;
    }
    // Without controls, the subtitle prefers the feature item's detail over the model's capability
    // description.
    const auto item = controlItem(model, KorvelFeatureParity::dpiSensitivity);
    const auto subtitle = itemDetailOr(item, model.dpiCapabilityDescription());
    // No reported DPI gives a status row with the availability text. A reported DPI without a
    // valid list gives a read-only row showing the value.
    if (!model.dpiValue()) {
        section.shape = SectionShape::statusRow;
        section.row = {"Status", subtitle, availabilityText(item)};
    } else {
        section.shape = SectionShape::readOnlyRow;
        section.row = {"Current DPI", subtitle, fmt::format("{} DPI", *model.dpiValue())};
    }
    return section;
}

// Polling rate.

std::string MouseSettingsView::pollingRateLabel(int64_t hz) { return fmt::format("{} Hz", hz); }

MouseSettingsView::PollingSection MouseSettingsView::pollingSection() const {
    const auto& model = device();
    auto rates = model.validPollingRates();
    sortUnique(rates);
    PollingSection section;
    if (!rates.empty() && model.pollingRateHz()) {
        section.shape = SectionShape::controls;
        section.row = {"Rate", model.pollingCapabilityDescription(), ""};
        // A single valid rate is shown as text, and the picker stays empty.
        if (rates.size() == 1) {
            section.row.valueText = pollingRateLabel(rates.front());
        } else {
            section.pickerRates = rates;
        }
        // The rate the page holds, which can be ahead of what the device has confirmed.
        section.selectedRate = model.currentPollingRate();
        section.statusLine = statusLine(model.pollingApplyStatus(), deviceReported);
        return section;
    }
    const auto item = controlItem(model, KorvelFeatureParity::reportRate);
    const auto subtitle = itemDetailOr(item, model.pollingCapabilityDescription());
    if (!model.pollingRateHz()) {
        section.shape = SectionShape::statusRow;
        section.row = {"Status", subtitle, availabilityText(item)};
    } else {
        section.shape = SectionShape::readOnlyRow;
        section.row = {"Current Rate", subtitle, fmt::format("{} Hz", *model.pollingRateHz())};
    }
    // Reached only on the paths without controls; it explains why the rate cannot be changed over
    // Bluetooth.
    if (isBluetoothTarget()) section.bluetoothNote = "Connect through a Logitech receiver to change the report rate.";
    return section;
}

// Wheel.

std::string MouseSettingsView::wheelModeName(WheelModeSetting mode) {
    switch (mode) {
    case WheelModeSetting::freeSpin: return "Free spin";
    case WheelModeSetting::smartShift: return "SmartShift";
    case WheelModeSetting::ratcheted: return "Ratchet";
    }
    // Reached only for a value outside the enumerators.
    return noValue;
}

bool MouseSettingsView::showsWheelCard() const {
    const auto& model = device();
    const auto item = controlItem(model, KorvelFeatureParity::wheelModes);
    // Any feature item except a planned one shows the card. Without one, the device's own mode
    // list or current mode decides.
    if (item && item->availability != KorvelFeatureControlAvailability::planned) return true;
    return !model.availableWheelModes().empty() || model.wheelMode().has_value();
}

std::string MouseSettingsView::wheelDetailText() const {
    const auto& model = device();
    std::vector<std::string> parts;
    // Each part appears only when the device reports it, for example "Hi-res on · Natural". With
    // neither part, the text falls back to "Device-reported".
    if (const auto hiRes = model.hiResScrollEnabled()) parts.push_back(*hiRes ? "Hi-res on" : "Hi-res off");
    if (const auto inverted = model.scrollInverted()) parts.push_back(*inverted ? "Inverted" : "Natural");
    if (parts.empty()) return deviceReported;
    return fmt::format("{}", fmt::join(parts, middleDot));
}

MouseSettingsView::WheelSection MouseSettingsView::wheelSection() const {
    const auto& model = device();
    const auto modes = model.availableWheelModes();
    WheelSection section;
    const auto currentName = model.wheelMode() ? wheelModeName(*model.wheelMode()) : std::string(noValue);
    // The picker needs both the available modes and a current mode to select.
    if (!modes.empty() && model.wheelMode()) {
        section.shape = SectionShape::controls;
        section.row = {"Mode", model.wheelCapabilityDescription(), ""};
        section.pickerModes = modes;
        section.selectedMode = *model.wheelMode();
        section.statusLine = statusLine(model.wheelModeApplyStatus(), wheelDetailText());
        return section;
    }
    const auto item = controlItem(model, KorvelFeatureParity::wheelModes);
    // Every other case is a read-only row, showing "—" when no mode is reported.
    section.shape = SectionShape::readOnlyRow;
    section.row = {"Mode", itemDetailOr(item, model.wheelCapabilityDescription()), currentName};
    return section;
}

void MouseSettingsView::commitWheelMode(WheelModeSetting mode) {
    // The selected segment clicked again: nothing to write, nothing to record.
    if (device().wheelMode() == mode) return;
    // Stored before the task is spawned, so the picker shows the new mode while the write is
    // pending.
    device().setWheelMode(mode);
    replaceTask(wheelCommitTask_, runWheelCommit(environment_.appState, mode));
}

// Acceleration.

std::string MouseSettingsView::accelerationSummary(double acceleration) {
    // Exactly zero reads "Off"; any other value gets one decimal, for example 1.25 gives "1.3".
    if (acceleration == 0) return "Off";
    return oneDecimal(acceleration);
}

std::string MouseSettingsView::accelerationSummary() const { return accelerationSummary(accelerationSliderValue()); }

std::string MouseSettingsView::accelerationValueText(double acceleration, const std::string& decimalSeparator) {
    if (acceleration == 0) return "Off";
    auto text = oneDecimal(acceleration);
    // Replaces the point with the locale separator, so 1.5 with "," gives "1,5".
    if (const auto point = text.find('.'); point != std::string::npos) text.replace(point, 1, decimalSeparator);
    return text;
}

double MouseSettingsView::accelerationSliderValue() const {
    // The device's reading when it has one, otherwise the acceleration stored in the profile.
    return device().currentAcceleration().value_or(environment_.appState->profile()->acceleration());
}

void MouseSettingsView::writeAccelerationSlider(double value) {
    if (!std::isfinite(value)) return;
    // The rounded value is both stored and committed, so 1.26 shows as 1.3 on the slider and 1.3
    // is what reaches the device.
    const double rounded = std::round(value * 10) / 10;
    device().setCurrentAcceleration(rounded);
    scheduleAccelerationCommit(rounded);
}

void MouseSettingsView::scheduleAccelerationCommit(double acceleration) {
    replaceTask(accelerationCommitTask_,
                runAccelerationCommit(environment_.appState, environment_.clock, acceleration));
}

MouseSettingsView::AccelerationSection MouseSettingsView::accelerationSection() const {
    const auto& model = device();
    AccelerationSection section;
    // Without support only the message is set; the slider value and status line keep their
    // defaults.
    section.isSupported = model.supportsPointerAcceleration();
    if (section.isSupported) {
        section.sliderValue = accelerationSliderValue();
        section.statusLine = statusLine(model.accelerationApplyStatus(), "System readback");
    } else {
        section.unavailableMessage = "Not available.";
    }
    return section;
}

// Commits.

void MouseSettingsView::replaceTask(std::optional<Task<void>>& slot, asio::awaitable<void> body) {
    // The old task is cancelled before the new one is spawned. The new task replaces the old one
    // in the slot, so each setting has at most one tracked task.
    if (slot) slot->cancel();
    slot = spawnTaskLater(environment_.appState->mainExecutor(), std::move(body));
}

void MouseSettingsView::commitDPI(int64_t dpi) {
    // Unlike the polling and wheel commits, a DPI equal to the current one is still written and
    // committed.
    device().setCurrentDPI(dpi);
    replaceTask(dpiCommitTask_, runDPICommit(environment_.appState, environment_.clock, dpi, false));
}

void MouseSettingsView::scheduleDPICommit(int64_t dpi) {
    device().setCurrentDPI(dpi);
    replaceTask(dpiCommitTask_, runDPICommit(environment_.appState, environment_.clock, dpi, true));
}

void MouseSettingsView::commitPollingRate(int64_t hz) {
    // Picking the rate already shown writes nothing and starts no task.
    if (device().currentPollingRate() == hz) return;
    device().setCurrentPollingRate(hz);
    replaceTask(pollingCommitTask_, runPollingCommit(environment_.appState, hz));
}

void MouseSettingsView::cancelPendingCommits() {
    // The tasks are cancelled, but the slots keep their handles.
    for (auto* slot : {&dpiCommitTask_, &pollingCommitTask_, &accelerationCommitTask_, &wheelCommitTask_}) {
        if (*slot) (*slot)->cancel();
    }
}

// The whole page.

MouseSettingsView::Content MouseSettingsView::content() const {
    Content content;
    // The blocker and the refresh button are always filled in. A blocked page returns the notice
    // with every card left at its default.
    content.blocker = setupBlocker();
    content.refreshButton = refreshButton();
    if (content.blocker != SetupBlocker::none) {
        content.notice = setupNotice(content.blocker);
        return content;
    }
    const auto& model = device();
    content.dpiCard = {"CPI / DPI", model.dpiValue() ? fmt::format("{} DPI", *model.dpiValue()) : noValue};
    content.dpi = dpiSection();
    content.pollingCard = {"Polling Rate",
                           model.pollingRateHz() ? fmt::format("{} Hz", *model.pollingRateHz()) : noValue};
    content.polling = pollingSection();
    // The wheel card and section are filled only when the card shows; otherwise `wheelCard` stays
    // empty and the section keeps its default.
    if (showsWheelCard()) {
        content.wheelCard = Card{"Wheel", model.wheelMode() ? wheelModeName(*model.wheelMode()) : noValue};
        content.wheel = wheelSection();
    }
    content.accelerationCard = {"Acceleration", accelerationSummary()};
    content.acceleration = accelerationSection();
    return content;
}

} // namespace korvel
