/*
 * Backs the main window with the selected section kept in user defaults, a refresh-button state
 * mirrored from the device runtime, version and monitoring texts, and one analytics event per
 * section first opened. environmentFor builds the dependencies from AppState. The constructor
 * reads the stored selection, subscribes to the refresh and monitoring fields when the runtime is
 * a DeviceRuntimeOrchestrator, and pulls the current state once. Changes go through changes_ with
 * a Field, so observers learn which property moved.
 */
#include "Korvel/shell/MainWindowModel.h"

#include "Korvel/orchestrator/DeviceRuntimeOrchestrator.h"
#include "Korvel/state/AppState.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "concurrency/Task.h"
#include "platform/defaults/UserDefaultsStoring.h"

#include <stdexcept>
#include <utility>
#include <variant>

namespace korvel {

namespace {

// The stored selection; a value of another kind counts as a text that names no section.
std::string storedMainWindowSelection(const UserDefaultsStoring& defaults) {
    // With no stored key, the device section is used. A non-text value becomes an empty string,
    // which selection() maps to the device section but showsRefreshButton treats as unknown.
    const auto value = defaults.value(MainWindowModel::selectionKey);
    if (!value) return std::string(rawValue(MainWindowSection::device));
    if (const auto* text = std::get_if<std::string>(&*value)) return *text;
    return {};
}

asio::awaitable<void> refreshMainWindowDevice(std::weak_ptr<AppState> weak) {
    // Pressing refresh after AppState is gone does nothing, and the task never keeps AppState
    // alive.
    const auto state = weak.lock();
    if (!state) co_return;
    // The result reaches the window through the orchestrator's refresh feedback.
    co_await state->refreshDevice();
    co_return;
}

} // namespace

RefreshFeedbackPresentation refreshFeedbackPresentation(DeviceRefreshFeedbackState feedback) {
    switch (feedback) {
    case DeviceRefreshFeedbackState::idle: return {"arrow.clockwise", "Refresh device state"};
    case DeviceRefreshFeedbackState::refreshing: return {"arrow.clockwise", "Refreshing device state"};
    case DeviceRefreshFeedbackState::refreshed: return {"checkmark", "Device state refreshed"};
    case DeviceRefreshFeedbackState::incomplete: return {"exclamationmark.triangle", "Device refresh incomplete"};
    case DeviceRefreshFeedbackState::timedOut: return {"exclamationmark.triangle", "Device refresh timed out"};
    case DeviceRefreshFeedbackState::cancelled: return {"xmark", "Device refresh cancelled"};
    }
    // Reached only for a value outside the listed enumerators.
    return {"arrow.clockwise", "Refresh device state"};
}

MainWindowModel::Environment MainWindowModel::environmentFor(const std::shared_ptr<AppState>& appState,
                                                             std::shared_ptr<UserDefaultsStoring> defaults,
                                                             std::optional<std::string> shortVersion,
                                                             bool isBetaChannel) {
    Environment environment;
    environment.defaults = std::move(defaults);
    environment.observability = appState->observability();
    environment.deviceRuntime = appState->deviceRuntime();
    // The closure holds only a weak pointer and a copy of the executor, so keeping the environment
    // does not keep AppState alive.
    environment.startRefresh = [weak = std::weak_ptr<AppState>(appState), executor = appState->mainExecutor()] {
        // Each press is a task of its own; dropping the handle does not cancel it.
        spawnTask(executor, refreshMainWindowDevice(weak));
    };
    environment.shortVersion = std::move(shortVersion);
    environment.isBetaChannel = isBetaChannel;
    return environment;
}

MainWindowModel::MainWindowModel(Environment environment) : environment_(std::move(environment)) {
    // select and reloadSelection dereference the defaults without a check, so a missing store is
    // refused here.
    if (!environment_.defaults) throw std::invalid_argument("MainWindowModel needs the preferences");
    selectionRaw_ = storedMainWindowSelection(*environment_.defaults);
    if (const auto orchestrator = std::dynamic_pointer_cast<DeviceRuntimeOrchestrator>(environment_.deviceRuntime)) {
        using OrchestratorField = DeviceRuntimeOrchestrator::Field;
        // The subscription is kept in runtimeObservation_ for the model's lifetime, and its
        // handler captures this.
        runtimeObservation_ = std::make_shared<ChangeNotifier<OrchestratorField>::Subscription>(
            orchestrator->observe([this](OrchestratorField field) {
                // Fields other than these three are ignored, so they cause no pull.
                if (field == OrchestratorField::isRefreshing || field == OrchestratorField::refreshFeedback ||
                    field == OrchestratorField::isMonitoringActive) {
                    pullRuntimeState();
                }
            }));
    }
    // The subscription reports only later changes, so the current state is read once here. A
    // runtime that is not an orchestrator is read only at this point.
    pullRuntimeState();
}

MainWindowModel::~MainWindowModel() = default;

MainWindowSection MainWindowModel::selection() const {
    // Empty or unknown stored text falls back to the device section.
    return mainWindowSectionFromRawValue(selectionRaw_).value_or(MainWindowSection::device);
}

void MainWindowModel::select(MainWindowSection section) {
    std::string raw(rawValue(section));
    // The preference is written first, then the in-memory value through changes_, tagged with
    // Field::selection.
    environment_.defaults->set(selectionKey, raw);
    changes_.assign(selectionRaw_, std::move(raw), Field::selection);
    recordSectionOpened(section);
}

void MainWindowModel::reloadSelection() {
    // Re-reads the preference, for when it was changed outside this model.
    changes_.assign(selectionRaw_, storedMainWindowSelection(*environment_.defaults), Field::selection);
}

void MainWindowModel::appear() {
    recordSectionOpened(selection());
    if (environment_.startRefresh) environment_.startRefresh();
}

void MainWindowModel::recordSectionOpened(MainWindowSection section) {
    // insert returns false for a section already seen, so each section is reported at most once
    // per model. It is marked before the observability check, so a section opened without a client
    // is never reported later.
    if (!observedSections_.insert(section).second) return;
    if (!environment_.observability) return;
    const auto event = KorvelAnalyticsEventName::navigationSectionOpened;
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::section, KorvelAnalyticsValue::category(std::string(rawValue(section)))}};
    // The properties are sanitised for this event before capture.
    environment_.observability->capture(event, ObservabilitySanitizer::sanitize(properties, event));
}

