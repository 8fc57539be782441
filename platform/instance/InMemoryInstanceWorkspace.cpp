#include "platform/instance/InMemoryInstanceWorkspace.h"

#include <asio/post.hpp>

namespace korvel {

std::vector<std::shared_ptr<DuplicateApplicationProcess>>
InMemoryInstanceWorkspace::runningApplications(const std::string& bundleID) {
    std::vector<std::shared_ptr<DuplicateApplicationProcess>> matching;
    for (const auto& application : applications) {
        if (application->bundleIdentifier() == bundleID) matching.push_back(application);
    }
    return matching;
}

void InMemoryInstanceWorkspace::startObservingLaunches(asio::any_io_executor executor, LaunchHandler onLaunch) {
    ++launchObservations;
    launchExecutor_ = std::move(executor);
    onLaunch_ = std::move(onLaunch);
}

void InMemoryInstanceWorkspace::stopObservingLaunches() { onLaunch_ = nullptr; }

bool InMemoryInstanceWorkspace::startServingOpenDashboard(asio::any_io_executor, OpenDashboardHandler onOpenDashboard) {
    onOpenDashboard_ = std::move(onOpenDashboard);
    return true;
}

void InMemoryInstanceWorkspace::simulateLaunch(std::shared_ptr<DuplicateApplicationProcess> launched) {
    if (!onLaunch_) return;
    asio::post(launchExecutor_, [handler = onLaunch_, launched = std::move(launched)] { handler(launched); });
}

} // namespace korvel
