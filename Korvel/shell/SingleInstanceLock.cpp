/*
 * Holds the per-user exclusive lock that marks one running copy of the application. The
 * constructor fixes the lock file path from the given folder. acquire() creates the folder chain
 * with mode 0700 and the file with mode 0600, then tries a non-blocking exclusive flock. It keeps
 * the descriptor open, which holds the lock until the destructor releases it or the process ends.
 * failureReason() describes the last failed acquire.
 */
#include "Korvel/shell/SingleInstanceLock.h"

#include "platform/files/XdgEnvironment.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel {

namespace {

// Like `mkdir -p -m 0700`: every folder made here, parents included, is private to the user.
bool makeInstanceLockFolder(const std::filesystem::path& folder, std::string& reason) {
    // Builds the path one element at a time from the root, so each missing parent is made in turn.
    // An element that already exists is accepted as it is, with its own mode.
    std::filesystem::path partial;
    for (const auto& element : folder) {
        partial /= element;
        if (::mkdir(partial.c_str(), 0700) == 0 || errno == EEXIST) continue;
        reason = "cannot create the folder " + partial.string() + ": " + std::strerror(errno);
        return false;
    }
    // EEXIST also covers a file standing in the folder's place, so the final path must be checked
    // to be a directory.
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        reason = "cannot create the folder " + folder.string() + ": " + std::strerror(errno ? errno : ENOTDIR);
        return false;
    }
    return true;
}

} // namespace

SingleInstanceLock::SingleInstanceLock(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {
    // With no folder, fileURL_ stays empty, and acquire() reports failure before using it.
    if (folder_) fileURL_ = *folder_ / lockFileName;
}

SingleInstanceLock::~SingleInstanceLock() {
    // Unlocks explicitly before closing; closing the last descriptor of the open file description
    // would also release the lock.
    if (fileDescriptor_ >= 0) {
        ::flock(fileDescriptor_, LOCK_UN);
        ::close(fileDescriptor_);
    }
}

std::optional<std::filesystem::path> SingleInstanceLock::standardFolder() {
    const auto dataHome = XdgEnvironment::value("XDG_DATA_HOME");
    // An unusable XDG_DATA_HOME falls back to HOME. The Korvel subfolder sits directly under the
    // data home.
    if (XdgEnvironment::isUsableDirectory(dataHome)) return std::filesystem::path(*dataHome) / "Korvel";
    const auto home = XdgEnvironment::value("HOME");
    if (XdgEnvironment::isUsableDirectory(home)) return std::filesystem::path(*home) / ".local" / "share" / "Korvel";
    return std::nullopt;
}

SingleInstanceLock::AcquireResult SingleInstanceLock::acquire() {
    // A repeated acquire() on the same object succeeds without reopening, because its descriptor
    // already holds the lock.
    if (fileDescriptor_ >= 0) return AcquireResult::acquired;
    // Cleared so an old reason is never reported for a newer result.
    failureReason_.clear();
    if (!folder_) {
        failureReason_ = "no folder for the instance lock: neither XDG_DATA_HOME nor HOME names an absolute folder";
        return AcquireResult::failed;
    }
    if (!makeInstanceLockFolder(*folder_, failureReason_)) return AcquireResult::failed;
    // O_CLOEXEC keeps the descriptor, and so the lock, out of any program this process executes.
    const int fd = ::open(fileURL_->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        failureReason_ = "cannot open " + fileURL_->string() + ": " + std::strerror(errno);
        return AcquireResult::failed;
    }
    // A lock belongs to the open file description, so even a second open in this process is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        // Another open file description, in this process or another, holds the lock. Only the
        // descriptor opened here is closed, and the file stays on disk.
        return AcquireResult::heldElsewhere;
    }
    fileDescriptor_ = fd;
    return AcquireResult::acquired;
}

} // namespace korvel
