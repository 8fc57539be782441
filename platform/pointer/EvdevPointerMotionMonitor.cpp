/*
 * Reads relative pointer motion from the evdev nodes in an input folder, without grabbing them,
 * and passes each assembled delta to a handler. addMonitor builds a Session, which opens every
 * readable node that has both REL_X and REL_Y. The Session waits on each descriptor with asio,
 * drains events through libevdev and a per-node accumulator, and watches the folder with inotify
 * to add and remove nodes as they come and go. Callbacks hold only weak pointers and check
 * stopped_, so work that is already queued does nothing once the returned monitor is destroyed and
 * stops the session.
 */
#include "platform/pointer/EvdevPointerMotionMonitor.h"

#include "platform/log/Logger.h"
#include "platform/pointer/RelativeMotionAccumulator.h"

#include <asio/posix/stream_descriptor.hpp>

#include <libevdev/libevdev.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

namespace {

bool isEventNode(std::string_view name) { return name.starts_with("event"); }

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

} // namespace

class EvdevPointerMotionMonitor::Session : public std::enable_shared_from_this<Session> {
public:
    Session(asio::any_io_executor executor, std::filesystem::path folder, Handler handler)
        : executor_(std::move(executor)),
          folder_(std::move(folder)),
          handler_(std::move(handler)),
          logger_("com.velkarin.korvel", "ButtonActions") {}

    ~Session() { stop(); }

    // Opens the pointer nodes present and watches the folder; false when neither worked.
    bool start() {
        // Watching starts before the scan, so a node created between the two still produces an
        // event; open() ignores names it is already reading.
        const bool watching = watchFolder();
        int denied = 0;
        for (const auto& name : eventNodeNames()) {
            if (open(name) == OpenResult::denied) ++denied;
        }
        if (readers_.empty()) {
            if (denied > 0) {
                logger_.error("No read access to the input event nodes under {} ({} denied); gestures see no pointer "
                              "motion until access is granted",
                              folder_.string(), denied);
            } else {
                logger_.notice("No readable pointer device under {}; gestures see no pointer motion until one appears",
                               folder_.string());
            }
        }
        // Returns true even with no reader as long as the folder is watched, because a node that
        // appears later is opened then.
        return watching || !readers_.empty();
    }

    void stop() {
        // Set first, so that completion handlers queued by closing the descriptors see stopped_
        // and return.
        stopped_ = true;
        for (auto& [name, reader] : readers_) {
            std::error_code ignored;
            reader->descriptor.close(ignored);
        }
        readers_.clear();
        folderWatch_.reset();
    }

private:
    struct Reader {
        Reader(std::string name, libevdev* device, asio::posix::stream_descriptor descriptor)
            : name(std::move(name)),
              device(device),
              descriptor(std::move(descriptor)) {}
        // libevdev never closes the descriptor: it is released first, then the descriptor closes.
        ~Reader() { libevdev_free(device); }
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        std::string name;
        libevdev* device;
        asio::posix::stream_descriptor descriptor;
        RelativeMotionAccumulator motion;
    };

    enum class OpenResult { opened, notPointer, denied, unavailable };

    std::vector<std::string> eventNodeNames() const {
        std::vector<std::string> names;
        std::error_code error;
        // An unreadable folder gives an empty list instead of throwing, and the iteration also
        // stops at the first error.
        for (std::filesystem::directory_iterator entry(folder_, error), end; !error && entry != end;
             entry.increment(error)) {
            auto name = entry->path().filename().string();
            if (isEventNode(name)) names.push_back(std::move(name));
        }
        // Sorted as text, so event10 comes before event2; this makes the order of opening and
        // logging repeatable.
        std::sort(names.begin(), names.end());
        return names;
    }

