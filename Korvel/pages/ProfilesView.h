#pragma once

#include "Korvel/pages/PageEnvironment.h"
#include "Korvel/pages/ProfileEditorSheet.h"
#include "Korvel/profiles/AppProfile.h"
#include "Korvel/profiles/ChangeNotifier.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

class DeviceModel;
class ProfileModel;
class UUIDGenerating;

// The Profiles page: the application profiles in their stored order with the active one marked,
// and per profile Activate, Edit, Duplicate and Delete, plus the add button. Every change goes
// through the application state; the page keeps only which sheet or confirmation is open, and
// derives everything it shows afresh from the profile and device models (`content()`). Main thread
// only.
class ProfilesView : public std::enable_shared_from_this<ProfilesView> {
public:
    static constexpr const char* title = "Profiles";
    static constexpr const char* addSymbol = "plus";
    static constexpr const char* addLabel = "Add profile";
    static constexpr const char* storageUnavailableHelp = "Profile storage is unavailable";
    static constexpr const char* warningSymbol = "exclamationmark.triangle.fill";
    static constexpr const char* warningAccessibilityPrefix = "Profile storage warning. ";
    static constexpr const char* dismissWarningTitle = "Dismiss";
    static constexpr const char* emptySymbol = "person.2";
    static constexpr const char* emptyTitle = "No profiles yet";
    static constexpr const char* emptyMessage =
        "Profiles let you switch DPI, polling rate, and button mappings per app.";
    static constexpr const char* activeSymbol = "checkmark.circle.fill";
    static constexpr const char* dpiSymbol = "target";
    static constexpr const char* pollingSymbol = "waveform";
    static constexpr const char* appSymbol = "app";
    static constexpr const char* activateTitle = "Activate";
    static constexpr const char* activateHelp = "Activate profile";
    static constexpr const char* menuSymbol = "ellipsis.circle";
    static constexpr const char* deleteTitle = "Delete Profile";
    static constexpr const char* cancelTitle = "Cancel";
    static constexpr const char* deleteButtonTitle = "Delete";

    enum class Field { showingNewProfile, editingProfile, profileToDelete };

    struct AddButton {
        std::string symbol;
        bool isEnabled = true;
        // Also the accessibility hint.
        std::string helpText;
        std::string accessibilityLabel;
        bool operator==(const AddButton&) const = default;
    };

    struct StorageWarning {
        std::string text;
        std::string symbol;
        std::string accessibilityLabel;
        // Offered while the warning names a file that keeps unreadable data.
        std::optional<std::string> dismissTitle;
        bool operator==(const StorageWarning&) const = default;
    };

    struct EmptyState {
        std::string symbol;
        std::string title;
        std::string message;
        bool operator==(const EmptyState&) const = default;
    };

    // An item of a row's second line: its text and symbol.
    struct Detail {
        std::string text;
        std::string symbol;
        bool operator==(const Detail&) const = default;
    };

    struct MenuItem {
        enum class Action { edit, duplicate, remove };
        Action action = Action::edit;
        std::string title;
        std::string symbol;
        bool isDestructive = false;
        bool isEnabled = true;
        // A divider goes before this item.
        bool followsDivider = false;
        bool operator==(const MenuItem&) const = default;
    };

    struct Row {
        UUID id;
        std::string name;
        bool isActive = false;
        // Shown only beside the active profile's name.
        std::optional<std::string> activeSymbol;
        std::optional<int64_t> dpi;
        std::optional<int64_t> pollingRate;
        // The bound application's display name when it is bound.
        std::optional<std::string> applicationName;
        std::vector<Detail> details;
        std::string accessibilityLabel;
        // Only for a profile that is not active.
        bool showsActivate = false;
        bool isActivateEnabled = false;
        std::string activateAccessibilityLabel;
        std::string menuAccessibilityLabel;
        std::vector<MenuItem> menuItems;
        // Every row but the last.
        bool showsDivider = false;
        bool operator==(const Row&) const = default;
    };

    struct Content {
        std::string title;
        AddButton addButton;
        std::optional<StorageWarning> storageWarning;
        // Set when there are no profiles; the rows are empty then.
        std::optional<EmptyState> emptyState;
        std::vector<Row> rows;
        bool operator==(const Content&) const = default;
    };

    // The alert shown while a profile waits for its deletion to be confirmed.
    struct DeleteConfirmation {
        std::string title;
        std::string message;
        std::string cancelTitle;
        std::string deleteTitle;
        bool operator==(const DeleteConfirmation&) const = default;
    };

