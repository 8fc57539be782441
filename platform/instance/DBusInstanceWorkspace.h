#pragma once

#include "platform/instance/InstanceWorkspacing.h"

#include <memory>
#include <string>

namespace korvel {

// The copies of one application on the user's session bus, through sd-bus. A copy that observes
// later launches (the primary one) owns a name of its own under "<bundle id>.Instance." for as
// long as it runs: those names' owners are the running copies, and a name that gains its owner is
// a launch. The bus tells each owner's process id; /proc tells when that process started. A copy
// that yields never takes such a name, so no primary ends it while it hands over. The primary
// also owns the bundle id itself and serves "openDashboard" there (interface the bundle id,
// object path derived from it).
//
// The connection is made on first use, with blocking calls on the calling thread (the
// single-instance decision runs before the event loop); once something is observed or served,
// its descriptor is watched on the given executor, which must run on the calling thread.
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
