#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvel {

// Finds hidraw nodes and watches them come and go. libudev cannot be pointed at a fake sysfs, so the
// hidraw back-end reaches the system only through this.
class HidrawDeviceEnumerating {
public:
    struct Node {
        std::string name;              // "hidraw3": unique among the nodes present at one time
        std::filesystem::path sysPath; // the hidraw class device; its "device" is the HID device
        std::filesystem::path devNode; // what to open
        bool operator==(const Node&) const = default;
    };

    struct Event {
        enum class Action { added, removed };
        Action action = Action::added;
        Node node;
        bool operator==(const Event&) const = default;
    };

    // Hot-plug events, read on the HID thread when fd() is readable.
    class Monitor {
    public:
        virtual ~Monitor() = default;
        // Readable when events are waiting; stays owned by the monitor.
        virtual int fd() const = 0;
        // Every event waiting now, oldest first; never blocks.
        virtual std::vector<Event> receiveEvents() = 0;
    };

    virtual ~HidrawDeviceEnumerating() = default;

    // The nodes present now. Throws std::system_error when the system cannot be asked.
    virtual std::vector<Node> enumerate() = 0;

    // A new monitor, receiving from now on. Throws std::system_error when none can be made.
    virtual std::unique_ptr<Monitor> makeMonitor() = 0;
};

} // namespace korvel
