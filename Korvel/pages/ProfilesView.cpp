/*
 * Builds the Profiles page's display state from the profile and device models and forwards its
 * controls to the application state. content() rebuilds the add button, optional storage warning
 * and rows or empty state on every call. shown() bundles that content with the editor option lists
 * so observeChanges can compare snapshots and call its observer only when the result differs. The
 * page itself holds only three things: whether the new-profile sheet is open, the profile being
 * edited and the one awaiting delete confirmation, each changed through changes_.assign with its
 * Field. Editor callbacks hold weak pointers, so a page that is gone ignores late saves and
 * dismissals.
 */
#include "Korvel/pages/ProfilesView.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/state/AppState.h"
#include "platform/identity/LibuuidUUIDGenerator.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace korvel {
namespace {

bool listContains(const std::vector<int64_t>& values, int64_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Converts through unsigned char because passing a negative char to std::tolower is undefined;
// within this file it serves only as the sort key in runningApplications.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
    return text;
}

} // namespace

// The constructor is private and the page relies on weak_from_this in observeChanges and
// makeEditor, so construction goes through here to guarantee a shared_ptr owner.
std::shared_ptr<ProfilesView> ProfilesView::make(PageEnvironment environment, std::shared_ptr<UUIDGenerating> uuids) {
    if (!uuids) uuids = std::make_shared<LibuuidUUIDGenerator>();
    return std::shared_ptr<ProfilesView>(new ProfilesView(std::move(environment), std::move(uuids)));
}

ProfilesView::ProfilesView(PageEnvironment environment, std::shared_ptr<UUIDGenerating> uuids)
    : environment_(std::move(environment)),
      uuids_(std::move(uuids)) {}

// Dereferences without a check: the environment's appState, and the device and profile models it
// hands out, must exist for as long as the page is used.
DeviceModel& ProfilesView::device() const { return *environment_.appState->device(); }

ProfileModel& ProfilesView::profiles() const { return *environment_.appState->profile(); }

// A plain flag that nothing observes: read on every drawing.
bool ProfilesView::isPersistenceBlocked() const { return profiles().isPersistenceBlocked(); }

ProfilesView::Shown ProfilesView::shown() const {
    return Shown{content(), editorDPIOptions(), editorPollingRateOptions()};
}

ProfilesView::Observation ProfilesView::observeChanges(std::function<void()> observer) const {
    // The device model changes with every refresh; only what the page shows redraws it.
    struct Subscriptions {
        ChangeNotifier<DeviceModel::Field>::Subscription device;
        ChangeNotifier<ProfileModel::Field>::Subscription profile;
    };
    // Both subscriptions live in one shared object that is returned as the type-erased handle, so
    // dropping the handle ends both together.
    auto subscriptions = std::make_shared<Subscriptions>();
    // The baseline is taken now, so a later model change that leaves shown() equal to this
    // snapshot produces no call.
    auto last = std::make_shared<Shown>(shown());
    // Holds the page only weakly, so the subscriptions never keep it alive; once it is destroyed,
    // notifications are silently ignored.
    const auto check = [weak = weak_from_this(), last, observer] {
        const auto view = weak.lock();
        if (!view) return;
        auto now = view->shown();
        if (now == *last) return;
        *last = std::move(now);
        // The snapshot is replaced before the observer runs, so any change the observer itself
        // triggers is compared against the new state.
        observer();
    };
    subscriptions->device = device().observe([check](DeviceModel::Field) { check(); });
    subscriptions->profile = profiles().observe([check](ProfileModel::Field) { check(); });
    return subscriptions;
}

// Content.

ProfilesView::Content ProfilesView::content() const {
    Content content;
    content.title = title;
    content.addButton = addButton();
    // The warning exists only while the profile model reports an issue, and its Dismiss title is
    // offered only when the model says dismissal is allowed.
    if (const auto& issue = profiles().profilePersistenceIssue()) {
        content.storageWarning = StorageWarning{
            *issue, warningSymbol, warningAccessibilityPrefix + *issue,
            profiles().canDismissPersistenceIssue() ? std::optional<std::string>(dismissWarningTitle) : std::nullopt};
    }
    content.rows = rows();
    if (content.rows.empty()) content.emptyState = EmptyState{emptySymbol, emptyTitle, emptyMessage};
    return content;
}

