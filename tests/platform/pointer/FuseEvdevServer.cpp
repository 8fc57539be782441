// A FUSE low-level file system that stands in for a folder of evdev nodes and is served on its own
// thread. mount() fills nodes, creates a session whose user data is the server, mounts it and
// starts serve(). serve() polls the session fd and an eventfd until the destructor writes to the
// eventfd. The callbacks in the operations table find the server through each request and look
// nodes up by inode (index + 2) under mutex. queueEvents() and unplug() change a node from any
// thread and wake the last poller.
#define FUSE_USE_VERSION 314

#include "tests/platform/pointer/FuseEvdevServer.h"

#include <fuse_lowlevel.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace korvel::test {

namespace {

constexpr fuse_ino_t rootInode = FUSE_ROOT_ID;

// The session was created with the server as its user data, so every request leads back to it.
FuseEvdevServer& serverOf(fuse_req_t request) { return *static_cast<FuseEvdevServer*>(fuse_req_userdata(request)); }

// The root is a directory; every other inode is a regular file with mode 0666.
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

// Grows the mask as needed. Bit 17, for example, lands in byte 2 as 0x02, and the vector grows to
// three bytes.
void setBit(std::vector<char>& bits, unsigned bit) {
    if (bit / 8 >= bits.size()) bits.resize(bit / 8 + 1);
    bits[bit / 8] = char(uint8_t(bits[bit / 8]) | (1u << (bit % 8)));
}

// The answer to an evdev ioctl, or an errno.
struct Answer {
    std::vector<char> bytes;
    // A nonzero result replaces the default return value, which is the caller's buffer size.
    int result = 0;
    int error = 0;
};

// Clears the length field, so EVIOCGBIT(EV_KEY, 96) and EVIOCGBIT(EV_KEY, 0) compare equal
// whatever length the caller passed.
unsigned withoutSize(unsigned command) { return command & ~unsigned(_IOC_SIZEMASK << _IOC_SIZESHIFT); }

Answer answerFor(const FuseEvdevServer::NodeDescription& description, unsigned command) {
    const bool mouse = description.kind == FuseEvdevServer::Kind::mouse;
    Answer answer;
    if (withoutSize(command) == withoutSize(EVIOCGBIT(0, 0))) {
        setBit(answer.bytes, EV_SYN);
        setBit(answer.bytes, EV_KEY);
        if (mouse) setBit(answer.bytes, EV_REL);
    } else if (withoutSize(command) == withoutSize(EVIOCGBIT(EV_KEY, 0))) {
        setBit(answer.bytes, mouse ? BTN_LEFT : KEY_A);
    } else if (withoutSize(command) == withoutSize(EVIOCGBIT(EV_REL, 0))) {
        if (mouse) {
            setBit(answer.bytes, REL_X);
            setBit(answer.bytes, REL_Y);
        }
    } else if (_IOC_TYPE(command) == 'E' && _IOC_NR(command) >= 0x20 && _IOC_NR(command) < 0x20 + EV_CNT) {
        // Every other event type: no codes.
    } else if (withoutSize(command) == withoutSize(EVIOCGNAME(0))) {
        answer.bytes.assign(description.deviceName.begin(), description.deviceName.end());
        answer.bytes.push_back('\0');
        // The reply returns the length copied, counting the terminating NUL.
        answer.result = int(answer.bytes.size());
    } else if (withoutSize(command) == withoutSize(EVIOCGPHYS(0)) ||
               withoutSize(command) == withoutSize(EVIOCGUNIQ(0))) {
        answer.error = ENOENT;
    } else if (command == unsigned(EVIOCGID)) {
        input_id id{};
        id.bustype = BUS_USB;
        id.vendor = 0x046D;
        id.product = mouse ? 0x4082 : 0x4075;
        answer.bytes.assign(reinterpret_cast<const char*>(&id), reinterpret_cast<const char*>(&id) + sizeof id);
    } else if (command == unsigned(EVIOCGVERSION)) {
        const int version = EV_VERSION;
        answer.bytes.assign(reinterpret_cast<const char*>(&version),
                            reinterpret_cast<const char*>(&version) + sizeof version);
    } else if (withoutSize(command) == withoutSize(EVIOCGPROP(0)) ||
               withoutSize(command) == withoutSize(EVIOCGKEY(0)) || withoutSize(command) == withoutSize(EVIOCGLED(0)) ||
               withoutSize(command) == withoutSize(EVIOCGSW(0))) {
        // No properties, no key, LED or switch down.
    } else {
        answer.error = ENOTTY;
    }
    return answer;
}

void lookup(fuse_req_t request, fuse_ino_t parent, const char* name) {
    auto& server = serverOf(request);
    std::unique_lock lock(server.mutex);
    // Only the root has children, so a lookup under any other parent fails with ENOENT.
    auto* node = parent == rootInode ? server.nodeNamedLocked(name) : nullptr;
    if (!node) {
        lock.unlock();
        fuse_reply_err(request, ENOENT);
        return;
    }
    fuse_entry_param entry{};
    // The pointer's offset in nodes gives the index, so nodes[1] becomes inode 3.
    entry.ino = static_cast<fuse_ino_t>(node - server.nodes.data()) + 2;
    entry.attr = attributesOf(entry.ino);
    // The reply goes out after the unlock, so the mutex is not held across the write to the
    // kernel.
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

void readdir(fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
    auto& server = serverOf(request);
    if (inode != rootInode) {
        fuse_reply_err(request, ENOTDIR);
        return;
    }
    // The whole listing is rebuilt on every call and then cut at the requested offset.
    std::vector<std::pair<std::string, fuse_ino_t>> entries = {{".", rootInode}, {"..", rootInode}};
    {
        std::lock_guard lock(server.mutex);
        for (std::size_t index = 0; index < server.nodes.size(); ++index) {
            entries.emplace_back(server.nodes[index].description.name, fuse_ino_t(index + 2));
        }
    }
    std::vector<char> buffer;
    for (const auto& [name, entryInode] : entries) {
        const auto attributes = attributesOf(entryInode);
        // With no buffer, fuse_add_direntry only returns the size the entry needs.
        const auto length = fuse_add_direntry(request, nullptr, 0, name.c_str(), nullptr, 0);
        const auto start = buffer.size();
        buffer.resize(start + length);
        // Each entry's offset is where the next one begins, so a follow-up call with that offset
        // resumes right after it.
        fuse_add_direntry(request, buffer.data() + start, length, name.c_str(), &attributes, off_t(buffer.size()));
    }
    // An offset at or past the end gets an empty reply, which ends the listing.
    if (std::size_t(offset) >= buffer.size()) {
        fuse_reply_buf(request, nullptr, 0);
        return;
    }
    fuse_reply_buf(request, buffer.data() + offset, std::min(size, buffer.size() - std::size_t(offset)));
}

void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
    auto& server = serverOf(request);
    int error = 0;
    {
        std::lock_guard lock(server.mutex);
        auto* node = server.nodeLocked(inode);
        // The root and unknown inodes are refused with EISDIR. A node answers with its openError,
        // where 0 means the open succeeds.
        error = node ? node->description.openError : EISDIR;
    }
    if (error) {
        fuse_reply_err(request, error);
        return;
    }
    // direct_io sends every read here instead of through the page cache, so each read sees the
    // current queue.
    info->direct_io = 1;
    info->nonseekable = 1;
    fuse_reply_open(request, info);
}

// The offset is ignored; reads always take from the front of the queue.
void read(fuse_req_t request, fuse_ino_t inode, size_t size, off_t, fuse_file_info*) {
    auto& server = serverOf(request);
    std::vector<input_event> events;
    int error = 0;
    {
        std::lock_guard lock(server.mutex);
        auto* node = server.nodeLocked(inode);
        // gone is checked before the queue, so events still queued at unplug() are never read.
        if (!node || node->gone) {
            error = ENODEV;
        } else if (node->queued.empty()) {
            error = EAGAIN;
        } else {
            // Only whole events are handed out. A buffer the size of 2.5 events takes two, and the
            // rest stay queued.
            const auto count = std::min(node->queued.size(), size / sizeof(input_event));
            events.assign(node->queued.begin(), node->queued.begin() + std::ptrdiff_t(count));
            node->queued.erase(node->queued.begin(), node->queued.begin() + std::ptrdiff_t(count));
        }
    }
    if (error) {
        fuse_reply_err(request, error);
        return;
    }
    fuse_reply_buf(request, reinterpret_cast<const char*>(events.data()), events.size() * sizeof(input_event));
}

void ioctl(fuse_req_t request, fuse_ino_t inode, unsigned int command, void*, fuse_file_info*, unsigned, const void*,
           size_t, size_t outSize) {
    auto& server = serverOf(request);
    Answer answer;
    {
        std::lock_guard lock(server.mutex);
        auto* node = server.nodeLocked(inode);
        if (!node) {
            fuse_reply_err(request, ENODEV);
            return;
        }
        answer = answerFor(node->description, command);
    }
    if (answer.error) {
        fuse_reply_err(request, answer.error);
        return;
    }
    // Bit masks and buffers are as long as the caller asked, zero past what we know.
    answer.bytes.resize(outSize);
    // Returns the name length for EVIOCGNAME and the buffer size for everything else.
    fuse_reply_ioctl(request, answer.result ? answer.result : int(outSize), answer.bytes.data(), answer.bytes.size());
}

void poll(fuse_req_t request, fuse_ino_t inode, fuse_file_info*, fuse_pollhandle* handle) {
    auto& server = serverOf(request);
    unsigned events = 0;
    {
        std::lock_guard lock(server.mutex);
        auto* node = server.nodeLocked(inode);
        if (!node) {
            if (handle) fuse_pollhandle_destroy(handle);
            fuse_reply_err(request, ENODEV);
            return;
        }
        if (!node->queued.empty()) events |= POLLIN | POLLRDNORM;
        // A gone node also reports readable, so a waiting reader wakes and then meets ENODEV on
        // its read.
        if (node->gone) events |= POLLIN | POLLHUP | POLLERR;
        if (handle) {
            // Only the latest handle is kept, so notifyLocked() wakes whoever polled last.
            if (node->pollHandle) fuse_pollhandle_destroy(node->pollHandle);
            node->pollHandle = handle;
        }
    }
    fuse_reply_poll(request, events);
}

void release(fuse_req_t request, fuse_ino_t, fuse_file_info*) { fuse_reply_err(request, 0); }

// Built once at start-up. Operations left unset stay null, and FUSE answers those as not
// implemented.
const fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops ops{};
    ops.lookup = lookup;
    ops.getattr = getattr;
    ops.readdir = readdir;
    ops.open = open;
    ops.read = read;
    ops.ioctl = ioctl;
    ops.poll = poll;
    ops.release = release;
    return ops;
}();

} // namespace

