/*
 * Turns the runtime's button-control events into actions. A loop task reads the event stream and
 * passes each event to handleButtonEvent, which keeps the set of held controls, looks up the
 * active profile's mapping, and then either dispatches the action or hands a gesture button to the
 * recognizer. Pointer motion feeds the same recognizer, and each result it yields goes out through
 * dispatchGestureAction. resetButtonPressState clears the held set and the recognizer together.
 * Accessibility trust is queried before any action that needs it, and the stored trust flag is
 * reported to analytics whenever its assignment signals a change.
 */
#include "Korvel/state/AppState.h"

#include "Korvel/orchestrator/DeviceModel.h"
#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/profiles/ButtonActionDispatching.h"
#include "Korvel/profiles/ButtonActionsLog.h"
#include "Korvel/profiles/GestureDistance.h"
#include "Korvel/profiles/ProfileModel.h"
#include "Korvel/profiles/SettingsModel.h"
#include "Korvel/state/AccessibilityTrustProviding.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "KorvelObservability/ObservabilityClient.h"
#include "KorvelObservability/ObservabilitySanitizer.h"
#include "concurrency/AsyncStream.h"
#include "concurrency/Cancellation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace korvel {

namespace {

// Four uppercase hex digits after 0x, padded with zeros: control 82 prints as "0x0052"; wider ids
// print in full.
std::string buttonEventControlText(int64_t controlId) { return fmt::format("0x{:04X}", controlId); }

// The first mapping of the control in list order.
std::optional<ButtonAction> buttonEventMappedAction(const ProfileModel& profiles, int64_t controlId) {
    const auto& mappings = profiles.buttonMappings();
    const auto found = std::find_if(mappings.begin(), mappings.end(), [controlId](const AppButtonMapping& mapping) {
        return mapping.controlId == controlId;
    });
    // No mapping yields nothing, which every caller treats as a drop.
    if (found == mappings.end()) return std::nullopt;
    return found->action;
}

// Whole points toward zero; the pointer deltas are the system's, so stay defined for any double.
int64_t buttonEventWholePoints(double distance) {
    // NaN maps to 0. The limit sits just under the int64 range, so the cast never overflows: 1e19
    // gives the maximum, and -3.7 gives -3.
    if (std::isnan(distance)) return 0;
    constexpr double limit = 9.2e18;
    if (distance >= limit) return std::numeric_limits<int64_t>::max();
    if (distance <= -limit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(distance);
}

} // namespace

void AppState::startButtonEventLoop() {
    // The old loop is cancelled before the new one is stored, so it stops at its next cancellation
    // check and only the new loop keeps handling events.
    if (buttonEventTask_) buttonEventTask_->task.cancel();
    auto handle = spawn(runButtonEventLoop(weak_from_this()));
    changes_.assign(buttonEventTask_, std::move(handle), Field::buttonEventTask);
}

asio::awaitable<void> AppState::runButtonEventLoop(std::weak_ptr<AppState> weak) {
    const auto self = weak.lock();
    if (!self) co_return;
    // The runtime is fetched once when the loop starts; after that the loop reads only that
    // runtime's stream.
    const auto runtime = self->deviceRuntime_->runtime();
    auto events = co_await runtime->buttonControlEvents();
    while (true) {
        // Ends, with nothing, once the stream finished or this task was cancelled.
        const auto event = co_await events.next();
        // Cancellation is checked after each awaited event, so an event that arrives as the task
        // is cancelled is dropped, not handled.
        const bool cancelled = co_await isTaskCancelled();
        if (!event || cancelled) co_return;
        self->handleButtonEvent(*event);
    }
}

void AppState::handleButtonEvent(const ButtonControlEvent& event) {
    const auto& log = buttonActionsLog();
    const int64_t id = event.controlId;
    const auto idText = buttonEventControlText(id);
    log.info("Button {} {}", idText, event.isPressed ? "pressed" : "released");

    // The release leaves the held set before the mapping lookup, so a control whose mapping was
    // removed mid-press is still cleared. Copying then assigning lets changes_ notify observers.
    if (!event.isPressed && pressedButtonControlIds_.contains(id)) {
        auto pressed = pressedButtonControlIds_;
        pressed.erase(id);
        changes_.assign(pressedButtonControlIds_, std::move(pressed), Field::pressedButtonControlIds);
    }

    // A copy: observers of the trust flag and the dispatcher may change the mappings.
    const auto action = buttonEventMappedAction(*profile_, id);
    if (!action) {
        log.notice("Dropped {}: no mapping in the active profile", idText);
        return;
    }
    const auto* gesture = action->as<ButtonAction::Gesture>();

    // Only gesture buttons act on release; a plain action dispatches on press alone.
    if (!event.isPressed) {
        if (gesture) handleGestureButton(id, false, gesture->actions);
        return;
    }

    if (pressedButtonControlIds_.contains(id)) {
        log.debug("Dropped {}: repeated press", idText);
        return;
    }
    // The press is recorded before the gesture and trust checks, so a press dropped for missing
    // trust still counts as held until its release.
    auto pressed = pressedButtonControlIds_;
    pressed.insert(id);
    changes_.assign(pressedButtonControlIds_, std::move(pressed), Field::pressedButtonControlIds);

    // Each gesture direction asks for the trust when it is dispatched.
    if (gesture) {
        handleGestureButton(id, true, gesture->actions);
        return;
    }
    // Trust is queried afresh on each press, which may update the published flag; actions that
    // need no accessibility skip the query.
    if (action->requiresAccessibility() && !refreshAccessibilityTrust()) {
        log.notice("Dropped {}: input access not granted", idText);
        return;
    }
    log.notice("Dispatching {} for {}", action->actionCategory(), idText);
    buttonActionDispatcher_->dispatch(*action);
}

void AppState::handlePointerMotion(double deltaX, double deltaY) {
    // The thresholds are travel, not counts: scaled by the mouse's read-back resolution (none read
    // back yet: as reported).
    const auto dpi = device_->dpiValue();
    const auto results = buttonGestureRecognizer_.handleMotion(normalizedPointerTravel(deltaX, dpi),
                                                               normalizedPointerTravel(deltaY, dpi));
    // Each result names the control it belongs to; the mapping is looked up again, and a control
    // no longer mapped to a gesture produces nothing.
    for (const auto& result : results) {
        const auto action = buttonEventMappedAction(*profile_, result.controlId);
        // The mapping may have changed since the press.
        const auto* gesture = action ? action->as<ButtonAction::Gesture>() : nullptr;
        if (gesture) dispatchGestureAction(result.controlId, result.direction, gesture->actions, result.distance);
    }
}

void AppState::handleGestureButton(int64_t controlId, bool isPressed, const ButtonGestureActions& actions) {
    const auto& log = buttonActionsLog();
    if (isPressed) {
        // One threshold for every open session: the latest press sets it.
        buttonGestureRecognizer_.setThreshold(threshold(settings_->gestureDistance()));
        buttonGestureRecognizer_.begin(controlId);
        log.info("Gesture started on {}", buttonEventControlText(controlId));
        return;
    }
    // A gesture dispatches at most once per press.
    if (buttonGestureRecognizer_.hasFired(controlId)) {
        buttonGestureRecognizer_.cancel(controlId);
        return;
    }
    if (const auto result = buttonGestureRecognizer_.end(controlId)) {
        dispatchGestureAction(result->controlId, result->direction, actions, result->distance);
        return;
    }
    log.notice("Gesture on {} ended without a direction", buttonEventControlText(controlId));
}

void AppState::dispatchGestureAction(int64_t controlId, GestureDirection direction, const ButtonGestureActions& actions,
                                     double distance) {
    const auto& log = buttonActionsLog();
    const auto idText = buttonEventControlText(controlId);
    // A direction with no configured action is logged and dropped.
    const auto entry = actions.action(direction);
    if (!entry) {
        log.notice("Gesture on {} went {}, which has no action", idText, rawValue(direction));
        return;
    }
    // Show Applications opens an application and posts no input: it needs no trust and skips the query.
    if (requiresAccessibility(*entry) && !refreshAccessibilityTrust()) {
        log.notice("Dropped gesture on {}: input access not granted", idText);
        return;
    }
    // The distance is logged as whole points, truncated toward zero.
    log.notice("Dispatching gesture {} on {} (distance {})", rawValue(direction), idText,
               buttonEventWholePoints(distance));
    buttonActionDispatcher_->dispatch(ButtonAction::system(*entry));
}

void AppState::resetButtonPressState() {
    // With both cleared, the next press of any control starts fresh instead of being dropped as a
    // repeated press.
    changes_.assign(pressedButtonControlIds_, std::set<int64_t>{}, Field::pressedButtonControlIds);
    buttonGestureRecognizer_.reset();
}

bool AppState::refreshAccessibilityTrust() {
    // The trust is queried on every call. The stored flag is reported only when the assignment
    // signals a change, so repeated calls with the same answer send no analytics event.
    const bool trusted = accessibilityTrust_->isProcessTrusted();
    if (changes_.assign(isAccessibilityTrusted_, trusted, Field::isAccessibilityTrusted)) {
        const KorvelAnalyticsProperties properties{
            {KorvelAnalyticsProperty::permissionState,
             KorvelAnalyticsValue::category(trusted ? "granted" : "not_enabled")},
        };
        const auto event = KorvelAnalyticsEventName::accessibilityPermissionChanged;
        observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));
    }
    return trusted;
}

void AppState::trackAccessibilitySettingsOpened(const std::string& source) {
    const KorvelAnalyticsProperties properties{
        {KorvelAnalyticsProperty::source, KorvelAnalyticsValue::category(source)},
    };
    const auto event = KorvelAnalyticsEventName::accessibilitySettingsOpened;
    // The analytics event is captured before the system settings are opened.
    observability_->capture(event, ObservabilitySanitizer::sanitize(properties, event));
    accessibilityTrust_->openAccessibilitySettings();
}

AppState::ButtonRemapAvailability AppState::buttonRemapAvailability() const {
    // Uses the stored flag without a query. It starts true, so this answers available until some
    // refresh stores false.
    return isAccessibilityTrusted_ ? ButtonRemapAvailability::available
                                   : ButtonRemapAvailability::accessibilityPermissionRequired;
}

} // namespace korvel
