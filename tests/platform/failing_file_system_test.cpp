/*
 * Wraps an in-memory file system in one that fails chosen calls with a chosen Windows error, and
 * checks that other calls still reach the inner one. Calls are counted per kind, with the reads
 * and commits of opened streams as kinds of their own. A failure is set before the calls it is
 * meant for.
 */
#include "platform/testing/failing_file_system.h"

#include <gtest/gtest.h>

#include "platform/standin/memory_file_system.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

using test_support::error_code;

class FailingFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made through inner, so these calls do not count towards the failures set on files.
    ASSERT_TRUE(inner->create_folder("C:\\Data"));
    ASSERT_TRUE(inner->write_file("C:\\Data\\a.txt", "old"));
  }

  std::shared_ptr<standin::MemoryFileSystem> inner = std::make_shared<standin::MemoryFileSystem>();
  // Declared after inner, which its initialiser uses.
  FailingFileSystem files{inner};
};

TEST_F(FailingFileSystemTest, FailsOnlyTheNthCallOfItsKind) {
  files.fail(FileCall::write_file, 2, windows_errors::disk_full);
  EXPECT_TRUE(files.write_file("C:\\Data\\a.txt", "first"));
  EXPECT_EQ(error_code(files.write_file("C:\\Data\\a.txt", "second")), 112u);
  EXPECT_EQ(inner->read_file("C:\\Data\\a.txt"), "first") << "a failed call does nothing";
  EXPECT_TRUE(files.write_file("C:\\Data\\a.txt", "third"));
  EXPECT_EQ(files.read_file("C:\\Data\\a.txt"), "third");
  EXPECT_EQ(files.calls(FileCall::write_file), 3u);
  EXPECT_EQ(files.calls(FileCall::append_file), 0u);
}

TEST_F(FailingFileSystemTest, FailsEveryCallOfAKind) {
  files.fail_always(FileCall::status, windows_errors::access_denied);
  EXPECT_EQ(error_code(files.status("C:\\Data")), 5u);
  EXPECT_EQ(error_code(files.status("C:\\Data\\a.txt")), 5u);
  EXPECT_TRUE(files.list_folder("C:\\Data"));
}

TEST_F(FailingFileSystemTest, WriterThatCannotReplaceLeavesTheOldContent) {
  files.fail(FileCall::writer_commit, 1, windows_errors::access_denied);
  auto writer = files.open_writer("C:\\Data\\a.txt");
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->write("new"));
  EXPECT_EQ(error_code((*writer)->commit()), 5u);
  // Destroys the writer without a successful commit, which must discard the text written.
  writer->reset();
  EXPECT_EQ(files.read_file("C:\\Data\\a.txt"), "old");
}

TEST_F(FailingFileSystemTest, ReaderFailsMidway) {
  ASSERT_TRUE(files.write_file("C:\\Data\\a.txt", "0123456789"));
  files.fail(FileCall::reader_read, 2, windows_errors::io_device);
  auto reader = files.open_reader("C:\\Data\\a.txt");
  ASSERT_TRUE(reader);
  char buffer[4];
  EXPECT_EQ((*reader)->read(buffer), 4u);
  EXPECT_EQ(error_code((*reader)->read(buffer)), 1117u);
  // Of ten bytes the first read took four; a full four again shows that the failed read took none,
  // as otherwise only two would be left.
  EXPECT_EQ((*reader)->read(buffer), 4u);
}

}  // namespace
}  // namespace tarvelix::platform
