/*
 * Writes a file through a uniquely named hidden temporary, beside it or in a given folder. The
 * bytes are written and synced, the temporary is renamed over the target, and the target's folder
 * is synced so the rename survives a crash. Temporary names follow one pattern, so
 * isTemporaryFileName can recognise files left by a write that was cut off. renameWithoutReplacing
 * moves a file only to a name that is free, using a hard link and unlink where the kernel refuses
 * the no-replace flag.
 */
#include "platform/files/AtomicFileWriter.h"

#include "platform/files/FileDescriptor.h"
#include "platform/files/FileSystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

void AtomicFileWriter::write(const std::filesystem::path& path, std::string_view bytes) {
    // A bare file name has no parent, so both the target's folder and the temporary's folder are
    // the working directory.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    write(path, bytes, folder, 0644);
}

namespace {

// For "prefs.json" this gives ".prefs.json.tmp-"; the leading dot keeps the temporary out of plain
// listings.
std::string temporaryPrefix(const std::filesystem::path& path) { return "." + path.filename().string() + ".tmp-"; }

// What mkostemp puts in place of the pattern's six X.
constexpr std::size_t temporarySuffixLength = 6;

} // namespace

void AtomicFileWriter::write(const std::filesystem::path& path, std::string_view bytes,
                             const std::filesystem::path& temporaryFolder, mode_t permissions) {
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // The target's folder is kept apart from the temporary folder because the rename lands in
    // `folder`, and that is the folder synced at the end.
    std::string pattern =
        (temporaryFolder / (temporaryPrefix(path) + std::string(temporarySuffixLength, 'X'))).string();
    // mkostemp rewrites the six X in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    FileDescriptor fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) throw FileSystemError("create temporary file for", path, lastSystemError());
    // `name` now holds the path mkostemp chose, and the catch below removes that file on any
    // failure.
    const std::filesystem::path temporary(name.data());
    try {
        // mkostemp creates 0600.
        if (permissions != 0600 && ::fchmod(fd.get(), permissions) != 0)
            throw FileSystemError("set permissions of", temporary, lastSystemError());
        writeAll(fd.get(), bytes, temporary);
        // Syncing before the rename means the target name never points at content that is still
        // only in memory.
        if (::fsync(fd.get()) != 0) throw FileSystemError("flush", temporary, lastSystemError());
        // release() comes before close, so the FileDescriptor does not close the same descriptor
        // again while the scope unwinds, whatever close returned.
        if (::close(fd.release()) != 0) throw FileSystemError("close", temporary, lastSystemError());
        // rename replaces `path` in one step only within one file system, which is why
        // `temporaryFolder` must share it with `path`.
        if (::rename(temporary.c_str(), path.c_str()) != 0) throw FileSystemError("replace", path, lastSystemError());
    } catch (...) {
        ::unlink(temporary.c_str());
        // The exception is rethrown unchanged once the temporary is gone, so the caller sees the
        // error of the step that failed.
        throw;
    }
    // This sits outside the try because after the rename no temporary is left to remove; a folder
    // that cannot be opened is simply not synced.
    syncFolder(folder);
}

bool AtomicFileWriter::isTemporaryFileName(const std::filesystem::path& path, std::string_view name) {
    const auto prefix = temporaryPrefix(path);
    // This accepts only the exact shape write() makes: the prefix followed by exactly six letters
    // or digits. ".prefs.json.tmp-a1B2c3" matches; ".prefs.json.tmp-a1B2c" is one short and does
    // not.
    if (name.size() != prefix.size() + temporarySuffixLength || !name.starts_with(prefix)) return false;
    const auto suffix = name.substr(prefix.size());
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool AtomicFileWriter::renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // RENAME_NOREPLACE makes the check and the move one step, so nothing created at `to` in
    // between is overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // EINVAL or ENOSYS mean the flag or the call is unsupported here; any other error is a real
    // failure.
    if (errno != EINVAL && errno != ENOSYS) throw FileSystemError("move", from, lastSystemError());
    // File systems without RENAME_NOREPLACE: a hard link also refuses to replace.
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw FileSystemError("move", from, lastSystemError());
    }
    // After the link both names refer to the file, and removing `from` completes the move; if the
    // unlink fails, the file remains under both names.
    if (::unlink(from.c_str()) != 0) throw FileSystemError("remove", from, lastSystemError());
    return true;
}

} // namespace korvel
