/*
 * Exercises single-instance start-up: the rule that picks the primary copy, the file lock behind
 * it, and the coordinator that ties an in-memory process list, the lock and a terminator on a
 * virtual clock together. In the decision tests, decide makes this process primary when no earlier
 * copy is listed and the lock is free. It then holds the lock, asks later copies to quit and
 * observes new launches. An earlier copy or a lock held elsewhere makes it yield after posting a
 * dashboard request, and a lock that cannot be made is reported as lockUnavailable. Lock tests use
 * real files under a fresh /tmp folder.
 */
#include "Korvel/shell/SingleInstanceCoordinator.h"
#include "Korvel/shell/DuplicateApplicationTerminator.h"
#include "Korvel/shell/SingleInstanceLock.h"

#include "platform/instance/InMemoryInstanceWorkspace.h"
#include "platform/log/CapturingLogSink.h"
#include "tests/concurrency/ConcurrencyTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvel::single_instance_coordinator_test {
namespace {

using namespace korvel::testing;
using Candidate = SingleInstanceCoordinator::InstanceCandidate;
using Decision = SingleInstanceCoordinator::Decision;
using AcquireResult = SingleInstanceLock::AcquireResult;
using LaunchDate = DuplicateApplicationProcess::LaunchDate;

// The bundle identifier the coordinator matches on; addCopy defaults to it, and the lock file is
// named after it.
constexpr const char* korvelID = "com.velkarin.korvel";
// This process's own id, chosen to sit between the lower (100 to 400) and higher (600 and up) ids
// in the cases.
constexpr int32_t thisProcess = 500;

// Adds the offset to a fixed base, so cases only need small numbers whose order matters.
LaunchDate at(int seconds) { return LaunchDate(std::chrono::seconds(1'800'000'000 + seconds)); }

// Masks to the permission bits, setuid, setgid and sticky included, so file-type bits do not spoil
// the comparison with 0700 or 0600.
unsigned permissionsOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A fresh folder per test, removed afterwards.
class TemporaryFolder {
public:
    // mkdtemp overwrites the Xs in place, which is why the pattern is a writable array and not a
    // string literal.
    TemporaryFolder() {
        char pattern[] = "/tmp/korvel-instance-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    // The error_code overload keeps the destructor from throwing if removal fails.
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The earliest launch wins. If the dates are equal or either is missing, the lower id wins. The
// comparison runs pairwise against the best so far, so an undated best (400) loses to the lower id
// 300 even though 300 launched later than this process.
TEST(SingleInstanceCoordinatorTest, PrimaryIsTheEarliestLaunchThenTheLowerProcessID) {
    const struct {
        const char* name;
        std::optional<LaunchDate> current;
        std::vector<Candidate> candidates;
        int32_t expected;
    } cases[] = {
        {"alone", at(10), {}, thisProcess},
        {"launched earlier", at(10), {{700, at(5)}}, 700},
        {"launched later, lower id", at(10), {{100, at(20)}}, thisProcess},
        {"same date, lower id", at(10), {{100, at(10)}}, 100},
        {"same date, higher id", at(10), {{700, at(10)}}, thisProcess},
        {"candidate date missing, lower id", at(10), {{100, std::nullopt}}, 100},
        {"candidate date missing, higher id", at(10), {{700, std::nullopt}}, thisProcess},
        {"own date missing, earlier but higher id", std::nullopt, {{700, at(5)}}, thisProcess},
        {"earliest of several", at(10), {{700, at(8)}, {800, at(3)}, {900, at(6)}}, 800},
        // The best so far has no date: the lower id wins the next comparison whatever its date.
        {"undated best meets a dated lower id", at(10), {{400, std::nullopt}, {300, at(50)}}, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SingleInstanceCoordinator::primaryProcessIdentifier(thisProcess, c.current, c.candidates),
                  c.expected);
    }
}

// umask 022 would leave group and other bits on new folders and files, so the 0700 and 0600 checks
// prove the lock sets those modes itself. The intermediate data folder must be private too.
TEST(SingleInstanceLockTest, MakesAPrivateFolderAndFileAndHoldsTheLockForThisObjectOnly) {
    TemporaryFolder temporary;
    const auto folder = temporary.path() / "data" / "Korvel";
    const auto previousMask = ::umask(022);

    SingleInstanceLock lock(folder);
    // Before acquire there is no descriptor, shown as -1.
    EXPECT_EQ(lock.fileDescriptor(), -1);
    ASSERT_EQ(lock.acquire(), AcquireResult::acquired);
    EXPECT_EQ(lock.fileURL(), folder / "com.velkarin.korvel.instance.lock");
    EXPECT_EQ(permissionsOf(temporary.path() / "data"), 0700u);
    EXPECT_EQ(permissionsOf(folder), 0700u);
    EXPECT_EQ(permissionsOf(folder / "com.velkarin.korvel.instance.lock"), 0600u);
    // Close-on-exec keeps a spawned child from inheriting the descriptor.
    EXPECT_EQ(::fcntl(lock.fileDescriptor(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // The holder asks again: the same descriptor.
    const int held = lock.fileDescriptor();
    // Acquiring again while holding returns acquired and keeps the same descriptor instead of
    // reopening.
    EXPECT_EQ(lock.acquire(), AcquireResult::acquired);
    EXPECT_EQ(lock.fileDescriptor(), held);

    {
        // Another open of the same file in this very process is another holder.
        SingleInstanceLock second(folder);
        // A second object on the same file in this process is refused, so the lock belongs to the
        // lock object, not to the process; the refused object keeps -1.
        EXPECT_EQ(second.acquire(), AcquireResult::heldElsewhere);
        EXPECT_EQ(second.fileDescriptor(), -1);
    }
    ::umask(previousMask);
}

// reset destroys the first lock before the second object exists, so the second acquire succeeds
// only if destruction released the lock.
TEST(SingleInstanceLockTest, ReleasesTheLockWhenDestroyed) {
    TemporaryFolder temporary;
    auto first = std::make_unique<SingleInstanceLock>(temporary.path());
    ASSERT_EQ(first->acquire(), AcquireResult::acquired);
    first.reset();
    SingleInstanceLock second(temporary.path());
    EXPECT_EQ(second.acquire(), AcquireResult::acquired);
}

// Sets environment variables for one scope and restores them afterwards.
class ScopedLockEnvironment {
public:
    // The previous value is copied into a string because the pointer from getenv may not survive
    // the setenv or unsetenv that follows.
    ScopedLockEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* previous = std::getenv(name)) previous_ = previous;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Restores the saved value, or unsets the name if it had none, so every case starts from the
    // process's real environment.
    ~ScopedLockEnvironment() {
        if (previous_) {
            ::setenv(name_, previous_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> previous_;
};

// An absolute XDG_DATA_HOME gives its Korvel subfolder. An unset, empty or relative one falls back
// to HOME/.local/share/Korvel, and with neither variable there is no folder.
TEST(SingleInstanceLockTest, StandardFolderFollowsTheDataHome) {
    const struct {
        const char* name;
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::optional<std::filesystem::path> expected;
    } cases[] = {
        {"data home set", "/data", "/home/ana", "/data/Korvel"},
        {"data home unset", std::nullopt, "/home/ana", "/home/ana/.local/share/Korvel"},
        {"data home relative", "data", "/home/ana", "/home/ana/.local/share/Korvel"},
        {"data home empty", "", "/home/ana", "/home/ana/.local/share/Korvel"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both guards live for one loop pass and restore in reverse order at its end.
        ScopedLockEnvironment dataHome("XDG_DATA_HOME", c.dataHome);
        ScopedLockEnvironment home("HOME", c.home);
        EXPECT_EQ(SingleInstanceLock::standardFolder(), c.expected);
    }
}

TEST(SingleInstanceLockTest, FailsWhenTheFolderOrFileCannotBeMade) {
    TemporaryFolder temporary;
    // A plain file in the path makes creating the Korvel folder beneath it fail.
    std::ofstream(temporary.path() / "plain-file") << "not a folder";
    // A folder in the lock file's place makes opening the lock file fail once the folder itself
    // exists.
    std::filesystem::create_directories(temporary.path() / "lock-is-a-folder" / SingleInstanceLock::lockFileName);
    const struct {
        const char* name;
        std::optional<std::filesystem::path> folder;
        const char* reasonMentions;
    } cases[] = {
        {"no data folder", std::nullopt, "XDG_DATA_HOME"},
        {"a file where a folder must be", temporary.path() / "plain-file" / "Korvel", "plain-file"},
        {"a folder where the lock file must be", temporary.path() / "lock-is-a-folder", "instance.lock"},
    };
    // The reason must name XDG_DATA_HOME when there is no folder, and the offending path part
    // otherwise.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstanceLock lock(c.folder);
        EXPECT_EQ(lock.acquire(), AcquireResult::failed);
        EXPECT_EQ(lock.fileDescriptor(), -1);
        EXPECT_NE(lock.failureReason().find(c.reasonMentions), std::string::npos) << lock.failureReason();
    }
}

// The coordinator over an in-memory system, a real lock in a fresh folder and a virtual clock.
class SingleInstanceDecisionTest : public ::testing::Test, public ConcurrencyFixture {
protected:
    // Lists a copy in the workspace; a nullopt bundle id is allowed. The returned pointer lets the
    // test read termination requests or set the copy's behaviour.
    std::shared_ptr<InMemoryApplicationProcess> addCopy(int32_t processID, std::optional<LaunchDate> launched,
                                                        std::optional<std::string> bundleID = korvelID) {
        auto copy = std::make_shared<InMemoryApplicationProcess>(processID, std::move(bundleID), launched);
        workspace->applications.push_back(copy);
        return copy;
    }

    // Each call makes a fresh lock and keeps it in the fixture, so a test can inspect the lock
    // after decide while the workspace, terminator and error stream stay shared.
    SingleInstanceCoordinator coordinator(std::optional<std::filesystem::path> lockFolder) {
        lock = std::make_shared<SingleInstanceLock>(std::move(lockFolder));
        return SingleInstanceCoordinator(workspace, lock, terminator, errorOutput);
    }

    // temporary must be declared before lockFolder, because members start in declaration order and
    // lockFolder reads its path.
    TemporaryFolder temporary;
    std::filesystem::path lockFolder = temporary.path() / "Korvel";
    std::shared_ptr<InMemoryInstanceWorkspace> workspace = makeWorkspace();
    // The aliasing shared_ptr with an empty owner points at the fixture's clock without owning it,
    // so the terminator never deletes it.
    std::shared_ptr<DuplicateApplicationTerminator> terminator = DuplicateApplicationTerminator::make(
        executor(), workspace, std::shared_ptr<Clock>(std::shared_ptr<Clock>{}, &clock));
    std::shared_ptr<SingleInstanceLock> lock;
    std::ostringstream errorOutput;
    CapturingLogSink log;

private:
    static std::shared_ptr<InMemoryInstanceWorkspace> makeWorkspace() {
        auto made = std::make_shared<InMemoryInstanceWorkspace>();
        // Matches the date given to this process's own entry in the decision tests.
        made->currentLaunch = at(10);
        return made;
    }
};

// The earlier copies here are another application and a terminated Korvel, and both are ignored,
// so this process is primary and posts no dashboard request.
TEST_F(SingleInstanceDecisionTest, AloneBecomesPrimaryAndObservesLaterLaunches) {
    addCopy(thisProcess, at(10));
    addCopy(300, at(1), "org.other.app");
    addCopy(200, at(2))->terminated = true;

    EXPECT_EQ(coordinator(lockFolder).decide(korvelID, thisProcess), Decision::primary);
    EXPECT_GE(lock->fileDescriptor(), 0);
    EXPECT_TRUE(terminator->isObservingLaunches());
    EXPECT_EQ(workspace->openDashboardPosts, 0);
    EXPECT_TRUE(errorOutput.str().empty());
}

// The list check comes before the lock: an earlier copy makes this process yield without creating
// the lock folder. The earlier copy receives no termination request.
TEST_F(SingleInstanceDecisionTest, AnEarlierCopyIsAskedToShowItsWindowWithoutTouchingTheLock) {
    const auto earlier = addCopy(700, at(5));

    EXPECT_EQ(coordinator(lockFolder).decide(korvelID, thisProcess), Decision::yield);
    EXPECT_EQ(workspace->openDashboardPosts, 1);
    EXPECT_EQ(lock->fileDescriptor(), -1);
    EXPECT_FALSE(std::filesystem::exists(lockFolder));
    EXPECT_FALSE(terminator->isObservingLaunches());
    EXPECT_EQ(earlier->terminationRequests, 0);
}

// Id 100 is lower, but it launched later, so the new primary asks it to quit once and it ends.
TEST_F(SingleInstanceDecisionTest, ALaterCopyIsTerminatedByTheNewPrimary) {
    const auto later = addCopy(100, at(20));

    EXPECT_EQ(coordinator(lockFolder).decide(korvelID, thisProcess), Decision::primary);
    EXPECT_EQ(later->terminationRequests, 1);
    EXPECT_TRUE(later->isTerminated());
    EXPECT_EQ(workspace->openDashboardPosts, 0);
}

// With no earlier copy listed, the lock is the second guard: another holder still makes this
// process yield and post one dashboard request.
TEST_F(SingleInstanceDecisionTest, ALockHeldElsewhereYieldsAfterAskingForTheWindow) {
    // A copy that the system does not list yet holds the lock.
    SingleInstanceLock other(lockFolder);
    ASSERT_EQ(other.acquire(), AcquireResult::acquired);

    EXPECT_EQ(coordinator(lockFolder).decide(korvelID, thisProcess), Decision::yield);
    EXPECT_EQ(workspace->openDashboardPosts, 1);
    EXPECT_FALSE(terminator->isObservingLaunches());
}

// A second decide keeps the held descriptor and does not register a second launch observation.
TEST_F(SingleInstanceDecisionTest, DecidingAgainKeepsTheLockAndOneLaunchObservation) {
    auto decider = coordinator(lockFolder);
    ASSERT_EQ(decider.decide(korvelID, thisProcess), Decision::primary);
    const int held = lock->fileDescriptor();
    EXPECT_EQ(decider.decide(korvelID, thisProcess), Decision::primary);
    EXPECT_EQ(lock->fileDescriptor(), held);
    EXPECT_EQ(workspace->launchObservations, 1);
}

// A file where a folder must be makes the lock fail. This is reported once, as one line on the
// error stream and one error-level log line, both naming the path; nothing is posted or observed.
TEST_F(SingleInstanceDecisionTest, ALockThatCannotBeMadeIsReportedAndIsNoDuplicate) {
    std::ofstream(temporary.path() / "not-a-folder") << "";

    EXPECT_EQ(coordinator(temporary.path() / "not-a-folder" / "Korvel").decide(korvelID, thisProcess),
              Decision::lockUnavailable);
    EXPECT_EQ(workspace->openDashboardPosts, 0);
    EXPECT_FALSE(terminator->isObservingLaunches());
    const std::string reported = errorOutput.str();
    EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
    EXPECT_NE(reported.find("not-a-folder"), std::string::npos) << reported;
    const auto lines = log.linesOf("SingleInstance");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_NE(lines[0].message.find("not-a-folder"), std::string::npos) << lines[0].message;
}

// Requests go out at decide, 250 ms later and 500 ms later, and never again; the 249 ms check pins
// the interval's boundary. The obedient copy ends after one request.
TEST_F(SingleInstanceDecisionTest, TerminationIsAskedAtMostThreeTimesAQuarterSecondApart) {
    const auto stubborn = addCopy(600, at(20));
    stubborn->ignoresTermination = true;
    const auto refusing = addCopy(601, at(21));
    refusing->refusesTermination = true;
    const auto obedient = addCopy(602, at(22));

    ASSERT_EQ(coordinator(lockFolder).decide(korvelID, thisProcess), Decision::primary);
    EXPECT_EQ(stubborn->terminationRequests, 1);
    advance(249ms);
    EXPECT_EQ(stubborn->terminationRequests, 1);
    advance(1ms);
    EXPECT_EQ(stubborn->terminationRequests, 2);
    advance(250ms);
    EXPECT_EQ(stubborn->terminationRequests, 3);
    advance(10s);
    EXPECT_EQ(stubborn->terminationRequests, 3);
    EXPECT_EQ(refusing->terminationRequests, 3);
    EXPECT_EQ(obedient->terminationRequests, 1);

    // Each rejected request logs an error at once; after the third attempt each copy still alive
    // logs a fault, 600 before 601.
    const std::vector<LogLine> expected = {
        {LogLevel::error, "com.velkarin.korvel", "SingleInstance",
         "Duplicate termination request was rejected for PID 601"},
        {LogLevel::error, "com.velkarin.korvel", "SingleInstance",
         "Duplicate termination request was rejected for PID 601"},
        {LogLevel::error, "com.velkarin.korvel", "SingleInstance",
         "Duplicate termination request was rejected for PID 601"},
        {LogLevel::fault, "com.velkarin.korvel", "SingleInstance",
         "Duplicate Korvel process remained alive after 3 attempts; PID 600"},
        {LogLevel::fault, "com.velkarin.korvel", "SingleInstance",
         "Duplicate Korvel process remained alive after 3 attempts; PID 601"},
    };
    EXPECT_EQ(log.linesOf("SingleInstance"), expected);
}

// After the fixture drops its terminator, the pending retry sends no second request and logs
// nothing.
TEST_F(SingleInstanceDecisionTest, RetriesEndWhenTheTerminatorIsGone) {
    const auto stubborn = addCopy(600, at(20));
    stubborn->ignoresTermination = true;
    ASSERT_EQ(coordinator(lockFolder).decide(korvelID, thisProcess), Decision::primary);
    terminator.reset();
    advance(1s);
    EXPECT_EQ(stubborn->terminationRequests, 1);
    EXPECT_TRUE(log.linesOf("SingleInstance").empty());
}

// Only a launch with this bundle id and another process id gets a termination request. Unnamed,
// foreign and same-pid launches are left alone.
TEST_F(SingleInstanceDecisionTest, TheObserverEndsLaterCopiesOfThisApplicationOnly) {
    ASSERT_EQ(coordinator(lockFolder).decide(korvelID, thisProcess), Decision::primary);
    const auto later = std::make_shared<InMemoryApplicationProcess>(900, korvelID, at(30));
    const auto unnamed = std::make_shared<InMemoryApplicationProcess>(901, std::nullopt, at(30));
    const auto other = std::make_shared<InMemoryApplicationProcess>(902, "org.other.app", at(30));
    const auto self = std::make_shared<InMemoryApplicationProcess>(thisProcess, korvelID, at(10));
    for (const auto& launched : {later, unnamed, other, self}) workspace->simulateLaunch(launched);
    // Launch handling runs as queued work, so the test drains the queue before checking.
    drain();

    EXPECT_EQ(later->terminationRequests, 1);
    EXPECT_EQ(unnamed->terminationRequests + other->terminationRequests + self->terminationRequests, 0);
    // The window shows for the launch the user made.
    EXPECT_EQ(workspace->openDashboardPosts, 1);

    // After stopping, the workspace no longer observes, and a further Korvel launch posts no
    // dashboard request.
    terminator->stopDuplicateLaunchObserver();
    EXPECT_FALSE(workspace->isObservingLaunches());
    workspace->simulateLaunch(std::make_shared<InMemoryApplicationProcess>(903, korvelID, at(40)));
    drain();
    EXPECT_EQ(workspace->openDashboardPosts, 1);
}

} // namespace
} // namespace korvel::single_instance_coordinator_test
