#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace korvel {

// Where the simulated devices' input reports wait before they reach the HID thread. Open unless a
// test holds it: a test that steps the HID thread itself holds the reports and lets them through
// at its own sync points, so that no reply reaches the host while the test's loop runs, and how far
// two flows get against each other never depends on how fast the HID thread is.
class SimulatedInputGate {
public:
    // From now on, reports wait until release().
    void hold();

    // Hands `delivery` on at once, or keeps it while the gate holds. Any thread.
    void pass(std::function<void()> delivery);

    // Hands on every kept delivery, in arrival order, on the calling thread; how many there were.
    std::size_t release();

private:
    std::mutex mutex_;
    bool holding_ = false;
    std::vector<std::function<void()>> held_;
};

} // namespace korvel
