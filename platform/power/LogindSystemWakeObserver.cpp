#include "platform/power/LogindSystemWakeObserver.h"

#include "concurrency/CheckedContinuation.h"
#include "platform/dbus/BusConnection.h"
#include "platform/log/Logger.h"
#include "platform/power/SystemWakeDelivery.h"

#include <systemd/sd-bus.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

namespace korvel {

namespace {

constexpr const char* logindService = "org.freedesktop.login1";
constexpr const char* logindManagerPath = "/org/freedesktop/login1";
constexpr const char* logindManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* prepareForSleepMember = "PrepareForSleep";

const Logger& systemWakeLogger() {
    static const Logger logger("com.velkarin.korvel", "SystemWake");
    return logger;
}

std::string systemWakeErrorText(int negativeErrno) { return std::strerror(-negativeErrno); }

// How long poll() may wait before sd-bus has a time-out of its own to handle (a pending call).
int systemWakePollTimeout(sd_bus* bus) {
    uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) < 0 || until == UINT64_MAX) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t nowMicroseconds = uint64_t(now.tv_sec) * 1'000'000 + uint64_t(now.tv_nsec) / 1000;
    if (until <= nowMicroseconds) return 0;
    return int(std::min<uint64_t>((until - nowMicroseconds + 999) / 1000, INT_MAX));
}

} // namespace

// One observation: its own bus connection, served by its own thread until the destructor.
class LogindSystemWakeObserver::BusThread {
public:
    BusThread(std::string busAddress, std::shared_ptr<SystemWakeDelivery> delivery, CheckedContinuation<bool> ready)
        : busAddress_(std::move(busAddress)),
          delivery_(std::move(delivery)),
          ready_(std::move(ready)) {
        stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (stopEvent_ < 0) {
            giveUp("cannot make an event descriptor: " + systemWakeErrorText(-errno));
            return;
        }
        thread_ = std::thread([this] { run(); });
    }

    ~BusThread() {
        delivery_->end();
        stopping_ = true;
        if (thread_.joinable()) {
            const uint64_t one = 1;
            // The thread polls this descriptor; a full counter still leaves it readable.
            [[maybe_unused]] const auto written = ::write(stopEvent_, &one, sizeof one);
            thread_.join();
        }
        if (stopEvent_ >= 0) ::close(stopEvent_);
    }

    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

private:
    void run() {
        sd_bus* bus = open();
        if (bus) {
            sd_bus_slot* match = nullptr;
            // The bus resolves the well-known name, so only the current owner's signals arrive,
            // and they keep arriving when logind restarts or starts after us.
            const int result =
                sd_bus_match_signal_async(bus, &match, logindService, logindManagerPath, logindManagerInterface,
                                          prepareForSleepMember, &BusThread::onSignal, &BusThread::onMatch, this);
            if (result < 0) {
                giveUp("cannot add the signal match: " + systemWakeErrorText(result));
            } else {
                serve(bus);
            }
            sd_bus_slot_unref(match);
            sd_bus_close(bus);
            sd_bus_unref(bus);
        }
        // Stopped before the match was in place: the caller of start() learns it observes nothing.
        ready_.resume(false);
    }

    sd_bus* open() {
        sd_bus* bus = nullptr;
        if (const int result = openBusConnection(WellKnownBus::system, busAddress_, &bus); result < 0) {
            giveUp("cannot connect to the " + (busAddress_.empty() ? std::string("system bus") : busAddress_) + ": " +
                   systemWakeErrorText(result));
            return nullptr;
        }
        return bus;
    }

    void serve(sd_bus* bus) {
        // Tested on every message too: a busy bus would otherwise delay the stop.
        while (!gaveUp_ && !stopping_) {
            const int processed = sd_bus_process(bus, nullptr);
            if (processed < 0) {
                giveUp("lost the bus connection: " + systemWakeErrorText(processed));
                return;
            }
            if (processed > 0) continue;
            const int fd = sd_bus_get_fd(bus);
            const int events = sd_bus_get_events(bus);
            if (fd < 0 || events < 0) {
                giveUp("lost the bus connection: " + systemWakeErrorText(fd < 0 ? fd : events));
                return;
            }
            pollfd watched[2] = {{fd, short(events), 0}, {stopEvent_, POLLIN, 0}};
            if (::poll(watched, 2, systemWakePollTimeout(bus)) < 0 && errno != EINTR) {
                giveUp("cannot wait for the bus: " + systemWakeErrorText(-errno));
                return;
            }
            if (watched[1].revents & POLLIN) return;
        }
    }

    // Logged once per observation: afterwards the application runs without wake reports.
    void giveUp(const std::string& reason) {
        if (gaveUp_) return;
        gaveUp_ = true;
        systemWakeLogger().error("Cannot observe system wake ({}); devices are not recovered after sleep", reason);
        ready_.resume(false);
    }

    static int onMatch(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BusThread*>(userdata);
        if (sd_bus_message_is_method_error(reply, nullptr)) {
            const sd_bus_error* error = sd_bus_message_get_error(reply);
            self->giveUp(std::string("the bus refused the signal match: ") +
                         (error && error->message ? error->message : "no reason given"));
            return 0;
        }
        systemWakeLogger().debug("Observing logind's sleep and wake signals");
        self->ready_.resume(true);
        return 0;
    }

    static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<BusThread*>(userdata);
        // logind broadcasts; a signal addressed to this connection alone comes from someone else.
        if (sd_bus_message_get_destination(message)) return 0;
        int goingToSleep = 0;
        if (sd_bus_message_read(message, "b", &goingToSleep) < 0) {
            const char* signature = sd_bus_message_get_signature(message, 1);
            systemWakeLogger().debug("Ignored a PrepareForSleep signal with the arguments \"{}\"",
                                     signature ? signature : "");
            return 0;
        }
        if (goingToSleep) {
            systemWakeLogger().debug("System is going to sleep");
            return 0;
        }
        systemWakeLogger().info("System resumed from sleep");
        self->delivery_->post();
        return 0;
    }

    const std::string busAddress_;
    const std::shared_ptr<SystemWakeDelivery> delivery_;
    const CheckedContinuation<bool> ready_;
    int stopEvent_ = -1;
    std::atomic<bool> stopping_{false};
    // Only the bus thread touches this after the constructor.
    bool gaveUp_ = false;
    // Last: the thread starts once everything it uses is in place.
    std::thread thread_;
};

LogindSystemWakeObserver::LogindSystemWakeObserver(std::string busAddress) : busAddress_(std::move(busAddress)) {}

LogindSystemWakeObserver::~LogindSystemWakeObserver() { stop(); }

asio::awaitable<bool> LogindSystemWakeObserver::start(asio::any_io_executor executor, WakeHandler onWake) {
    stop();
    auto delivery = SystemWakeDelivery::make(std::move(executor), std::move(onWake));
    auto begin = [this, delivery = std::move(delivery)](CheckedContinuation<bool> ready) mutable {
        busThread_ = std::make_unique<BusThread>(busAddress_, std::move(delivery), std::move(ready));
    };
    // Nothing of this object is touched after the wait: it may be gone by then.
    const bool observing = co_await withCheckedContinuation<bool>(std::move(begin));
    co_return observing;
}

void LogindSystemWakeObserver::stop() { busThread_.reset(); }

} // namespace korvel
