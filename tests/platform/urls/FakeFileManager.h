#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testing {

// A file manager on a given bus: answers org.freedesktop.FileManager1.ShowItems at
// /org/freedesktop/FileManager1 on a thread of its own and records the URIs of every call.
class FakeFileManager {
public:
    struct Call {
        std::vector<std::string> uris;
        std::string startupID;
    };

    // Owns the name before it returns; throws when it cannot.
    explicit FakeFileManager(const std::string& busAddress);
    ~FakeFileManager();

    FakeFileManager(const FakeFileManager&) = delete;
    FakeFileManager& operator=(const FakeFileManager&) = delete;

    std::vector<Call> calls() const;

private:
    static int onShowItems(sd_bus_message* message, void* self, sd_bus_error* error);
    void serve();

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::thread thread_;
};

} // namespace korvel::testing
