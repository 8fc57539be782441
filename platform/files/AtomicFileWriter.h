#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace korvel {

// Replaces a file so that a reader, or the file system after a crash, sees either the old or
// the new content in full.
struct AtomicFileWriter {
    // Writes into a temporary file in the same folder, flushes it to disk and renames it over
    // `path`. On failure the temporary file is removed, `path` is unchanged and FileSystemError
    // is thrown.
    // The file gets the usual permissions of user data (0644).
    static void write(const std::filesystem::path& path, std::string_view bytes);
    // The same, with the temporary file made in `temporaryFolder` (on the file system of `path`)
    // and the file given `permissions`.
    static void write(const std::filesystem::path& path, std::string_view bytes,
                      const std::filesystem::path& temporaryFolder, mode_t permissions);

    // Whether `name` is one of the temporary files that write() makes in the folder of `path`:
    // one left there was cut off before its rename.
    static bool isTemporaryFileName(const std::filesystem::path& path, std::string_view name);

    // Renames `from` to `to` unless something already exists at `to`; returns false then.
    // Throws FileSystemError on any other failure.
    static bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);
};

} // namespace korvel
