#pragma once

#include "Korvel/orchestrator/DeviceRuntimeOrchestratorTypes.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/shell/MainWindowSection.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace korvel {

class AppState;
class DeviceRuntimeOrchestrating;
class ObservabilityClient;
class UserDefaultsStoring;

// What the toolbar's refresh button shows for one refresh feedback: a system symbol and the text
// of its tooltip and accessibility label.
struct RefreshFeedbackPresentation {
    std::string_view symbolName;
    std::string_view helpText;
    bool operator==(const RefreshFeedbackPresentation&) const = default;
};

RefreshFeedbackPresentation refreshFeedbackPresentation(DeviceRefreshFeedbackState feedback);

// The main window's state apart from its pages: the selected section (kept in the preferences),
// the toolbar's refresh button, the sidebar footer, and the once-per-section telemetry. Main
// thread only; the window repaints on its change notifications.
class MainWindowModel {
public:
    static constexpr const char* selectionKey = "MainWindowSelection";

    enum class Field {
        selection,
        // The orchestrator's isRefreshing, refreshFeedback or isMonitoringActive.
        runtimeState,
    };

    // What the window shows of the device orchestrator.
    struct RuntimeState {
        bool isRefreshing = false;
        DeviceRefreshFeedbackState refreshFeedback = DeviceRefreshFeedbackState::idle;
        bool isMonitoringActive = false;
        bool operator==(const RuntimeState&) const = default;
    };

    struct RefreshButton {
        std::string_view symbolName;
        std::string_view helpText;
        bool isEnabled = true;
        // Turns once every 0.8 s while a refresh runs, unless the user asked for reduced motion.
        bool spins = false;
        bool operator==(const RefreshButton&) const = default;
    };

    struct Environment {
        // Holds "MainWindowSelection"; required.
        std::shared_ptr<UserDefaultsStoring> defaults;
        // May be null: nothing is reported.
        std::shared_ptr<ObservabilityClient> observability;
        // Read for the runtime state and observed when it is the device orchestrator; may be null
        // (then the state is whatever setRuntimeState() last gave).
        std::shared_ptr<DeviceRuntimeOrchestrating> deviceRuntime;
        // Starts one manual device refresh in a task of its own and returns at once; its result
        // shows only through the runtime state.
        std::function<void()> startRefresh;
        // The program's short version; absent: "0.0.0".
        std::optional<std::string> shortVersion;
        // Whether the release channel is beta (the footer's badge).
        bool isBetaChannel = false;
    };

    // The environment the program uses: the application state's orchestrator, observability and
    // manual refresh (spawned on its main executor), over `defaults`.
    static Environment environmentFor(const std::shared_ptr<AppState>& appState,
                                      std::shared_ptr<UserDefaultsStoring> defaults,
                                      std::optional<std::string> shortVersion, bool isBetaChannel);

    explicit MainWindowModel(Environment environment);
    MainWindowModel(const MainWindowModel&) = delete;
    MainWindowModel& operator=(const MainWindowModel&) = delete;
    ~MainWindowModel();

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    // The stored text as it is ("device" when absent), also when it names no section.
    const std::string& selectionRaw() const { return selectionRaw_; }
    // The stored section; Device for an absent or unknown text.
    MainWindowSection selection() const;
    // Stores the section at once and reports it the first time.
    void select(MainWindowSection section);
    // Reads the stored selection again, as another part of the program may have written it (the
    // status menu's settings command writes "general").
    void reloadSelection();

    // The window came on screen: reports the shown section the first time and starts a manual
    // refresh.
    void appear();
    // Reports `section` once in the life of this model.
    void recordSectionOpened(MainWindowSection section);
    const std::set<MainWindowSection>& observedSections() const { return observedSections_; }

    const RuntimeState& runtimeState() const { return runtimeState_; }
    void setRuntimeState(const RuntimeState& state);

    // Device, Tune and Buttons have the refresh button, and so does a stored text that names no
    // section (it shows the Device page).
    bool showsRefreshButton() const;
    RefreshButton refreshButton(bool reduceMotion) const;
    // The refresh button's action: starts a refresh unless one runs.
    void refresh();

    std::string versionText() const;
    // "Monitoring" or "Unavailable".
    std::string_view monitoringText() const;
    std::string monitoringAccessibilityLabel() const;
    bool showsBetaBadge() const { return environment_.isBetaChannel; }

private:
    void pullRuntimeState();

    Environment environment_;
    ChangeNotifier<Field> changes_;
    std::string selectionRaw_;
    std::set<MainWindowSection> observedSections_;
    RuntimeState runtimeState_;
    std::shared_ptr<void> runtimeObservation_;
};

} // namespace korvel
