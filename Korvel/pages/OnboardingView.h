#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/profiles/ChangeNotifier.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/shell/ControlColor.h"
#include "concurrency/Clock.h"
#include "concurrency/Task.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

class UserDefaultsStoring;

// The first-run screen: Input Monitoring and the two privacy switches, or only the privacy part for
// a user who finished the first run before the privacy notice. It ends by storing the notice
// version and the completion flag and calling `dismiss`, upon which the window shows the main view.
// Main thread only.
class OnboardingView : public std::enable_shared_from_this<OnboardingView> {
public:
    static constexpr const char* onboardingCompleteKey = "com.velkarin.korvel.onboardingComplete";
    // The privacy notice this onboarding shows, and the onboarding's version in analytics.
    static constexpr int64_t noticeVersion = 1;
    // Input Monitoring is asked again this often while it is missing.
    static constexpr std::chrono::seconds permissionPollInterval{2};

    enum class Field { permissionGranted };

    enum class FooterButton { continue_, skipForNow, getStarted };

    struct Content {
        std::string title;
        std::string subtitle;
        std::string privacyNotice;
        bool analyticsEnabled = false;
        bool crashDiagnosticsEnabled = false;
        std::string privacyDetailsURL;
        bool showsInputMonitoringCard = false;
        // The Input Monitoring card.
        std::string inputMonitoringStatus;
        std::string inputMonitoringSymbol;
        ControlColor inputMonitoringTint;
        // The instruction, "Show udev Rule", "Check Again" and the more-actions menu.
        bool showsSetupActions = false;
        std::string setupInstruction;
        // Leading: "Skip for Now"; trailing, the default button: "Continue" or "Get Started".
        std::optional<FooterButton> leadingButton;
        std::optional<FooterButton> trailingButton;
        bool operator==(const Content&) const = default;
    };

    // True until the onboarding was completed under the current privacy notice.
    static bool shouldPresent(const UserDefaultsStoring& defaults);

    // `dismiss` closes the onboarding (the shell's flag set to false).
    static std::shared_ptr<OnboardingView> make(PageEnvironment environment, std::function<void()> dismiss);
    ~OnboardingView();

    OnboardingView(const OnboardingView&) = delete;
    OnboardingView& operator=(const OnboardingView&) = delete;

    // Calls `observer` after anything the screen shows changed (the permission, the switches).
    using Observation = std::shared_ptr<void>;
    [[nodiscard]] Observation observeChanges(std::function<void()> observer);

    Content content() const;
    static std::string footerButtonTitle(FooterButton button);

    // Read from the user defaults each time.
    bool isComplete() const;
    bool permissionGranted() const { return access_.state == HIDPermissions::InputMonitoringState::granted; }
    Instant presentedAt() const { return presentedAt_; }
    const std::optional<Task<void>>& appearTask() const { return appearTask_; }

    // The screen comes into view: reports it and, on a first run, checks Input Monitoring and
    // polls until it is granted. The screen goes: the check and the poll end.
    void appear();
    void disappear();

    // "Check Again": asks once; reports a change.
    void updatePermissionState();
    void openInputMonitoringSettings();
    void showInFileManager();
    void copyAppPath();
    void setAnalyticsEnabled(bool enabled);
    void setCrashDiagnosticsEnabled(bool enabled);
    void openPrivacyDetails();
    // "Skip for Now", "Get Started" and "Continue".
    void finish();

private:
    OnboardingView(PageEnvironment environment, std::function<void()> dismiss);

    // The access as last asked, and whether the rule is installed when that cannot tell (no node).
    struct Access {
        HIDPermissions::InputMonitoringState state = HIDPermissions::InputMonitoringState::denied;
        bool ruleInstalled = false;
        bool operator==(const Access&) const = default;
    };

    SettingsModel& settings() const;
    Access checkAccess() const;
    // A change is reported to the observers.
    void setAccess(Access access);
    bool waitsForDevice() const;
    void capturePresented();
    void capturePermissionChanged(bool granted);
    // Step 2 of the poll: true when access is now granted (and reported).
    bool pollFoundAccess();

    static asio::awaitable<void> runAppearance(std::weak_ptr<OnboardingView> weakView, Clock* clock);
    static asio::awaitable<void> pollInputMonitoringPermission(std::weak_ptr<OnboardingView> weakView, Clock* clock);

    PageEnvironment environment_;
    std::function<void()> dismiss_;
    ChangeNotifier<Field> changes_;
    Access access_;
    Instant presentedAt_;
    std::optional<Task<void>> appearTask_;
};

} // namespace korvel
