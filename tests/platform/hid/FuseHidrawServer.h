#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct fuse_session;
struct fuse_pollhandle;

namespace korvel::test {

// A FUSE file system whose regular files play hidraw nodes: read() hands out one queued input
// report (EAGAIN when none), write() takes one output report, poll() reports and notifies
// readability, and HIDIOCGRAWINFO, HIDIOCGRAWNAME, HIDIOCGRDESCSIZE and HIDIOCGRDESC are answered.
// Files are opened with direct I/O, so every read and write reaches the server. Served on a
// thread of its own.
class FuseHidrawServer {
public:
    struct NodeDescription {
        std::string name;
        uint32_t busType = 0x03;
        uint16_t vendorID = 0;
        uint16_t productID = 0;
        std::string product;
        std::vector<uint8_t> reportDescriptor;
        int openError = 0; // an errno that open() answers instead of opening
    };
    using WriteHandler = std::function<void(std::vector<uint8_t> report)>;

    // Mounts on an existing empty folder; nullptr with the reason when FUSE is missing or mounting
    // is refused.
    static std::unique_ptr<FuseHidrawServer> mount(const std::filesystem::path& mountPoint,
                                                   std::vector<NodeDescription> nodes, std::string& whyNot);
    ~FuseHidrawServer();

    FuseHidrawServer(const FuseHidrawServer&) = delete;
    FuseHidrawServer& operator=(const FuseHidrawServer&) = delete;

    // Stops serving and unmounts; open files then fail as a vanished node does. Idempotent.
    void unmount();

    // Called on the server's thread for every write, outside the server's lock.
    void setWriteHandler(const std::string& name, WriteHandler handler);
    // Any thread: queues one input report and wakes pollers.
    void queueInputReport(const std::string& name, std::vector<uint8_t> report);
    void setOpenError(const std::string& name, int error);
    std::vector<std::vector<uint8_t>> writtenReports(const std::string& name);

    struct Node {
        NodeDescription description;
        std::vector<std::vector<uint8_t>> queued;
        std::vector<std::vector<uint8_t>> written;
        WriteHandler writeHandler;
        fuse_pollhandle* pollHandle = nullptr;
    };

    // For the FUSE operation callbacks.
    std::mutex mutex;
    std::vector<Node> nodes; // inode = index + 2; inode 1 is the root folder
    Node* nodeLocked(uint64_t inode);
    Node* nodeNamedLocked(const std::string& name);

private:
    FuseHidrawServer() = default;
    void serve();

    fuse_session* session_ = nullptr;
    int stopFd_ = -1;
    bool mounted_ = false; // guarded by mutex
    std::thread thread_;
};

} // namespace korvel::test
