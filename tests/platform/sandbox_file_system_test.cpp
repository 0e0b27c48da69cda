// What only the Linux sandbox can get wrong: names on disk, links and
// escapes out of its root, copies left by killed writers, when a written
// file takes its name and which mode it has, the update lock between
// openings and its bound, and the folder-name scope.

#include "platform/linux/sandbox_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/sandbox_own_files.h"
#include "sandbox_test_support.h"
#include "support/killed_child.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

using test_support::error_code;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Takes from SandboxFolders a sandbox opened at drives(). data() is the folder on disk that
// appears as C:\Data, and outside() is a place beyond the root whose secret.txt must keep its
// text. Tests act through files with Windows paths and check the result on disk by the real names.
class SandboxFileSystemTest : public SandboxFolders {};

TEST_F(SandboxFileSystemTest, NamesOnDiskKeepTheCaseTheyWereWrittenIn) {
  ASSERT_TRUE(create_folders(*files, "C:\\Data\\Mixed Case\\Inner"));
  // The folders are found whatever the case of the path, and this call's spelling, File.Txt, is
  // the one the file gets. The two calls after it reach the same file, which ends as "two"
  // followed by "+".
  ASSERT_TRUE(files->write_file("C:\\DATA\\mixed case\\INNER\\File.Txt", "one"));
  ASSERT_TRUE(files->write_file("c:\\data\\MIXED CASE\\inner\\FILE.TXT", "two"));
  ASSERT_TRUE(files->append_file("C:\\Data\\Mixed Case\\Inner\\file.txt", "+"));
  EXPECT_EQ(read_file(data() / "Mixed Case" / "Inner" / "File.Txt"), "two+");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data() / "Mixed Case" / "Inner")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"File.Txt"}) << "no second name, no temporary file";
}

TEST_F(SandboxFileSystemTest, ExactNameWinsOverOneThatDiffersInCase) {
  // Both files can exist at once on a disk that tells case apart. A lookup that took the first
  // match without regard to case would read one of them for both names.
  write_file(data() / "a.txt", "lower");
  write_file(data() / "A.txt", "upper");
  EXPECT_EQ(files->read_file("C:\\Data\\A.txt"), "upper");
  EXPECT_EQ(files->read_file("C:\\Data\\a.txt"), "lower");
}

