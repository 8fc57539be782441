// A DPI click on a mouse that answers over a slow radio, at any moment of the periodic refresh:
// once clicked, the mouse gets no other resolution, the older one included.
#include "tests/Korvel/shell/AppStateEndToEndFixture.h"

#include "concurrency/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace korvel::app_state_end_to_end_test {
namespace {

using namespace std::chrono_literals;

// Records the resolution of every set-sensor-DPI request the host sends to the mouse.
class RecordsDPIWrites : public sim::InterposedHIDEndpoint {
public:
    RecordsDPIWrites(std::shared_ptr<sim::SimulatedReceiver> receiver, const sim::SimulatedMouse& mouse,
                     uint8_t deviceIndex)
        : InterposedHIDEndpoint(std::move(receiver)),
          deviceIndex_(deviceIndex),
          dpiIndex_(*mouse.profile().featureIndex(0x2201)) {}

    std::vector<int64_t> writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }

protected:
    void observe(const std::vector<uint8_t>& report) override {
        // Function 3 of 0x2201: set sensor DPI, with the parameters [sensor, DPI high, DPI low].
        if (report.size() < 7 || report[1] != deviceIndex_ || report[2] != dpiIndex_ || (report[3] >> 4) != 3) return;
        const std::lock_guard lock(mutex_);
        writes_.push_back((int64_t{report[5]} << 8) | report[6]);
    }

private:
    const uint8_t deviceIndex_;
    const uint8_t dpiIndex_;
    mutable std::mutex mutex_;
    std::vector<int64_t> writes_;
};

class AppStateSettingRaceEndToEndTest : public AppStateEndToEndTest {
protected:
    AppStateSettingRaceEndToEndTest() {
        // As over the radio: 30 ms for each request to the mouse, 3 ms for each receiver register.
        mouse->setLatency(30ms);
        receiver->setLatency(3ms);
        harness.platform.bus.unplug(receiver);
        recorder = std::make_shared<RecordsDPIWrites>(receiver, *mouse, 2);
        harness.platform.bus.plug(recorder);
    }

    std::shared_ptr<RecordsDPIWrites> recorder;
};

// The offsets of the first click of each cycle from the start of its receiver step: every 100 ms
// up to 2.4 s, and every 10 ms within the first 100 ms, where the receiver step runs. The second
// click comes 2.5 s after the first, so that with the two every 100 ms of the 5 s cycle has a click,
// and each click has ended before the next.
std::vector<Duration> firstClickOffsets() {
    std::vector<Duration> offsets;
    for (int step = 0; step < 25; ++step) offsets.push_back(step * 100ms);
    for (int step = 1; step < 10; ++step) offsets.push_back(step * 10ms);
    return offsets;
}

TEST_F(AppStateSettingRaceEndToEndTest, EveryDPIWriteAfterAClickCarriesTheClickedValue) {
    // Alternating, so that every click changes the active profile and the mouse.
    const int64_t values[] = {8000, 1000};
    startOverProfiles({workProfile(), gameProfile()});
    const auto work = workProfile();
    ASSERT_TRUE(runUntil([&] { return state->lastAppliedProfileID() == work.id && !state->pendingProfileID(); }));

    // The periodic refresh's receiver step starts the orchestrator's refresh task.
    const auto orchestrator = std::dynamic_pointer_cast<DeviceRuntimeOrchestrator>(state->deviceRuntime());
    ASSERT_TRUE(orchestrator);
    std::vector<Instant> receiverSteps;
    const auto steps = orchestrator->observe([&](DeviceRuntimeOrchestrator::Field field) {
        if (field == DeviceRuntimeOrchestrator::Field::manualRefreshTask && orchestrator->manualRefreshTask()) {
            receiverSteps.push_back(harness.platform.clock.now());
        }
    });

    struct Click {
        int64_t dpi;
        Duration offset;
        std::size_t firstWrite; // of the recorded writes
        Task<void> flow;
    };
    std::optional<Click> last;
    // Up to now, every DPI write since the last click carried its value, and its flow has ended.
    const auto checkLastClick = [&] {
        if (!last) return;
        SCOPED_TRACE(::testing::Message() << "the click to " << last->dpi << " at "
                                          << std::chrono::duration_cast<std::chrono::milliseconds>(last->offset).count()
                                          << " ms into the cycle");
        const auto writes = recorder->writes();
        const std::vector<int64_t> since(writes.begin() + static_cast<std::ptrdiff_t>(last->firstWrite), writes.end());
        EXPECT_TRUE(last->flow.isFinished());
        EXPECT_FALSE(since.empty());
        for (const auto written : since) EXPECT_EQ(written, last->dpi) << ::testing::PrintToString(since);
        EXPECT_EQ(mouse->state().dpi, last->dpi);
        EXPECT_EQ(state->profile()->activeProfile()->dpi, last->dpi);
    };

    int clicks = 0;
    for (const auto first : firstClickOffsets()) {
        const auto seen = receiverSteps.size();
        ASSERT_TRUE(runUntil([&] { return receiverSteps.size() > seen; }));
        const auto stepStart = receiverSteps.back();
        for (const auto offset : {first, first + 2500ms}) {
            const auto at = stepStart + offset;
            ASSERT_LE(harness.platform.clock.now(), at);
            runFor(at - harness.platform.clock.now());
            checkLastClick();
            const auto dpi = values[clicks++ % 2];
            // Spawned as the Tune page does.
            last = Click{dpi, offset, recorder->writes().size(),
                         spawnTaskLater(harness.platform.io.get_executor(), state->applyDPI(dpi))};
        }
    }
    runFor(2500ms);
    checkLastClick();
}

} // namespace
} // namespace korvel::app_state_end_to_end_test
