/*
 * Small POSIX helpers: a descriptor owner that closes on destruction, errno as an error_code, a
 * write loop and a folder sync.
 */
#include "platform/files/FileDescriptor.h"

#include "platform/files/FileSystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvel {

FileDescriptor::~FileDescriptor() {
    // A negative value, as after release() or a failed open, owns nothing.
    if (fd_ >= 0) ::close(fd_);
}

std::error_code lastSystemError() { return std::error_code(errno, std::generic_category()); }

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError("write", path, lastSystemError());
        }
        // After a short write the rest stays in `bytes` for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void syncFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure to open or fsync the folder is ignored.
    if (fd.get() >= 0) ::fsync(fd.get());
}

} // namespace korvel