std::unique_ptr<FuseEvdevServer> FuseEvdevServer::mount(const std::filesystem::path& mountPoint,
                                                        std::vector<NodeDescription> nodes, std::string& whyNot) {
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot = std::string("/dev/fuse is not usable: ") + std::strerror(errno);
        return nullptr;
    }
    std::unique_ptr<FuseEvdevServer> server(new FuseEvdevServer());
    // Nodes are in place before the session exists, so no callback can see a partial list.
    for (auto& description : nodes) server->nodes.push_back(Node{std::move(description), {}, false, nullptr});

    char program[] = "korvel-fuse-evdev";
    char* arguments[] = {program, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, arguments);
    server->session_ = fuse_session_new(&args, &operations, sizeof operations, server.get());
    fuse_opt_free_args(&args);
    if (!server->session_) {
        whyNot = "fuse_session_new failed";
        return nullptr;
    }
    if (fuse_session_mount(server->session_, mountPoint.c_str()) != 0) {
        whyNot = "mounting a FUSE file system on " + mountPoint.string() + " was refused";
        // Nulled after destroying, so the destructor does not destroy the session again when the
        // returned-null server is freed.
        fuse_session_destroy(server->session_);
        server->session_ = nullptr;
        return nullptr;
    }
    server->mounted_ = true;
    server->stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // The raw pointer stays valid because the destructor joins the thread before the server is
    // freed.
    server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
    return server;
}