ProfilesView::AddButton ProfilesView::addButton() const {
    const bool blocked = isPersistenceBlocked();
    // Fields go in order symbol, isEnabled, helpText, accessibilityLabel. While blocked, the
    // button is disabled and its help explains why, but its label stays the add label.
    return {addSymbol, !blocked, blocked ? storageUnavailableHelp : addLabel, addLabel};
}

std::vector<ProfilesView::Row> ProfilesView::rows() const {
    const auto& listed = profiles().profiles();
    std::vector<Row> rows;
    rows.reserve(listed.size());
    // Each row is told the total count so its Delete item can be disabled when only one profile is
    // listed.
    for (const auto& profile : listed) rows.push_back(row(profile, listed.size()));
    // row() turns every divider on; clearing the last one here is what leaves a divider on every
    // row but the last.
    if (!rows.empty()) rows.back().showsDivider = false;
    return rows;
}

ProfilesView::Row ProfilesView::row(const AppProfile& profile, std::size_t count) const {
    const bool blocked = isPersistenceBlocked();
    Row row;
    row.id = profile.id;
    row.name = profile.name;
    row.isActive = profile.isActive;
    if (profile.isActive) row.activeSymbol = activeSymbol;
    row.dpi = rowDPI(profile);
    row.pollingRate = rowPollingRate(profile);
    row.applicationName = applicationName(profile);
    // Details follow DPI, polling, application order and appear only for values actually produced;
    // for example, DPI 1600 with no polling rate and no bound app gives the single detail "1600
    // DPI".
    if (row.dpi) row.details.push_back({std::to_string(*row.dpi) + " DPI", dpiSymbol});
    if (row.pollingRate) row.details.push_back({std::to_string(*row.pollingRate) + " Hz", pollingSymbol});
    if (row.applicationName) row.details.push_back({*row.applicationName, appSymbol});
    row.accessibilityLabel =
        accessibilitySummary(profile.name, row.dpi, row.pollingRate, profile.isActive, row.applicationName);
    row.showsActivate = !profile.isActive;
    // An active row neither shows nor enables Activate. An inactive row shows it, but it is
    // disabled while persistence is blocked.
    row.isActivateEnabled = row.showsActivate && !blocked;
    row.activateAccessibilityLabel = std::string(activateTitle) + " " + profile.name;
    row.menuAccessibilityLabel = profile.name + " options";
    // Fields go in order action, title, symbol, isDestructive, isEnabled, followsDivider. Delete
    // is destructive, sits after a divider and needs at least two profiles, matching the guard in
    // requestDelete.
    row.menuItems = {
        {MenuItem::Action::edit, "Edit", "pencil", false, !blocked, false},
        {MenuItem::Action::duplicate, "Duplicate", "doc.on.doc", false, !blocked, false},
        {MenuItem::Action::remove, "Delete", "trash", true, !blocked && count >= 2, true},
    };
    row.showsDivider = true;
    return row;
}

std::optional<int64_t> ProfilesView::rowValue(bool isConnected, bool isLoaded, bool isActive, int64_t stored,
                                              const std::optional<int64_t>& readBack,
                                              const std::vector<int64_t>& validValues) {
    // Nothing is shown while the mouse is disconnected or the relevant capability list has not
    // loaded.
    if (!isConnected || !isLoaded) return std::nullopt;
    // An inactive profile shows its stored value only if the device lists it, so an empty list
    // hides it. For example, with valid values {800, 1600}, a stored 1200 shows nothing.
    if (!isActive) return listContains(validValues, stored) ? std::optional<int64_t>(stored) : std::nullopt;
    // The active row shows what the mouse reports.
    if (!readBack) return std::nullopt;
    // The active row, unlike the inactive ones, also accepts the read-back when the list is empty.
    // For example, a read-back of 1200 shows 1200 with an empty list but nothing with {800, 1600}.
    if (validValues.empty() || listContains(validValues, *readBack)) return readBack;
    return std::nullopt;
}

std::optional<int64_t> ProfilesView::rowDPI(const AppProfile& profile) const {
    const auto& model = device();
    // DPI and polling rate each check their own load state, so one value can appear while the
    // other is still loading.
    return rowValue(model.isConnected(), model.dpiCapabilityLoadState() == DeviceCapabilityLoadState::loaded,
                    profile.isActive, profile.dpi, model.dpiValue(), model.validDPIValues());
}

