#pragma once

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace korvel {

// An open file descriptor, closed when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// errno of the last failed call, as an error code.
std::error_code lastSystemError();

// Writes all of `bytes`, retrying short and interrupted writes; FileSystemError names `path`.
void writeAll(int fd, std::string_view bytes, const std::filesystem::path& path);

// Makes a rename or a new entry in `folder` durable; a folder that cannot be synced is left as it is.
void syncFolder(const std::filesystem::path& folder);

} // namespace korvel
