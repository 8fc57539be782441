#include "platform/hid/HidrawHIDSystemDevice.h"

#include "platform/hid/HIDRunLoop.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace korvel {

struct HidrawHIDSystemDevice::Delivery {
    using SharedCallback = std::shared_ptr<const InputReportCallback>;

    std::mutex mutex;
    std::size_t bufferSize = 0;
    SharedCallback callback; // shared, so taking it for a read allocates nothing

    std::pair<std::size_t, SharedCallback> snapshot() {
        std::lock_guard lock(mutex);
        return {bufferSize, callback};
    }
};

// Owns a duplicate of the device's fd, so closing the device on another thread never pulls a
// descriptor out from under the reactor.
class HidrawHIDSystemDevice::Reader : public std::enable_shared_from_this<Reader> {
public:
    Reader(asio::io_context& context, int fd, std::shared_ptr<Delivery> delivery)
        : context_(context),
          fd_(fd),
          delivery_(std::move(delivery)) {}

    ~Reader() {
        if (fd_ >= 0) ::close(fd_);
    }

    void start() {
        asio::post(context_, [self = shared_from_this()] {
            if (self->stopped_ || self->fd_ < 0) return;
            std::error_code error;
            self->descriptor_.emplace(self->context_);
            self->descriptor_->assign(self->fd_, error);
            if (error) {
                self->descriptor_.reset();
                return; // the fd stays ours and is closed with the reader
            }
            self->fd_ = -1;
            self->readAvailable();
        });
    }

    // Any thread. No report is delivered once this returns, except one already being delivered.
    void stop() {
        stopped_ = true;
        asio::post(context_, [self = shared_from_this()] { self->descriptor_.reset(); });
    }

private:
    // Reports per turn of the loop, so a flooding device cannot starve other work on the thread.
    static constexpr int maxReportsPerTurn = 64;
    static constexpr std::size_t defaultBufferSize = 64;

    void awaitReadable() {
        descriptor_->async_wait(asio::posix::descriptor_base::wait_read,
                                [self = shared_from_this()](const std::error_code& error) {
                                    if (error || self->stopped_ || !self->descriptor_) return;
                                    self->readAvailable();
                                });
    }

    void readAvailable() {
        for (int count = 0; count < maxReportsPerTurn; ++count) {
            if (stopped_ || !descriptor_) return;
            auto [bufferSize, callback] = delivery_->snapshot();
            buffer_.resize(bufferSize ? bufferSize : defaultBufferSize);
            const ssize_t length = ::read(descriptor_->native_handle(), buffer_.data(), buffer_.size());
            if (length > 0) {
                if (callback && !stopped_) {
                    (*callback)(kIOReturnSuccess,
                                std::span<const uint8_t>(buffer_.data(), static_cast<std::size_t>(length)));
                }
                continue;
            }
            if (length < 0 && errno == EINTR) continue;
            if (length < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                awaitReadable();
                return;
            }
            // End of file or an error: the node is gone (unplugged, or its server went away).
            nodeGone(std::move(callback));
            return;
        }
        asio::post(context_, [self = shared_from_this()] { self->readAvailable(); });
    }

    void nodeGone(Delivery::SharedCallback callback) {
        descriptor_.reset();
        if (stopped_.exchange(true)) return;
        if (callback) (*callback)(kIOReturnNoDevice, {});
    }

    asio::io_context& context_;
    int fd_;
    const std::shared_ptr<Delivery> delivery_;
    std::atomic<bool> stopped_{false};
    std::optional<asio::posix::stream_descriptor> descriptor_; // run loop's thread only
    std::vector<uint8_t> buffer_;                              // run loop's thread only
};

// The open node. Shared so that a write in progress keeps it valid while another thread closes
// the device; the last holder closes it.
struct HidrawHIDSystemDevice::OpenNode {
    explicit OpenNode(int fd) : fd(fd) {}
    ~OpenNode() { ::close(fd); }
    OpenNode(const OpenNode&) = delete;
    OpenNode& operator=(const OpenNode&) = delete;
    const int fd;
};

