/*
 * Defines AppState's profile commands (create, save, duplicate, delete), its button-mapping
 * commands (save, reset), and the task starters and reporting hook behind them; each body returns
 * without changing state or starting a task.
 */
#include "Korvel/AppState.h"

namespace korvel {

// Stubs: profile and button-mapping commands land here.
void AppState::createProfile(const AppProfile&) {}
void AppState::saveEditedProfile(const AppProfile&) {}
void AppState::duplicateProfile(const AppProfile&) {}
void AppState::deleteProfile(const AppProfile&) {}
void AppState::saveButtonMapping(const AppButtonMapping&) {}
void AppState::resetButtonMapping(const AppButtonMapping&) {}
void AppState::performProfileCommand(const AppProfile&, KorvelAnalyticsEventName) {}
void AppState::startButtonMappingTask(const AppButtonMapping&) {}
void AppState::startButtonRestoreTask(const AppButtonMapping&) {}
void AppState::reportButtonMappingUnavailable(const ButtonAction&) {}

} // namespace korvel
