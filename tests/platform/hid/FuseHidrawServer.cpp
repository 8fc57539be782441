// Serves fake hidraw nodes from a FUSE low-level session running on its own thread. mount checks
// /dev/fuse, then creates and mounts the session and starts serve, which polls the session
// descriptor beside an eventfd used only to stop it. The handlers map inode 1 to the root folder
// and inode i+2 to nodes[i]. Reads pop the node's queued input reports, writes are recorded and
// passed to the node's write handler, and the info, descriptor and name ioctls are answered from
// its description. Node state is guarded by the public mutex. unmount stops the thread before
// unmounting, and the destructor calls unmount before freeing poll handles and the session.
#define FUSE_USE_VERSION 314

#include "tests/platform/hid/FuseHidrawServer.h"

#include <fuse_lowlevel.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvel::test {

namespace {

// FUSE_ROOT_ID is inode 1, which is why node inodes start at 2.
constexpr fuse_ino_t rootInode = FUSE_ROOT_ID;

// The userdata pointer is the server that mount passed to fuse_session_new.
FuseHidrawServer& serverOf(fuse_req_t request) { return *static_cast<FuseHidrawServer*>(fuse_req_userdata(request)); }

// No size or times are set. The root is a folder, and each node is a regular file that any user
// may read and write, so tests need no privileges to open it.
struct stat attributesOf(fuse_ino_t inode) {
    struct stat attributes {};
    attributes.st_ino = inode;
    if (inode == rootInode) {
        attributes.st_mode = S_IFDIR | 0755;
        attributes.st_nlink = 2;
    } else {
        attributes.st_mode = S_IFREG | 0666;
        attributes.st_nlink = 1;
    }
    return attributes;
}

// Only names directly in the root are found. A node at index i gets inode i+2, so hidraw0, the
// first node, is inode 2; nodeLocked does the reverse mapping.
void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    auto& server = serverOf(request);
    std::unique_lock lock(server.mutex);
    auto* node = parent == rootInode ? server.nodeNamedLocked(name) : nullptr;
    if (!node) {
        lock.unlock();
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_entry_param entry{};
    // The pointer difference from the start of nodes gives the node's index.
    entry.ino = static_cast<fuse_ino_t>(node - server.nodes.data()) + 2;
    entry.attr = attributesOf(entry.ino);
    lock.unlock();
    fuse_reply_entry(request, &entry);
}

void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    auto& server = serverOf(request);
    bool known = inode == rootInode;
    {
        std::lock_guard lock(server.mutex);
        known = known || server.nodeLocked(inode);
    }
    if (!known) {
        fuse_reply_err(request, ENOENT);
        return;
    }
    const auto attributes = attributesOf(inode);
    fuse_reply_attr(request, &attributes, 0);
}

// The node's openError, set through setOpenError, decides the answer, and 0 lets the open through.
// The root or an unknown inode is refused with EISDIR.
void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
    auto& server = serverOf(request);
    int error = 0;
    {
        std::lock_guard lock(server.mutex);
        auto* node = server.nodeLocked(inode);
        error = node ? node->description.openError : EISDIR;
    }
    if (error) {
        fuse_reply_err(request, error);
        return;
    }
    // Every read and write must reach us whole, as on a hidraw node.
    info->direct_io = 1;
    // read and write ignore offsets, so the file is marked as not seekable.
    info->nonseekable = 1;
    fuse_reply_open(request, info);
}

// Each read takes the oldest queued report and removes it. With nothing queued it fails with
// EAGAIN at once instead of blocking, which leaves waiting to poll.
void read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t, fuse_file_info*) {
    auto& server = serverOf(request);
    std::vector<uint8_t> report;
    bool found = false;
    {
        std::lock_guard lock(server.mutex);
        if (auto* node = server.nodeLocked(inode); node && !node->queued.empty()) {
            report = std::move(node->queued.front());
            node->queued.erase(node->queued.begin());
            found = true;
        }
    }
    if (!found) {
        fuse_reply_err(request, EAGAIN);
        return;
    }
    // A report longer than the caller's buffer is cut, and its remaining bytes are dropped. For
    // example, a 20-byte report read into 7 bytes gives its first 7 bytes.
    fuse_reply_buf(request, reinterpret_cast<const char*>(report.data()), std::min(size, report.size()));
}

// The handler is called after the lock is released. It may call queueInputReport, which takes the
// same non-recursive mutex, so calling it under the lock would deadlock.
void write(fuse_req_t request, fuse_ino_t inode, const char* data, size_t size, off_t, fuse_file_info*) {
    auto& server = serverOf(request);
    std::vector<uint8_t> report(data, data + size);
    FuseHidrawServer::WriteHandler handler;
    {
        std::lock_guard lock(server.mutex);
        auto* node = server.nodeLocked(inode);
        if (!node) {
            fuse_reply_err(request, ENODEV);
            return;
        }
        node->written.push_back(report);
        handler = node->writeHandler;
    }
    if (handler) handler(std::move(report));
    // The reply is sent only after the handler returns, so anything the handler queued is already
    // there when the writer's write call returns.
    fuse_reply_write(request, size);
}

