#include "platform/instance/DBusInstanceWorkspace.h"

#include "platform/dbus/BusConnection.h"
#include "platform/log/Logger.h"

#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <systemd/sd-bus.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

namespace korvel {

namespace {

const Logger& instanceBusLogger() {
    static const Logger logger("com.velkarin.korvel", "SingleInstance");
    return logger;
}

std::string instanceBusErrorText(int negativeErrno) { return std::strerror(-negativeErrno); }

constexpr const char* instancePresenceInfix = ".Instance.";
constexpr const char* openDashboardMember = "openDashboard";

// Fields of /proc/<pid>/stat after the command name, which may itself hold spaces and brackets.
std::optional<std::vector<std::string>> instanceStatFields(pid_t processID) {
    std::ifstream file("/proc/" + std::to_string(processID) + "/stat");
    std::string line;
    if (!file || !std::getline(file, line)) return std::nullopt;
    const auto end = line.rfind(')');
    if (end == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(end + 1));
    std::vector<std::string> fields;
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

std::optional<DuplicateApplicationProcess::LaunchDate> instanceLaunchDate(pid_t processID) {
    // The start time counts clock ticks since boot (field 22, the 20th after the name).
    const auto fields = instanceStatFields(processID);
    if (!fields || fields->size() < 20) return std::nullopt;
    std::ifstream stat("/proc/stat");
    long long bootSeconds = -1;
    for (std::string key; stat >> key;) {
        if (key == "btime") {
            stat >> bootSeconds;
            break;
        }
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (bootSeconds < 0 || ticksPerSecond <= 0) return std::nullopt;
    try {
        const unsigned long long ticks = std::stoull((*fields)[19]);
        const auto sinceBoot =
            std::chrono::microseconds(ticks * 1'000'000ULL / static_cast<unsigned long long>(ticksPerSecond));
        return DuplicateApplicationProcess::LaunchDate(std::chrono::seconds(bootSeconds)) +
               std::chrono::duration_cast<DuplicateApplicationProcess::LaunchDate::duration>(sinceBoot);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A copy found on the bus. It is held by a process descriptor, so a process id that the system
// hands to another process after this one ended is never signalled. (glibc 2.36 declares the
// pidfd calls without C linkage for C++, hence syscall().)
class ProcTableApplicationProcess final : public DuplicateApplicationProcess {
public:
    ProcTableApplicationProcess(pid_t processID, std::string bundleID)
        : processID_(processID),
          bundleID_(std::move(bundleID)),
          processFD_(static_cast<int>(::syscall(SYS_pidfd_open, processID, 0))),
          launched_(processFD_ >= 0 ? instanceLaunchDate(processID) : std::nullopt) {}

    ~ProcTableApplicationProcess() override {
        if (processFD_ >= 0) ::close(processFD_);
    }

    ProcTableApplicationProcess(const ProcTableApplicationProcess&) = delete;
    ProcTableApplicationProcess& operator=(const ProcTableApplicationProcess&) = delete;

    int32_t processIdentifier() const override { return processID_; }
    std::optional<std::string> bundleIdentifier() const override { return bundleID_; }
    std::optional<LaunchDate> launchDate() const override { return launched_; }
    bool isTerminated() const override {
        if (processFD_ < 0) return true;
        // The descriptor turns readable when the process ends, before its parent collects it.
        pollfd ended{processFD_, POLLIN, 0};
        return ::poll(&ended, 1, 0) != 0;
    }
    bool forceTerminate() override {
        return processFD_ >= 0 && ::syscall(SYS_pidfd_send_signal, processFD_, SIGKILL, nullptr, 0) == 0;
    }

private:
    const pid_t processID_;
    const std::string bundleID_;
    const int processFD_;
    const std::optional<LaunchDate> launched_;
};

struct InstanceMessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using InstanceMessage = std::unique_ptr<sd_bus_message, InstanceMessageUnref>;

} // namespace

class DBusInstanceWorkspace::Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(std::string bundleID, std::string busAddress)
        : bundleID_(std::move(bundleID)),
          busAddress_(std::move(busAddress)),
          presencePrefix_(bundleID_ + instancePresenceInfix) {}

    ~Connection() {
        if (descriptor_) {
            // The descriptor belongs to sd-bus.
            descriptor_->release();
            descriptor_.reset();
        }
        sd_bus_slot_unref(launchMatch_);
        sd_bus_slot_unref(openDashboardObject_);
        if (bus_) sd_bus_flush_close_unref(bus_);
    }

    // Connects once; false (logged) when the bus cannot be reached.
    bool connect() {
        if (bus_) return true;
        if (connectFailed_) return false;
        sd_bus* bus = nullptr;
        if (const int result = openBusConnection(WellKnownBus::session, busAddress_, &bus); result < 0) {
            connectFailed_ = true;
            instanceBusLogger().error("Cannot reach the session bus: {}", instanceBusErrorText(result));
            return false;
        }
        bus_ = bus;
        return true;
    }

    // Owns this copy's name under the presence prefix until the connection closes, once.
    bool announce() {
        if (announced_) return true;
        const char* unique = nullptr;
        int result = sd_bus_get_unique_name(bus_, &unique);
        if (result >= 0) {
            // ":1.42" becomes "c1_42": a name element may hold neither ':' nor '.'.
            std::string presence = presencePrefix_ + "c";
            for (const char* c = unique; *c; ++c) {
                if (*c == ':') continue;
                presence += *c == '.' ? '_' : *c;
            }
            result = sd_bus_request_name(bus_, presence.c_str(), 0);
        }
        if (result < 0) {
            instanceBusLogger().error("Cannot announce this instance on the session bus: {}",
                                      instanceBusErrorText(result));
            return false;
        }
        announced_ = true;
        return true;
    }

    std::vector<std::shared_ptr<DuplicateApplicationProcess>> running(const std::string& bundleID) {
        std::vector<std::shared_ptr<DuplicateApplicationProcess>> copies;
        if (bundleID != bundleID_ || !connect()) return copies;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* rawReply = nullptr;
        int result = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "ListNames", &error, &rawReply, "");
        InstanceMessage reply(rawReply);
        if (result < 0) {
            instanceBusLogger().error("Cannot list the instances on the session bus: {}",
                                      error.message ? error.message : instanceBusErrorText(result));
            sd_bus_error_free(&error);
            return copies;
        }
        char** names = nullptr;
        if (sd_bus_message_read_strv(reply.get(), &names) < 0 || !names) return copies;
        for (char** name = names; *name; ++name) {
            if (std::string_view(*name).starts_with(presencePrefix_)) {
                if (auto copy = processOwning(*name)) copies.push_back(std::move(copy));
            }
            std::free(*name);
        }
        std::free(names);
        processReadAhead();
        return copies;
    }

    void postOpenDashboard() {
        if (!connect()) return;
        sd_bus_message* raw = nullptr;
        const std::string path = objectPathFor(bundleID_);
        int result = sd_bus_message_new_method_call(bus_, &raw, bundleID_.c_str(), path.c_str(), bundleID_.c_str(),
                                                    openDashboardMember);
        InstanceMessage call(raw);
        // Like a broadcast: sent whether or not a primary listens, and never awaited.
        if (result >= 0) result = sd_bus_message_set_expect_reply(call.get(), 0);
        if (result >= 0) result = sd_bus_send(bus_, call.get(), nullptr);
        if (result >= 0) result = sd_bus_flush(bus_);
        processReadAhead();
        if (result < 0) {
            instanceBusLogger().error("Cannot send the open-dashboard request: {}", instanceBusErrorText(result));
        }
    }

    void observeLaunches(asio::any_io_executor executor, LaunchHandler onLaunch) {
        onLaunch_ = std::move(onLaunch);
        if (launchMatch_ || !connect()) return;
        // The other copies see this one from now on; a copy that yields never shows, so a primary
        // never ends a copy that is about to hand over and exit by itself.
        announce();
        // A name that gains its first owner is a copy that has just started.
        const std::string rule = "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                                 "member='NameOwnerChanged',arg0namespace='" +
                                 bundleID_ + ".Instance'";
        const int result = sd_bus_add_match(bus_, &launchMatch_, rule.c_str(), &Connection::onNameOwnerChanged, this);
        if (result < 0) {
            instanceBusLogger().error("Cannot observe later launches on the session bus: {}",
                                      instanceBusErrorText(result));
            return;
        }
        watch(std::move(executor));
    }

    void stopObservingLaunches() {
        onLaunch_ = nullptr;
        launchMatch_ = sd_bus_slot_unref(launchMatch_);
    }

    bool serveOpenDashboard(asio::any_io_executor executor, OpenDashboardHandler onOpenDashboard) {
        onOpenDashboard_ = std::move(onOpenDashboard);
        if (openDashboardObject_) return true;
        if (!connect()) return false;
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD(openDashboardMember, "", "", &Connection::onOpenDashboardCall, SD_BUS_VTABLE_UNPRIVILEGED),
            SD_BUS_VTABLE_END,
        };
        const std::string path = objectPathFor(bundleID_);
        int result =
            sd_bus_add_object_vtable(bus_, &openDashboardObject_, path.c_str(), bundleID_.c_str(), vtable, this);
        if (result >= 0) result = sd_bus_request_name(bus_, bundleID_.c_str(), 0);
        if (result < 0) {
            openDashboardObject_ = sd_bus_slot_unref(openDashboardObject_);
            instanceBusLogger().error("Cannot serve open-dashboard requests as {}: {}", bundleID_,
                                      instanceBusErrorText(result));
            return false;
        }
        watch(std::move(executor));
        return true;
    }

    void stopServingOpenDashboard() {
        onOpenDashboard_ = nullptr;
        if (!openDashboardObject_) return;
        openDashboardObject_ = sd_bus_slot_unref(openDashboardObject_);
        sd_bus_release_name(bus_, bundleID_.c_str());
    }

private:
    std::shared_ptr<DuplicateApplicationProcess> processOwning(const char* name) {
        sd_bus_creds* creds = nullptr;
        const int result = sd_bus_get_name_creds(bus_, name, SD_BUS_CREDS_PID, &creds);
        pid_t processID = 0;
        const bool known = result >= 0 && sd_bus_creds_get_pid(creds, &processID) >= 0 && processID > 0;
        sd_bus_creds_unref(creds);
        // The owner may have ended between the listing and the question.
        if (!known) return nullptr;
        return std::make_shared<ProcTableApplicationProcess>(processID, bundleID_);
    }

    // Serves the connection on `executor` from now on; the handlers run there, outside sd-bus's
    // own processing, so they may use the bus.
    void watch(asio::any_io_executor executor) {
        executor_ = executor;
        if (descriptor_) return;
        const int fd = sd_bus_get_fd(bus_);
        if (fd < 0) return;
        descriptor_.emplace(executor, fd);
        pump();
    }

    // A blocking call reads ahead: what it read is queued inside sd-bus, where the descriptor no
    // longer shows it, so it is processed on the executor afterwards.
    void processReadAhead() {
        if (!descriptor_) return;
        asio::post(executor_, [weak = weak_from_this()] {
            const auto self = weak.lock();
            if (self) self->processPending();
        });
    }

    bool processPending() {
        for (;;) {
            const int processed = sd_bus_process(bus_, nullptr);
            if (processed < 0) {
                instanceBusLogger().error("Lost the session bus connection: {}", instanceBusErrorText(processed));
                return false;
            }
            if (processed == 0) return true;
        }
    }

    void pump() {
        if (!processPending()) return;
        std::weak_ptr<Connection> weak = weak_from_this();
        descriptor_->async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
            const auto self = weak.lock();
            if (!error && self && self->descriptor_) self->pump();
        });
    }

