#include "Korvel/shell/DuplicateApplicationTerminator.h"
#include "Korvel/shell/SingleInstanceCoordinator.h"
#include "Korvel/shell/SingleInstanceLock.h"

#include "concurrency/VirtualClock.h"
#include "platform/instance/DBusInstanceWorkspace.h"
#include "tests/support/PrivateSessionBus.h"
#include "tests/support/UnavailableUnderCI.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

namespace korvel::single_instance_handover_test {
namespace {

using testing::PrivateSessionBus;
using Decision = SingleInstanceCoordinator::Decision;

constexpr const char* handoverBundleID = "com.velkarin.korvel";
constexpr auto handoverDeadline = std::chrono::seconds(10);

// One copy of the application: its bus view, its own open of the lock file and its terminator.
struct HandoverCopy {
    HandoverCopy(asio::io_context& io, const std::string& busAddress, std::optional<std::filesystem::path> lockFolder,
                 std::shared_ptr<Clock> clock)
        : workspace(std::make_shared<DBusInstanceWorkspace>(handoverBundleID, busAddress)),
          lock(std::make_shared<SingleInstanceLock>(std::move(lockFolder))),
          terminator(DuplicateApplicationTerminator::make(io.get_executor(), workspace, std::move(clock))),
          coordinator(workspace, lock, terminator, errors) {}

    std::ostringstream errors;
    std::shared_ptr<DBusInstanceWorkspace> workspace;
    std::shared_ptr<SingleInstanceLock> lock;
    std::shared_ptr<DuplicateApplicationTerminator> terminator;
    SingleInstanceCoordinator coordinator;
};

class SingleInstanceHandoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = PrivateSessionBus::start();
        if (!bus) {
            KORVEL_UNAVAILABLE("dbus-daemon is not installed (Debian package dbus-daemon); the hand-over tests "
                               "need a private bus");
        }
        char pattern[] = "/tmp/korvel-handover-XXXXXX";
        folder = ::mkdtemp(pattern);
    }

    void TearDown() override {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    std::unique_ptr<HandoverCopy> launch() {
        return std::make_unique<HandoverCopy>(io, bus->address(), folder / "Korvel", clock);
    }

    // Runs the io_context until `done` or the deadline; the work guard keeps it waiting for the bus.
    void runUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + handoverDeadline;
        while (!done() && std::chrono::steady_clock::now() < deadline) io.run_one_until(deadline);
        ASSERT_TRUE(done()) << "nothing arrived within " << handoverDeadline.count() << " s";
    }

    std::unique_ptr<PrivateSessionBus> bus;
    std::filesystem::path folder;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};

TEST_F(SingleInstanceHandoverTest, ASecondLaunchAsksThePrimaryForItsWindowAndYields) {
    auto first = launch();
    ASSERT_EQ(first->coordinator.decide(handoverBundleID, ::getpid()), Decision::primary);
    int openDashboardRequests = 0;
    ASSERT_TRUE(first->workspace->startServingOpenDashboard(io.get_executor(), [&] { ++openDashboardRequests; }));

    // Both copies are this test process: the second finds the lock taken through its own open.
    auto second = launch();
    EXPECT_EQ(second->coordinator.decide(handoverBundleID, ::getpid()), Decision::yield);
    runUntil([&] { return openDashboardRequests == 1; });
    EXPECT_EQ(second->lock->fileDescriptor(), -1);
    EXPECT_FALSE(second->terminator->isObservingLaunches());
    // A copy that yields is not listed, so no primary ends it before it exits by itself.
    EXPECT_EQ(first->workspace->runningApplications(handoverBundleID).size(), 1u);

    // A third launch, given a higher process id, sees the copies on the bus as launched no later
    // than itself and yields before the lock: its lock could not even be made.
    HandoverCopy third(io, bus->address(), std::nullopt, clock);
    const int32_t laterProcessID = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(third.coordinator.decide(handoverBundleID, laterProcessID), Decision::yield);
    runUntil([&] { return openDashboardRequests == 2; });
}

