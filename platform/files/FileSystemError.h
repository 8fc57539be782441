#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvel {

// A failed file-system operation: what it tried, on which path, and the system's reason.
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const std::string& operation, const std::filesystem::path& path, std::error_code code)
        : std::runtime_error(operation + (path.empty() ? "" : " " + path.string()) + ": " + code.message()),
          path_(path),
          code_(code) {}

    const std::filesystem::path& path() const { return path_; }
    std::error_code code() const { return code_; }

private:
    std::filesystem::path path_;
    std::error_code code_;
};

} // namespace korvel
