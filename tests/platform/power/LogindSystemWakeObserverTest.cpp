/*
 * Tests LogindSystemWakeObserver on a private session bus against a FakeLogindPeer, counting calls
 * of the wake handler on the fixture's io_context. Signals the observer ignores leave no trace, so
 * tests synchronise through its log: a sink counts the "System is going to sleep" lines and posts
 * each increment to the io_context, and sleepBarrier sends PrepareForSleep(true) then turns the
 * loop until that count moves. Each fixture test starts the observer through a coroutine whose
 * future is polled while the loop turns. The two fixture-free tests point it at a missing socket
 * and at one that never answers, checking that start yields false and that stop ends a start still
 * waiting.
 */
#include "platform/power/LogindSystemWakeObserver.h"

#include "platform/log/CapturingLogSink.h"
#include "platform/log/LogBackend.h"
#include "tests/support/FakeLogindPeer.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/UnavailableUnderCI.h"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel::logind_system_wake_observer_test {
namespace {

using testing::FakeLogindPeer;
using testing::PrivateSessionBus;

constexpr const char* logindTestNoDaemon =
    "dbus-daemon is not installed (Debian package dbus-daemon); the logind wake tests need a private bus";
// Upper bound for every runUntil wait, so a signal that never arrives fails the test instead of
// hanging it.
constexpr auto logindTestDeadline = std::chrono::seconds(10);

// logind's PrepareForSleep with one field changed.
FakeLogindPeer::Signal logindSignalWith(std::string FakeLogindPeer::Signal::*field, std::string value) {
    FakeLogindPeer::Signal signal;
    // Only the member named by the pointer changes; for example (&Signal::member,
    // "PrepareForShutdown") leaves sender, path and interface as a default Signal has them.
    signal.*field = std::move(value);
    return signal;
}

// Counts, on the test's io_context, the observer's lines that start with `prefix`, so a test can
// wait for what its bus thread does without reporting a wake. It logs "System is going to sleep"
// for every PrepareForSleep(true) from logind: once that count moved, the thread has handled every
// signal that reached it before that one.
class LogindLogLineCounter final : public spdlog::sinks::base_sink<std::mutex> {
public:
    LogindLogLineCounter(asio::io_context& io, int& count, std::string prefix)
        : io_(io),
          count_(count),
          prefix_(std::move(prefix)) {}

protected:
    // Called on whichever thread logs, which for the observer is its bus thread; the count is
    // never touched here but incremented by a handler posted to io, so it is only read and written
    // on the thread turning the loop.
    void sink_it_(const spdlog::details::log_msg& message) override {
        const std::string_view logger(message.logger_name.data(), message.logger_name.size());
        const std::string_view text(message.payload.data(), message.payload.size());
        // Each counter sees every logger's lines; the suffix keeps lines from other loggers that
        // share the prefix out of the count.
        if (logger.ends_with(":SystemWake") && text.starts_with(prefix_)) {
            // count binds to the fixture's int itself, so the posted increment changes what the
            // runUntil predicates read.
            asio::post(io_, [&count = count_] { ++count; });
        }
    }
    void flush_() override {}

private:
    asio::io_context& io_;
    int& count_;
    const std::string prefix_;
};

class LogindSystemWakeObserverTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = PrivateSessionBus::start();
        if (!bus) {
            KORVEL_UNAVAILABLE(logindTestNoDaemon);
        }
        // sleepLines feeds sleepBarrier; failureLines lets the lost-bus test wait for the
        // observer's failure line.
        lineCounters = {std::make_shared<LogindLogLineCounter>(io, sleepLines, "System is going to sleep"),
                        std::make_shared<LogindLogLineCounter>(io, failureLines, "Cannot observe system wake")};
        for (const auto& counter : lineCounters) detail::logDistribution()->add_sink(counter);
    }

    void TearDown() override {
        // The sinks hold references to io and to the counts, which die with the fixture, so they
        // must leave the log here.
        for (const auto& counter : lineCounters) detail::logDistribution()->remove_sink(counter);
    }

    SystemWakeObserving::WakeHandler countingHandler() {
        return [this] {
            ++wakes;
            // Counted apart so a test can check that each wake ran on the executor handed to
            // start.
            if (!io.get_executor().running_in_this_thread()) ++wakesOffTheExecutor;
        };
    }

    bool start(SystemWakeObserving& observer) { return startOn(observer, io.get_executor()); }

    bool startOn(SystemWakeObserving& observer, asio::any_io_executor handlerExecutor) {
        auto started =
            asio::co_spawn(io, observer.start(std::move(handlerExecutor), countingHandler()), asio::use_future);
        // A zero wait only polls the future; the coroutine advances only as runUntil turns io.
        const auto ready = [&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
        runUntil(ready);
        // A failed ASSERT in runUntil returns only from runUntil, so ready() is checked again
        // before get(), which would otherwise block on an unfinished start.
        return ready() && started.get();
    }

    // Runs the test's io_context until `done` or the deadline; the work guard keeps it waiting
    // for what the bus thread posts.
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + logindTestDeadline;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Runs at most one handler, blocking until one is ready or the deadline passes; done()
            // is rechecked after each.
            io.run_one_until(deadline);
        }
        ASSERT_TRUE(done()) << "nothing arrived within " << logindTestDeadline.count() << " s";
    }

    // logind announces a sleep; returns once the observer has handled it and everything before it.
    void sleepBarrier(FakeLogindPeer& logind) {
        // Taken before sending, so only the line for this signal satisfies it: with sleepLines at
        // 1, the wait ends when it reaches 2.
        const int expected = sleepLines + 1;
        logind.prepareForSleep(true);
        runUntil([&] { return sleepLines >= expected; });
    }

    std::unique_ptr<PrivateSessionBus> bus;
    asio::io_context io;
    // Without the guard, run_one_until returns at once while nothing is queued, and the loop would
    // spin until the bus thread posts.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    int sleepLines = 0;
    int failureLines = 0;
    std::vector<std::shared_ptr<LogindLogLineCounter>> lineCounters;
    int wakes = 0;
    int wakesOffTheExecutor = 0;
};