    OpenResult open(const std::string& name) {
        // Returning unavailable for a name already known makes repeated create or attribute events
        // harmless.
        if (stopped_ || readers_.contains(name)) return OpenResult::unavailable;
        const auto path = folder_ / name;
        // Read only and never grabbed: the desktop keeps receiving every event.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Permission errors are reported separately so that start() can log missing access rights
        // instead of a missing device.
        if (fd < 0) return errno == EACCES || errno == EPERM ? OpenResult::denied : OpenResult::unavailable;

        libevdev* device = nullptr;
        if (libevdev_new_from_fd(fd, &device) < 0) {
            ::close(fd);
            return OpenResult::unavailable;
        }
        // Keyboards and other devices that lack either relative axis are skipped.
        if (!libevdev_has_event_code(device, EV_REL, REL_X) || !libevdev_has_event_code(device, EV_REL, REL_Y)) {
            libevdev_free(device);
            ::close(fd);
            return OpenResult::notPointer;
        }
        asio::posix::stream_descriptor descriptor(executor_);
        std::error_code error;
        descriptor.assign(fd, error);
        if (error) {
            libevdev_free(device);
            ::close(fd);
            return OpenResult::unavailable;
        }
        // libevdev_get_name may return null; the name is used only in the log line.
        const std::string deviceName = libevdev_get_name(device) ? libevdev_get_name(device) : "";
        auto reader = std::make_shared<Reader>(name, device, std::move(descriptor));
        // The map owns the reader, and the pending wait holds only a weak pointer, so erasing the
        // entry ends reading from that node.
        readers_[name] = reader;
        logger_.info("Reading pointer motion from {} ({})", path.string(), deviceName);
        awaitReadable(reader);
        return OpenResult::opened;
    }

    void remove(const std::string& name) {
        const auto found = readers_.find(name);
        if (found == readers_.end()) return;
        std::error_code ignored;
        found->second->descriptor.close(ignored);
        readers_.erase(found);
    }

    void awaitReadable(const std::shared_ptr<Reader>& reader) {
        reader->descriptor.async_wait(
            asio::posix::descriptor_base::wait_read,
            [weakSelf = weak_from_this(), weakReader = std::weak_ptr<Reader>(reader)](const std::error_code& error) {
                const auto self = weakSelf.lock();
                const auto reader = weakReader.lock();
                // Aborted waits come from closing the descriptor in remove() or stop(); the reader
                // lock also fails once the map has dropped that reader.
                if (!self || !reader || self->stopped_ || error == asio::error::operation_aborted) return;
                if (error) {
                    self->logger_.notice("Stopped reading pointer motion from {}: {}", reader->name, error.message());
                    self->remove(reader->name);
                    return;
                }
                self->readEvents(reader);
            });
    }

    bool isCurrent(const std::shared_ptr<Reader>& reader) const {
        const auto found = readers_.find(reader->name);
        // The pointer is compared too, so a reader removed or replaced under the same name during
        // the handler call counts as no longer current.
        return !stopped_ && found != readers_.end() && found->second == reader;
    }

    void readEvents(const std::shared_ptr<Reader>& reader) {
        // Drained up to EAGAIN: libevdev buffers events of its own that no readiness would announce.
        for (;;) {
            input_event event{};
            const int status = libevdev_next_event(reader->device, LIBEVDEV_READ_FLAG_NORMAL, &event);
            // No more events are buffered, so the code below waits for readiness again.
            if (status == -EAGAIN) break;
            if (status < 0) {
                // ENODEV: the device went away.
                logger_.info("Stopped reading pointer motion from {}: {}", (folder_ / reader->name).string(),
                             errorText(-status));
                remove(reader->name);
                return;
            }
            // A SYN_DROPPED comes back with the sync status; the state events that follow it are
            // dropped by the next normal read, and the accumulator discards the broken report.
            const auto delta = reader->motion.add(event.type, event.code, event.value);
            if (!delta) continue;
            handler_(delta->deltaX, delta->deltaY);
            // The handler may have stopped the monitor, or the reader may have been removed; in
            // either case this drain ends without waiting again.
            if (!isCurrent(reader)) return;
        }
        awaitReadable(reader);
    }