HidrawHIDSystemDevice::HidrawHIDSystemDevice(HidrawDeviceEnumerating::Node node,
                                             HidrawDevicePropertyReader::Properties properties)
    : node_(std::move(node)),
      properties_(std::move(properties)),
      delivery_(std::make_shared<Delivery>()) {}

HidrawHIDSystemDevice::~HidrawHIDSystemDevice() { close(); }

std::optional<HIDPropertyValue> HidrawHIDSystemDevice::property(std::string_view key) const {
    const auto found = properties_.find(key);
    if (found == properties_.end()) return std::nullopt;
    return found->second;
}

IOResult HidrawHIDSystemDevice::open() {
    std::lock_guard lock(mutex_);
    if (openNode_) return kIOReturnSuccess;
    // Not O_EXCL-style seizing, and no check for a character device: any node that polls will do.
    const int fd = ::open(node_.devNode.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return IOResult::ofErrno(error, node_.devNode.string());
    }
    openNode_ = std::make_shared<OpenNode>(fd);
    if (runLoop_) startReadingLocked();
    return kIOReturnSuccess;
}

IOReturn HidrawHIDSystemDevice::close() {
    std::shared_ptr<OpenNode> closing;
    {
        std::lock_guard lock(mutex_);
        if (!openNode_) return kIOReturnNotOpen;
        stopReadingLocked();
        closing = std::move(openNode_);
    }
    return kIOReturnSuccess;
}

IOResult HidrawHIDSystemDevice::setOutputReport(std::span<const uint8_t> report) {
    if (report.empty()) return kIOReturnBadArgument;
    std::shared_ptr<OpenNode> open;
    {
        std::lock_guard lock(mutex_);
        open = openNode_;
    }
    if (!open) return kIOReturnNotOpen;
    for (;;) {
        const ssize_t written = ::write(open->fd, report.data(), report.size());
        if (written == static_cast<ssize_t>(report.size())) return kIOReturnSuccess;
        // hidraw writes whole reports or nothing
        if (written >= 0) return IOResult::ofErrno(EIO, node_.devNode.string());
        const int error = errno;
        if (error == EINTR) continue;
        // A FUSE-served node whose server went away answers ENOTCONN: the device is gone.
        if (error == ENOTCONN || error == ESHUTDOWN) return IOResult(kIOReturnNoDevice, error, node_.devNode.string());
        return IOResult::ofErrno(error, node_.devNode.string());
    }
}

void HidrawHIDSystemDevice::registerInputReportCallback(std::size_t bufferSize, InputReportCallback callback) {
    auto shared = callback ? std::make_shared<const InputReportCallback>(std::move(callback)) : nullptr;
    Delivery::SharedCallback replaced;
    std::lock_guard lock(delivery_->mutex);
    delivery_->bufferSize = bufferSize;
    replaced = std::exchange(delivery_->callback, std::move(shared));
}

void HidrawHIDSystemDevice::schedule(HIDRunLoop& runLoop) {
    std::lock_guard lock(mutex_);
    if (runLoop_ == &runLoop) return;
    stopReadingLocked();
    runLoop_ = &runLoop;
    if (openNode_) startReadingLocked();
}

void HidrawHIDSystemDevice::unschedule(HIDRunLoop& runLoop) {
    std::lock_guard lock(mutex_);
    if (runLoop_ != &runLoop) return;
    stopReadingLocked();
    runLoop_ = nullptr;
}

void HidrawHIDSystemDevice::startReadingLocked() {
    const int duplicate = ::fcntl(openNode_->fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return; // out of descriptors: the device stays writable but silent
    reader_ = std::make_shared<Reader>(runLoop_->context(), duplicate, delivery_);
    reader_->start();
}

void HidrawHIDSystemDevice::stopReadingLocked() {
    if (!reader_) return;
    reader_->stop();
    reader_.reset();
}

} // namespace korvel
