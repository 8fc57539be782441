/*
 * Decides at launch whether this process runs as the primary copy or hands off to a copy that
 * already runs. decide() first lists the other live copies from the workspace and picks a primary
 * by launch date, then by process id. When a listed copy wins, it asks that copy to open its
 * dashboard and yields without touching the lock. Otherwise the file lock settles it: holding it
 * makes this process primary and ends the other copies, a lock held elsewhere yields, and a lock
 * that cannot be made is logged and written to the error stream.
 */
#include "Korvel/shell/SingleInstanceCoordinator.h"

#include "Korvel/shell/DuplicateApplicationTerminator.h"
#include "Korvel/shell/SingleInstanceLock.h"
#include "platform/instance/InstanceWorkspacing.h"
#include "platform/log/Logger.h"

#include <algorithm>
#include <ostream>

namespace korvel {

namespace {

// One logger shared by every coordinator, built on first use.
const Logger& coordinatorLogger() {
    static const Logger logger("com.velkarin.korvel", "SingleInstance");
    return logger;
}

} // namespace

SingleInstanceCoordinator::SingleInstanceCoordinator(std::shared_ptr<InstanceWorkspacing> workspace,
                                                     std::shared_ptr<SingleInstanceLock> lock,
                                                     std::shared_ptr<DuplicateApplicationTerminator> terminator,
                                                     std::ostream& errorOutput)
    : workspace_(std::move(workspace)),
      lock_(std::move(lock)),
      terminator_(std::move(terminator)),
      errorOutput_(errorOutput) {}

SingleInstanceCoordinator::Decision SingleInstanceCoordinator::decide(const std::string& bundleID,
                                                                      int32_t currentProcessID) {
    // Only live copies of the same application other than this process count. Each becomes a
    // candidate with its process id and its launch date, which may be absent.
    const auto duplicates = runningDuplicates(*workspace_, bundleID, currentProcessID);
    std::vector<InstanceCandidate> candidates;
    candidates.reserve(duplicates.size());
    for (const auto& duplicate : duplicates) {
        candidates.push_back({duplicate->processIdentifier(), duplicate->launchDate()});
    }
    // This process starts as the best candidate, so with no other candidates it is its own
    // primary.
    const int32_t primary = primaryProcessIdentifier(currentProcessID, workspace_->currentLaunchDate(), candidates);
    // The winner may be this process. primaryRuns tells whether it is one of the listed copies
    // instead.
    const bool primaryRuns = std::any_of(candidates.begin(), candidates.end(), [primary](const auto& candidate) {
        return candidate.processIdentifier == primary;
    });
    // Copies that see each other agree on the primary without touching the lock.
    if (primary != currentProcessID && primaryRuns) {
        workspace_->postOpenDashboard();
        return Decision::yield;
    }

    // Reached when this process won the comparison or when the winner is not listed. The lock
    // decides between this process and copies the workspace has not listed yet.
    switch (lock_->acquire()) {
    case SingleInstanceLock::AcquireResult::acquired:
        // Holding the lock, this copy ends the other copies the workspace still shows.
        terminator_->terminateDuplicates(bundleID, currentProcessID);
        return Decision::primary;
    case SingleInstanceLock::AcquireResult::heldElsewhere:
        // A copy that is not listed yet may hold it; it shows its window when it can.
        workspace_->postOpenDashboard();
        return Decision::yield;
    // Leaves the switch for the failure report below.
    case SingleInstanceLock::AcquireResult::failed: break;
    }
    // Without the lock nothing tells that another copy runs: this launch cannot go on, and the
    // user has to learn why instead of seeing nothing start.
    const std::string reason = lock_->failureReason();
    coordinatorLogger().error("Cannot take the single-instance lock: {}", reason);
    // The flush makes the line appear before the caller exits with a non-zero status.
    errorOutput_ << "Korvel cannot start: " << reason << '\n' << std::flush;
    return Decision::lockUnavailable;
}

std::vector<std::shared_ptr<DuplicateApplicationProcess>>
SingleInstanceCoordinator::runningDuplicates(InstanceWorkspacing& workspace, const std::string& bundleID,
                                             int32_t currentProcessID) {
    auto running = workspace.runningApplications(bundleID);
    // Removes terminated processes, this process, and any entry whose bundle id differs from the
    // one asked for. The rest stay in the workspace's order.
    std::erase_if(running, [&](const auto& application) {
        return application->isTerminated() || application->processIdentifier() == currentProcessID ||
               application->bundleIdentifier() != bundleID;
    });
    return running;
}

int32_t SingleInstanceCoordinator::primaryProcessIdentifier(
    int32_t currentProcessID, std::optional<DuplicateApplicationProcess::LaunchDate> currentLaunchDate,
    const std::vector<InstanceCandidate>& candidates) {
    InstanceCandidate best{currentProcessID, currentLaunchDate};
    for (const auto& candidate : candidates) {
        // Launch dates decide only when both are known and differ; otherwise the lower process id
        // wins. Example: this process 500, launched at t2, meets candidate 300, launched earlier
        // at t1, and 300 replaces it. A later candidate 200 with no date is compared by id and
        // replaces 300.
        const bool datesDecide = candidate.launchDate && best.launchDate && *candidate.launchDate != *best.launchDate;
        const bool replaces = datesDecide ? *candidate.launchDate < *best.launchDate
                                          : candidate.processIdentifier < best.processIdentifier;
        if (replaces) best = candidate;
    }
    return best.processIdentifier;
}

} // namespace korvel
