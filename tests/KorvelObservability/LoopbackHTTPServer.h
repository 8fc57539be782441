#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace korvel::testing {

// An HTTP server on 127.0.0.1 at a free port, listening on its own thread from construction
// until destruction. Handlers are registered before it listens.
class LoopbackHTTPServer {
public:
    explicit LoopbackHTTPServer(const std::function<void(httplib::Server&)>& registerHandlers) {
        registerHandlers(server_);
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ < 0) throw std::runtime_error("no loopback port to bind");
        thread_ = std::thread([this] {
            server_.listen_after_bind();
            listenEnded_ = true;
        });
    }
    ~LoopbackHTTPServer() {
        // A stop before the listening loop has begun is lost, and the loop then never ends.
        while (!server_.is_running() && !listenEnded_) std::this_thread::yield();
        server_.stop();
        thread_.join();
    }
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    int port() const { return port_; }
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    httplib::Server server_;
    int port_ = 0;
    std::atomic<bool> listenEnded_{false};
    std::thread thread_;
};

// What a loopback server's handlers received, shared with the test thread that waits for it.
template <class State>
class LoopbackReceived {
public:
    // Changes the state under the lock, then wakes every waiter.
    template <class Change>
    void change(Change&& apply) {
        {
            const std::lock_guard lock(mutex_);
            apply(state_);
        }
        changed_.notify_all();
    }

    State snapshot() const {
        const std::lock_guard lock(mutex_);
        return state_;
    }

    // Reads the state under the lock.
    template <class Read>
    auto read(Read&& reader) const {
        const std::lock_guard lock(mutex_);
        return reader(state_);
    }

    // Waits until `done` holds, with a deadline only so that a fault cannot hang the suite.
    template <class Done, class Rep, class Period>
    bool waitFor(Done&& done, std::chrono::duration<Rep, Period> patience) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return done(std::as_const(state_)); });
    }

    // Waits until `done` holds, however long: for a handler that the test releases.
    template <class Done>
    void wait(Done&& done) const {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done(std::as_const(state_)); });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    State state_;
};

} // namespace korvel::testing
