#pragma once

#include "platform/defaults/JSONFileUserDefaults.h"
#include "platform/files/AtomicFileWriter.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace korvel::testing {

// A disk whose fsync lasts as long as the test holds it: each write of the preferences waits at
// the gate, then replaces the file as the store's own writer does. Open it before the store ends.
class SlowDisk {
public:
    JSONFileUserDefaults::FileWriter writer() {
        return [this](const std::filesystem::path& path, std::string_view bytes) {
            {
                std::unique_lock lock(mutex_);
                ++entered_;
                changed_.notify_all();
                changed_.wait(lock, [&] { return open_; });
            }
            AtomicFileWriter::write(path, bytes);
        };
    }
    // Until `count` writes have reached the gate: a handshake with the store's thread, not a wait on time.
    void awaitWrites(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return entered_ >= count; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Writes that reached the gate so far.
    int writes() const {
        std::lock_guard lock(mutex_);
        return entered_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool open_ = false;
};

} // namespace korvel::testing