void ioctl(fuse_req_t request, fuse_ino_t inode, unsigned int command, void*, fuse_file_info*, unsigned, const void*,
           size_t, size_t outSize) {
    auto& server = serverOf(request);
    std::vector<char> answer;
    {
        std::lock_guard lock(server.mutex);
        auto* node = server.nodeLocked(inode);
        if (!node) {
            fuse_reply_err(request, ENODEV);
            return;
        }
        const auto& description = node->description;
        // hidraw_devinfo declares the ids as signed 16-bit fields. For example, product id 0xC52B
        // becomes a negative value but keeps the same 16 bits.
        if (command == static_cast<unsigned>(HIDIOCGRAWINFO)) {
            hidraw_devinfo info{};
            info.bustype = description.busType;
            info.vendor = static_cast<int16_t>(description.vendorID);
            info.product = static_cast<int16_t>(description.productID);
            answer.assign(reinterpret_cast<const char*>(&info), reinterpret_cast<const char*>(&info) + sizeof info);
        } else if (command == static_cast<unsigned>(HIDIOCGRDESCSIZE)) {
            const int size = static_cast<int>(description.reportDescriptor.size());
            answer.assign(reinterpret_cast<const char*>(&size), reinterpret_cast<const char*>(&size) + sizeof size);
        } else if (command == static_cast<unsigned>(HIDIOCGRDESC)) {
            // hidraw_report_descriptor holds a fixed maximum-size array, so it is built on the
            // heap and the whole struct is sent, with size saying how much of the array is used.
            auto descriptor = std::make_unique<hidraw_report_descriptor>();
            descriptor->size = static_cast<uint32_t>(description.reportDescriptor.size());
            std::copy(description.reportDescriptor.begin(), description.reportDescriptor.end(), descriptor->value);
            const auto* bytes = reinterpret_cast<const char*>(descriptor.get());
            answer.assign(bytes, bytes + sizeof *descriptor);
        } else if ((command & ~static_cast<unsigned>(_IOC_SIZEMASK << _IOC_SIZESHIFT)) ==
                   static_cast<unsigned>(HIDIOCGRAWNAME(0))) {
            answer.assign(description.product.begin(), description.product.end());
            answer.push_back('\0');
        } else {
            fuse_reply_err(request, ENOTTY);
            return;
        }
    }
    // The answer is cut to the buffer size the caller gave. For example, a 22-byte name with its
    // NUL asked for with 16 bytes returns 16 bytes, and the name ioctl's result is then 16.
    answer.resize(std::min(answer.size(), outSize));
    const bool isName =
        (command & ~static_cast<unsigned>(_IOC_SIZEMASK << _IOC_SIZESHIFT)) == static_cast<unsigned>(HIDIOCGRAWNAME(0));
    // The name ioctl answers its length, as hidraw does; the others answer 0.
    fuse_reply_ioctl(request, isName ? static_cast<int>(answer.size()) : 0, answer.data(), answer.size());
}

// A node is always writable, and it is also readable while its queue holds a report.
void poll(fuse_req_t request, fuse_ino_t inode, fuse_file_info*, fuse_pollhandle* handle) {
    auto& server = serverOf(request);
    unsigned events = POLLOUT | POLLWRNORM;
    {
        std::lock_guard lock(server.mutex);
        auto* node = server.nodeLocked(inode);
        if (!node) {
            if (handle) fuse_pollhandle_destroy(handle);
            fuse_reply_err(request, ENODEV);
            return;
        }
        if (!node->queued.empty()) events |= POLLIN | POLLRDNORM;
        // The kernel asks again after each notification; keep the newest handle.
        if (handle) {
            // The older handle is freed before it is replaced, so each node holds at most one
            // handle.
            if (node->pollHandle) fuse_pollhandle_destroy(node->pollHandle);
            node->pollHandle = handle;
        }
    }
    fuse_reply_poll(request, events);
}

// An open holds nothing, so release has nothing to free.
void release(fuse_req_t request, fuse_ino_t, fuse_file_info*) { fuse_reply_err(request, 0); }

// Operations left null count as not implemented in libfuse.
const fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = lookup;
    ops.getattr = getattr;
    ops.open = open;
    ops.read = read;
    ops.write = write;
    ops.ioctl = ioctl;
    ops.poll = poll;
    ops.release = release;
    return ops;
}();

} // namespace

