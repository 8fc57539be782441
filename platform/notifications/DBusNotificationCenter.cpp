/*
 * Sends desktop notifications over D-Bus through sd-bus. The Worker owns one connection and a
 * single-thread pool. isAvailable and post each hand a lambda to Worker::run, which posts it to
 * that thread and resumes the awaiting coroutine through a checked continuation, with either the
 * value or the thrown error. The connection opens lazily on the first call, and a failed call
 * drops it once it is no longer open, so the next call reconnects. The Worker also maps each
 * notification identifier to the server's id, so that a later post replaces the earlier
 * notification.
 */
#include "platform/notifications/DBusNotificationCenter.h"

#include "platform/dbus/BusConnection.h"

#include "concurrency/CheckedContinuation.h"
#include "platform/notifications/UserNotificationError.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <type_traits>

namespace korvel {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
// Long enough for a notification server that the bus starts on demand.
constexpr uint64_t callTimeoutMicroseconds = 10'000'000;

// This deleter makes a Message release its reference when it leaves scope, including on the
// throwing paths of notify.
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&error_); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* get() { return &error_; }
    // Prefers the server's error text; otherwise it turns the negative errno returned by sd-bus
    // into text, so a result of -ETIMEDOUT gives strerror(ETIMEDOUT).
    std::string describe(int result) const {
        if (sd_bus_error_is_set(&error_) && error_.message) return error_.message;
        return std::strerror(-result);
    }

private:
    sd_bus_error error_ = SD_BUS_ERROR_NULL;
};

} // namespace

class DBusNotificationCenter::Worker {
public:
    Worker(std::string busAddress, std::string applicationName)
        : busAddress_(std::move(busAddress)),
          applicationName_(std::move(applicationName)) {}

