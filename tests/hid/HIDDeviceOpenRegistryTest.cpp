/*
 * Tests the registry that lets many leases share one device open, keyed by an identity string. The
 * fixture's opener makes real handles over one scripted device and counts each open, so a test can
 * tell a shared open from a fresh one. GatedOpen parks an open on a second thread inside the
 * opener, so removal, closeAll or a second lease can be tried while that open is still under way.
 * roundTrip sends one long request and reports either "answered" or the error text. Each test then
 * checks the session count and whether a later lease opens the device again.
 */
#include "hid/HIDDeviceOpenRegistry.h"
#include "tests/hid/HIDTestSupport.h"

#include <gtest/gtest.h>

#include <semaphore>
#include <thread>

namespace korvel::hid_device_open_registry_test {
namespace {

using namespace korvel::testing;

// A registry whose opener makes real handles over one scripted device, counting the opens.
struct RegistryFixture : HandleFixture {
    std::shared_ptr<HIDDeviceOpenRegistry> registry = std::make_shared<HIDDeviceOpenRegistry>();
    std::atomic<int> opens = 0;
    // Every lease this fixture takes uses this one key, so they all go to the same session.
    static constexpr const char* identity = "hid:0000000000000001";

    // The registry calls the opener only when no session exists for the identity: two leases in a
    // row leave `opens` at 1.
    std::shared_ptr<HIDDeviceOpenLease> open() {
        return registry->lease(identity, [this] { return openHandle(); });
    }

    std::shared_ptr<HIDScopedInputReportHandle> openHandle() {
        // Counted before the device open, so every call of the opener counts, including one whose
        // session is closed before the lease is handed out.
        ++opens;
        device->open();
        return IOKitHIDDeviceHandle::create(device, loop, HIDReportFraming::shortAndLong, sharedClock);
    }

    // An open on another thread that stays inside the device's open until the test lets it go.
    struct GatedOpen {
        // Both start at 0, so each acquire blocks until the matching release: `entered` tells the
        // test the opener is running, and `proceed` lets it go on.
        std::binary_semaphore entered{0}, proceed{0};
        std::shared_ptr<HIDDeviceOpenLease> lease;
        std::thread thread;
        void finish() {
            // The release must come before the join, or the join would wait forever on a thread
            // blocked in `proceed.acquire`.
            proceed.release();
            thread.join();
        }
    };
    void startGatedOpen(GatedOpen& gated) {
        // `lease` is written on this thread and can only be read after `finish` has joined it.
        gated.thread = std::thread([this, &gated] {
            gated.lease = registry->lease(identity, [this, &gated] {
                gated.entered.release();
                gated.proceed.acquire();
                return openHandle();
            });
        });
        // Returns only once the opener is running, so the test's next step happens while the open
        // is still inside it.
        gated.entered.acquire();
    }

