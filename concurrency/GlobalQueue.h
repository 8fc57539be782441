#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>

namespace korvel {

// The small shared pool for background work items and timer work (time-outs of device requests).
// The composition root owns one and hands its executor to the clocks.
class GlobalQueue {
public:
    explicit GlobalQueue(std::size_t threads = 2);
    ~GlobalQueue();

    GlobalQueue(const GlobalQueue&) = delete;
    GlobalQueue& operator=(const GlobalQueue&) = delete;

    asio::any_io_executor executor();

    // Drops pending work and joins the threads; the destructor does this too.
    void shutdown();

private:
    asio::thread_pool pool_;
};

} // namespace korvel
