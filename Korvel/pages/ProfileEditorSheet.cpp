/*
 * Holds the editable values of the profile sheet and derives from them the titles, the DPI and
 * polling rows and the profile to save. The constructor seeds the values from the edited profile
 * or, in create mode, from the first entry of each option list, keeping the initial constants when
 * a list is empty. Each setter hands the stored value, its new value and its Field to
 * changes_.assign, while setOptions notifies only when either list differs. save and cancel call
 * copies of their handlers, and builtProfile is built afresh on every call.
 */
#include "Korvel/pages/ProfileEditorSheet.h"

#include "Korvel/profiles/TextTrimming.h"
#include "platform/identity/UUIDGenerating.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <utility>

namespace korvel {

// A blank name, or one equal to the id, gives the id alone; name "Notes" with id "x.notes" gives
// "Notes (x.notes)".
std::string ProfileEditorSheet::RunningApplication::title() const {
    if (name.empty() || name == id) return id;
    return name + " (" + id + ")";
}

ProfileEditorSheet::ProfileEditorSheet(Mode mode, std::vector<int64_t> dpiOptions,
                                       std::vector<int64_t> pollingRateOptions, SaveHandler onSave,
                                       DismissHandler onDismiss, std::shared_ptr<UUIDGenerating> uuids)
    : mode_(std::move(mode)),
      dpiOptions_(std::move(dpiOptions)),
      pollingRateOptions_(std::move(pollingRateOptions)),
      onSave_(std::move(onSave)),
      onDismiss_(std::move(onDismiss)),
      uuids_(std::move(uuids)) {
    if (isCreating()) {
        // Thrown before any value is set; edit mode never touches uuids_, so it may be null there.
        if (!uuids_) throw std::invalid_argument("a profile editor in create mode needs an identifier generator");
        // The presenter passes ascending lists: a new profile starts at the mouse's lowest values.
        if (!dpiOptions_.empty()) dpi_ = dpiOptions_.front();
        if (!pollingRateOptions_.empty()) pollingRate_ = pollingRateOptions_.front();
        return;
    }
    const auto& profile = mode_.profile;
    name_ = profile.name;
    // An unbound profile shows an empty field; builtProfile turns an empty or blank field back
    // into no binding.
    boundApp_ = profile.boundAppBundleID.value_or("");
    dpi_ = profile.dpi;
    pollingRate_ = profile.pollingRateHz;
    acceleration_ = profile.acceleration;
    scrollSpeed_ = profile.scrollSpeed;
    naturalScrolling_ = profile.naturalScrolling;
}

void ProfileEditorSheet::setName(std::string name) { changes_.assign(name_, std::move(name), Field::name); }

void ProfileEditorSheet::setBoundApp(std::string boundApp) {
    changes_.assign(boundApp_, std::move(boundApp), Field::boundApp);
}

void ProfileEditorSheet::setPollingRate(int64_t hz) { changes_.assign(pollingRate_, hz, Field::pollingRate); }

void ProfileEditorSheet::setShowingDPIOptions(bool showing) {
    changes_.assign(showingDPIOptions_, showing, Field::showingDPIOptions);
}

void ProfileEditorSheet::toggleDPIOptions() { setShowingDPIOptions(!showingDPIOptions_); }

// Any value is accepted, even one not offered; dpiBlock then shows the unavailable notice.
void ProfileEditorSheet::chooseDPI(int64_t dpi) {
    changes_.assign(dpi_, dpi, Field::dpi);
    setShowingDPIOptions(false);
}

void ProfileEditorSheet::chooseRunningApplication(const std::string& id) { setBoundApp(id); }

// The lists are replaced whole, while dpi_ and pollingRate_ stay even when the new lists no longer
// hold them; dpiLabel and dpiBlock then mark the DPI unavailable.
void ProfileEditorSheet::setOptions(std::vector<int64_t> dpiOptions, std::vector<int64_t> pollingRateOptions) {
    if (dpiOptions == dpiOptions_ && pollingRateOptions == pollingRateOptions_) return;
    dpiOptions_ = std::move(dpiOptions);
    pollingRateOptions_ = std::move(pollingRateOptions);
    changes_.notify(Field::options);
}

// The first occurrence of an id wins and keeps its place; ids "a", " ", "a", "b" offer "a" and
// "b". Blankness is judged on the trimmed id but duplicates on the raw one, so "a" and "a " both
// stay.
void ProfileEditorSheet::setRunningApplications(std::vector<RunningApplication> applications) {
    std::vector<RunningApplication> offered;
    std::set<std::string> seen;
    for (auto& application : applications) {
        if (trimmedWhitespaceAndNewlines(application.id).empty()) continue;
        if (!seen.insert(application.id).second) continue;
        offered.push_back(std::move(application));
    }
    changes_.assign(runningApplications_, std::move(offered), Field::runningApplications);
}

std::string ProfileEditorSheet::title() const { return isCreating() ? createTitle : editTitle; }

std::string ProfileEditorSheet::saveTitle() const { return isCreating() ? createSaveTitle : editSaveTitle; }

// A name of only spaces or newlines disables saving.
bool ProfileEditorSheet::isSaveEnabled() const { return !trimmedWhitespaceAndNewlines(name_).empty(); }

// Only this copy is sorted and deduplicated; the stored list keeps the given order, so 800, 400,
// 800 returns 400, 800.
std::vector<int64_t> ProfileEditorSheet::dpiOptions() const {
    auto options = dpiOptions_;
    std::sort(options.begin(), options.end());
    options.erase(std::unique(options.begin(), options.end()), options.end());
    return options;
}

// Membership is tested against the stored list, so order and duplicates there do not matter.
std::string ProfileEditorSheet::dpiLabel(int64_t value) const {
    auto label = std::to_string(value) + " DPI";
    const bool offered = std::find(dpiOptions_.begin(), dpiOptions_.end(), value) != dpiOptions_.end();
    if (!offered) label += unavailableSuffix;
    return label;
}

// The notices exclude each other: with no options the no-options notice wins, even though dpi_ is
// then offered by nothing.
ProfileEditorSheet::DPIBlock ProfileEditorSheet::dpiBlock() const {
    DPIBlock block;
    block.hasOptions = !dpiOptions_.empty();
    block.valueLabel = dpiLabel(dpi_);
    if (!block.hasOptions) {
        block.notice = noDPIOptionsNotice;
    } else if (std::find(dpiOptions_.begin(), dpiOptions_.end(), dpi_) == dpiOptions_.end()) {
        block.notice = unavailableDPINotice;
    }
    return block;
}

// Built from the sorted distinct list, so each value appears once and at most one choice is
// selected.
std::vector<ProfileEditorSheet::DPIChoice> ProfileEditorSheet::dpiChoices() const {
    std::vector<DPIChoice> choices;
    for (const auto value : dpiOptions()) {
        const bool selected = value == dpi_;
        choices.push_back(
            {value, std::to_string(value) + " DPI", selected, selected ? selectedValue : notSelectedValue});
    }
    return choices;
}

// Entries keep the given order and any duplicates; selected may be a rate that no entry holds.
ProfileEditorSheet::PollingRow ProfileEditorSheet::pollingRow() const {
    PollingRow row;
    row.selected = pollingRate_;
    for (const auto hz : pollingRateOptions_) row.entries.push_back({hz, std::to_string(hz) + " Hz"});
    if (row.entries.empty()) row.notice = noPollingRatesNotice;
    return row;
}

// In create mode each call draws a new identifier, so two calls give profiles with different ids.
AppProfile ProfileEditorSheet::builtProfile() const {
    const auto boundApp = trimmedWhitespaceAndNewlines(boundApp_);
    AppProfile profile;
    if (isCreating()) {
        profile.id = uuids_->makeUUID();
        profile.isActive = false;
    } else {
        // id, active flag and button mappings stay the edited profile's.
        profile = mode_.profile;
    }
    profile.name = trimmedWhitespaceAndNewlines(name_);
    profile.boundAppBundleID = boundApp.empty() ? std::nullopt : std::optional<std::string>(boundApp);
    profile.dpi = dpi_;
    profile.pollingRateHz = pollingRate_;
    profile.acceleration = acceleration_;
    profile.scrollSpeed = scrollSpeed_;
    profile.naturalScrolling = naturalScrolling_;
    return profile;
}

// A blank name or a missing handler makes the button do nothing.
void ProfileEditorSheet::save() {
    if (!isSaveEnabled() || !onSave_) return;
    // A copy: the handler may close the sheet and so destroy this editor.
    const auto onSave = onSave_;
    onSave(builtProfile());
}

void ProfileEditorSheet::cancel() {
    if (!onDismiss_) return;
    // Copied for the same reason as in save.
    const auto onDismiss = onDismiss_;
    onDismiss();
}

} // namespace korvel
