// The 7z writer's coder threads: the archive's bytes do not depend on how
// many threads code it or on what waits in the spill file, a file larger
// than a block is one stream that 7z and extract unpack, and a failure
// part-way gives the entry's text and leaves no coder thread behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "machine/compress_archive.h"
#include "machine/extract_archive.h"
#include "platform/platform.h"
#include "platform/testing/failing_file_system.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/random_content.h"
#include "support/seven_zip_tool.h"
#include "support/skip_or_fail.h"
#include "support/temp_folder.h"

namespace tarvelix::machine {
namespace {

namespace fs = std::filesystem;
using test_support::random_bytes;
using test_support::read_file;
using test_support::run_seven_zip;
using test_support::seven_zip_installed;
using test_support::shell_quoted;
using test_support::write_file;

constexpr std::size_t kBlock = 256 << 10;

// Repeats enough to code well, varies enough that every block differs.
std::string text_like(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const char* words[] = {"service ", "adapter ", "driver ", "route ", "status ", "device ", "\r\n", "0x1F "};
  std::string text;
  while (text.size() < size) text += words[random() % 8];
  text.resize(size);
  return text;
}

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) ids.insert(task.path().filename());
  return ids;
}

// The threads started since `before` that are still there. Threads that were
// there before may end meanwhile; an ended thread's entry can outlast its
// join by a moment, hence the short wait for none to be left.
std::set<std::string> threads_left_since(const std::set<std::string>& before) {
  std::set<std::string> left;
  test_support::eventually(
      [&] {
        const auto now = thread_ids();
        left.clear();
        std::ranges::set_difference(now, before, std::inserter(left, left.end()));
        return left.empty();
      },
      std::chrono::milliseconds(200));
  return left;
}

archive::WriterLimits limits(std::size_t threads, std::uint64_t held_bytes = std::uint64_t{64} << 20) {
  return {.coder_threads = threads, .held_bytes = held_bytes, .block_size = kBlock};
}

class ArchiveWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!seven_zip_installed()) TARVELIX_SKIP_OR_FAIL("the 7z program (p7zip-full) is not installed");
    auto made = platform::make_test_platform(folder.path());
    ASSERT_TRUE(made) << made.error();
    platform = std::make_shared<platform::Platform>(std::move(*made));
  }

  fs::path drive() const { return folder.path() / "windows-drives" / "C"; }

  // Small files first, so that their blocks wait behind the large one's.
  void make_tree() {
    write_file(drive() / "tree" / "a-large.txt", text_like(5 * kBlock + 1000, 1));
    for (int i = 0; i < 12; ++i) {
      write_file(drive() / "tree" / ("b" + std::to_string(i) + ".txt"), text_like(20000 + 3000 * i, 10 + i));
    }
    write_file(drive() / "tree" / "c-random.bin", random_bytes(kBlock + 5, 2));
    write_file(drive() / "tree" / "d-exact.bin", random_bytes(2 * kBlock, 3));
    write_file(drive() / "tree" / "e-empty.txt", "");
    fs::create_directories(drive() / "tree" / "f-hollow");
  }

  test_support::TempFolder folder;
  std::shared_ptr<platform::Platform> platform;
};

TEST_F(ArchiveWriterTest, BytesDoNotDependOnThreadsOrSpilling) {
  make_tree();
  // The first reading of a file moves its access time, which the entries carry.
  for (const auto& item : fs::recursive_directory_iterator(drive() / "tree")) {
    if (item.is_regular_file()) read_file(item.path());
  }
  ASSERT_TRUE(compress_archive(*platform->file_system, "C:\\tree", "C:\\one.7z", limits(1)));
  ASSERT_TRUE(compress_archive(*platform->file_system, "C:\\tree", "C:\\four.7z", limits(4)));
  // Nothing may wait in memory: every block coded ahead of its turn is spilled.
  ASSERT_TRUE(compress_archive(*platform->file_system, "C:\\tree", "C:\\spilled.7z", limits(4, 0)));

  const std::string one = read_file(drive() / "one.7z");
  EXPECT_EQ(read_file(drive() / "four.7z"), one);
  EXPECT_EQ(read_file(drive() / "spilled.7z"), one);
  EXPECT_FALSE(fs::exists(drive() / "spilled.7z.tmp"));
  const auto tested = run_seven_zip("t " + shell_quoted(drive() / "spilled.7z"));
  EXPECT_EQ(tested.exit_code, 0) << tested.output;
}

TEST_F(ArchiveWriterTest, FileOfSeveralBlocksIsOneStreamThatUnpacks) {
  make_tree();
  ASSERT_TRUE(compress_archive(*platform->file_system, "C:\\tree", "C:\\tree.7z", limits(4)));

  const auto listing = run_seven_zip("l -slt " + shell_quoted(drive() / "tree.7z"));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  // One block per non-empty file, whatever its size.
  EXPECT_NE(listing.output.find("\nBlocks = 15\n"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("\nSolid = -\n"), std::string::npos) << listing.output;

  const fs::path unpacked = folder.path() / "unpacked";
  const auto run = run_seven_zip("x -y -o" + shell_quoted(unpacked) + " " + shell_quoted(drive() / "tree.7z"));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  ASSERT_TRUE(extract_archive(*platform->file_system, "C:\\tree.7z", "C:\\back"));
  for (const auto& item : fs::recursive_directory_iterator(drive() / "tree")) {
    if (item.is_directory()) continue;
    const auto name = fs::relative(item.path(), drive() / "tree");
    SCOPED_TRACE(name.string());
    EXPECT_EQ(read_file(unpacked / name), read_file(item.path()));
    EXPECT_EQ(read_file(drive() / "back" / name), read_file(item.path()));
  }
}

TEST_F(ArchiveWriterTest, FailurePartWayEndsEveryCoderThread) {
  make_tree();
  struct Case {
    platform::FileCall call;
    std::size_t nth;
    platform::WindowsError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      // The sixth file vanishes between its listing and its opening.
      {platform::FileCall::open_reader, 6, platform::windows_errors::file_not_found,
       "I/O error: The system cannot find the file specified. (os error 2): \"C:\\tree\\b2.txt\""},
      // The large file's fourth read fails, its first blocks being coded.
      {platform::FileCall::reader_read, 4, platform::windows_errors::access_denied,
       "I/O error: Access is denied. (os error 5): Encode entry: a-large.txt"},
      // The archive's third write (its second block) fails with the disk full.
      {platform::FileCall::in_place_write, 3, platform::windows_errors::disk_full,
       "I/O error: There is not enough space on the disk. (os error 112): Encode entry: a-large.txt"},
  };
  const auto threads_before = thread_ids();
  for (const auto& [call, nth, error, text] : cases) {
    SCOPED_TRACE(text);
    platform::FailingFileSystem files(platform->file_system);
    files.fail(call, nth, error);
    EXPECT_EQ(compress_archive(files, "C:\\tree", "C:\\failed.7z", limits(4)), std::unexpected(text));
    EXPECT_EQ(threads_left_since(threads_before), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace tarvelix::machine
