#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testing {

// A notification server on a given bus: answers Notify and GetServerInformation at
// /org/freedesktop/Notifications on a thread of its own and records every Notify call.
class FakeNotificationServer {
public:
    struct Call {
        std::string applicationName;
        uint32_t replacesID = 0;
        std::string summary;
        std::string body;
        uint32_t returnedID = 0;
    };

    // Owns the name before it returns; throws when it cannot.
    explicit FakeNotificationServer(const std::string& busAddress);
    ~FakeNotificationServer();

    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    std::vector<Call> calls() const;

private:
    static int onNotify(sd_bus_message* message, void* self, sd_bus_error* error);
    static int onGetServerInformation(sd_bus_message* message, void* self, sd_bus_error* error);
    void serve();

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    uint32_t nextID_ = 41;
    std::thread thread_;
};

} // namespace korvel::testing
