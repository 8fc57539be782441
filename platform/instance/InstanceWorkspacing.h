#pragma once

#include "platform/instance/DuplicateApplicationProcess.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// What the single-instance rules need of the system: the copies of an application that run now,
// the launches of later ones, and the open-dashboard request between copies. Main thread only.
class InstanceWorkspacing {
public:
    using LaunchHandler = std::function<void(std::shared_ptr<DuplicateApplicationProcess> launched)>;
    using OpenDashboardHandler = std::function<void()>;

    virtual ~InstanceWorkspacing() = default;

    // The running copies of `bundleID` that the system knows, in the system's order; this process
    // is among them when the system lists it.
    virtual std::vector<std::shared_ptr<DuplicateApplicationProcess>>
    runningApplications(const std::string& bundleID) = 0;
    // When this process started; absent when the system cannot tell.
    virtual std::optional<DuplicateApplicationProcess::LaunchDate> currentLaunchDate() = 0;

    // Asks the primary copy to show its main window. Fire and forget: nothing tells whether a
    // primary received it.
    virtual void postOpenDashboard() = 0;

    // From now until stopObservingLaunches(), calls `onLaunch` on `executor` for every copy that
    // starts later. Observing again replaces the handler.
    virtual void startObservingLaunches(asio::any_io_executor executor, LaunchHandler onLaunch) = 0;
    virtual void stopObservingLaunches() = 0;

    // The receiving side: makes this process the one that open-dashboard requests reach, and calls
    // `onOpenDashboard` on `executor` for each. False, with a logged reason, when it cannot.
    virtual bool startServingOpenDashboard(asio::any_io_executor executor, OpenDashboardHandler onOpenDashboard) = 0;
    virtual void stopServingOpenDashboard() = 0;
};

} // namespace korvel