TEST_F(SandboxFileSystemTest, LinksAreNeverFollowed) {
  std::filesystem::create_symlink(outside() / "secret.txt", data() / "file-link");
  std::filesystem::create_directory_symlink(outside(), data() / "folder-link");
  // Drives are folders under the root, so a link named D would open a drive outside it if it were
  // accepted.
  std::filesystem::create_directory_symlink(outside(), drives() / "D");

  // The upper-case spelling needs the search that ignores case, so a link has to be refused on
  // that way as well as on the exact match.
  for (const auto* path :
       {"C:\\Data\\file-link", "C:\\Data\\folder-link\\secret.txt", "C:\\Data\\FOLDER-LINK\\secret.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_code(files->read_file(path)), 5u);
    EXPECT_EQ(error_code(files->write_file(path, "changed")), 5u);
    EXPECT_EQ(error_code(files->append_file(path, "changed")), 5u);
    EXPECT_EQ(error_code(files->open_reader(path)), 5u);
  }
  // A link in a drive's place is no drive.
  EXPECT_EQ(error_code(files->read_file("D:\\secret.txt")), 3u);
  EXPECT_EQ(error_code(files->list_folder("D:\\")), 3u);
  EXPECT_EQ(error_code(files->list_folder("C:\\Data\\folder-link")), 5u);
  EXPECT_EQ(error_code(files->create_folder("C:\\Data\\folder-link\\new")), 5u);
  // A link is not listed.
  EXPECT_EQ(files->list_folder("C:\\Data"), std::vector<FolderEntry>{});
  EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
  EXPECT_FALSE(std::filesystem::exists(outside() / "new"));
}

TEST_F(SandboxFileSystemTest, ALinkIsAReparsePointWhereverItLeads) {
  std::filesystem::create_symlink(outside() / "secret.txt", data() / "file-link");
  std::filesystem::create_directory_symlink(outside(), data() / "folder-link");
  std::filesystem::create_symlink(outside() / "gone", data() / "dangling-link");
  for (const auto* path : {"C:\\Data\\file-link", "C:\\Data\\FOLDER-LINK", "C:\\Data\\dangling-link"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(files->attributes(path), (FileAttributes{.directory = false, .reparse_point = true}));
  }
  // Below a link nothing is looked up.
  EXPECT_EQ(error_code(files->attributes("C:\\Data\\folder-link\\secret.txt")), 5u);
}

TEST_F(SandboxFileSystemTest, RemovalTakesLinksAwayWithoutFollowingThem) {
  std::filesystem::create_directories(data() / "Tree" / "Deeper");
  std::filesystem::create_directory_symlink(outside(), data() / "Tree" / "Deeper" / "folder-link");
  std::filesystem::create_symlink(outside() / "secret.txt", data() / "Tree" / "file-link");
  std::filesystem::create_symlink(outside() / "secret.txt", data() / "lone-link");

  ASSERT_TRUE(files->remove("C:\\Data\\lone-link"));
  ASSERT_TRUE(files->remove_tree("C:\\Data\\tree"));
  // exists() on the path alone would follow the link and tell of its target; symlink_status asks
  // about the link itself.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data() / "lone-link")));
  EXPECT_FALSE(std::filesystem::exists(data() / "Tree"));
  EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
}

TEST_F(SandboxFileSystemTest, SeedingHappensOnFirstUseAndKeepsChanges) {
  const auto hosts = drives() / "C" / "Windows" / "System32" / "drivers" / "etc" / "hosts";
  EXPECT_TRUE(std::filesystem::is_directory(drives() / "C" / "Windows" / "Temp"));
  EXPECT_TRUE(std::filesystem::is_regular_file(hosts));
  // One seeded file is changed and one seeded folder removed, so that opening again meets both
  // cases: it keeps the edit and puts back the folder.
  write_file(hosts, "edited");
  std::filesystem::remove(drives() / "C" / "Windows" / "INF");

  const auto reopened =
      open_sandbox_file_system({.root = drives(), .temp_folder = "C:\\Users\\Technician\\AppData\\Local\\Temp"});
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(read_file(hosts), "edited");
  EXPECT_TRUE(std::filesystem::is_directory(drives() / "C" / "Windows" / "INF"));
  EXPECT_TRUE(std::filesystem::is_directory(drives() / "C" / "Users" / "Technician" / "AppData" / "Local" / "Temp"));
}

// A writer of `path` in a child process that is killed half-way through.
void write_half_in_a_killed_child(FileSystem& files, const std::string& path) {
  // The child is killed with its writer open, before commit and before the destructor, so the
  // cleanup of a dropped writer does not run. A failure to open is passed over in silence here;
  // tests that need the left copy count the names afterwards.
  test_support::run_in_a_killed_child([&] {
    auto writer = files.open_writer(path);
    if (writer) (void)(*writer)->write("half");
    test_support::be_killed();
  });
}

TEST_F(SandboxFileSystemTest, TheNextReplaceRemovesTheCopyAKilledWriterLeft) {
  // The file has to exist first: a replacement is written under a temporary name that a killed
  // writer leaves behind, while a new file may have no name before commit.
  ASSERT_TRUE(files->write_file("C:\\Data\\hosts", "old"));
  write_half_in_a_killed_child(*files, "C:\\Data\\HOSTS");
  ASSERT_EQ(names_in(data()).size(), 2u) << "the killed writer left its copy";
  EXPECT_EQ(files->read_file("C:\\Data\\hosts"), "old");

  ASSERT_TRUE(files->write_file("c:\\data\\hosts", "new"));
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"hosts"});
  EXPECT_EQ(read_file(data() / "hosts"), "new");
}