std::optional<int64_t> ProfilesView::rowPollingRate(const AppProfile& profile) const {
    const auto& model = device();
    return rowValue(model.isConnected(), model.pollingCapabilityLoadState() == DeviceCapabilityLoadState::loaded,
                    profile.isActive, profile.pollingRateHz, model.pollingRateHz(), model.validPollingRates());
}

std::optional<std::string> ProfilesView::applicationName(const AppProfile& profile) const {
    // A missing or empty bundle id counts as unbound. The raw id is returned when the system
    // offers no display-name lookup or the lookup returns an empty name.
    if (!profile.boundAppBundleID || profile.boundAppBundleID->empty()) return std::nullopt;
    const auto& id = *profile.boundAppBundleID;
    const auto& displayName = environment_.system.applicationDisplayName;
    if (!displayName) return id;
    auto name = displayName(id);
    return name.empty() ? id : name;
}

std::string ProfilesView::accessibilitySummary(const std::string& name, const std::optional<int64_t>& dpi,
                                               const std::optional<int64_t>& pollingRate, bool isActive,
                                               const std::optional<std::string>& applicationName) {
    // Parts are joined with ", ". For example, "Work", 1600, 1000, active, bound to "Mail" gives
    // "Work, 1600 DPI, 1000 hertz, active, for Mail"; hertz is spelled out where the visible
    // detail says Hz.
    std::vector<std::string> parts = {name};
    if (dpi) parts.push_back(std::to_string(*dpi) + " DPI");
    if (pollingRate) parts.push_back(std::to_string(*pollingRate) + " hertz");
    if (isActive) parts.emplace_back("active");
    if (applicationName && !applicationName->empty()) parts.push_back("for " + *applicationName);
    std::string summary;
    for (const auto& part : parts) {
        if (!summary.empty()) summary += ", ";
        summary += part;
    }
    return summary;
}

std::string ProfilesView::deleteMessage(const std::string& name) {
    // The name is wrapped in typographic opening and closing double quotes.
    return "Delete \u201C" + name + "\u201D? This cannot be undone.";
}

std::optional<ProfilesView::DeleteConfirmation> ProfilesView::deleteConfirmation() const {
    // The alert exists exactly while a profile is pending deletion, and its message names the copy
    // captured by requestDelete.
    if (!profileToDelete_) return std::nullopt;
    return DeleteConfirmation{deleteTitle, deleteMessage(profileToDelete_->name), cancelTitle, deleteButtonTitle};
}

// Controls.

std::optional<AppProfile> ProfilesView::listedProfile(const UUID& id) const {
    // Returns a copy from the current list, so each control acts on the model's present version of
    // the profile rather than the one the row was drawn from.
    for (const auto& profile : profiles().profiles()) {
        if (profile.id == id) return profile;
    }
    return std::nullopt;
}

// Has no persistence guard, so the warning can be dismissed even while storage is blocked.
void ProfilesView::dismissStorageWarning() { profiles().dismissPersistenceIssue(); }

void ProfilesView::addProfile() {
    if (isPersistenceBlocked()) return;
    // Only opens the sheet; the profile is created when the editor saves through saveNewProfile.
    changes_.assign(showingNewProfile_, true, Field::showingNewProfile);
}

void ProfilesView::activateProfile(const UUID& id) {
    if (isPersistenceBlocked()) return;
    const auto profile = listedProfile(id);
    // Unknown ids and the already active profile are both ignored.
    if (!profile || profile->isActive) return;
    environment_.appState->activateProfile(*profile);
}

void ProfilesView::editProfile(const UUID& id) {
    if (isPersistenceBlocked()) return;
    const auto profile = listedProfile(id);
    if (!profile) return;
    // This copy is what makeEditProfileEditor later hands to the editor.
    changes_.assign(editingProfile_, profile, Field::editingProfile);
}

void ProfilesView::duplicateProfile(const UUID& id) {
    if (isPersistenceBlocked()) return;
    const auto profile = listedProfile(id);
    if (!profile) return;
    environment_.appState->duplicateProfile(*profile);
}

void ProfilesView::requestDelete(const UUID& id) {
    // Refuses while fewer than two profiles are listed, matching the disabled Delete item.
    if (isPersistenceBlocked() || profiles().profiles().size() < 2) return;
    const auto profile = listedProfile(id);
    if (!profile) return;
    changes_.assign(profileToDelete_, profile, Field::profileToDelete);
}

