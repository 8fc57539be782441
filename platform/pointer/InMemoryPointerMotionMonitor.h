#pragma once

#include "platform/pointer/PointerMotionMonitoring.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace korvel {

// Pointer motion that a test sends by hand: `move` calls the handler of every installed monitor
// at once, in the order they were installed.
class InMemoryPointerMotionMonitor final : public PointerMotionMonitoring {
public:
    std::unique_ptr<Monitor> addMonitor(Handler handler) override;

    void move(double deltaX, double deltaY);
    // Monitors installed and not yet removed.
    std::size_t installedCount() const;

    // While set, addMonitor installs nothing and returns none.
    bool refuseMonitors = false;
    std::size_t addCount = 0;

private:
    class InstalledMonitor;
    struct Entry {
        Handler handler;
        bool removed = false;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
};

} // namespace korvel