    static int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Connection*>(userdata);
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
        if (!std::string_view(name).starts_with(self->presencePrefix_) || *oldOwner || !*newOwner) return 0;
        asio::post(self->executor_, [weak = self->weak_from_this(), name = std::string(name)] {
            const auto self = weak.lock();
            if (!self || !self->onLaunch_) return;
            auto launched = self->processOwning(name.c_str());
            self->processReadAhead();
            if (launched) {
                const auto onLaunch = self->onLaunch_;
                onLaunch(std::move(launched));
            }
        });
        return 0;
    }

    static int onOpenDashboardCall(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Connection*>(userdata);
        asio::post(self->executor_, [weak = self->weak_from_this()] {
            const auto self = weak.lock();
            if (!self || !self->onOpenDashboard_) return;
            const auto onOpenDashboard = self->onOpenDashboard_;
            onOpenDashboard();
        });
        // No reply goes out when the caller asked for none.
        return sd_bus_reply_method_return(message, "");
    }

    const std::string bundleID_;
    const std::string busAddress_;
    const std::string presencePrefix_;
    sd_bus* bus_ = nullptr;
    bool connectFailed_ = false;
    bool announced_ = false;
    sd_bus_slot* launchMatch_ = nullptr;
    sd_bus_slot* openDashboardObject_ = nullptr;
    LaunchHandler onLaunch_;
    OpenDashboardHandler onOpenDashboard_;
    asio::any_io_executor executor_;
    std::optional<asio::posix::stream_descriptor> descriptor_;
};

