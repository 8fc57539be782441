#include "platform/files/AtomicFileWriter.h"

#include "platform/files/FileSystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace korvel {

namespace {

std::error_code lastError() { return std::error_code(errno, std::generic_category()); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            throw FileSystemError("write", path, lastError());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Makes the rename itself durable; a folder that cannot be synced does not undo the write.
void syncFolder(const std::filesystem::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
}

} // namespace

void AtomicFileWriter::write(const std::filesystem::path& path, std::string_view bytes) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::string pattern = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) throw FileSystemError("create temporary file for", path, lastError());
    const std::filesystem::path temporary(name.data());
    try {
        // mkostemp creates 0600; give the file the usual permissions of a user data file.
        if (::fchmod(fd.get(), 0644) != 0) throw FileSystemError("set permissions of", temporary, lastError());
        writeAll(fd.get(), bytes, temporary);
        if (::fsync(fd.get()) != 0) throw FileSystemError("flush", temporary, lastError());
        if (::close(fd.release()) != 0) throw FileSystemError("close", temporary, lastError());
        if (::rename(temporary.c_str(), path.c_str()) != 0) throw FileSystemError("replace", path, lastError());
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    syncFolder(folder);
}

bool AtomicFileWriter::renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw FileSystemError("move", from, lastError());
    // File systems without RENAME_NOREPLACE: a hard link also refuses to replace.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw FileSystemError("move", from, lastError());
    }
    if (::unlink(from.c_str()) != 0) throw FileSystemError("remove", from, lastError());
    return true;
}

} // namespace korvel