    // `uuids` names the profiles the editor creates; random identifiers when absent.
    static std::shared_ptr<ProfilesView> make(PageEnvironment environment,
                                              std::shared_ptr<UUIDGenerating> uuids = nullptr);

    ProfilesView(const ProfilesView&) = delete;
    ProfilesView& operator=(const ProfilesView&) = delete;

    // The page's own state.
    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }
    // What the page draws: its content and the options an open editor offers.
    struct Shown {
        Content content;
        std::vector<int64_t> dpiOptions;
        std::vector<int64_t> pollingRateOptions;
        bool operator==(const Shown&) const = default;
    };
    Shown shown() const;
    // Calls `observer` after a change of the profiles or the device changed what the page shows
    // (`shown()`); the observation ends when the handle is dropped.
    using Observation = std::shared_ptr<void>;
    [[nodiscard]] Observation observeChanges(std::function<void()> observer) const;

    bool showingNewProfile() const { return showingNewProfile_; }
    const std::optional<AppProfile>& editingProfile() const { return editingProfile_; }
    const std::optional<AppProfile>& profileToDelete() const { return profileToDelete_; }

    Content content() const;
    AddButton addButton() const;
    std::vector<Row> rows() const;
    // Set while `profileToDelete` is.
    std::optional<DeleteConfirmation> deleteConfirmation() const;

    // The values a row shows for `profile`, none while the mouse or its lists are not there.
    std::optional<int64_t> rowDPI(const AppProfile& profile) const;
    std::optional<int64_t> rowPollingRate(const AppProfile& profile) const;
    // The name of a bound application; none when the profile is not bound.
    std::optional<std::string> applicationName(const AppProfile& profile) const;

    // The controls. A row's are told the profile's id; a profile no longer listed does nothing, as
    // does a control while it is disabled.
    void addProfile();
    void activateProfile(const UUID& id);
    void editProfile(const UUID& id);
    void duplicateProfile(const UUID& id);
    void requestDelete(const UUID& id);
    void confirmDelete();
    // "Cancel", and any other way the alert closes.
    void cancelDelete();
    // The warning's "Dismiss": the kept file is the user's now, and the list shown is saved.
    void dismissStorageWarning();

    // The editor sheets. Each is built with the mouse's current DPI and polling-rate options, saves
    // through the application state and closes by clearing its state. The edit sheet needs
    // `editingProfile`.
    std::unique_ptr<ProfileEditorSheet> makeNewProfileEditor();
    std::unique_ptr<ProfileEditorSheet> makeEditProfileEditor();
    void saveNewProfile(const AppProfile& profile);
    void saveEditedProfile(const AppProfile& profile);
    // The sheets' own dismissal.
    void dismissNewProfile();
    void dismissEditProfile();

    // The options the editor offers now: the device's valid values, ascending.
    std::vector<int64_t> editorDPIOptions() const;
    std::vector<int64_t> editorPollingRateOptions() const;
    // The applications with a window now, each id once, by name.
    std::vector<ProfileEditorSheet::RunningApplication> runningApplications() const;

    // Pure rules.
    // The value a row shows: `stored` for a profile that is not active, the read-back for the
    // active one, each only when the device's list allows it.
    static std::optional<int64_t> rowValue(bool isConnected, bool isLoaded, bool isActive, int64_t stored,
                                           const std::optional<int64_t>& readBack,
                                           const std::vector<int64_t>& validValues);
    static std::string accessibilitySummary(const std::string& name, const std::optional<int64_t>& dpi,
                                            const std::optional<int64_t>& pollingRate, bool isActive,
                                            const std::optional<std::string>& applicationName);
    static std::string deleteMessage(const std::string& name);

private:
    ProfilesView(PageEnvironment environment, std::shared_ptr<UUIDGenerating> uuids);

    DeviceModel& device() const;
    ProfileModel& profiles() const;
    bool isPersistenceBlocked() const;
    std::optional<AppProfile> listedProfile(const UUID& id) const;
    Row row(const AppProfile& profile, std::size_t count) const;
    std::unique_ptr<ProfileEditorSheet> makeEditor(ProfileEditorSheet::Mode mode);

    ChangeNotifier<Field> changes_;
    PageEnvironment environment_;
    std::shared_ptr<UUIDGenerating> uuids_;
    bool showingNewProfile_ = false;
    std::optional<AppProfile> editingProfile_;
    std::optional<AppProfile> profileToDelete_;
};

} // namespace korvel
