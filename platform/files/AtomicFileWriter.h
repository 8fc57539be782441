#pragma once

#include <filesystem>
#include <string_view>

namespace korvel {

// Replaces a file so that a reader, or the file system after a crash, sees either the old or
// the new content in full.
struct AtomicFileWriter {
    // Writes into a temporary file in the same folder, flushes it to disk and renames it over
    // `path`. On failure the temporary file is removed, `path` is unchanged and FileSystemError
    // is thrown.
    static void write(const std::filesystem::path& path, std::string_view bytes);

    // Renames `from` to `to` unless something already exists at `to`; returns false then.
    // Throws FileSystemError on any other failure.
    static bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
};

} // namespace korvel