TEST_F(LogindSystemWakeObserverTest, ReportsEachResumeOnceOnTheGivenExecutor) {
    LogindSystemWakeObserver observer(bus->address());
    // logind may come up after the application: the match follows the name.
    ASSERT_TRUE(start(observer));
    FakeLogindPeer logind(bus->address(), true);

    logind.prepareForSleep(true);
    logind.prepareForSleep(false);
    // Waits for the one wake of the sleep/resume pair; the barrier then shows no second one was
    // pending.
    runUntil([&] { return wakes >= 1; });
    sleepBarrier(logind);
    EXPECT_EQ(wakes, 1);
    // One line from the first PrepareForSleep(true), one from the barrier.
    EXPECT_EQ(sleepLines, 2);

    // A resume with no fresh sleep before it is still reported.
    logind.prepareForSleep(false);
    runUntil([&] { return wakes >= 2; });
    sleepBarrier(logind);
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(wakesOffTheExecutor, 0);
}

TEST_F(LogindSystemWakeObserverTest, OnlyLogindsBroadcastCounts) {
    LogindSystemWakeObserver observer(bus->address());
    ASSERT_TRUE(start(observer));
    FakeLogindPeer logind(bus->address(), true);
    FakeLogindPeer stranger(bus->address(), false);

    using Signal = FakeLogindPeer::Signal;
    const struct {
        const char* name;
        FakeLogindPeer& sender;
        Signal signal;
        // Defaults to one broadcast; true sends a copy addressed to each unique name the sender
        // lists, so even logind's directed signals must not count.
        bool toEachConnection = false;
    } cases[] = {
        {"another sender", stranger, Signal{}},
        {"another sender, sent to each connection alone", stranger, Signal{}, true},
        {"logind, sent to each connection alone", logind, Signal{}, true},
        {"another interface", logind, logindSignalWith(&Signal::interface, "org.freedesktop.login1.Session")},
        {"another path", logind, logindSignalWith(&Signal::path, "/org/freedesktop/login1/session/self")},
        {"another member", logind, logindSignalWith(&Signal::member, "PrepareForShutdown")},
        {"a text argument", logind, logindSignalWith(&Signal::signature, "s")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.toEachConnection) {
            for (const auto& name : c.sender.connectedUniqueNames()) {
                auto directed = c.signal;
                directed.destination = name;
                c.sender.send(directed, false);
            }
        } else {
            c.sender.send(c.signal, false);
        }
        // The barrier's broadcast follows the case's signal, so once it is counted the case has
        // been handled.
        sleepBarrier(logind);
        EXPECT_EQ(wakes, 0);
    }

    // A real resume after all the cases shows the observer is still listening.
    logind.prepareForSleep(false);
    runUntil([&] { return wakes >= 1; });
}