TEST_F(SandboxFileSystemTest, TwoWritersOfOneFileBothReplaceItAndLeaveNothingBehind) {
  ASSERT_TRUE(files->write_file("C:\\Data\\a.txt", "old"));
  auto first = files->open_writer("C:\\Data\\a.txt");
  auto second = files->open_writer("C:\\Data\\A.TXT");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->write("first"));
  ASSERT_TRUE((*second)->write("second"));
  // Each writer has a copy of its own and commit puts that copy in place, so the last commit wins
  // and not the last opening: the text goes from "old" to "second" to "first".
  ASSERT_TRUE((*second)->commit());
  EXPECT_EQ(read_file(data() / "a.txt"), "second");
  ASSERT_TRUE((*first)->commit());
  EXPECT_EQ(read_file(data() / "a.txt"), "first");
  {
    // This writer goes out of scope without commit, which takes its copy away and leaves the file
    // as it was.
    auto dropped = files->open_writer("C:\\Data\\a.txt");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE((*dropped)->write("dropped"));
  }
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(read_file(data() / "a.txt"), "first");
}

// A lock file has one name for all its holders: anything but a plain file
// of ours under it is refused.
TEST_F(SandboxFileSystemTest, WhatIsPlantedUnderTheLockFileNameIsNeitherWaitedOnNorWrittenThrough) {
  // Opening a pipe can block until its other end is opened, and a link would carry a write to
  // secret.txt. In both cases the answer is 5, and what stood under the name is left there.
  for (const Planted what : {Planted::pipe, Planted::outside_link}) {
    SCOPED_TRACE(planted_name(what));
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data());
    write_file(data() / "hosts", "old");
    const auto lock = data() / own_name_beside("hosts", ".lock");
    plant(what, lock, outside() / "secret.txt");
    EXPECT_EQ(error_code(files->lock_for_update("C:\\Data\\hosts")), 5u);
    EXPECT_TRUE(still_planted(what, lock, outside() / "secret.txt"));
    EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
    EXPECT_EQ(names_in(data()), (std::vector<std::string>{"hosts", lock.filename()}));
  }
}

// Whether new files in `folder` can be written without a name: where not,
// they are written as replaces are, through a temporary name.
bool makes_unnamed_files(const std::filesystem::path& folder) {
  // O_TMPFILE takes the folder, not a file name, and makes a file with no name in it; on a file
  // system without support the call fails.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  ::close(fd);
  // The usual way for a process without privileges to name such a file is to link its
  // /proc/self/fd entry, so without /proc the folder's support is not enough.
  return std::filesystem::exists("/proc/self/fd");
}

TEST_F(SandboxFileSystemTest, ANewFileHasNoNameUntilCommitAndLeavesNothingWhenDroppedOrKilled) {
  if (!makes_unnamed_files(data())) GTEST_SKIP() << "the file system of " << data() << " makes no unnamed files";
  for (const bool scoped : {false, true}) {
    SCOPED_TRACE(scoped ? "in a folder-name scope" : "without a scope");
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data());
    const auto scope = scoped ? files->hold_folder_names() : nullptr;
    auto writer = files->open_writer("C:\\Data\\New.txt", Durability::cached);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->write("new"));
    EXPECT_EQ(names_in(data()), std::vector<std::string>{}) << "a name shows before commit";
    ASSERT_TRUE((*writer)->commit());
    EXPECT_EQ(names_in(data()), std::vector<std::string>{"New.txt"});
    EXPECT_EQ(read_file(data() / "New.txt"), "new");

    {
      auto dropped = files->open_writer("C:\\Data\\Dropped.txt");
      ASSERT_TRUE(dropped);
      ASSERT_TRUE((*dropped)->write("dropped"));
    }
    // A file without a name goes when its last descriptor is closed, which the end of the child
    // brings about, so there is nothing to clean up, unlike the copy of a replacement.
    write_half_in_a_killed_child(*files, "C:\\Data\\Killed.txt");
    EXPECT_EQ(names_in(data()), std::vector<std::string>{"New.txt"});
  }
}