DBusInstanceWorkspace::DBusInstanceWorkspace(std::string bundleID, std::string busAddress)
    : connection_(std::make_shared<Connection>(std::move(bundleID), std::move(busAddress))) {}

DBusInstanceWorkspace::~DBusInstanceWorkspace() = default;

std::vector<std::shared_ptr<DuplicateApplicationProcess>>
DBusInstanceWorkspace::runningApplications(const std::string& bundleID) {
    return connection_->running(bundleID);
}

std::optional<DuplicateApplicationProcess::LaunchDate> DBusInstanceWorkspace::currentLaunchDate() {
    return instanceLaunchDate(::getpid());
}

void DBusInstanceWorkspace::postOpenDashboard() { connection_->postOpenDashboard(); }

void DBusInstanceWorkspace::startObservingLaunches(asio::any_io_executor executor, LaunchHandler onLaunch) {
    connection_->observeLaunches(std::move(executor), std::move(onLaunch));
}

void DBusInstanceWorkspace::stopObservingLaunches() { connection_->stopObservingLaunches(); }

bool DBusInstanceWorkspace::startServingOpenDashboard(asio::any_io_executor executor,
                                                      OpenDashboardHandler onOpenDashboard) {
    return connection_->serveOpenDashboard(std::move(executor), std::move(onOpenDashboard));
}

void DBusInstanceWorkspace::stopServingOpenDashboard() { connection_->stopServingOpenDashboard(); }

std::string DBusInstanceWorkspace::objectPathFor(const std::string& bundleID) {
    std::string path = "/" + bundleID;
    for (auto& c : path) {
        if (c == '.')
            c = '/';
        else if (c == '-')
            c = '_';
    }
    return path;
}

} // namespace korvel
