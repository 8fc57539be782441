#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvel::testing {

// A file manager on a given bus: answers org.freedesktop.FileManager1.ShowItems at
// /org/freedesktop/FileManager1 on a thread of its own and records the URIs of every call. A slow
// one (holdReplies) records its calls but answers them only when released.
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

    // From now on calls wait for releaseReplies() before they are answered.
    void holdReplies();
    // Answers the held calls (on the manager's thread) and every later one at once.
    void releaseReplies();

private:
    static int onShowItems(sd_bus_message* message, void* self, sd_bus_error* error);
    void serve();

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    void answerHeldCalls();

    std::atomic<bool> stopping_{false};
    std::atomic<bool> holding_{false};
    // Only the manager's thread touches the held calls.
    std::vector<sd_bus_message*> heldCalls_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::thread thread_;
};

} // namespace korvel::testing