    // "answered" when the device's echo came back, else the error text.
    std::string roundTrip(HIDDeviceHandle& through) {
        SendOutcome outcome;
        spawnTask(io.get_executor(), record(through.sendReport(longRequest()), outcome));
        // A send through a closed lease fails straight away, so its outcome is already set after
        // one drain and its error text is returned.
        drain();
        if (outcome.done()) return outcome.text;
        // Otherwise the device holds the request: its echo is delivered and must come back as the
        // reply, e.g. "reply " followed by the echo's hex bytes.
        const auto answer = echo();
        reply(answer);
        return outcome.text == "reply " + hex(answer) ? "answered" : outcome.text;
    }
};

// Counts reports until `next` yields nothing, that is, until the stream ends, so a finished reader
// shows a closed stream.
asio::awaitable<void> readAll(HIDInputReportStream stream, int& count) {
    while (auto report = co_await stream.next()) ++count;
}

TEST(HIDDeviceOpenRegistryTest, LeasesShareOneOpenUntilTheLastIsReleased) {
    RegistryFixture f;
    f.handle->close(); // the fixture's own handle is not used here
    f.device->open();
    auto first = f.open();
    auto second = f.open();
    EXPECT_EQ(f.opens, 1);
    EXPECT_EQ(f.registry->sessionCount(), 1u);

    int firstReports = 0, secondReports = 0;
    auto firstReader = spawnTask(f.io.get_executor(), readAll(first->inputReports(), firstReports));
    auto secondReader = spawnTask(f.io.get_executor(), readAll(second->inputReports(), secondReports));
    f.drain();

    // Releasing one lease ends only that lease's streams; the session stays open for the other
    // lease.
    first->close();
    f.drain();
    EXPECT_TRUE(firstReader.isFinished()) << "the released lease's streams end";
    EXPECT_FALSE(secondReader.isFinished());
    EXPECT_EQ(f.roundTrip(*first), closedText());
    EXPECT_EQ(f.roundTrip(*second), "answered");
    // The reply to the second lease's request reached that lease's stream, and the first reader
    // had already stopped counting.
    EXPECT_EQ(secondReports, 1) << "the other lease's stream saw the reply";

    first->close(); // a second release changes nothing
    EXPECT_EQ(f.registry->sessionCount(), 1u);
    second.reset(); // destroying the last lease closes the device
    f.drain();
    EXPECT_TRUE(secondReader.isFinished());
    EXPECT_EQ(f.registry->sessionCount(), 0u);
    // Once no lease is left the device is closed, so a direct write reports not open.
    EXPECT_EQ(f.device->setOutputReport(longRequest()), kIOReturnNotOpen);

    auto again = f.open();
    EXPECT_EQ(f.opens, 2) << "a released device opens anew";
    EXPECT_EQ(f.roundTrip(*again), "answered");
}

TEST(HIDDeviceOpenRegistryTest, CloseAllFailsEveryLeaseAndLaterOpensStartFresh) {
    RegistryFixture f;
    f.handle->close();
    f.device->open();
    auto lease = f.open();
    // Fails every live lease and drops the session; the lease's later close is then the release of
    // a lease that already failed.
    f.registry->closeAll();
    EXPECT_EQ(f.roundTrip(*lease), closedText());
    lease->close();

    auto fresh = f.open();
    EXPECT_EQ(f.opens, 2);
    EXPECT_EQ(f.roundTrip(*fresh), "answered");
}

TEST(HIDDeviceOpenRegistryTest, RemovalAndCloseAllDuringAnOpenDoNotWaitForItAndCloseIt) {
    const struct {
        const char* name;
        // Captureless lambdas in the table convert to these plain function pointers.
        void (*close)(HIDDeviceOpenRegistry& registry);
    } cases[] = {
        {"removal", [](HIDDeviceOpenRegistry& registry) { registry.closeDevice(RegistryFixture::identity); }},
        {"close all", [](HIDDeviceOpenRegistry& registry) { registry.closeAll(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryFixture f;
        f.handle->close();
        RegistryFixture::GatedOpen gated;
        f.startGatedOpen(gated);
        c.close(*f.registry); // returns while the open is still inside the device
        gated.finish();

        // The lease is handed out once the open returns, but its session was already closed, so it
        // fails like a closed lease.
        EXPECT_EQ(f.roundTrip(*gated.lease), closedText()) << "the device went away during the open";
        // The open that finished after the close installed no session, and the next lease opens
        // the device again.
        EXPECT_EQ(f.registry->sessionCount(), 0u);
        auto fresh = f.open();
        EXPECT_EQ(f.opens, 2);
        EXPECT_EQ(f.roundTrip(*fresh), "answered");
    }
}

TEST(HIDDeviceOpenRegistryTest, ConcurrentOpensOfOneDeviceShareOneOpen) {
    RegistryFixture f;
    f.handle->close();
    RegistryFixture::GatedOpen gated;
    f.startGatedOpen(gated);
    std::shared_ptr<HIDDeviceOpenLease> second;
    // Whether this thread waits for the gated open or starts after it, both leases must share that
    // one open.
    std::thread secondOpener([&] { second = f.open(); }); // waits for the first open, or comes after it
    gated.finish();
    secondOpener.join();
    EXPECT_EQ(f.opens, 1);
    EXPECT_EQ(f.registry->sessionCount(), 1u);
    // Closing the first lease leaves the second working on the shared open.
    gated.lease->close();
    EXPECT_EQ(f.roundTrip(*second), "answered");
}

TEST(HIDDeviceOpenRegistryTest, FailedOpenLeavesNoSession) {
    RegistryFixture f;
    // The opener's error reaches the caller of `lease` unchanged.
    EXPECT_THROW(f.registry->lease("hid:0000000000000002",
                                   []() -> std::shared_ptr<HIDScopedInputReportHandle> {
                                       throw HIDError::openFailed(kIOReturnNotPermitted);
                                   }),
                 HIDError);
    // A failed open leaves no session behind for the identity.
    EXPECT_EQ(f.registry->sessionCount(), 0u);
}

} // namespace
} // namespace korvel::hid_device_open_registry_test
