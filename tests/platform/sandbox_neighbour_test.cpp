// What someone with write access to a folder of the drives can do while the
// sandbox works in it: exchange a pipe with a file, plant things under the
// names our temporaries take next, move a folder out of the drives while a
// file is written into it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/sandbox_file_system.h"
#include "platform/linux/sandbox_own_files.h"
#include "sandbox_test_support.h"
#include "support/swapped_pipe.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

using test_support::error_code;
using test_support::read_file;
using test_support::write_file;

class SandboxNeighbourTest : public SandboxFolders {
 protected:
  void TearDown() override { choose_next_temporary_names({}); }
};

// Each call opens the file once; a swap makes it use the file or refuse the
// pipe (access_denied), never wait on it, and never keeps the update lock.
TEST_F(SandboxNeighbourTest, CallsOnAFileWithAPipeExchangedUnderItsNameAllAnswer) {
  const std::string path = "C:\\Data\\swapped.txt";
  const std::vector<std::pair<const char*, std::function<std::uint32_t()>>> calls = {
      {"read_file", [&] { return error_code(files->read_file(path)); }},
      {"open_reader", [&] { return error_code(files->open_reader(path)); }},
      {"append_file", [&] { return error_code(files->append_file(path, "")); }},
      {"create_file", [&] { return error_code(files->create_file(path)); }},
      {"read_file under the update lock",
       [&] {
         const auto lock = files->lock_for_update(path);
         return lock ? error_code(files->read_file(path)) : error_code(lock);
       }},
  };
  write_file(data() / "swapped.txt", "");
  std::set<std::uint32_t> answers;
  {
    test_support::SwappedPipe pipe(data() / "swapped.txt");
    ASSERT_TRUE(pipe.all_answer([&] {
      for (int round = 0; round < 400; ++round) {
        for (const auto& [name, call] : calls) answers.insert(call());
      }
    })) << "a call waited on the pipe";
    EXPECT_GT(pipe.swaps(), 0);
  }
  EXPECT_EQ(answers, (std::set<std::uint32_t>{0, 5})) << "each call used the file or refused the pipe";
  // Nothing kept the lock: another opening takes it at once.
  auto other = open_sandbox_file_system({.root = drives()});
  ASSERT_TRUE(other);
  EXPECT_TRUE((*other)->lock_for_update(path));
}

// The two ways a written file takes a temporary name: a replace of an
// existing file writes under one from the start; a new file whose name was
// taken before its commit links itself under one to replace what took it.
enum class Way { replace, name_taken_before_commit };

TEST_F(SandboxNeighbourTest, TemporariesTakeAnotherNameWhereOneIsTakenAndGiveUpAfterEight) {
  for (const Way way : {Way::replace, Way::name_taken_before_commit}) {
    for (const Planted what : {Planted::pipe, Planted::outside_link}) {
      for (const std::size_t taken : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << (way == Way::replace ? "replace" : "name taken before commit") << ", "
                                        << planted_name(what) << " under " << taken << " names");
        std::filesystem::remove_all(data());
        std::filesystem::create_directories(data());
        if (way == Way::replace) write_file(data() / "file.txt", "old");
        std::vector<std::uint64_t> digits;
        std::vector<std::filesystem::path> planted;
        for (std::uint64_t n = 1; n <= taken; ++n) {
          digits.push_back(n);
          planted.push_back(data() / own_file_name(n, ".tmp"));
          plant(what, planted.back(), outside() / "secret.txt");
        }
        digits.push_back(taken + 1);
        choose_next_temporary_names(digits);

        auto writer = files->open_writer("C:\\Data\\file.txt");
        if (way == Way::name_taken_before_commit) {
          ASSERT_TRUE(writer);
          write_file(data() / "file.txt", "old");
        }
        std::expected<void, WindowsError> written =
            std::unexpected(writer ? windows_errors::invalid_parameter : writer.error());
        if (writer) {
          ASSERT_TRUE((*writer)->write("new"));
          written = (*writer)->commit();
          writer->reset();  // lets go of what it holds
        }

        EXPECT_EQ(error_code(written), taken == 1 ? 0u : 32u);
        EXPECT_EQ(read_file(data() / "file.txt"), taken == 1 ? "new" : "old");
        for (const auto& at : planted) EXPECT_TRUE(still_planted(what, at, outside() / "secret.txt")) << at.filename();
        EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
        EXPECT_EQ(names_in(data()).size(), taken + 1) << "a temporary name stayed";
      }
    }
  }
}