TEST_F(SingleInstanceHandoverTest, ObservingCopiesAreListedWithTheirProcessIDAndLaunchDate) {
    auto first = launch();
    int launches = 0;
    std::shared_ptr<DuplicateApplicationProcess> launched;
    first->workspace->startObservingLaunches(io.get_executor(), [&](std::shared_ptr<DuplicateApplicationProcess> copy) {
        ++launches;
        launched = std::move(copy);
    });
    auto second = launch();
    second->workspace->startObservingLaunches(io.get_executor(), [](auto) {});

    const auto running = second->workspace->runningApplications(handoverBundleID);
    ASSERT_EQ(running.size(), 2u);
    for (const auto& copy : running) {
        EXPECT_EQ(copy->processIdentifier(), ::getpid());
        EXPECT_EQ(copy->bundleIdentifier(), handoverBundleID);
        EXPECT_EQ(copy->launchDate(), second->workspace->currentLaunchDate());
        EXPECT_FALSE(copy->isTerminated());
    }
    EXPECT_TRUE(second->workspace->currentLaunchDate().has_value());
    EXPECT_TRUE(second->workspace->runningApplications("org.other.app").empty());

    runUntil([&] { return launches == 1; });
    ASSERT_TRUE(launched);
    EXPECT_EQ(launched->processIdentifier(), ::getpid());
}

// Another process that shows itself on the bus as a running copy and then waits to be ended.
class ChildCopy {
public:
    explicit ChildCopy(const std::string& busAddress) {
        int ends[2];
        if (::pipe(ends) != 0) return;
        processID_ = ::fork();
        if (processID_ == 0) {
            ::close(ends[0]);
            sd_bus* bus = nullptr;
            const bool shown = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, busAddress.c_str()) >= 0 &&
                               sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                               sd_bus_request_name(bus, "com.velkarin.korvel.Instance.child", 0) >= 0;
            const char answer = shown ? 'y' : 'n';
            [[maybe_unused]] const auto written = ::write(ends[1], &answer, 1);
            for (;;) ::pause();
        }
        ::close(ends[1]);
        char answer = 'n';
        shown_ = processID_ > 0 && ::read(ends[0], &answer, 1) == 1 && answer == 'y';
        ::close(ends[0]);
    }
    ~ChildCopy() {
        if (processID_ <= 0) return;
        ::kill(processID_, SIGKILL);
        reap();
    }

    bool isShown() const { return shown_; }
    pid_t processID() const { return processID_; }
    // Waits for the child to end; true when a SIGKILL ended it.
    bool reap() {
        int status = 0;
        if (reaped_ || ::waitpid(processID_, &status, 0) != processID_) return false;
        reaped_ = true;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

private:
    pid_t processID_ = -1;
    bool shown_ = false;
    bool reaped_ = false;
};

TEST_F(SingleInstanceHandoverTest, ARunningCopyIsEndedThroughItsProcessFromTheBus) {
    auto primary = launch();
    ChildCopy child(bus->address());
    ASSERT_TRUE(child.isShown());

    const auto running = primary->workspace->runningApplications(handoverBundleID);
    ASSERT_EQ(running.size(), 1u);
    const auto copy = running.front();
    EXPECT_EQ(copy->processIdentifier(), child.processID());
    // The child started after this test process.
    ASSERT_TRUE(copy->launchDate() && primary->workspace->currentLaunchDate());
    EXPECT_GE(*copy->launchDate(), *primary->workspace->currentLaunchDate());
    EXPECT_FALSE(copy->isTerminated());

    EXPECT_TRUE(copy->forceTerminate());
    EXPECT_TRUE(child.reap());
    EXPECT_TRUE(copy->isTerminated());
    // Its process id may now belong to someone else: nothing more is sent to it.
    EXPECT_FALSE(copy->forceTerminate());
}

TEST_F(SingleInstanceHandoverTest, ThePrimaryEndsACopyThatStartsLaterAndShowsItsOwnWindow) {
    auto primary = launch();
    ASSERT_EQ(primary->coordinator.decide(handoverBundleID, ::getpid()), Decision::primary);
    int openDashboardRequests = 0;
    ASSERT_TRUE(primary->workspace->startServingOpenDashboard(io.get_executor(), [&] { ++openDashboardRequests; }));

    ChildCopy child(bus->address());
    ASSERT_TRUE(child.isShown());
    runUntil([&] { return openDashboardRequests == 1; });
    EXPECT_TRUE(child.reap());
    // The primary's retries wait on the virtual clock; let each of them end before the test does.
    for (int attempt = 0; attempt < 3 && clock->nextDeadline(); ++attempt) {
        clock->advanceTo(*clock->nextDeadline());
        io.poll();
    }
    EXPECT_FALSE(clock->nextDeadline()) << "no retry left waiting";
}

} // namespace
} // namespace korvel::single_instance_handover_test
