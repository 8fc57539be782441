#pragma once

#include "platform/pointer/PointerMotionMonitoring.h"

#include <asio/any_io_executor.hpp>

#include <filesystem>

namespace korvel {

// Pointer motion read with libevdev from the input event nodes of relative pointer devices
// (REL_X and REL_Y: mice, trackballs), without grabbing them, so the desktop still gets every
// event; it works under X11 and Wayland alike. Reads on the executor it is given (the main
// one). Each monitor opens the nodes itself and watches the folder for nodes that appear or
// become readable later (a receiver plugged in, an access rule applied).
class EvdevPointerMotionMonitor final : public PointerMotionMonitoring {
public:
    explicit EvdevPointerMotionMonitor(asio::any_io_executor executor,
                                       std::filesystem::path inputFolder = "/dev/input");

    // None only when no pointer node can be read and the folder cannot be watched either.
    // Without read access to any pointer node it logs so; the monitor then reports nothing
    // until a node becomes readable.
    std::unique_ptr<Monitor> addMonitor(Handler handler) override;

private:
    class Session;
    class InstalledMonitor;

    asio::any_io_executor executor_;
    std::filesystem::path inputFolder_;
};

} // namespace korvel
