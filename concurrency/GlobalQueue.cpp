#include "concurrency/GlobalQueue.h"

namespace korvel {

GlobalQueue::GlobalQueue(std::size_t threads) : pool_(threads) {}

GlobalQueue::~GlobalQueue() { shutdown(); }

asio::any_io_executor GlobalQueue::executor() { return pool_.get_executor(); }

void GlobalQueue::shutdown() {
    // Pending timers (a 30 s breaker window, say) must not hold up shutdown.
    pool_.stop();
    pool_.join();
}

} // namespace korvel