TEST_F(SandboxFileSystemTest, ANameTakenBeforeCommitIsReplacedByAFileAndKeptByAFolder) {
  for (const auto durability : {Durability::flushed, Durability::cached}) {
    SCOPED_TRACE(durability == Durability::flushed ? "flushed" : "cached");
    std::filesystem::remove_all(data());
    std::filesystem::create_directories(data());
    // Both writers open while the names are free, and the names are taken after that. commit
    // therefore can't rely on what held at opening: it has to replace the file and to fail on the
    // folder.
    auto over_file = files->open_writer("C:\\Data\\taken.txt", durability);
    auto over_folder = files->open_writer("C:\\Data\\Folder", durability);
    ASSERT_TRUE(over_file && over_folder);
    ASSERT_TRUE((*over_file)->write("ours"));
    ASSERT_TRUE((*over_folder)->write("ours"));
    write_file(data() / "taken.txt", "theirs");
    std::filesystem::create_directory(data() / "Folder");

    ASSERT_TRUE((*over_file)->commit());
    EXPECT_FALSE((*over_folder)->commit());
    // Both writers are destroyed before the folder is listed, so that a temporary file of the
    // failed commit has had its chance to go.
    over_file->reset();
    over_folder->reset();
    EXPECT_EQ(read_file(data() / "taken.txt"), "ours");
    EXPECT_TRUE(std::filesystem::is_directory(data() / "Folder"));
    EXPECT_EQ(names_in(data()), (std::vector<std::string>{"Folder", "taken.txt"})) << "a temporary name stayed";
  }
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST_F(SandboxFileSystemTest, AReplacedFileKeepsItsModeAndANewOneTakesTheUsualMode) {
  const mode_t umask = ::umask(0);
  ::umask(umask);
  const auto scope = files->hold_folder_names();
  for (const auto durability : {Durability::flushed, Durability::cached}) {
    SCOPED_TRACE(durability == Durability::flushed ? "flushed" : "cached");
    // With 0600 narrower than the mode of a new file and 0755 wider, neither the default mode nor
    // a usual umask may show through on a replaced file.
    for (const mode_t mode : {0600, 0640, 0755}) {
      SCOPED_TRACE(mode);
      write_file(data() / "kept.txt", "old");
      ASSERT_EQ(::chmod((data() / "kept.txt").c_str(), mode), 0);
      auto writer = files->open_writer("C:\\Data\\KEPT.txt", durability);
      ASSERT_TRUE(writer);
      ASSERT_TRUE((*writer)->write("new"));
      ASSERT_TRUE((*writer)->commit());
      EXPECT_EQ(read_file(data() / "kept.txt"), "new");
      EXPECT_EQ(mode_of(data() / "kept.txt"), mode);
    }
    std::filesystem::remove(data() / "new.txt");
    auto writer = files->open_writer("C:\\Data\\new.txt", durability);
    ASSERT_TRUE(writer && (*writer)->commit());
    EXPECT_EQ(mode_of(data() / "new.txt"), 0644 & ~umask);
  }
}

TEST_F(SandboxFileSystemTest, AFileNamedLikeOursIsKeptWhereWhatAKilledWriterLeftIsRemoved) {
  // Both names have the shape of the sandbox's own temporary and lock files, so a cleanup that
  // went by the shape of a name alone would delete them.
  for (const char* name : {"~tvx0123456789abcdef.tmp", "~tvx0123456789abcdef.lock"}) write_file(data() / name, name);
  ASSERT_TRUE(files->write_file("C:\\Data\\a.txt", "old"));
  write_half_in_a_killed_child(*files, "C:\\Data\\a.txt");
  ASSERT_EQ(names_in(data()).size(), 4u) << "the killed writer left its copy";

  ASSERT_TRUE(files->write_file("C:\\Data\\a.txt", "new"));
  ASSERT_TRUE(files->write_file("C:\\Data\\b.txt", "b"));
  EXPECT_EQ(names_in(data()),
            (std::vector<std::string>{"a.txt", "b.txt", "~tvx0123456789abcdef.lock", "~tvx0123456789abcdef.tmp"}));
  EXPECT_EQ(read_file(data() / "~tvx0123456789abcdef.tmp"), "~tvx0123456789abcdef.tmp");
  // mode_of keeps the bits above 0777 as well, so a mark carried in them from the temporary file
  // would fail this check.
  EXPECT_EQ(mode_of(data() / "a.txt") & 07777, 0644u) << "the temporary's mark goes with its name";
}

TEST_F(SandboxFileSystemTest, UpdatesOfOneFileWaitForEachOtherAlsoFromAnotherOpening) {
  // A second opening of the drives stands for another process: its own
  // locks in memory, the same lock file on disk.
  auto other = open_sandbox_file_system({.root = drives()});
  ASSERT_TRUE(other) << other.error();
  auto held = files->lock_for_update("C:\\Data\\hosts");
  ASSERT_TRUE(held);
  std::atomic<int> locked = 0;
  // The lock is a temporary in the condition, released as soon as the condition has been
  // evaluated, so whichever thread gets it first lets the other go on.
  std::thread from_other([&] {
    if ((*other)->lock_for_update("c:\\data\\HOSTS")) ++locked;
  });
  std::thread from_here([&] {
    // The extra step through the current folder leads to the same file, so the lock goes by the
    // resolved path rather than by its text.
    if (files->lock_for_update("C:\\Data\\.\\hosts")) ++locked;
  });
  EXPECT_TRUE(files->lock_for_update("C:\\Data\\other"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(locked, 0);
  // Gives the lock up. Both threads are joined before the count is read, so 2 means that both got
  // through.
  held->reset();
  from_other.join();
  from_here.join();
  EXPECT_EQ(locked, 2);
  EXPECT_EQ(error_code(files->lock_for_update("C:\\Missing\\hosts")), 3u);
}

// The other opening stands for another program that keeps the lock.
TEST_F(SandboxFileSystemTest, AnUpdateLockHeldElsewhereIsGivenUpAtTheBound) {
  using std::chrono::steady_clock;
  constexpr auto kWait = std::chrono::milliseconds(500);
  SandboxFileSystemSettings settings{.root = drives()};
  settings.update_lock_wait = kWait;
  auto bounded = open_sandbox_file_system(settings);
  ASSERT_TRUE(bounded) << bounded.error();
  auto held = files->lock_for_update("C:\\Data\\hosts");
  ASSERT_TRUE(held);
  const auto lock_for = [&](const char* path) {
    const auto start = steady_clock::now();
    const auto code = error_code((*bounded)->lock_for_update(path));
    return std::pair(code, steady_clock::now() - start);
  };

  // Two calls at once, whichever comes first: one tries the lock, the other
  // waits for its turn; both give up at the first one's bound.
  std::pair<std::uint32_t, steady_clock::duration> other;
  std::thread second([&] { other = lock_for("C:\\Data\\HOSTS"); });
  const auto [code, took] = lock_for("C:\\Data\\hosts");
  second.join();
  const auto gave_up = steady_clock::now();
  EXPECT_EQ(code, 32u);
  EXPECT_EQ(other.first, 32u);
  // The calls start at about the same time and the first gives up after 500 ms. Were the other to
  // begin a wait of its own then, it would take about 1000 ms, which is not less than 500 + 500.
  const auto [shorter, longer] = std::minmax(took, other.second);
  EXPECT_GE(longer, kWait);
  EXPECT_LT(longer, shorter + kWait) << "the call behind waited a bound of its own after the first";
  EXPECT_TRUE((*bounded)->lock_for_update("C:\\Data\\other")) << "another file's lock is free";

  // Right after, the hold is known: tried once, given up at once. After a
  // pause longer than the bound it may be a new hold, waited out again.
  EXPECT_LT(lock_for("C:\\Data\\hosts").second, kWait);
  // Measured from the first giving up: 2 * 500 ms is past the bound, so the hold is no longer
  // taken as known and the full wait comes back.
  std::this_thread::sleep_until(gave_up + 2 * kWait);
  EXPECT_GE(lock_for("C:\\Data\\hosts").second, kWait);

  held->reset();
  EXPECT_TRUE((*bounded)->lock_for_update("C:\\Data\\hosts"));
}

TEST_F(SandboxFileSystemTest, UpdatesFromTwoOpeningsLoseNoneThoughEachRemovesItsLockFile) {
  // Each update reads a count and writes it one higher: one that did not
  // wait for another's would lose that one. The openings wait for the lock
  // far past the usual bound, which is not what is tested: on a loaded
  // machine one opening's threads, passing the turn among themselves, can
  // keep the other's tries from the lock for seconds.
  ASSERT_TRUE(files->write_file("C:\\Data\\count", "0"));
  SandboxFileSystemSettings patient{.root = drives()};
  patient.update_lock_wait = std::chrono::seconds(60);
  auto one = open_sandbox_file_system(patient);
  auto other = open_sandbox_file_system(patient);
  ASSERT_TRUE(one) << one.error();
  ASSERT_TRUE(other) << other.error();
  std::atomic<int> failures = 0;
  std::vector<std::thread> threads;
  // Two openings with 3 threads of 40 updates make 2 * 3 * 40 = 240, the count expected at the
  // end.
  for (FileSystem* opening : {one->get(), other->get()}) {
    for (int t = 0; t < 3; ++t) {
      threads.emplace_back([opening, &failures] {
        for (int i = 0; i < 40; ++i) {
          // held lives to the end of the round and so covers both the read and the write; released
          // after the read, two threads could write the same number.
          const auto held = opening->lock_for_update("C:\\Data\\count");
          const auto count = opening->read_file("C:\\Data\\count");
          // The checks run from left to right, so stoi sees a count only when the lock and the
          // read have succeeded.
          if (!held || !count || !opening->write_file("C:\\Data\\count", std::to_string(std::stoi(*count) + 1))) {
            ++failures;
          }
        }
      });
    }
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(read_file(data() / "count"), "240");
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"count"});
}

TEST_F(SandboxFileSystemTest, AFolderNameScopeKeepsUpWithItsChangesAndExactNames) {
  write_file(data() / "Old.txt", "old");
  {
    const auto scope = files->hold_folder_names();
    EXPECT_EQ(files->read_file("C:\\Data\\OLD.TXT"), "old");
    // New.txt is made after the scope has looked into the folder; finding it as NEW.TXT shows that
    // changes made within the scope join the names it knows.
    ASSERT_TRUE(files->write_file("C:\\Data\\New.txt", "new"));
    EXPECT_EQ(files->read_file("C:\\Data\\NEW.TXT"), "new");
    ASSERT_TRUE(files->create_folder("C:\\Data\\Sub"));
    // Sub was made a moment ago in the same scope, and SUB is the same name: the answer is 183
    // instead of a second folder that differs in case.
    EXPECT_EQ(error_code(files->create_folder("C:\\Data\\SUB")), 183u);
    ASSERT_TRUE(files->remove("C:\\Data\\OLD.txt"));
    EXPECT_EQ(error_code(files->status("C:\\Data\\old.txt")), 2u);
    // Another process's changes: its exact names are seen, and its removals.
    write_file(data() / "Theirs.txt", "theirs");
    EXPECT_EQ(files->read_file("C:\\Data\\Theirs.txt"), "theirs");
    std::filesystem::remove(data() / "New.txt");
    EXPECT_EQ(error_code(files->status("C:\\Data\\NEW.txt")), 2u);
  }
  // With the scope gone, another process's file is found in a different case as well; inside the
  // scope it was asked for by its exact name.
  EXPECT_EQ(files->read_file("C:\\Data\\THEIRS.TXT"), "theirs");
  EXPECT_EQ(names_in(data()), (std::vector<std::string>{"Sub", "Theirs.txt"}));
}

TEST_F(SandboxFileSystemTest, AFolderNameScopeWalksAgainOnceThisThreadRemovesAFolder) {
  std::filesystem::create_directories(data() / "Moved");
  {
    const auto scope = files->hold_folder_names();
    ASSERT_TRUE(files->write_file("C:\\Data\\Moved\\c.txt", "c"));
    // The scope has just written into Moved. Unless the removal makes it forget that folder, the
    // next write would go into one that is no longer on the drive; it answers 3 instead.
    ASSERT_TRUE(files->remove_tree("C:\\Data\\Moved"));
    EXPECT_EQ(error_code(files->write_file("C:\\Data\\Moved\\b.txt", "b")), 3u);
    ASSERT_TRUE(files->create_folder("C:\\Data\\Moved"));
    ASSERT_TRUE(files->write_file("C:\\Data\\Moved\\d.txt", "d"));
    EXPECT_EQ(read_file(data() / "Moved" / "d.txt"), "d");

    // The same with a folder that was merely looked into: status finds Empty without e.txt, remove
    // takes the folder away, and the write has to reach the new Empty.
    ASSERT_TRUE(files->create_folder("C:\\Data\\Empty"));
    EXPECT_EQ(error_code(files->status("C:\\Data\\Empty\\e.txt")), 2u);
    ASSERT_TRUE(files->remove("C:\\Data\\Empty"));
    ASSERT_TRUE(files->create_folder("C:\\Data\\Empty"));
    ASSERT_TRUE(files->write_file("C:\\Data\\Empty\\e.txt", "e"));
    EXPECT_EQ(read_file(data() / "Empty" / "e.txt"), "e");
  }
  // Once the scope ends another process's move is seen at once.
  std::filesystem::rename(data() / "Moved", data() / "Elsewhere");
  EXPECT_EQ(error_code(files->write_file("C:\\Data\\Moved\\f.txt", "f")), 3u);
  EXPECT_EQ(names_in(data() / "Elsewhere"), std::vector<std::string>{"d.txt"});
}

// A file made in a scope is checked to lie on its drive with the others made
// in its folder: when a name is made in another folder, or at finish(). One
// found moved out is taken back, and that call answers path_not_found.
TEST_F(SandboxFileSystemTest, AFolderNameScopeWritesNothingIntoAFolderAnotherProcessMovedAway) {
  std::filesystem::create_directories(data() / "Sub" / "Inner");
  std::filesystem::create_directories(data() / "Other");
  const auto scope = files->hold_folder_names();
  ASSERT_TRUE(files->write_file("C:\\Data\\Sub\\Inner\\a.txt", "a"));
  // The folder written into, moved out of the drives.
  std::filesystem::rename(data() / "Sub" / "Inner", outside() / "Inner");
  EXPECT_EQ(error_code(files->write_file("C:\\Data\\Sub\\Inner\\b.txt", "b")), 3u);
  ASSERT_TRUE(create_folders(*files, "C:\\Data\\Sub\\Inner"));
  // The first file made in the new Inner makes the scope settle the old one: a.txt is found moved
  // out and taken back, and this call carries the error. The same call right after it succeeds.
  EXPECT_EQ(error_code(files->write_file("C:\\Data\\Sub\\Inner\\c.txt", "c")), 3u);  // a.txt's folder checked
  ASSERT_TRUE(files->write_file("C:\\Data\\Sub\\Inner\\c.txt", "c"));
  // A folder above it.
  std::filesystem::rename(data() / "Sub", outside() / "Sub");
  EXPECT_EQ(error_code(files->write_file("C:\\Data\\Sub\\Inner\\d.txt", "d")), 3u);
  // c.txt went out with Sub and has not been settled yet; finish() does that, takes it back and
  // answers 3.
  EXPECT_EQ(error_code(scope->finish()), 3u);
  // A folder put in its place is the one written into.
  ASSERT_TRUE(files->write_file("C:\\Data\\Other\\e.txt", "e"));
  // Settles e.txt while Other is still in place. The move after it no longer touches a file the
  // scope has to check, which is why e.txt stays in the moved folder at the end.
  ASSERT_TRUE(scope->finish());
  std::filesystem::rename(data() / "Other", outside() / "Other");
  // New is made beside it and renamed, so Other is again a name on the drive but leads to a
  // different folder than the one written into before.
  std::filesystem::create_directories(data() / "New");
  std::filesystem::rename(data() / "New", data() / "Other");
  ASSERT_TRUE(files->write_file("C:\\Data\\Other\\f.txt", "f"));
  EXPECT_TRUE(scope->finish());

  EXPECT_EQ(names_in(outside() / "Inner"), std::vector<std::string>{});
  EXPECT_EQ(names_in(outside() / "Sub" / "Inner"), std::vector<std::string>{});
  EXPECT_EQ(names_in(outside() / "Other"), std::vector<std::string>{"e.txt"});
  EXPECT_EQ(names_in(data() / "Other"), std::vector<std::string>{"f.txt"});
}

TEST_F(SandboxFileSystemTest, AFolderNameScopeKeepsFoldersWhoseNamesDifferOnlyInCaseApart) {
  // Two folders that differ in case can stand side by side on disk; a scope that kept them under
  // one name without case would write the second a.txt over the first.
  std::filesystem::create_directories(data() / "Sub");
  std::filesystem::create_directories(data() / "SUB");
  const auto scope = files->hold_folder_names();
  ASSERT_TRUE(files->write_file("C:\\Data\\Sub\\a.txt", "lower"));
  ASSERT_TRUE(files->write_file("C:\\Data\\SUB\\a.txt", "upper"));
  EXPECT_EQ(read_file(data() / "Sub" / "a.txt"), "lower");
  EXPECT_EQ(read_file(data() / "SUB" / "a.txt"), "upper");
}

TEST_F(SandboxFileSystemTest, AFolderNameScopeKeepsEachOpeningsFoldersApart) {
  const TempFolder other_folder;
  auto other = open_sandbox_file_system({.root = other_folder.path()});
  ASSERT_TRUE(other) << other.error();
  std::filesystem::create_directories(other_folder.path() / "C" / "Data");
  // The scope is taken from files, while the other opening writes under the same Windows path;
  // folders kept by path alone would send there.txt to this opening's drive.
  const auto scope = files->hold_folder_names();
  ASSERT_TRUE(files->write_file("C:\\Data\\here.txt", "here"));
  ASSERT_TRUE((*other)->write_file("C:\\Data\\there.txt", "there"));
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"here.txt"});
  EXPECT_EQ(read_file(other_folder.path() / "C" / "Data" / "there.txt"), "there");
}

