/*
 * Routes each ButtonAction case to the executor and runs sequences as coroutines on the main
 * executor. create supplies a default executor when none is given and always returns the
 * dispatcher in a shared_ptr, which startSequence needs for shared_from_this. Each sequence is
 * stored in sequenceTasks_ under a fresh UUID and erases that entry when its loop ends;
 * sequenceIDs and cancelAll both work from this map. A sequence is capped in step count and delay
 * length, and each URL is validated before it reaches the executor.
 */
#include "Korvel/profiles/ButtonActionDispatcher.h"

#include "Korvel/profiles/SystemButtonActionExecutor.h"
#include "Korvel/profiles/WebURL.h"
#include "concurrency/Cancellation.h"
#include "concurrency/CancellationError.h"
#include "concurrency/Sleep.h"
#include "platform/input/UinputSyntheticInputPoster.h"
#include "platform/urls/XdgURLOpener.h"

#include <algorithm>

namespace korvel {

std::shared_ptr<SystemButtonActionDispatcher>
SystemButtonActionDispatcher::create(asio::any_io_executor mainExecutor, std::shared_ptr<Clock> clock,
                                     std::shared_ptr<ButtonActionExecuting> executor) {
    // Only a null executor builds the uinput poster and the xdg URL opener; a supplied one is used
    // as it is.
    if (!executor) {
        auto input = std::make_shared<UinputSyntheticInputPoster>();
        // Made now, so the desktop has picked the device up before the first button press; where
        // uinput is not writable yet, the first post tries again.
        input->open();
        executor = std::make_shared<SystemButtonActionExecutor>(std::move(input),
                                                                std::make_shared<XdgURLOpener>(mainExecutor));
    }
    // The constructor is private, so a plain new wrapped at once in a shared_ptr stands in for
    // make_shared; every dispatcher is therefore shared-owned, as shared_from_this in
    // startSequence requires.
    return std::shared_ptr<SystemButtonActionDispatcher>(
        new SystemButtonActionDispatcher(std::move(mainExecutor), std::move(clock), std::move(executor)));
}

SystemButtonActionDispatcher::SystemButtonActionDispatcher(asio::any_io_executor mainExecutor,
                                                           std::shared_ptr<Clock> clock,
                                                           std::shared_ptr<ButtonActionExecuting> executor)
    : mainExecutor_(std::move(mainExecutor)),
      clock_(std::move(clock)),
      executor_(std::move(executor)) {}

void SystemButtonActionDispatcher::dispatch(const ButtonAction& action) {
    // Clicks, system actions and shortcuts run at once on the calling thread; only sequences are
    // deferred to a task.
    if (const auto* click = action.as<ButtonAction::MouseButton>()) {
        executor_->clickMouseButton(click->button);
    } else if (const auto* system = action.as<ButtonAction::System>()) {
        executor_->performSystemAction(system->action);
    } else if (const auto* sequence = action.as<ButtonAction::Sequence>()) {
        startSequence(sequence->steps);
    } else if (const auto* keys = action.as<ButtonAction::KeyboardShortcut>()) {
        executor_->postKeyboardShortcut(keys->key, keys->modifiers);
    } else if (const auto* url = action.as<ButtonAction::OpenURL>()) {
        openValidatedURL(url->url);
    }
    // deviceControl acts inside the device, a gesture through the recogniser, a shell command never
    // runs, and disabled does nothing.
}

void SystemButtonActionDispatcher::cancelAll() {
    // The loop erases nothing itself; removing the entries is left to runSequence.
    for (const auto& [id, task] : sequenceTasks_) task.cancel();
}

std::vector<UUID> SystemButtonActionDispatcher::sequenceIDs() const {
    std::vector<UUID> ids;
    for (const auto& [id, task] : sequenceTasks_) ids.push_back(id);
    return ids;
}

void SystemButtonActionDispatcher::startSequence(const std::vector<ButtonActionStep>& steps) {
    // Steps past maximumSequenceSteps are dropped rather than rejected: 25 steps run the first 20,
    // and 3 steps run all 3. The copy lets the coroutine own its steps after the caller's action
    // is gone.
    std::vector<ButtonActionStep> kept(
        steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(std::min(steps.size(), maximumSequenceSteps)));
    const auto id = uuids_.makeUUID();
    // The task starts only when the main executor next runs, so its entry is there before it runs.
    sequenceTasks_[id] = spawnTask(mainExecutor_, runSequence(shared_from_this(), id, std::move(kept)));
}

void SystemButtonActionDispatcher::openValidatedURL(const std::string& text) {
    // Text that fails validatedWebURL is dropped without a report, and only the validated absolute
    // string is passed on, not the raw text.
    if (const auto url = validatedWebURL(text)) executor_->openURL(url->absoluteString);
}

// Taking self by shared_ptr keeps the dispatcher, its executor and its map alive for as long as
// the coroutine runs, even when every other owner has let go.
asio::awaitable<void> SystemButtonActionDispatcher::runSequence(std::shared_ptr<SystemButtonActionDispatcher> self,
                                                                UUID id, std::vector<ButtonActionStep> steps) {
    for (const auto& step : steps) {
        // Cancellation is checked only before a step, so a step that has already started, such as
        // a shortcut, always finishes.
        const bool cancelled = co_await isTaskCancelled();
        if (cancelled) break;
        co_await self->runSequenceStep(step);
    }
    // Reached both after the last step and after a cancel, so every sequence leaves the map under
    // the key startSequence stored.
    self->sequenceTasks_.erase(id);
    co_return;
}

asio::awaitable<void> SystemButtonActionDispatcher::runSequenceStep(const ButtonActionStep& step) {
    if (const auto* system = step.as<ButtonActionStep::System>()) {
        executor_->performSystemAction(system->action);
    } else if (const auto* keys = step.as<ButtonActionStep::KeyboardShortcut>()) {
        executor_->postKeyboardShortcut(keys->key, keys->modifiers);
    } else if (const auto* url = step.as<ButtonActionStep::OpenURL>()) {
        openValidatedURL(url->url);
    } else if (const auto* delay = step.as<ButtonActionStep::DelayMilliseconds>()) {
        // Negative delays become 0 and long ones are capped at maximumDelay, e.g. -5 waits 0 ms
        // and 25000 waits 10000 ms.
        const auto milliseconds = std::clamp<int64_t>(delay->milliseconds, 0, maximumDelay.count());
        try {
            // Only CancellationError is caught here; any other exception from sleepFor leaves the
            // step.
            co_await sleepFor(*clock_, std::chrono::milliseconds(milliseconds));
        } catch (const CancellationError&) {
            // A cancelled delay ends the step; the loop stops at the next step boundary.
        }
    }
    co_return;
}

} // namespace korvel
