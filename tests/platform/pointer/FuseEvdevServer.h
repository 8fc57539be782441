#pragma once

#include <linux/input.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct fuse_session;
struct fuse_pollhandle;

namespace korvel::test {

// A FUSE folder whose regular files play evdev nodes for libevdev: the identity and capability
// ioctls are answered for a relative mouse or a keyboard, read() hands out queued input events
// (EAGAIN when none, ENODEV once the device is gone), poll() reports and notifies readability,
// and the folder can be listed. Served on a thread of its own.
class FuseEvdevServer {
public:
    enum class Kind { mouse, keyboard };
    struct NodeDescription {
        std::string name; // "event0"
        Kind kind = Kind::mouse;
        std::string deviceName;
        int openError = 0; // an errno that open() answers instead of opening
    };

    // Mounts on an existing empty folder; nullptr with the reason when FUSE is missing or mounting
    // is refused.
    static std::unique_ptr<FuseEvdevServer> mount(const std::filesystem::path& mountPoint,
                                                  std::vector<NodeDescription> nodes, std::string& whyNot);
    ~FuseEvdevServer();

    FuseEvdevServer(const FuseEvdevServer&) = delete;
    FuseEvdevServer& operator=(const FuseEvdevServer&) = delete;

    // Any thread: queues events and wakes pollers.
    void queueEvents(const std::string& name, const std::vector<input_event>& events);
    // Any thread: reads fail with ENODEV from now on, as for an unplugged device.
    void unplug(const std::string& name);

    struct Node {
        NodeDescription description;
        std::vector<input_event> queued;
        bool gone = false;
        fuse_pollhandle* pollHandle = nullptr;
    };

    // For the FUSE operation callbacks.
    std::mutex mutex;
    std::vector<Node> nodes; // inode = index + 2; inode 1 is the root folder
    Node* nodeLocked(uint64_t inode);
    Node* nodeNamedLocked(const std::string& name);

private:
    FuseEvdevServer() = default;
    void serve();
    void notifyLocked(Node& node);

    fuse_session* session_ = nullptr;
    int stopFd_ = -1;
    bool mounted_ = false;
    std::thread thread_;
};

} // namespace korvel::test