std::unique_ptr<FuseHidrawServer> FuseHidrawServer::mount(const std::filesystem::path& mountPoint,
                                                          std::vector<NodeDescription> nodes, std::string& whyNot) {
    // Checking access first gives a readable reason in whyNot when FUSE cannot be used.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot = std::string("/dev/fuse is not usable: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<FuseHidrawServer> server(new FuseHidrawServer());
    // Each node starts with no queued reports, no recorded writes, no handler and no poll handle.
    for (auto& description : nodes) server->nodes.push_back(Node{std::move(description), {}, {}, {}, nullptr});

    // fuse_args takes mutable char pointers, with the program name as the first argument, so these
    // are writable arrays.
    char program[] = "korvel-fuse-hidraw";
    char* arguments[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    // The server is heap-allocated through the unique_ptr and never moves, so this userdata
    // pointer stays valid for the whole session.
    server->session_ = fuse_session_new(&args, &operations, sizeof operations, server.get());
    fuse_opt_free_args(&args);
    if (!server->session_) {
        whyNot = "fuse_session_new failed";
        return nullptr;
    }
    // When mounting fails, the session is destroyed and cleared, so the destructor neither
    // unmounts (mounted_ is still false) nor destroys it a second time.
    if (fuse_session_mount(server->session_, mountPoint.c_str()) != 0) {
        whyNot = "mounting a FUSE file system on " + mountPoint.string() + " was refused";
        fuse_session_destroy(server->session_);
        server->session_ = nullptr;
        return nullptr;
    }
    server->mounted_ = true;
    server->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread gets a raw pointer. unmount joins the thread before the server can be destroyed.
    server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
    return server;
}

FuseHidrawServer::~FuseHidrawServer() {
    // Stopping the thread and unmounting first means no handler is still running when the poll
    // handles and the session are freed.
    unmount();
    for (auto& node : nodes) {
        if (node.pollHandle) fuse_pollhandle_destroy(node.pollHandle);
    }
    if (session_) fuse_session_destroy(session_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

// Blocks in poll with no timeout. The loop ends when the eventfd becomes readable, when poll fails
// with anything but EINTR, or when receiving returns 0 or an error other than EINTR or EAGAIN.
void FuseHidrawServer::serve() {
    fuse_buf buffer{};
    const int fuseFd = fuse_session_fd(session_);
    for (;;) {
        pollfd descriptors[2] = {{fuseFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (descriptors[1].revents) break;
        // One buffer is reused for every request; libfuse allocates its memory, and serve frees it
        // after the loop.
        const int result = fuse_session_receive_buf(session_, &buffer);
        if (result == -EINTR || result == -EAGAIN) continue;
        if (result <= 0) break;
        fuse_session_process_buf(session_, &buffer);
    }
    std::free(buffer.mem);
}

void FuseHidrawServer::unmount() {
    {
        std::lock_guard lock(mutex);
        // mounted_ is cleared under the lock, so a second call, such as the destructor's after a
        // test's own unmount, returns at once.
        if (!mounted_) return;
        mounted_ = false;
    }
    const uint64_t one = 1;
    // Writing to the eventfd wakes serve's poll. The thread is joined before unmounting, so no
    // request is being handled during the unmount.
    [[maybe_unused]] const auto ignored = ::write(stopFd_, &one, sizeof one);
    thread_.join();
    // Closing the session's descriptor aborts the connection: open files fail from now on.
    fuse_session_unmount(session_);
}

void FuseHidrawServer::setWriteHandler(const std::string& name, WriteHandler handler) {
    std::lock_guard lock(mutex);
    if (auto* node = nodeNamedLocked(name)) node->writeHandler = std::move(handler);
}

void FuseHidrawServer::queueInputReport(const std::string& name, std::vector<uint8_t> report) {
    std::lock_guard lock(mutex);
    auto* node = nodeNamedLocked(name);
    if (!node) return;
    node->queued.push_back(std::move(report));
    // The report is queued either way, but a waiting poll is only notified while the server is
    // mounted.
    if (mounted_ && node->pollHandle) fuse_lowlevel_notify_poll(node->pollHandle);
}

void FuseHidrawServer::setOpenError(const std::string& name, int error) {
    std::lock_guard lock(mutex);
    // The new error takes effect at the next open and leaves files already open untouched.
    if (auto* node = nodeNamedLocked(name)) node->description.openError = error;
}

std::vector<std::vector<uint8_t>> FuseHidrawServer::writtenReports(const std::string& name) {
    std::lock_guard lock(mutex);
    auto* node = nodeNamedLocked(name);
    // Returns a copy. An unknown name gives an empty list.
    return node ? node->written : std::vector<std::vector<uint8_t>>{};
}

FuseHidrawServer::Node* FuseHidrawServer::nodeLocked(uint64_t inode) {
    // Inodes 0 and 1, and any inode past the last node, give null. For example, with one node only
    // inode 2 maps, to nodes[0].
    if (inode < 2 || inode - 2 >= nodes.size()) return nullptr;
    return &nodes[inode - 2];
}

FuseHidrawServer::Node* FuseHidrawServer::nodeNamedLocked(const std::string& name) {
    // A linear search that returns the first node with that name.
    const auto found =
        std::find_if(nodes.begin(), nodes.end(), [&](const Node& node) { return node.description.name == name; });
    return found == nodes.end() ? nullptr : &*found;
}

} // namespace korvel::test
