#include "Korvel/orchestrator/DeviceRuntimeOrchestrating.h"
#include "Korvel/shell/AppDelegate.h"
#include "Korvel/shell/AppTerminationCoordinator.h"
#include "Korvel/shell/DuplicateApplicationTerminator.h"
#include "Korvel/state/AppState.h"
#include "Korvel/state/LaunchAtLoginModel.h"
#include "KorvelDeviceRuntime/DeviceRuntimeControlling.h"
#include "KorvelDeviceRuntime/TerminationButtonRestoring.h"
#include "platform/defaults/UserDefaultsStoring.h"
#include "platform/instance/InstanceWorkspacing.h"
#include "platform/log/Logger.h"

#include <utility>

namespace korvel {

namespace {

// Holds the orchestrator for the whole wait; without one there is nothing to hand back.
asio::awaitable<void> restoreButtonsBeforeQuit(std::shared_ptr<DeviceRuntimeOrchestrating> orchestrator) {
    if (orchestrator) co_await orchestrator->restoreButtonsForTermination();
    co_return;
}

} // namespace

void AppDelegate::beginTermination() {
    // The orchestrator as it is when the quit is asked for.
    std::shared_ptr<DeviceRuntimeOrchestrating> orchestrator = appState_ ? appState_->deviceRuntime() : nullptr;
    // Held weakly: the log line of a restore cut off needs it, the quit does not.
    std::weak_ptr<DeviceRuntimeControlling> runtime = orchestrator ? orchestrator->runtime() : nullptr;
    auto restore = [orchestrator = std::move(orchestrator)] { return restoreButtonsBeforeQuit(orchestrator); };
    // The answer goes out even if the delegate is gone by then: the platform waits for it.
    auto reply = [reply = replyToTermination] {
        if (reply) reply(true);
    };
    auto stop = [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->stopRuntimeForTermination();
    };
    auto cutOff = [runtime = std::move(runtime), timeout = terminationCoordinator_->timeout()] {
        if (const auto restoring = std::dynamic_pointer_cast<TerminationButtonRestoring>(runtime.lock())) {
            logTerminationRestoreCutOff(*restoring, std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
        }
    };
    terminationCoordinator_->begin(std::move(restore), std::move(reply), std::move(stop), std::move(cutOff));
}

void AppDelegate::stopRuntimeForTermination() {
    if (didStopRuntimeForTermination_) return;
    changes_.assign(didStopRuntimeForTermination_, true, Field::didStopRuntimeForTermination);
    if (appState_) appState_->stop();
}

bool AppDelegate::applicationWillTerminateBody(std::chrono::steady_clock::time_point preferencesDeadline) {
    if (duplicateTerminator_) duplicateTerminator_->stopDuplicateLaunchObserver();
    if (instanceWorkspace_) instanceWorkspace_->stopServingOpenDashboard();
    stopRuntimeForTermination();
    // Writes happen behind the window's back: what the user changed last may still be on its way.
    return finishWrites(preferencesDeadline);
}

bool AppDelegate::finishWrites(std::chrono::steady_clock::time_point deadline) {
    bool finished = true;
    if (appState_ && !appState_->launchAtLogin()->flush(deadline)) {
        Logger("com.velkarin.korvel", "Application").error("The autostart entry was still being written at exit");
        finished = false;
    }
    // The store logs what it could not write.
    if (standardDefaults_ && !standardDefaults_->finishWrites(deadline)) finished = false;
    return finished;
}

} // namespace korvel