    bool watchFolder() {
        const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) return false;
        // IN_ATTRIB: udev applies the access rule after it made the node.
        const uint32_t mask = IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;
        // On failure the inotify descriptor is closed here, because no asio object owns it yet.
        if (::inotify_add_watch(fd, folder_.c_str(), mask) < 0) {
            ::close(fd);
            return false;
        }
        folderWatch_.emplace(executor_);
        std::error_code error;
        folderWatch_->assign(fd, error);
        if (error) {
            ::close(fd);
            folderWatch_.reset();
            return false;
        }
        awaitFolderChange();
        return true;
    }

    void awaitFolderChange() {
        folderWatch_->async_wait(asio::posix::descriptor_base::wait_read,
                                 [weakSelf = weak_from_this()](const std::error_code& error) {
                                     const auto self = weakSelf.lock();
                                     // Any error ends the watching; nothing waits on the folder
                                     // again for this session.
                                     if (!self || self->stopped_ || error || !self->folderWatch_) return;
                                     self->readFolderChanges();
                                 });
    }

    void readFolderChanges() {
        // The buffer is aligned for inotify_event because the records are read in place from it.
        alignas(inotify_event) std::array<char, 4096> buffer;
        for (;;) {
            const ssize_t length = ::read(folderWatch_->native_handle(), buffer.data(), buffer.size());
            if (length < 0 && errno == EINTR) continue;
            // Zero, or an error such as EAGAIN, means the queue is empty for now.
            if (length <= 0) break;
            for (ssize_t offset = 0; offset < length;) {
                const auto* change = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                // Each record is the fixed header followed by len bytes of name, and the next
                // record starts right after it.
                offset += ssize_t(sizeof(inotify_event) + change->len);
                if (change->mask & IN_Q_OVERFLOW) {
                    // Events were lost in the overflow, so the folder is rescanned; open() skips
                    // names it is already reading.
                    for (const auto& name : eventNodeNames()) open(name);
                    continue;
                }
                if (change->len == 0) continue;
                const std::string name(change->name);
                if (!isEventNode(name)) continue;
                // Removal is tested before creation, so a mask that carries both bits reopens the
                // node fresh.
                if (change->mask & (IN_DELETE | IN_MOVED_FROM)) remove(name);
                if (change->mask & (IN_CREATE | IN_ATTRIB | IN_MOVED_TO)) open(name);
                if (stopped_) return;
            }
        }
        if (!stopped_ && folderWatch_) awaitFolderChange();
    }

    asio::any_io_executor executor_;
    std::filesystem::path folder_;
    Handler handler_;
    Logger logger_;
    bool stopped_ = false;
    std::map<std::string, std::shared_ptr<Reader>> readers_;
    std::optional<asio::posix::stream_descriptor> folderWatch_;
};

class EvdevPointerMotionMonitor::InstalledMonitor final : public Monitor {
public:
    explicit InstalledMonitor(std::shared_ptr<Session> session) : session_(std::move(session)) {}
    // Stopping here takes effect even while a callback briefly holds a strong reference to the
    // session.
    ~InstalledMonitor() override { session_->stop(); }

private:
    std::shared_ptr<Session> session_;
};

EvdevPointerMotionMonitor::EvdevPointerMotionMonitor(asio::any_io_executor executor, std::filesystem::path inputFolder)
    : executor_(std::move(executor)),
      inputFolder_(std::move(inputFolder)) {}

std::unique_ptr<PointerMotionMonitoring::Monitor> EvdevPointerMotionMonitor::addMonitor(Handler handler) {
    auto session = std::make_shared<Session>(executor_, inputFolder_, std::move(handler));
    // A session that can neither read a node nor watch the folder produces no monitor, and the
    // caller gets null.
    if (!session->start()) return nullptr;
    return std::make_unique<InstalledMonitor>(std::move(session));
}

} // namespace korvel
