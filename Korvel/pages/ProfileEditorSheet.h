#pragma once

#include "Korvel/profiles/AppProfile.h"
#include "Korvel/profiles/ChangeNotifier.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

class UUIDGenerating;

// The sheet in which the user creates a profile or edits one: name, bound application, DPI and
// report rate. It stores nothing and calls no model; the finished profile goes to `onSave`, and the
// presenter closes the sheet. Acceleration and the scrolling values are carried through unchanged.
// Main thread only.
class ProfileEditorSheet {
public:
    static constexpr int64_t initialDPI = 1600;
    static constexpr int64_t initialPollingRate = 1000;
    static constexpr int64_t initialScrollSpeed = 5;

    static constexpr const char* createTitle = "New Profile";
    static constexpr const char* editTitle = "Edit Profile";
    static constexpr const char* createSaveTitle = "Create";
    static constexpr const char* editSaveTitle = "Save";
    static constexpr const char* cancelTitle = "Cancel";
    static constexpr const char* identitySectionTitle = "Identity";
    static constexpr const char* pointerSectionTitle = "Pointer";
    static constexpr const char* scrollingSectionTitle = "Scrolling";
    static constexpr const char* nameFieldTitle = "Name";
    static constexpr const char* boundAppFieldTitle = "Bound application ID";
    static constexpr const char* dpiRowTitle = "DPI";
    static constexpr const char* pollingRateTitle = "Polling rate";
    static constexpr const char* dpiChooserTitle = "Choose DPI";
    static constexpr const char* unavailableSuffix = " (Unavailable)";
    static constexpr const char* noDPIOptionsNotice =
        "No supported DPI values were reported. This profile's DPI will not be applied.";
    static constexpr const char* unavailableDPINotice =
        "Saved value is unavailable on this device and will not be applied.";
    static constexpr const char* noPollingRatesNotice = "No polling rates reported by the active device.";
    static constexpr const char* scrollingNotice = "Scrolling options are unavailable until Korvel can verify a "
                                                   "device-backed or desktop-backed scrolling control.";
    static constexpr const char* selectedValue = "Selected";
    static constexpr const char* notSelectedValue = "Not selected";

    enum class Field {
        name,
        boundApp,
        dpi,
        pollingRate,
        showingDPIOptions,
        options,
        runningApplications,
    };

    // Create a profile, or edit the one carried.
    struct Mode {
        enum class Kind { edit, create };
        Kind kind = Kind::create;
        // The edited profile; unused in create mode.
        AppProfile profile;

        static Mode create() { return {}; }
        static Mode edit(AppProfile profile) { return {Kind::edit, std::move(profile)}; }
        bool operator==(const Mode&) const = default;
    };

    // An application with a window now, offered for the binding: its id and the name users know.
    struct RunningApplication {
        std::string id;
        std::string name;
        // "Name (id)", or the id alone when nothing else names it.
        std::string title() const;
        bool operator==(const RunningApplication&) const = default;
    };

    // The DPI row: the button titled `valueLabel` with options, the plain text without.
    struct DPIBlock {
        bool hasOptions = false;
        std::string valueLabel;
        // Orange, under the row.
        std::optional<std::string> notice;
        bool operator==(const DPIBlock&) const = default;
    };

    // One button of the DPI chooser.
    struct DPIChoice {
        int64_t value = 0;
        std::string title;
        bool isSelected = false;
        std::string accessibilityValue;
        bool operator==(const DPIChoice&) const = default;
    };

    struct PollingRateEntry {
        int64_t hz = 0;
        std::string title;
        bool operator==(const PollingRateEntry&) const = default;
    };

    // The polling-rate picker, or `notice` in its place without options.
    struct PollingRow {
        std::vector<PollingRateEntry> entries;
        int64_t selected = 0;
        std::optional<std::string> notice;
        bool operator==(const PollingRow&) const = default;
    };

    using SaveHandler = std::function<void(const AppProfile& profile)>;
    using DismissHandler = std::function<void()>;

    // The values start from the mode at once, as when the sheet is shown. `uuids` names a created
    // profile; `onDismiss` is the sheet's own dismissal, which "Cancel" calls.
    ProfileEditorSheet(Mode mode, std::vector<int64_t> dpiOptions, std::vector<int64_t> pollingRateOptions,
                       SaveHandler onSave, DismissHandler onDismiss, std::shared_ptr<UUIDGenerating> uuids);

    ProfileEditorSheet(const ProfileEditorSheet&) = delete;
    ProfileEditorSheet& operator=(const ProfileEditorSheet&) = delete;

    [[nodiscard]] ChangeNotifier<Field>::Subscription observe(std::function<void(Field)> observer) {
        return changes_.observe(std::move(observer));
    }

    const Mode& mode() const { return mode_; }
    bool isCreating() const { return mode_.kind == Mode::Kind::create; }

    // View state.
    const std::string& name() const { return name_; }
    const std::string& boundApp() const { return boundApp_; }
    int64_t dpi() const { return dpi_; }
    int64_t pollingRate() const { return pollingRate_; }
    double acceleration() const { return acceleration_; }
    int64_t scrollSpeed() const { return scrollSpeed_; }
    bool naturalScrolling() const { return naturalScrolling_; }
    bool showingDPIOptions() const { return showingDPIOptions_; }
    const std::vector<RunningApplication>& runningApplications() const { return runningApplications_; }

    void setName(std::string name);
    void setBoundApp(std::string boundApp);
    void setPollingRate(int64_t hz);
    void setShowingDPIOptions(bool showing);
    // The DPI button.
    void toggleDPIOptions();
    // A chooser button: sets the DPI and closes the chooser.
    void chooseDPI(int64_t dpi);
    // Fills the bound-application field with that application's id.
    void chooseRunningApplication(const std::string& id);

    // New lists from the presenter while the sheet is open: the chooser, labels and notices follow,
    // the edited values stay.
    void setOptions(std::vector<int64_t> dpiOptions, std::vector<int64_t> pollingRateOptions);
    // Offered in the order given, each id once; blank ids are left out.
    void setRunningApplications(std::vector<RunningApplication> applications);

    // Derived content.
    std::string title() const;
    std::string saveTitle() const;
    bool isSaveEnabled() const;
    // The distinct DPI options, ascending.
    std::vector<int64_t> dpiOptions() const;
    const std::vector<int64_t>& pollingRateOptions() const { return pollingRateOptions_; }
    std::string dpiLabel(int64_t value) const;
    DPIBlock dpiBlock() const;
    std::vector<DPIChoice> dpiChoices() const;
    PollingRow pollingRow() const;

    // The profile the save button hands over now.
    AppProfile builtProfile() const;
    // The save button (and Return): one call of `onSave` when saving is enabled, else nothing.
    void save();
    // "Cancel" (and Escape): the dismissal only.
    void cancel();

private:
    ChangeNotifier<Field> changes_;
    Mode mode_;
    std::vector<int64_t> dpiOptions_;
    std::vector<int64_t> pollingRateOptions_;
    SaveHandler onSave_;
    DismissHandler onDismiss_;
    std::shared_ptr<UUIDGenerating> uuids_;

    std::string name_;
    std::string boundApp_;
    int64_t dpi_ = initialDPI;
    int64_t pollingRate_ = initialPollingRate;
    double acceleration_ = 0;
    int64_t scrollSpeed_ = initialScrollSpeed;
    bool naturalScrolling_ = false;
    bool showingDPIOptions_ = false;
    std::vector<RunningApplication> runningApplications_;
};

} // namespace korvel