// Whether `work` succeeds in a child with a low limit of descriptors, in a
// folder-name scope: a scope that kept every folder it walked to open would
// run out of them.
bool succeeds_in_a_scope_with_few_descriptors(FileSystem& files, const std::function<bool()>& work) {
  // The limit is set in a child because it holds for the whole process and, with the hard limit
  // lowered too, could not be raised again without privileges. work reports by its result, since a
  // check that fails in the child would not reach the parent.
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const rlimit limit{.rlim_cur = 100, .rlim_max = 100};
    const bool limited = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
    const auto scope = files.hold_folder_names();
    ::_exit(limited && work() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SandboxFileSystemTest, AFolderNameScopeWritesIntoManyFoldersWithFewDescriptors) {
  EXPECT_TRUE(succeeds_in_a_scope_with_few_descriptors(*files, [&] {
    // 200 folders against a limit of 100 descriptors: one left open for each folder would run out
    // halfway at the latest.
    for (int i = 0; i < 200; ++i) {
      const std::string folder = "C:\\Data\\Folder" + std::to_string(i);
      if (!files->create_folder(folder) || !files->write_file(folder + "\\file.txt", "x")) return false;
    }
    return true;
  }));
  EXPECT_EQ(read_file(data() / "Folder199" / "file.txt"), "x");
}

TEST_F(SandboxFileSystemTest, AFolderNameScopeWalksDownAndBackUpADeepWayWithFewDescriptors) {
  // Deeper than the limit: the scope lets go of the folders farthest up, and
  // walks again from the drive once the writes go back up.
  std::string deep = "C:\\Data";
  for (int i = 0; i < 300; ++i) deep += "\\d";
  EXPECT_TRUE(succeeds_in_a_scope_with_few_descriptors(*files, [&] {
    // Goes down 300 levels for f.txt, back up for top.txt and down again for g.txt; the last step
    // leaves the deepest folder by its parent and makes e beside it. The chain stops at the first
    // failure, which the child turns into its exit code.
    return create_folders(*files, deep) && files->write_file(deep + "\\f.txt", "f") &&
           files->write_file("C:\\Data\\top.txt", "top") && files->write_file(deep + "\\g.txt", "g") &&
           create_folders(*files, deep + "\\..\\e") && files->write_file(deep + "\\..\\e\\h.txt", "h");
  }));
  EXPECT_EQ(files->read_file(deep + "\\f.txt"), "f");
  EXPECT_EQ(files->read_file(deep + "\\g.txt"), "g");
  EXPECT_EQ(files->read_file(deep + "\\..\\e\\h.txt"), "h");
  EXPECT_EQ(read_file(data() / "top.txt"), "top");
}

TEST_F(SandboxFileSystemTest, UnusableRootIsNamed) {
  // The root is a plain file here, so opening fails, and the message has to contain the path that
  // was given.
  write_file(folder.path() / "a-file", "");
  const auto opened = open_sandbox_file_system({.root = folder.path() / "a-file"});
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find((folder.path() / "a-file").string()), std::string::npos);
}

}  // namespace
}  // namespace tarvelix::platform
