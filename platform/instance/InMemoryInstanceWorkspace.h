#pragma once

#include "platform/instance/InstanceWorkspacing.h"

#include <map>

namespace korvel {

// A running copy that a test describes: it counts termination requests and may refuse or ignore them.
class InMemoryApplicationProcess final : public DuplicateApplicationProcess {
public:
    InMemoryApplicationProcess(int32_t processID, std::optional<std::string> bundleID,
                               std::optional<LaunchDate> launched)
        : processID_(processID),
          bundleID_(std::move(bundleID)),
          launched_(launched) {}

    int32_t processIdentifier() const override { return processID_; }
    std::optional<std::string> bundleIdentifier() const override { return bundleID_; }
    std::optional<LaunchDate> launchDate() const override { return launched_; }
    bool isTerminated() const override { return terminated; }
    // Ends the process unless it refuses or ignores the request.
    bool forceTerminate() override {
        ++terminationRequests;
        if (refusesTermination) return false;
        if (!ignoresTermination) terminated = true;
        return true;
    }

    bool terminated = false;
    bool refusesTermination = false;
    bool ignoresTermination = false;
    int terminationRequests = 0;

private:
    const int32_t processID_;
    const std::optional<std::string> bundleID_;
    const std::optional<LaunchDate> launched_;
};

// The running copies and launches a test sets up; records what the rules post.
class InMemoryInstanceWorkspace final : public InstanceWorkspacing {
public:
    std::vector<std::shared_ptr<DuplicateApplicationProcess>> runningApplications(const std::string& bundleID) override;
    std::optional<DuplicateApplicationProcess::LaunchDate> currentLaunchDate() override { return currentLaunch; }
    void postOpenDashboard() override { ++openDashboardPosts; }
    void startObservingLaunches(asio::any_io_executor executor, LaunchHandler onLaunch) override;
    void stopObservingLaunches() override;
    bool startServingOpenDashboard(asio::any_io_executor executor, OpenDashboardHandler onOpenDashboard) override;
    void stopServingOpenDashboard() override { onOpenDashboard_ = nullptr; }

    // Posts the launch to the observer's executor, as the system would; nothing while not observing.
    void simulateLaunch(std::shared_ptr<DuplicateApplicationProcess> launched);

    // Every copy, whatever its bundle identifier; runningApplications() filters by it.
    std::vector<std::shared_ptr<DuplicateApplicationProcess>> applications;
    std::optional<DuplicateApplicationProcess::LaunchDate> currentLaunch;
    int openDashboardPosts = 0;
    int launchObservations = 0;
    bool isObservingLaunches() const { return static_cast<bool>(onLaunch_); }

private:
    asio::any_io_executor launchExecutor_;
    LaunchHandler onLaunch_;
    OpenDashboardHandler onOpenDashboard_;
};

} // namespace korvel