    ~Worker() {
        // The bus thread is stopped and joined before the connection closes, so no queued call can
        // use bus_ after it is released.
        pool_.stop();
        pool_.join();
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

    // Runs `work` on the bus thread and resumes the caller with its result or error.
    template <typename T, typename Work>
    asio::awaitable<T> run(Work work) {
        // The continuation is copied into the posted job. Anything that work throws, including
        // UserNotificationError, is rethrown in the awaiting coroutine.
        auto start = [this, work = std::move(work)](CheckedContinuation<T> continuation) mutable {
            asio::post(pool_, [work = std::move(work), continuation]() mutable {
                try {
                    if constexpr (std::is_void_v<T>) {
                        work();
                        continuation.resume();
                    } else {
                        continuation.resume(work());
                    }
                } catch (...) {
                    continuation.resumeThrowing(std::current_exception());
                }
            });
        };
        if constexpr (std::is_void_v<T>) {
            co_await withCheckedContinuation<T>(std::move(start));
        } else {
            auto value = co_await withCheckedContinuation<T>(std::move(start));
            co_return value;
        }
    }

    // Bus thread only.
    bool serverAnswers() {
        sd_bus* connection = bus();
        if (!connection) return false;
        Message call;
        sd_bus_message* raw = nullptr;
        if (sd_bus_message_new_method_call(connection, &raw, service, objectPath, interface, "GetServerInformation") <
            0) {
            return false;
        }
        call.reset(raw);
        BusError error;
        sd_bus_message* reply = nullptr;
        const int result = sd_bus_call(connection, call.get(), callTimeoutMicroseconds, error.get(), &reply);
        // Only the call's success matters, so the reply is released unread.
        sd_bus_message_unref(reply);
        if (result < 0) dropBrokenConnection();
        return result >= 0;
    }

    // Bus thread only.
    void notify(const UserNotification& notification) {
        sd_bus* connection = bus();
        if (!connection) throw UserNotificationError("no session bus: " + connectError_);
        const auto known = serverIDs_.find(notification.identifier);
        // Zero asks the server for a new notification; a known id makes the server replace the
        // notification it shows for this identifier.
        const uint32_t replacesID = known == serverIDs_.end() ? 0 : known->second;

        sd_bus_message* raw = nullptr;
        int result = sd_bus_message_new_method_call(connection, &raw, service, objectPath, interface, "Notify");
        Message call(raw);
        if (result >= 0) {
            // The arguments follow the Notify signature: application name, replaces id, an empty
            // icon, summary, body, and an empty actions array whose length is the trailing 0.
            result = sd_bus_message_append(call.get(), "susssas", applicationName_.c_str(), replacesID, "",
                                           notification.title.c_str(), notification.body.c_str(), 0);
        }
        if (result >= 0) {
            // Without hints the server plays its default sound, if it has one.
            result = notification.playsDefaultSound
                         ? sd_bus_message_append(call.get(), "a{sv}", 0)
                         : sd_bus_message_append(call.get(), "a{sv}", 1, "suppress-sound", "b", 1);
        }
        // -1 as the expiration timeout lets the server choose how long the notification stays.
        if (result >= 0) result = sd_bus_message_append(call.get(), "i", -1);
        if (result < 0)
            throw UserNotificationError(std::string("cannot build the Notify call: ") + std::strerror(-result));

        BusError error;
        sd_bus_message* rawReply = nullptr;
        result = sd_bus_call(connection, call.get(), callTimeoutMicroseconds, error.get(), &rawReply);
        Message reply(rawReply);
        if (result < 0) {
            // The reason is read before the connection is dropped, and it becomes the text of the
            // caller's error.
            const std::string reason = error.describe(result);
            dropBrokenConnection();
            throw UserNotificationError(reason);
        }
        uint32_t serverID = 0;
        result = sd_bus_message_read(reply.get(), "u", &serverID);
        if (result < 0) throw UserNotificationError("the notification server sent an unreadable reply");
        // The id is stored only after a readable reply, so a failed post keeps the previous id for
        // the next replacement.
        serverIDs_[notification.identifier] = serverID;
    }

private:
    sd_bus* bus() {
        if (bus_) return bus_;
        sd_bus* connection = nullptr;
        // On failure the errno text is kept for notify's error message, while serverAnswers just
        // reports false; the next call tries to connect again.
        if (const int result = openBusConnection(WellKnownBus::session, busAddress_, &connection); result < 0) {
            connectError_ = std::strerror(-result);
            return nullptr;
        }
        bus_ = connection;
        return bus_;
    }

    // A dead connection is replaced on the next call (the session bus may have restarted).
    void dropBrokenConnection() {
        // A failed call on a connection that is still open, such as a timeout or an error reply,
        // leaves the connection in place.
        if (bus_ && !sd_bus_is_open(bus_)) {
            sd_bus_flush_close_unref(bus_);
            bus_ = nullptr;
        }
    }

    const std::string busAddress_;
    const std::string applicationName_;
    // Only the bus thread touches these.
    sd_bus* bus_ = nullptr;
    std::string connectError_;
    std::map<std::string, uint32_t> serverIDs_;
    // Declared last: its thread stops before the members it uses go away.
    asio::thread_pool pool_{1};
};

DBusNotificationCenter::DBusNotificationCenter(std::string busAddress, std::string applicationName)
    : worker_(std::make_unique<Worker>(std::move(busAddress), std::move(applicationName))) {}

DBusNotificationCenter::~DBusNotificationCenter() = default;

asio::awaitable<bool> DBusNotificationCenter::isAvailable() {
    Worker* worker = worker_.get();
    auto check = [worker] { return worker->serverAnswers(); };
    const bool available = co_await worker->run<bool>(std::move(check));
    co_return available;
}

asio::awaitable<void> DBusNotificationCenter::post(UserNotification notification) {
    Worker* worker = worker_.get();
    // The notification is moved into the lambda, so it stays alive for as long as the bus thread
    // uses it.
    auto send = [worker, notification = std::move(notification)] { worker->notify(notification); };
    co_await worker->run<void>(std::move(send));
    co_return;
}

} // namespace korvel
