#pragma once

#include "platform/instance/InstanceWorkspacing.h"

#include <memory>
#include <string>

namespace korvel {

// The copies of one application on the user's session bus, through sd-bus. Each copy owns a name
// of its own under "<bundle id>.Instance." for as long as it runs, so the copies and the launches
// of later ones are the owners of those names; the bus tells each owner's process id, and
// /proc tells when that process started. The primary copy owns the bundle id itself and serves
// its method "openDashboard" there (interface the bundle id, object path derived from it).
//
// The connection is made on first use, with blocking calls on the calling thread (the
// single-instance decision runs before the event loop); afterwards its descriptor is watched on
// the executor given to the start functions, which must be the calling thread's.
class DBusInstanceWorkspace final : public InstanceWorkspacing {
public:
    // An empty address means the user's session bus.
    explicit DBusInstanceWorkspace(std::string bundleID, std::string busAddress = {});
    ~DBusInstanceWorkspace() override;

    DBusInstanceWorkspace(const DBusInstanceWorkspace&) = delete;
    DBusInstanceWorkspace& operator=(const DBusInstanceWorkspace&) = delete;

    std::vector<std::shared_ptr<DuplicateApplicationProcess>> runningApplications(const std::string& bundleID) override;
    std::optional<DuplicateApplicationProcess::LaunchDate> currentLaunchDate() override;
    void postOpenDashboard() override;
    void startObservingLaunches(asio::any_io_executor executor, LaunchHandler onLaunch) override;
    void stopObservingLaunches() override;
    bool startServingOpenDashboard(asio::any_io_executor executor, OpenDashboardHandler onOpenDashboard) override;
    void stopServingOpenDashboard() override;

    // The object path of the open-dashboard method for `bundleID` ("com.a.b" gives "/com/a/b").
    static std::string objectPathFor(const std::string& bundleID);

private:
    class Connection;
    std::shared_ptr<Connection> connection_;
};

} // namespace korvel
