#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvel {

// The advisory lock that only one copy of the application holds: flock on a file in the user's data
// folder, taken exclusively without waiting and kept until the process ends. One per process.
class SingleInstanceLock {
public:
    enum class AcquireResult { acquired, heldElsewhere, failed };

    static constexpr const char* lockFileName = "com.velkarin.korvel.instance.lock";

    // The lock file in `folder`; acquire() fails when there is none.
    explicit SingleInstanceLock(std::optional<std::filesystem::path> folder);
    ~SingleInstanceLock();

    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // "Korvel" in $XDG_DATA_HOME, or in ~/.local/share when that is unset, empty or relative;
    // absent when neither names an absolute folder.
    static std::optional<std::filesystem::path> standardFolder();

    // Makes the folder (0700, with missing parents) and the file (0600) when missing, then locks.
    // Answers acquired at once while this object holds the lock.
    AcquireResult acquire();

    // Empty when no folder was given.
    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }
    // -1 while no lock is held.
    int fileDescriptor() const { return fileDescriptor_; }
    // Why the last acquire() failed, to report to the user.
    const std::string& failureReason() const { return failureReason_; }

private:
    std::optional<std::filesystem::path> folder_;
    std::optional<std::filesystem::path> fileURL_;
    int fileDescriptor_ = -1;
    std::string failureReason_;
};

} // namespace korvel
