#pragma once

#include "platform/instance/DuplicateApplicationProcess.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

class DuplicateApplicationTerminator;
class InstanceWorkspacing;
class SingleInstanceLock;

// Decides, first thing at launch, whether this process gives way to a copy of the application
// that already runs. Main thread only.
class SingleInstanceCoordinator {
public:
    static constexpr const char* bundleIdentifier = "com.velkarin.korvel";

    // One running copy as the decision sees it.
    struct InstanceCandidate {
        int32_t processIdentifier = 0;
        std::optional<DuplicateApplicationProcess::LaunchDate> launchDate;

        bool operator==(const InstanceCandidate&) const = default;
    };

    enum class Decision {
        // This process is the primary copy: it holds the lock and ends later copies.
        primary,
        // Another copy runs and was asked to show its window: exit with status 0.
        yield,
        // The lock could not be made (reported on standard error): not a duplicate, exit non-zero.
        lockUnavailable,
    };

    // `errorOutput` receives the one line that tells the user why the lock could not be made.
    SingleInstanceCoordinator(std::shared_ptr<InstanceWorkspacing> workspace, std::shared_ptr<SingleInstanceLock> lock,
                              std::shared_ptr<DuplicateApplicationTerminator> terminator, std::ostream& errorOutput);

    Decision decide(const std::string& bundleID, int32_t currentProcessID);

    // The running copies of `bundleID` other than this process, not terminated, in the system's order.
    static std::vector<std::shared_ptr<DuplicateApplicationProcess>>
    runningDuplicates(InstanceWorkspacing& workspace, const std::string& bundleID, int32_t currentProcessID);

    // The earliest launch wins; a missing or equal launch date falls back to the lower process id.
    static int32_t primaryProcessIdentifier(int32_t currentProcessID,
                                            std::optional<DuplicateApplicationProcess::LaunchDate> currentLaunchDate,
                                            const std::vector<InstanceCandidate>& candidates);

private:
    const std::shared_ptr<InstanceWorkspacing> workspace_;
    const std::shared_ptr<SingleInstanceLock> lock_;
    const std::shared_ptr<DuplicateApplicationTerminator> terminator_;
    std::ostream& errorOutput_;
};

} // namespace korvel