// The folder written into moves out of the drives after the writer opened
// it: the file must not keep a name there, whether the move was heard (a
// folder-name scope's watch) or is found at commit, or for a new file in a
// scope when the scope checks the names made in the folder.
TEST_F(SandboxNeighbourTest, AFileWhoseFolderMovedOutOfTheDrivesMidWriteIsNotCommittedThere) {
  for (const bool scoped : {false, true}) {
    for (const bool replaces : {false, true}) {
      SCOPED_TRACE(testing::Message() << (scoped ? "in a folder-name scope" : "without a scope") << ", "
                                      << (replaces ? "replacing a file" : "a new file"));
      std::filesystem::remove_all(data());
      std::filesystem::remove_all(outside() / "moved");
      std::filesystem::create_directories(data() / "sub");
      if (replaces) write_file(data() / "sub" / "file.txt", "old");
      const auto scope = scoped ? files->hold_folder_names() : nullptr;
      auto writer = files->open_writer("C:\\Data\\sub\\file.txt");
      ASSERT_TRUE(writer);
      ASSERT_TRUE((*writer)->write("first half "));
      std::filesystem::rename(data() / "sub", outside() / "moved");
      ASSERT_TRUE((*writer)->write("second half"));
      auto written = (*writer)->commit();
      if (written && scope) written = scope->finish();
      EXPECT_EQ(error_code(written), 3u);
      writer->reset();
      EXPECT_EQ(names_in(outside() / "moved"),
                replaces ? std::vector<std::string>{"file.txt"} : std::vector<std::string>{});
      if (replaces) {
        EXPECT_EQ(read_file(outside() / "moved" / "file.txt"), "old");
      }
    }
  }
}

// A move within the drives is no reason to fail: the file lands where its
// folder went, inside them.
TEST_F(SandboxNeighbourTest, AFileWhoseFolderMovedWithinTheDrivesIsCommitted) {
  for (const bool scoped : {false, true}) {
    SCOPED_TRACE(scoped ? "in a folder-name scope" : "without a scope");
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data() / "sub");
    const auto scope = scoped ? files->hold_folder_names() : nullptr;
    auto writer = files->open_writer("C:\\Data\\sub\\file.txt");
    ASSERT_TRUE(writer);
    std::filesystem::rename(data() / "sub", data() / "elsewhere");
    ASSERT_TRUE((*writer)->write("content"));
    EXPECT_TRUE((*writer)->commit());
    EXPECT_EQ(read_file(data() / "elsewhere" / "file.txt"), "content");
  }
}

// Run where the kernel refuses every inotify watch (CTest's
// platform_without_watches: a user namespace whose limit is 0), as when
// the user's other programs hold them all.
TEST_F(SandboxNeighbourTest, AFolderNameScopeWithoutInotifyWatchesStillWritesOnlyInsideTheDrives) {
  {
    const int probe = ::inotify_init1(IN_CLOEXEC);
    const bool refused = probe < 0 || ::inotify_add_watch(probe, data().c_str(), IN_MOVE_SELF) < 0;
    if (probe >= 0) ::close(probe);
    if (!refused) GTEST_SKIP() << "the kernel gives this process inotify watches";
  }
  const auto scope = files->hold_folder_names();
  ASSERT_TRUE(create_folders(*files, "C:\\Data\\a\\b"));
  ASSERT_TRUE(files->write_file("C:\\Data\\a\\b\\one.txt", "one"));
  std::filesystem::rename(data() / "a", outside() / "a");
  EXPECT_EQ(error_code(files->write_file("C:\\Data\\a\\b\\two.txt", "two")), 3u);
  ASSERT_TRUE(create_folders(*files, "C:\\Data\\a\\b"));
  // one.txt's folder is checked before the next name is made.
  EXPECT_EQ(error_code(files->write_file("C:\\Data\\a\\b\\two.txt", "two")), 3u);
  ASSERT_TRUE(files->write_file("C:\\Data\\a\\b\\two.txt", "two"));

  auto writer = files->open_writer("C:\\Data\\a\\b\\three.txt");
  ASSERT_TRUE(writer);
  std::filesystem::rename(data() / "a", outside() / "a2");
  ASSERT_TRUE((*writer)->write("three"));
  EXPECT_EQ(error_code((*writer)->commit()), 3u);

  EXPECT_EQ(names_in(outside() / "a" / "b"), std::vector<std::string>{});
  EXPECT_EQ(names_in(outside() / "a2" / "b"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvelix::platform
