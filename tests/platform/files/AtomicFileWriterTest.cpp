/*
 * Tests that AtomicFileWriter replaces a file's content as a whole or not at all. It covers
 * creating and replacing, keeping the old content after a failed write, failing into a missing
 * folder, and renaming without overwriting. Each test works in its own TemporaryFolder, so folder
 * entry counts start at zero and any leftover temporary file shows up. Two helpers read a file's
 * bytes and count a folder's entries.
 */
#include "platform/files/AtomicFileWriter.h"

#include "platform/files/FileSystemError.h"
#include "tests/platform/files/FileSizeLimit.h"
#include "tests/platform/files/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace korvel::atomic_file_writer_test {
namespace {

std::string contentOf(const std::filesystem::path& path) {
    // Binary mode gives back the exact bytes written, with no newline translation.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// Counts every entry in the folder, so a temporary file left beside the target makes the count
// exceed the number of target files.
std::size_t entryCount(const std::filesystem::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
    return count;
}

TEST(AtomicFileWriterTest, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
    testing::TemporaryFolder folder;
    const auto path = folder.path() / "data.json";

    AtomicFileWriter::write(path, "first");
    EXPECT_EQ(contentOf(path), "first");
    AtomicFileWriter::write(path, "second, longer content");
    EXPECT_EQ(contentOf(path), "second, longer content");
    // One entry means the second replacement left no temporary file behind.
    EXPECT_EQ(entryCount(folder.path()), 1u);
    // The replaced file must still carry the others-read permission bit.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
}

TEST(AtomicFileWriterTest, FailedWriteKeepsOldContentAndCleansUp) {
    testing::TemporaryFolder folder;
    const auto path = folder.path() / "data.json";
    AtomicFileWriter::write(path, "old");

    {
        // With a 1024-byte limit, writing 4096 bytes fails partway. The limit is lifted at the end
        // of this scope, before the old content is read back.
        testing::FileSizeLimit limit(1024);
        EXPECT_THROW(AtomicFileWriter::write(path, std::string(4096, 'x')), FileSystemError);
    }
    EXPECT_EQ(contentOf(path), "old");
    // The partly written temporary file is removed after the failure.
    EXPECT_EQ(entryCount(folder.path()), 1u);
}

TEST(AtomicFileWriterTest, WriteIntoMissingFolderFails) {
    testing::TemporaryFolder folder;
    EXPECT_THROW(AtomicFileWriter::write(folder.path() / "missing" / "data.json", "x"), FileSystemError);
    // Zero entries: neither the missing folder nor any temporary file was created.
    EXPECT_EQ(entryCount(folder.path()), 0u);
}

TEST(AtomicFileWriterTest, RenameWithoutReplacingNeverOverwrites) {
    testing::TemporaryFolder folder;
    const auto from = folder.path() / "from";
    const auto taken = folder.path() / "taken";
    const auto free = folder.path() / "free";
    AtomicFileWriter::write(from, "moving");
    AtomicFileWriter::write(taken, "keep me");

    // The destination already exists, so the call returns false and leaves both files as they
    // were.
    EXPECT_FALSE(AtomicFileWriter::renameWithoutReplacing(from, taken));
    EXPECT_EQ(contentOf(taken), "keep me");
    EXPECT_EQ(contentOf(from), "moving");

    EXPECT_TRUE(AtomicFileWriter::renameWithoutReplacing(from, free));
    EXPECT_EQ(contentOf(free), "moving");
    EXPECT_FALSE(std::filesystem::exists(from));
    // The source is gone now, so this fails with an exception rather than returning false; false
    // is only for a taken destination.
    EXPECT_THROW(AtomicFileWriter::renameWithoutReplacing(from, folder.path() / "other"), FileSystemError);
}

} // namespace
} // namespace korvel::atomic_file_writer_test