TEST_F(LogindSystemWakeObserverTest, StopDropsAWakeAlreadyPostedAndAStartObservesAgain) {
    LogindSystemWakeObserver observer(bus->address());
    asio::io_context handlerIO;
    // handlerIO is not run before stop, so a wake posted to it stays queued.
    ASSERT_TRUE(startOn(observer, handlerIO.get_executor()));
    FakeLogindPeer logind(bus->address(), true);

    logind.prepareForSleep(false);
    // The wake is posted to handlerIO, which has not run yet.
    sleepBarrier(logind);
    observer.stop();
    observer.stop();
    // Runs the wake posted before stop; it has to end without reaching the handler.
    handlerIO.poll();
    EXPECT_EQ(wakes, 0);

    // The same observer starts again, this time delivering on io.
    ASSERT_TRUE(start(observer));
    logind.prepareForSleep(false);
    runUntil([&] { return wakes >= 1; });
    sleepBarrier(logind);
    EXPECT_EQ(wakes, 1);
}

TEST_F(LogindSystemWakeObserverTest, ALostBusEndsTheObservationWithOneLoggedLine) {
    CapturingLogSink log;
    LogindSystemWakeObserver observer(bus->address());
    ASSERT_TRUE(start(observer));
    bus.reset();
    runUntil([&] { return failureLines >= 1; });
    observer.stop();
    auto errors = log.linesOf("SystemWake");
    std::erase_if(errors, [](const LogLine& line) { return line.level != LogLevel::error; });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].message.find("lost the bus connection"), std::string::npos) << errors[0].message;
    EXPECT_EQ(wakes, 0);
}

TEST(LogindSystemWakeObserverFailureTest, WithoutABusStartFailsWithOneLoggedLine) {
    CapturingLogSink log;
    asio::io_context io;
    int wakes = 0;
    LogindSystemWakeObserver observer("unix:path=/nonexistent/korvel-test-system-bus");
    auto started = asio::co_spawn(io, observer.start(io.get_executor(), [&] { ++wakes; }), asio::use_future);
    // No work guard here: run returns once the start coroutine has finished.
    io.run();
    EXPECT_FALSE(started.get());
    const auto lines = log.linesOf("SystemWake");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_NE(lines[0].message.find("Cannot observe system wake"), std::string::npos) << lines[0].message;
    observer.stop();
    EXPECT_EQ(wakes, 0);
}

// A socket that accepts connections and never answers: the observer waits for the bus there.
class LogindSilentSocket {
public:
    LogindSilentSocket() {
        char folderTemplate[] = "/tmp/korvel-silent-bus-XXXXXX";
        if (!::mkdtemp(folderTemplate)) throw std::runtime_error("mkdtemp failed");
        folder_ = folderTemplate;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = folder_ + "/socket";
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 4) != 0) {
            throw std::runtime_error("cannot listen on " + path);
        }
        busAddress_ = "unix:path=" + path;
    }
    ~LogindSilentSocket() {
        ::close(fd_);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    const std::string& busAddress() const { return busAddress_; }

private:
    std::string folder_;
    std::string busAddress_;
    int fd_ = -1;
};

TEST(LogindSystemWakeObserverFailureTest, StopEndsAStartStillWaitingForTheBus) {
    LogindSilentSocket silent;
    asio::io_context io;
    LogindSystemWakeObserver observer(silent.busAddress());
    auto started = asio::co_spawn(io, observer.start(io.get_executor(), [] {}), asio::use_future);
    // poll runs start up to its wait for the bus; stop must end that wait, and run then returns
    // once the coroutine is done.
    io.poll();
    observer.stop();
    io.run();
    EXPECT_FALSE(started.get());
}

} // namespace
} // namespace korvel::logind_system_wake_observer_test
