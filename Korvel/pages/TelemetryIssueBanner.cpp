/*
 * Works out which kind of banner a runtime error message calls for by a case-insensitive phrase
 * search, maps that kind to its header, action button and detail buttons, and carries out the
 * chosen action. `perform` sends each Action to one method. Four of those methods call optional
 * hooks in `environment_.system` and check each hook before calling it. `refresh` starts
 * `refreshEverything` on the application state's main executor. The two setters report their
 * change to observers through `changes_`, under the matching Field.
 */
#include "Korvel/pages/TelemetryIssueBanner.h"

#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/shell/SettingControlPresentation.h"
#include "Korvel/state/AppState.h"
#include "concurrency/Task.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <utility>

namespace korvel {
namespace {

using Role = ControlColor::Role;

// Only the text is lowercased, so the phrase must already be lowercase: "Read Timed Out" matches
// "timed out", but no text matches "Timed Out". The cast to unsigned char keeps `tolower` defined
// for bytes above 127.
bool bannerTextContains(std::string_view text, std::string_view lowercasePhrase) {
    const auto fold = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    return std::search(text.begin(), text.end(), lowercasePhrase.begin(), lowercasePhrase.end(),
                       [&fold](char a, char b) { return fold(a) == b; }) != text.end();
}

enum class RefreshStep { refresh, runtimeSnapshot, dpi, pollingRate, buttonControls };

// Awaits exactly one orchestrator call; the manual refresh asks for its result and drops it.
asio::awaitable<void> performRefreshStep(DeviceRuntimeOrchestrating& orchestrator, RefreshStep step) {
    switch (step) {
    case RefreshStep::refresh: {
        // The result shows through the orchestrator's feedback and the device model.
        const auto result = co_await orchestrator.refresh(true);
        static_cast<void>(result);
        break;
    }
    case RefreshStep::runtimeSnapshot: co_await orchestrator.refreshRuntimeSnapshot(true); break;
    case RefreshStep::dpi: co_await orchestrator.readDPI(); break;
    case RefreshStep::pollingRate: co_await orchestrator.readPollingRate(); break;
    case RefreshStep::buttonControls: co_await orchestrator.refreshButtonControls(); break;
    }
    co_return;
}

// Each step asks the application state for its orchestrator again; the sequence ends early only
// when the application state itself is gone.
asio::awaitable<void> refreshEverything(std::weak_ptr<AppState> weakState) {
    // The steps run in this order, and each is awaited before the next starts.
    static constexpr std::array steps = {RefreshStep::refresh, RefreshStep::runtimeSnapshot, RefreshStep::dpi,
                                         RefreshStep::pollingRate, RefreshStep::buttonControls};
    for (const auto step : steps) {
        std::shared_ptr<DeviceRuntimeOrchestrating> orchestrator;
        // The state is held only for this lookup. The orchestrator pointer keeps that orchestrator
        // alive for its whole step, even if the state replaces it meanwhile.
        if (const auto state = weakState.lock()) orchestrator = state->deviceRuntime();
        // A null orchestrator ends the sequence and skips the remaining steps. This happens when
        // the state is gone or when it holds no orchestrator.
        if (!orchestrator) co_return;
        co_await performRefreshStep(*orchestrator, step);
    }
    co_return;
}

} // namespace

// The permission test runs first, so a message that passes `isInputMonitoringIssue` and also
// contains "timed out" counts as permission.
TelemetryIssueBanner::Kind TelemetryIssueBanner::kindOf(std::string_view message) {
    if (isInputMonitoringIssue(message)) return Kind::permission;
    if (bannerTextContains(message, "timed out")) return Kind::timedOut;
    return Kind::other;
}

TelemetryIssueBanner::Header TelemetryIssueBanner::header(Kind kind) {
    switch (kind) {
    case Kind::permission:
        return {
            "hand.raised.fill", {Role::orange}, "Device access required", "Allow Korvel to read the connected mouse."};
    case Kind::timedOut:
        return {"arrow.clockwise.circle.fill",
                {Role::secondary},
                "Mouse not ready",
                "Wake or reconnect the selected mouse, then refresh."};
    // `other` leaves the switch and takes the general header below, as does any value outside the
    // enum.
    case Kind::other: break;
    }
    return {"arrow.clockwise.circle.fill",
            {Role::secondary},
            "Mouse not ready",
            "Verified controls are not available yet."};
}

// Only `permission` gets Open Settings; `timedOut` and `other` both get Refresh.
TelemetryIssueBanner::Button TelemetryIssueBanner::actionButton(Kind kind) {
    if (kind == Kind::permission) return {Action::openSettings, "Open Settings", "gear", true};
    return {Action::refresh, "Refresh", "arrow.clockwise", true};
}

// For permission this gives three buttons (copy rule commands, copy debug info, email
// diagnostics); for the other kinds it gives the last two. Only the email button is prominent.
std::vector<TelemetryIssueBanner::Button> TelemetryIssueBanner::detailButtons(Kind kind) {
    std::vector<Button> buttons;
    // The rule grants access whatever the program's path: its commands are what helps.
    if (kind == Kind::permission) {
        buttons.push_back({Action::copyRuleCommands, UdevRuleWindowContent::copyButtonTitle, "doc.on.doc", false});
    }
    buttons.push_back({Action::copyDebugInfo, "Copy Debug Info", "doc.on.clipboard", false});
    buttons.push_back({Action::emailDiagnostics, "Email Diagnostics", "envelope.badge", true});
    return buttons;
}

TelemetryIssueBanner::TelemetryIssueBanner(PageEnvironment environment, std::string message)
    : environment_(std::move(environment)),
      message_(std::move(message)) {}

void TelemetryIssueBanner::setMessage(std::string message) {
    changes_.assign(message_, std::move(message), Field::message);
}

void TelemetryIssueBanner::setShowsDetails(bool shows) { changes_.assign(showsDetails_, shows, Field::showsDetails); }

void TelemetryIssueBanner::perform(Action action) {
    switch (action) {
    case Action::openSettings: openSettings(); return;
    case Action::refresh: refresh(); return;
    case Action::copyRuleCommands: copyRuleCommands(); return;
    case Action::copyDebugInfo: copyDebugInfo(); return;
    case Action::emailDiagnostics: emailDiagnostics(); return;
    }
}

void TelemetryIssueBanner::openSettings() {
    const auto& system = environment_.system;
    // The answer does not matter: the settings show either way.
    if (system.requestInputMonitoring) static_cast<void>(system.requestInputMonitoring());
    if (system.openInputMonitoringSettings) system.openInputMonitoringSettings();
}

void TelemetryIssueBanner::refresh() {
    // Without an application state, no task starts.
    if (!environment_.appState) return;
    // The coroutine takes a weak pointer, so a running sequence does not keep the application
    // state alive.
    spawnTask(environment_.appState->mainExecutor(), refreshEverything(environment_.appState));
}

void TelemetryIssueBanner::copyRuleCommands() {
    const auto& system = environment_.system;
    // With no pasteboard hook, the press does nothing.
    if (!system.copyToPasteboard) return;
    static_cast<void>(system.copyToPasteboard(UdevRuleWindowContent::deviceAccess().commands));
}

void TelemetryIssueBanner::copyDebugInfo() {
    const auto& system = environment_.system;
    const auto& state = environment_.appState;
    // All three are needed; if any is missing, the press does nothing.
    if (!system.diagnosticsText || !system.copyToPasteboard || !state) return;
    // Uses the message held at the moment of the press, not the one the banner was made with.
    const auto text = system.diagnosticsText(*state->device(), state->deviceRuntime()->devices(), message_);
    static_cast<void>(system.copyToPasteboard(text));
}

void TelemetryIssueBanner::emailDiagnostics() {
    const auto& system = environment_.system;
    const auto& state = environment_.appState;
    // Both hooks and the state are needed; if any is missing, no draft opens.
    if (!system.issueReportURL || !system.openURL || !state) return;
    system.openURL(system.issueReportURL(*state->device(), state->deviceRuntime()->devices(), message_));
}

} // namespace korvel
