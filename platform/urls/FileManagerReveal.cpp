/*
 * Reveals a file in the desktop's file manager by calling FileManager1.ShowItems over a private
 * session-bus connection, driven on the caller's asio executor rather than a thread.
 * revealInFileManager creates a shared FileManagerRevealCall and starts it. Waits on the bus
 * descriptor and on sd-bus's deadline keep the call alive and re-enter pump(), which stops once
 * onReply or a bus failure sets outcome_. finish() then tears the connection down, opens the
 * parent folder when no file manager showed the file, and reports the outcome through done.
 */
#include "platform/urls/FileManagerReveal.h"

#include "platform/dbus/BusConnection.h"
#include "platform/log/Logger.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <systemd/sd-bus.h>

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

namespace korvel {
namespace {

// Long enough for a file manager that the bus starts on demand; the window never waits for it.
constexpr uint64_t showItemsTimeoutMicroseconds = 25'000'000;

const Logger& revealLogger() {
    static const Logger logger("com.velkarin.korvel", "FileManagerReveal");
    return logger;
}

// One ShowItems call on a connection of its own, served on the caller's executor until answered.
class FileManagerRevealCall : public std::enable_shared_from_this<FileManagerRevealCall> {
public:
    FileManagerRevealCall(asio::any_io_executor executor, std::string folderURL,
                          std::function<void(const std::string&)> openFolder,
                          std::function<void(FileManagerRevealResult)> done)
        : executor_(std::move(executor)),
          descriptor_(executor_),
          timer_(executor_),
          folderURL_(std::move(folderURL)),
          openFolder_(std::move(openFolder)),
          done_(std::move(done)) {}

    // Runs once the last queued handler has dropped its shared pointer; closeBus() does nothing
    // for a connection that finish() already closed.
    ~FileManagerRevealCall() { closeBus(); }

    FileManagerRevealCall(const FileManagerRevealCall&) = delete;
    FileManagerRevealCall& operator=(const FileManagerRevealCall&) = delete;

    // The object must already be owned by a shared_ptr: every path ends in failLater() or pump(),
    // which both call shared_from_this().
    void start(const std::string& uri, const std::string& busAddress) {
        // Connecting to a local socket does not wait for the bus: the greeting is served below.
        if (const int result = openBusConnection(WellKnownBus::session, busAddress, &bus_); result < 0) {
            bus_ = nullptr;
            failLater(std::string("no session bus: ") + std::strerror(-result));
            return;
        }
        sd_bus_message* call = nullptr;
        int result =
            sd_bus_message_new_method_call(bus_, &call, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                           "org.freedesktop.FileManager1", "ShowItems");
        if (result >= 0) result = sd_bus_message_append(call, "as", 1, uri.c_str());
        // No startup notification id: the file manager raises its window by itself.
        if (result >= 0) result = sd_bus_message_append(call, "s", "");
        // Each step runs only if the previous one succeeded, so result carries the first error
        // into the fd check below. The reply reaches onReply with this as userdata; the slot is
        // released in closeBus(), before the object is gone.
        if (result >= 0)
            result = sd_bus_call_async(bus_, &slot_, call, &FileManagerRevealCall::onReply, this,
                                       showItemsTimeoutMicroseconds);
        sd_bus_message_unref(call);
        const int fd = result >= 0 ? sd_bus_get_fd(bus_) : result;
        if (fd < 0) {
            failLater(std::string("cannot call the file manager: ") + std::strerror(-fd));
            return;
        }
        std::error_code unwatchable;
        // Assigned with an error_code so that a failure goes through failLater() instead of
        // throwing.
        descriptor_.assign(fd, unwatchable);
        if (unwatchable) {
            failLater("cannot wait for the bus: " + unwatchable.message());
            return;
        }
        // Handles whatever sd-bus can already do, such as sending the queued call, before the
        // first wait.
        pump();
    }

private:
    // Only records the outcome. pump() sees it after sd_bus_process returns and calls finish(), so
    // the connection is never closed from inside its own callback.
    static int onReply(sd_bus_message* reply, void* self, sd_bus_error*) {
        auto& call = *static_cast<FileManagerRevealCall*>(self);
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        if (!error) {
            call.outcome_ = FileManagerRevealResult::shownSelected;
        } else if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
            // The file manager has the request; a folder window now would be a second one.
            revealLogger().notice("The file manager did not answer the request to show the program in time");
            call.outcome_ = FileManagerRevealResult::shownSelected;
        } else {
            // Prefers the error's text, then its name, for the log line in finish().
            call.failure_ = error->message ? error->message : (error->name ? error->name : "an error answer");
            call.outcome_ = FileManagerRevealResult::folderOpened;
        }
        return 0;
    }

