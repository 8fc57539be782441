/*
 * Keeps each installed handler in a shared Entry held both by entries_ and by the returned
 * InstalledMonitor. Dropping a monitor only flags its entry, and move() sweeps flagged entries
 * before calling the rest in install order.
 */
#include "platform/pointer/InMemoryPointerMotionMonitor.h"

#include <algorithm>

namespace korvel {

class InMemoryPointerMotionMonitor::InstalledMonitor final : public Monitor {
public:
    explicit InstalledMonitor(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    // Only flags the entry. The shared pointer keeps it alive, so this works whether or not move()
    // has already swept it out of entries_.
    ~InstalledMonitor() override { entry_->removed = true; }

private:
    std::shared_ptr<Entry> entry_;
};

std::unique_ptr<PointerMotionMonitoring::Monitor> InMemoryPointerMotionMonitor::addMonitor(Handler handler) {
    // Counted before the refusal check, so refused attempts are counted too.
    ++addCount;
    if (refuseMonitors) return nullptr;
    auto entry = std::make_shared<Entry>(Entry{std::move(handler)});
    entries_.push_back(entry);
    return std::make_unique<InstalledMonitor>(std::move(entry));
}

void InMemoryPointerMotionMonitor::move(double deltaX, double deltaY) {
    std::erase_if(entries_, [](const auto& entry) { return entry->removed; });
    // A handler may remove monitors: walk a copy and skip the removed ones.
    const auto entries = entries_;
    for (const auto& entry : entries) {
        if (!entry->removed) entry->handler(deltaX, deltaY);
    }
}

std::size_t InMemoryPointerMotionMonitor::installedCount() const {
    return std::size_t(
        std::count_if(entries_.begin(), entries_.end(), [](const auto& entry) { return !entry->removed; }));
}

} // namespace korvel
