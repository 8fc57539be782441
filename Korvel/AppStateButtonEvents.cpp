/*
 * Defines AppState's button-event, pointer-motion, gesture and accessibility entry points as
 * bodies that do nothing. refreshAccessibilityTrust reports the stored isAccessibilityTrusted_
 * value without checking again, and buttonRemapAvailability always answers available.
 */
#include "Korvel/AppState.h"

namespace korvel {

// Stubs: button events to actions land here.
void AppState::startButtonEventLoop() {}
void AppState::handleButtonEvent(const ButtonControlEvent&) {}
void AppState::handlePointerMotion(double, double) {}
void AppState::handleGestureButton(int64_t, bool, const ButtonGestureActions&) {}
void AppState::dispatchGestureAction(int64_t, GestureDirection, const ButtonGestureActions&, double) {}
void AppState::resetButtonPressState() {}
bool AppState::refreshAccessibilityTrust() { return isAccessibilityTrusted_; }
void AppState::trackAccessibilitySettingsOpened(const std::string&) {}
AppState::ButtonRemapAvailability AppState::buttonRemapAvailability() const {
    return ButtonRemapAvailability::available;
}

} // namespace korvel
