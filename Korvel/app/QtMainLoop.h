#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace korvel {

// The main thread's executor for a Qt program: work posted to it runs on the Qt event loop, in
// order, one item per turn of the queue. I/O objects made on it (descriptors waited on through
// Asio) register with a reactor that a thread of its own runs; their completions come back to the
// Qt loop like any other work. Needs a QCoreApplication; everything made on the executor must be
// gone before the loop is destroyed.
class QtMainLoop {
public:
    QtMainLoop();
    ~QtMainLoop();

    QtMainLoop(const QtMainLoop&) = delete;
    QtMainLoop& operator=(const QtMainLoop&) = delete;

    asio::any_io_executor executor() const;

    // Runs the work posted so far, and what that work posts in turn, for at most `rounds` turns.
    void runPending(int rounds = 16);

    // Runs the Qt loop until `done` answers true (checked after each turn of this executor's work)
    // or `limit` has passed; true when `done` was reached. At exit, so that tasks finish their
    // cancellation, with hops to other threads, before what they use is destroyed.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

    // Drops the work not run yet, and from now on runs nothing: what is posted later is dropped
    // with the loop. Call it before destroying what that work refers to.
    void shutdown();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace korvel
