// The lock between processes as other programs may leave its file: removed
// while held, replaced by a hard link to a file elsewhere, or not a file
// that can be locked at all. The lock never splits between holders, its
// content is never written through a second name, and what is wrong is
// named.

#include "platform/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "test_support.h"

namespace tarvelix::platform {
namespace {

using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// What the tests' holder keeps across a replacement: how much it was given,
// and the first word of it.
std::string carry_first_word(std::string_view content) {
  return std::to_string(content.size()) + " " + std::string(content.substr(0, content.find(' '))) + "\n";
}

class FileLockTest : public ::testing::Test {
 protected:
  std::filesystem::path lock_file() const { return folder.path() / "app.lock"; }

  FileLock opened() {
    auto lock = FileLock::open(lock_file(), carry_first_word);
    EXPECT_TRUE(lock) << lock.error();
    return *std::move(lock);
  }

  static bool locked(FileLock& lock, std::chrono::milliseconds wait = 0ms) {
    const auto taken = lock.lock_until(std::chrono::steady_clock::now() + wait);
    EXPECT_TRUE(taken) << taken.error();
    return taken && *taken;
  }

  TempFolder folder;
};

TEST_F(FileLockTest, ContentIsReadAndReplacedWholeThroughTheLock) {
  auto lock = opened();
  ASSERT_TRUE(locked(lock));
  ASSERT_TRUE(lock.replace_content("a longer text\n"));
  ASSERT_TRUE(lock.replace_content("short\n"));
  EXPECT_EQ(read_file(lock_file()), "short\n");
  char small[3];
  EXPECT_EQ(lock.read_content(small), "sho");
  char room[48];
  EXPECT_EQ(lock.read_content(room), "short\n");
}

// A holder that opened the file before it was removed locks the one the
// path names now, so it and a holder opened since exclude each other.
TEST_F(FileLockTest, ALockFileRemovedWhileHeldStaysOneLock) {
  auto first = opened();
  ASSERT_TRUE(locked(first));
  ASSERT_TRUE(first.replace_content("before"));
  first.unlock();
  ASSERT_TRUE(std::filesystem::remove(lock_file()));
  auto second = opened();
  ASSERT_TRUE(locked(second));
  EXPECT_FALSE(locked(first));
  second.unlock();
  ASSERT_TRUE(locked(first, 1000ms));
  ASSERT_TRUE(first.replace_content("after"));
  EXPECT_EQ(read_file(lock_file()), "after");
}

TEST_F(FileLockTest, AHardLinkAtThePathIsReplacedByAFileThatCarriesTheHoldersText) {
  const TempFolder elsewhere;
  const auto outside = elsewhere.path() / "notes.txt";
  const std::string notes = "notes " + std::string(2200, 'n');
  write_file(outside, notes);
  std::filesystem::create_hard_link(outside, lock_file());

  auto lock = opened();
  ASSERT_TRUE(locked(lock));
  EXPECT_EQ(read_file(lock_file()), "48 notes\n");
  ASSERT_TRUE(lock.replace_content("mine"));
  EXPECT_EQ(read_file(lock_file()), "mine");
  EXPECT_EQ(read_file(outside), notes);
  test_support::expect_lock_file_of_its_own(lock_file(), outside);
}

// The lock against its worst neighbour: a holder that takes it again the
// moment it lets go.
TEST_F(FileLockTest, AWaiterGetsItsTurnBesideAHolderThatTakesTheLockAgainAtOnce) {
  auto busy = opened();
  auto waiter = opened();
  std::atomic<bool> done = false;
  std::jthread again_and_again([&] {
    while (!done) {
      if (locked(busy, 10'000ms)) busy.unlock();
    }
  });
  for (int turn = 0; turn < 50; ++turn) {
    ASSERT_TRUE(locked(waiter, 2000ms)) << turn;
    waiter.unlock();
  }
  done = true;
}

// One that asked for its turn and stopped (here the test, holding the
// byte) keeps the lock from the others for the turn's bound only.
TEST_F(FileLockTest, OneThatAsksForItsTurnAndNeverTakesItHoldsTheLockBackABoundedTime) {
  auto lock = opened();
  const int asking = ::open(lock_file().c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(asking, 0);
  struct flock turn {};
  turn.l_type = F_RDLCK;
  turn.l_whence = SEEK_SET;
  turn.l_start = FileLock::kTurnByte;
  turn.l_len = 1;
  ASSERT_EQ(::fcntl(asking, F_OFD_SETLK, &turn), 0) << std::strerror(errno);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(locked(lock, 20'000ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  ::close(asking);
}

// Each kind of file that cannot be the lock: at the opening, and at a lock
// once it has been put at the path while the holder runs.
TEST_F(FileLockTest, ALockPathThatIsNotAPlainFileIsNamedWithWhatItIs) {
  const TempFolder elsewhere;
  const auto outside = elsewhere.path() / "notes.txt";
  write_file(outside, "notes");
  const struct {
    const char* kind;
    std::function<void(const std::filesystem::path&)> make;
  } kinds[] = {
      {"a FIFO", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); }},
      {"a symbolic link", [&](const std::filesystem::path& path) { std::filesystem::create_symlink(outside, path); }},
  };
  for (const auto& [kind, make] : kinds) {
    SCOPED_TRACE(kind);
    const std::string error = "lock file " + lock_file().string() + " is not a plain file: it is " + kind;
    std::filesystem::remove_all(lock_file());
    make(lock_file());
    const auto at_open = FileLock::open(lock_file(), carry_first_word);
    ASSERT_FALSE(at_open);
    EXPECT_EQ(at_open.error(), error);

    std::filesystem::remove_all(lock_file());
    auto running = opened();
    std::filesystem::remove(lock_file());
    make(lock_file());
    const auto at_lock = running.lock_until(std::chrono::steady_clock::now());
    ASSERT_FALSE(at_lock);
    EXPECT_EQ(at_lock.error(), error);
    EXPECT_EQ(read_file(outside), "notes");
  }
}

}  // namespace
}  // namespace tarvelix::platform