void ProfilesView::confirmDelete() {
    // Copies the pending profile first because the assignment below clears it. The pending state
    // is cleared even when nothing was pending.
    const auto profile = profileToDelete_;
    if (profile) environment_.appState->deleteProfile(*profile);
    changes_.assign(profileToDelete_, std::nullopt, Field::profileToDelete);
}

void ProfilesView::cancelDelete() { changes_.assign(profileToDelete_, std::nullopt, Field::profileToDelete); }

// Editor sheets.

std::vector<int64_t> ProfilesView::editorDPIOptions() const { return device().validDPIValues(); }

std::vector<int64_t> ProfilesView::editorPollingRateOptions() const {
    // The device model lists its rates highest first; the editor starts a new profile at the first.
    auto rates = device().validPollingRates();
    // Sorts a local copy, leaving the device model's own order unchanged.
    std::sort(rates.begin(), rates.end());
    return rates;
}

std::vector<ProfileEditorSheet::RunningApplication> ProfilesView::runningApplications() const {
    const auto& system = environment_.system;
    // Without a running-application source from the system, the list is empty.
    if (!system.runningApplicationIDs) return {};
    std::vector<ProfileEditorSheet::RunningApplication> applications;
    for (const auto& id : system.runningApplicationIDs()) {
        // Empty ids are skipped, and a repeated id keeps only its first occurrence.
        if (id.empty()) continue;
        const bool listed = std::any_of(applications.begin(), applications.end(),
                                        [&](const auto& application) { return application.id == id; });
        if (listed) continue;
        auto name = system.applicationDisplayName ? system.applicationDisplayName(id) : id;
        applications.push_back({id, name.empty() ? id : name});
    }
    // Orders by case-insensitive name, then by id to break ties. For example, "mail" comes before
    // "Notes", and two apps both named "Mail" order by id.
    std::stable_sort(applications.begin(), applications.end(), [](const auto& left, const auto& right) {
        return std::pair(lowercased(left.name), left.id) < std::pair(lowercased(right.name), right.id);
    });
    return applications;
}

// The mode fixes which save and dismiss path the callbacks take. The option lists and running
// applications are taken as they are when the editor is built.
std::unique_ptr<ProfileEditorSheet> ProfilesView::makeEditor(ProfileEditorSheet::Mode mode) {
    const bool creating = mode.kind == ProfileEditorSheet::Mode::Kind::create;
    const std::weak_ptr<ProfilesView> weak = weak_from_this();
    auto onSave = [weak, creating](const AppProfile& profile) {
        const auto self = weak.lock();
        if (!self) return;
        if (creating) {
            self->saveNewProfile(profile);
        } else {
            self->saveEditedProfile(profile);
        }
    };
    auto onDismiss = [weak, creating] {
        const auto self = weak.lock();
        if (!self) return;
        if (creating) {
            self->dismissNewProfile();
        } else {
            self->dismissEditProfile();
        }
    };
    auto editor = std::make_unique<ProfileEditorSheet>(std::move(mode), editorDPIOptions(), editorPollingRateOptions(),
                                                       std::move(onSave), std::move(onDismiss), uuids_);
    editor->setRunningApplications(runningApplications());
    return editor;
}

std::unique_ptr<ProfileEditorSheet> ProfilesView::makeNewProfileEditor() {
    return makeEditor(ProfileEditorSheet::Mode::create());
}

std::unique_ptr<ProfileEditorSheet> ProfilesView::makeEditProfileEditor() {
    // Returns null unless editProfile has first stored a profile to edit.
    if (!editingProfile_) return nullptr;
    return makeEditor(ProfileEditorSheet::Mode::edit(*editingProfile_));
}

void ProfilesView::saveNewProfile(const AppProfile& profile) {
    environment_.appState->createProfile(profile);
    // The sheet is marked closed right after the profile is handed to the application state.
    changes_.assign(showingNewProfile_, false, Field::showingNewProfile);
}

void ProfilesView::saveEditedProfile(const AppProfile& profile) {
    environment_.appState->saveEditedProfile(profile);
    changes_.assign(editingProfile_, std::nullopt, Field::editingProfile);
}

void ProfilesView::dismissNewProfile() { changes_.assign(showingNewProfile_, false, Field::showingNewProfile); }

// Clearing the edited profile is what closes the edit sheet; makeEditProfileEditor returns null
// afterwards.
void ProfilesView::dismissEditProfile() { changes_.assign(editingProfile_, std::nullopt, Field::editingProfile); }

} // namespace korvel