void MainWindowModel::setRuntimeState(const RuntimeState& state) {
    changes_.assign(runtimeState_, state, Field::runtimeState);
}

void MainWindowModel::pullRuntimeState() {
    const auto& orchestrator = environment_.deviceRuntime;
    if (!orchestrator) return;
    setRuntimeState(
        {orchestrator->isRefreshing(), orchestrator->refreshFeedback(), orchestrator->isMonitoringActive()});
}

bool MainWindowModel::showsRefreshButton() const {
    const auto section = mainWindowSectionFromRawValue(selectionRaw_);
    // Unrecognised stored text keeps the button shown.
    if (!section) return true;
    return *section == MainWindowSection::device || *section == MainWindowSection::tune ||
           *section == MainWindowSection::buttons;
}

MainWindowModel::RefreshButton MainWindowModel::refreshButton(bool reduceMotion) const {
    const auto presentation = refreshFeedbackPresentation(runtimeState_.refreshFeedback);
    // The button is disabled while refreshing, and it animates only while refreshing when reduce
    // motion is off.
    return {presentation.symbolName, presentation.helpText, !runtimeState_.isRefreshing,
            runtimeState_.isRefreshing && !reduceMotion};
}

void MainWindowModel::refresh() {
    // Presses are ignored while the mirrored flag says a refresh is running.
    if (runtimeState_.isRefreshing || !environment_.startRefresh) return;
    environment_.startRefresh();
}

std::string MainWindowModel::versionText() const { return environment_.shortVersion.value_or("0.0.0"); }

std::string_view MainWindowModel::monitoringText() const {
    return runtimeState_.isMonitoringActive ? "Monitoring" : "Unavailable";
}

std::string MainWindowModel::monitoringAccessibilityLabel() const {
    std::string label = runtimeState_.isMonitoringActive ? "Device monitoring active" : "Device monitoring unavailable";
    // For example, active monitoring with version 1.2.3 gives "Device monitoring active, v1.2.3",
    // and no version gives v0.0.0.
    return label + ", v" + versionText();
}

} // namespace korvel