FuseEvdevServer::~FuseEvdevServer() {
    bool mounted = false;
    {
        std::lock_guard lock(mutex);
        // Cleared under the mutex, so from now on a concurrent queueEvents() or unplug() no longer
        // notifies pollers.
        mounted = std::exchange(mounted_, false);
    }
    if (mounted) {
        const uint64_t one = 1;
        // Any value makes the eventfd readable, which wakes the poll in serve().
        [[maybe_unused]] const auto ignored = ::write(stopFd_, &one, sizeof one);
        // Joined before unmounting, so no request is being processed while the mount goes away.
        thread_.join();
        fuse_session_unmount(session_);
    }
    for (auto& node : nodes) {
        if (node.pollHandle) fuse_pollhandle_destroy(node.pollHandle);
    }
    if (session_) fuse_session_destroy(session_);
    if (stopFd_ >= 0) ::close(stopFd_);
}

void FuseEvdevServer::serve() {
    fuse_buf buffer{};
    const int fuseFd = fuse_session_fd(session_);
    for (;;) {
        pollfd descriptors[2] = {{fuseFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // The stop descriptor is checked before reading, so a pending request is dropped once
        // stopping has begun.
        if (descriptors[1].revents) break;
        const int result = fuse_session_receive_buf(session_, &buffer);
        if (result == -EINTR || result == -EAGAIN) continue;
        // Zero means the session has ended. Negative errors other than the two retried above also
        // end the loop.
        if (result <= 0) break;
        fuse_session_process_buf(session_, &buffer);
    }
    // fuse_session_receive_buf allocates buffer.mem on first use and reuses it, so it is freed
    // once here.
    std::free(buffer.mem);
}

void FuseEvdevServer::notifyLocked(Node& node) {
    // Skipped when no one has polled yet, and after the destructor has begun. The caller holds
    // mutex.
    if (mounted_ && node.pollHandle) fuse_lowlevel_notify_poll(node.pollHandle);
}

void FuseEvdevServer::queueEvents(const std::string& name, const std::vector<input_event>& events) {
    std::lock_guard lock(mutex);
    auto* node = nodeNamedLocked(name);
    if (!node) return;
    node->queued.insert(node->queued.end(), events.begin(), events.end());
    notifyLocked(*node);
}

void FuseEvdevServer::unplug(const std::string& name) {
    std::lock_guard lock(mutex);
    auto* node = nodeNamedLocked(name);
    if (!node) return;
    node->gone = true;
    notifyLocked(*node);
}

FuseEvdevServer::Node* FuseEvdevServer::nodeLocked(uint64_t inode) {
    // Inodes 0 and 1, and any past the end, map to nothing; inode 2 is nodes[0]. The first test
    // keeps inode - 2 from wrapping.
    if (inode < 2 || inode - 2 >= nodes.size()) return nullptr;
    return &nodes[inode - 2];
}

FuseEvdevServer::Node* FuseEvdevServer::nodeNamedLocked(const std::string& name) {
    const auto found =
        std::find_if(nodes.begin(), nodes.end(), [&](const Node& node) { return node.description.name == name; });
    // When several nodes share a name, the first one wins.
    return found == nodes.end() ? nullptr : &*found;
}

} // namespace korvel::test