    // Processes what the bus has, then waits for the descriptor or sd-bus's own time-out.
    void pump() {
        // Loops while sd_bus_process makes progress (positive). Zero means nothing more to do for
        // now, and a negative value ends the call as folderOpened.
        while (!outcome_) {
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) {
                failure_ = std::string("lost the bus: ") + std::strerror(-processed);
                outcome_ = FileManagerRevealResult::folderOpened;
            }
            if (processed <= 0) break;
        }
        if (outcome_) {
            finish();
            return;
        }
        const int events = sd_bus_get_events(bus_);
        if (events < 0) {
            failure_ = std::string("lost the bus: ") + std::strerror(-events);
            outcome_ = FileManagerRevealResult::folderOpened;
            finish();
            return;
        }
        // Each wait supersedes the earlier ones: only the newest generation pumps.
        const auto generation = ++generation_;
        std::error_code ignored;
        // Cancelling completes the previous waits with operation_aborted. Any stale handler that
        // still runs also fails the generation check.
        descriptor_.cancel(ignored);
        timer_.cancel();
        const auto direction =
            (events & POLLOUT) ? asio::posix::stream_descriptor::wait_write : asio::posix::stream_descriptor::wait_read;
        descriptor_.async_wait(direction, [self = shared_from_this(), generation](const std::error_code& error) {
            if (!error && generation == self->generation_) self->pump();
        });
        // The timer is armed only when sd-bus has a deadline, such as the ShowItems time-out. When
        // the timer fires, pump() calls sd_bus_process, which handles that deadline.
        uint64_t until = 0;
        if (sd_bus_get_timeout(bus_, &until) >= 0 && until != UINT64_MAX) {
            timer_.expires_after(std::chrono::microseconds(untilFromNow(until)));
            timer_.async_wait([self = shared_from_this(), generation](const std::error_code& error) {
                if (!error && generation == self->generation_) self->pump();
            });
        }
    }

    // sd-bus's deadlines are CLOCK_MONOTONIC microseconds.
    static int64_t untilFromNow(uint64_t until) {
        // For example, until 5'000'000 with now at 4'200'000 gives 800'000 microseconds. A
        // deadline already past gives 0, so the timer fires at once.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t nowMicroseconds = uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000;
        return until <= nowMicroseconds ? 0 : int64_t(until - nowMicroseconds);
    }

    // Defers finish() through the executor, so done and openFolder never run inside
    // revealInFileManager's own call.
    void failLater(std::string reason) {
        failure_ = std::move(reason);
        outcome_ = FileManagerRevealResult::folderOpened;
        asio::post(executor_, [self = shared_from_this()] { self->finish(); });
    }

    void finish() {
        // Bumping the generation makes any wait still queued do nothing, even one that completed
        // before its cancel.
        ++generation_;
        std::error_code ignored;
        if (descriptor_.is_open()) descriptor_.cancel(ignored);
        timer_.cancel();
        // The connection is closed before openFolder and done run, so neither can re-enter it.
        closeBus();
        const auto outcome = *outcome_;
        if (outcome == FileManagerRevealResult::folderOpened) {
            revealLogger().info("No file manager showed the program ({}); opening its folder", failure_);
            if (openFolder_) openFolder_(folderURL_);
        }
        if (done_) done_(outcome);
    }

    void closeBus() {
        // The descriptor belongs to the connection, which closes it.
        if (descriptor_.is_open()) descriptor_.release();
        // sd_bus_slot_unref and sd_bus_unref return null here, so a second closeBus() (finish,
        // then the destructor) does nothing.
        slot_ = sd_bus_slot_unref(slot_);
        if (bus_) {
            sd_bus_close(bus_);
            bus_ = sd_bus_unref(bus_);
        }
    }

    asio::any_io_executor executor_;
    asio::posix::stream_descriptor descriptor_;
    asio::steady_timer timer_;
    const std::string folderURL_;
    const std::function<void(const std::string&)> openFolder_;
    const std::function<void(FileManagerRevealResult)> done_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    uint64_t generation_ = 0;
    std::optional<FileManagerRevealResult> outcome_;
    std::string failure_;
};

} // namespace

std::string fileURL(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~' ||
                           byte == '/';
        if (plain) {
            url += c;
        } else {
            url += '%';
            url += hex[byte >> 4];
            url += hex[byte & 0x0F];
        }
    }
    return url;
}

void revealInFileManager(const asio::any_io_executor& executor, const std::string& path,
                         std::function<void(const std::string& url)> openFolder, const std::string& busAddress,
                         std::function<void(FileManagerRevealResult)> done) {
    if (path.empty()) {
        // Even an empty path is answered through the executor, so done never runs inside this
        // call.
        if (done) asio::post(executor, [done = std::move(done)] { done(FileManagerRevealResult::nothing); });
        return;
    }
    // The call keeps itself alive through the handlers it queues; this local reference ends when
    // the function returns.
    const auto call = std::make_shared<FileManagerRevealCall>(
        executor, fileURL(std::filesystem::path(path).parent_path().string()), std::move(openFolder), std::move(done));
    call->start(fileURL(path), busAddress);
}

} // namespace korvel
