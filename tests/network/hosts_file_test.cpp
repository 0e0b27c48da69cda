// Removing marked lines from a hosts file through the host: line ends and
// empty lines, the marker test, the refusals that leave the file alone, the
// failure texts, concurrent calls, the mode the file keeps and the records,
// and a lock on the file that another program holds.

#include "network/hosts_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/sandbox_file_system.h"
#include "platform/linux/sandbox_own_files.h"
#include "platform/platform.h"
#include "support/file_lock_holder.h"
#include "support/host_harness.h"
#include "support/swapped_pipe.h"
#include "support/update_lock_file.h"

namespace tarvelix::network {
namespace {

using core::Json;
using test_support::Host;
using test_support::HostOptions;

const std::string kFolder = "C:\\Windows\\System32\\drivers\\etc";
const std::string kHosts = kFolder + "\\hosts";

class HostsFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(platform::create_folders(files(), kFolder)); }

  platform::FileSystem& files() { return *host.platform().file_system; }
  std::filesystem::path drives() { return host.folder() / "windows-drives"; }
  std::filesystem::path folder_on_disk() { return drives() / "C" / "Windows" / "System32" / "drivers" / "etc"; }
  std::vector<std::string> names_on_disk() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_on_disk()))
      names.push_back(entry.path().filename());
    std::ranges::sort(names);
    return names;
  }
  std::string content() { return files().read_file(kHosts).value_or("<missing>"); }
  Json remove(const std::string& marker, const std::string& path = kHosts,
              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return host.call("remove_hosts_entries", {{"path", path}, {"marker", marker}}, limit);
  }
  static Json failure(const std::string& text) {
    return {{"err", {{"__native_log_error", 1}, {"original", text}, {"error_id", nullptr}}}};
  }

  Host host;
};

TEST_F(HostsFileTest, RemovesTheMarkedLinesAndEndsEveryOtherWithCrLf) {
  struct Case {
    std::string before;
    std::string marker;
    std::string after;
  };
  const Case cases[] = {
      {"10.0.0.1 vpn # tarvelix\r\n127.0.0.1 localhost\n", "# tarvelix", "127.0.0.1 localhost\r\n"},
      // Empty lines stay, the last line gains its end.
      {"a\n\nb", "zzz", "a\r\n\r\nb\r\n"},
      // A lone CR is part of its line.
      {"x\r", "zzz", "x\r\r\n"},
      {"1.2.3.4 Host # Tarvelix\n", "# tarvelix", "1.2.3.4 Host # Tarvelix\r\n"},
      {"", "m", "\r\n"},
      {"m1\nm2\r\n", "m", "\r\n"},
      {"keep\nwith \xc3\xa9 m\n", "\xc3\xa9", "keep\r\n"},
  };
  for (const auto& [before, marker, after] : cases) {
    ASSERT_TRUE(files().write_file(kHosts, before));
    EXPECT_EQ(remove(marker), Json({{"ok", nullptr}})) << before;
    EXPECT_EQ(content(), after) << before;
  }
}

TEST_F(HostsFileTest, RefusalsAndFailuresLeaveTheFileAsItWas) {
  const std::string before = "10.0.0.1 vpn # tarvelix\n";
  ASSERT_TRUE(files().write_file(kHosts, before));
  const std::string refused = "remove hosts entries failed: the marker is empty or white space only";
  EXPECT_EQ(remove(""), failure(refused));
  EXPECT_EQ(remove("  "), failure(refused));
  EXPECT_EQ(remove("\xe3\x80\x80\t"), failure(refused));
  EXPECT_EQ(content(), before);

  ASSERT_TRUE(files().write_file(kHosts, "10.0.0.1 \xff # tarvelix\n"));
  EXPECT_EQ(remove("# tarvelix"), failure("read hosts failed path=" + kHosts + ": stream did not contain valid UTF-8"));
  EXPECT_EQ(content(), "10.0.0.1 \xff # tarvelix\n");

  EXPECT_EQ(remove("m", kFolder + "\\missing"),
            failure("read hosts failed path=" + kFolder +
                    "\\missing: The system cannot find the file specified. (os error 2)"));
  EXPECT_EQ(
      remove("m", "C:\\Nowhere\\hosts"),
      failure("read hosts failed path=C:\\Nowhere\\hosts: The system cannot find the path specified. (os error 3)"));
}

TEST_F(HostsFileTest, NoLockFileStaysBehind) {
  const std::string missing = kFolder + "\\missing";
  EXPECT_EQ(remove("m", missing),
            failure("read hosts failed path=" + missing + ": The system cannot find the file specified. (os error 2)"));
  EXPECT_EQ(names_on_disk(), std::vector<std::string>{"hosts"});  // the seeded one

  ASSERT_TRUE(files().write_file(kHosts, "a # m\n"));
  std::string lock_name;
  {
    const auto held = files().lock_for_update(kHosts);
    ASSERT_TRUE(held);
    const auto names = names_on_disk();
    ASSERT_EQ(names.size(), 2u);
    lock_name = names[1] == "hosts" ? names[0] : names[1];
    EXPECT_TRUE(lock_name.starts_with("~tvx") && lock_name.ends_with(".lock")) << lock_name;
  }
  EXPECT_EQ(names_on_disk(), std::vector<std::string>{"hosts"});
  // What a host killed while it held the lock leaves, marked as ours, is
  // taken over and goes.
  std::ofstream(folder_on_disk() / lock_name).put('\0');
  std::filesystem::permissions(folder_on_disk() / lock_name, std::filesystem::perms::sticky_bit,
                               std::filesystem::perm_options::add);
  EXPECT_EQ(remove("# m"), Json({{"ok", nullptr}}));
  EXPECT_EQ(names_on_disk(), std::vector<std::string>{"hosts"});
  EXPECT_EQ(content(), "\r\n");
}

TEST_F(HostsFileTest, AWriteRemovesWhatKilledWritersLeftButNotWhatLiveOnesHold) {
  ASSERT_TRUE(files().write_file(kHosts, "a # m\nb\n"));
  const auto on_disk = folder_on_disk();
  // What killed writers left carries our mark.
  for (const char* left : {"~tvx0123456789abcdef.tmp", "~tvx00000000000000ff.lock"}) {
    std::ofstream(on_disk / left) << "x";
    std::filesystem::permissions(on_disk / left, std::filesystem::perms::sticky_bit,
                                 std::filesystem::perm_options::add);
  }
  // Not ours: another length, other digits, no mark, a folder, a link.
  for (const char* other :
       {"~tvx0123.tmp", "~tvx0123456789abcdeg.tmp", "~tvx0123456789abcdee.tmp", "~tvx00000000000000fe.lock"})
    std::ofstream(on_disk / other) << "x";
  std::filesystem::create_directory(on_disk / "~tvx1111111111111111.tmp");
  std::filesystem::create_symlink("hosts", on_disk / "~tvx2222222222222222.tmp");
  // Another host replacing a file of the folder twice at once: two
  // temporaries, both held. (A new file's content has no name to sweep.)
  ASSERT_TRUE(files().write_file(kFolder + "\\networks", "old"));
  auto other_host = platform::open_sandbox_file_system({.root = drives()});
  ASSERT_TRUE(other_host) << other_host.error();
  auto first = (*other_host)->open_writer(kFolder + "\\networks");
  auto second = (*other_host)->open_writer(kFolder + "\\networks");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE((*first)->write("first"));
  ASSERT_TRUE((*second)->write("second"));
  const auto before = names_on_disk();

  EXPECT_EQ(remove("# m"), Json({{"ok", nullptr}}));
  std::vector<std::string> kept;
  std::ranges::copy_if(before, std::back_inserter(kept), [](const std::string& name) {
    return name != "~tvx0123456789abcdef.tmp" && name != "~tvx00000000000000ff.lock";
  });
  EXPECT_EQ(names_on_disk(), kept);
  EXPECT_EQ(kept.size(), 10u);  // hosts, networks, the six not ours, the two held

  ASSERT_TRUE((*first)->commit());
  ASSERT_TRUE((*second)->commit());
  EXPECT_EQ(files().read_file(kFolder + "\\networks"), "second");
  EXPECT_EQ(content(), "b\r\n");
}

TEST_F(HostsFileTest, ConcurrentCallsEachRemoveTheirOwnLines) {
  const auto marker = [](int i) { return "[m" + std::to_string(100 + i) + "]"; };
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string text = "127.0.0.1 localhost\n";
    for (int i = 0; i < 20; ++i)
      text += "10.0.0." + std::to_string(i) + " h" + std::to_string(i) + " # " + marker(i) + "\n";
    ASSERT_TRUE(files().write_file(kHosts, text));
    std::vector<int> calls;
    for (int i = 0; i < 20; ++i)
      calls.push_back(host.send_call("remove_hosts_entries", {{"path", kHosts}, {"marker", marker(i)}}));
    for (const int call : calls) EXPECT_EQ(host.answer(call, std::chrono::seconds(30)), Json({{"ok", nullptr}}));
    EXPECT_EQ(content(), "127.0.0.1 localhost\r\n");
  }
}

TEST_F(HostsFileTest, TheRewrittenFileKeepsItsModeAndTheCallItsRecords) {
  ASSERT_TRUE(files().write_file(kHosts, "a # m\nb\n"));
  const auto on_disk = host.folder() / "windows-drives" / "C" / "Windows" / "System32" / "drivers" / "etc" / "hosts";
  ASSERT_TRUE(std::filesystem::exists(on_disk)) << on_disk;
  ASSERT_EQ(::chmod(on_disk.c_str(), 0640), 0);

  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  EXPECT_EQ(
      host.call("remove_hosts_entries", {{"path", kHosts}, {"marker", "# m"}, {"logContext", {{"trace_id", "t-9"}}}}),
      Json({{"ok", nullptr}}));
  EXPECT_EQ(content(), "b\r\n");
  struct stat info {};
  ASSERT_EQ(::stat(on_disk.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  // Not a query: a start record, the work's own timing record, a completion.
  const auto started = host.records("native.remove_hosts_entries.started", 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["trace_id"], "t-9");
  const auto timing = host.records("native.common.common.remove.hosts.entries.path.elapsed.ms", 1);
  ASSERT_EQ(timing.size(), 1u);
  EXPECT_EQ(timing[0]["level"], "info");
  EXPECT_EQ(timing[0]["module"], "app::common");
  EXPECT_TRUE(
      timing[0]["message"].get<std::string>().starts_with("[COMMON] remove_hosts_entries path=" + kHosts + " elapsed="))
      << timing[0]["message"];
  EXPECT_EQ(timing[0]["trace_id"], "t-9");
  EXPECT_EQ(host.records("native.remove_hosts_entries.finished", 1).size(), 1u);
}

// Someone sharing the folder puts a pipe, or a second name of a file outside
// the drives, under the names of our own beside the hosts file (the
// temporary name the replace takes first, the lock file's): the call
// neither waits on it nor writes through it.
TEST_F(HostsFileTest, WhatIsPlantedBesideTheFileNeitherHangsTheCallNorReceivesTheText) {
  const std::filesystem::path outside = host.folder() / "outside.txt";
  std::ofstream(outside) << "outside";
  const auto plant = [&](bool pipe, const std::filesystem::path& at) {
    if (pipe) {
      ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0);
    } else {
      std::filesystem::create_hard_link(outside, at);
    }
  };
  for (const bool pipe : {true, false}) {
    SCOPED_TRACE(pipe ? "a pipe" : "a link to a file outside");
    ASSERT_TRUE(files().write_file(kHosts, "a # m\nb\n"));
    const auto temporary = folder_on_disk() / platform::own_file_name(1, ".tmp");
    plant(pipe, temporary);
    platform::choose_next_temporary_names({1, 2});
    EXPECT_EQ(remove("# m"), Json({{"ok", nullptr}}));
    platform::choose_next_temporary_names({});
    EXPECT_EQ(content(), "b\r\n");
    EXPECT_EQ(std::filesystem::is_fifo(std::filesystem::symlink_status(temporary)), pipe);
    std::filesystem::remove(temporary);

    const auto lock = folder_on_disk() / platform::own_name_beside("hosts", ".lock");
    plant(pipe, lock);
    EXPECT_EQ(remove("b"), failure("read hosts failed path=" + kHosts + ": Access is denied. (os error 5)"));
    EXPECT_EQ(content(), "b\r\n");
    std::filesystem::remove(lock);
  }
  std::ifstream kept(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "outside");
}

// A pipe exchanged under the hosts file's name again and again: each call
// edits the file or refuses the pipe, none waits on it holding the update
// lock, and a call after the swapping edits the file.
TEST_F(HostsFileTest, CallsWhileAPipeIsExchangedUnderTheFileAllAnswerAndLeaveTheLockFree) {
  ASSERT_TRUE(files().write_file(kHosts, "kept\n"));
  std::set<std::string> answers;
  {
    test_support::SwappedPipe pipe(folder_on_disk() / "hosts");
    // Woken before the host's own limit of a call, so that none is left waiting.
    ASSERT_TRUE(pipe.all_answer(
        [&] {
          for (int round = 0; round < 40; ++round)
            answers.insert(remove("# m", kHosts, std::chrono::seconds(60)).dump());
        },
        std::chrono::seconds(50)))
        << "a call waited on the pipe";
  }
  const std::set<std::string> expected = {
      Json({{"ok", nullptr}}).dump(),
      failure("read hosts failed path=" + kHosts + ": Access is denied. (os error 5)").dump(),
      failure("write hosts failed path=" + kHosts + ": Access is denied. (os error 5)").dump()};
  EXPECT_TRUE(std::ranges::includes(expected, answers)) << testing::PrintToString(answers);
  ASSERT_TRUE(files().write_file(kHosts, "a # m\nb\n"));
  EXPECT_EQ(remove("# m"), Json({{"ok", nullptr}}));
  EXPECT_EQ(content(), "b\r\n");
}

// Another program holds the hosts file's update lock: every call, however
// many are queued, answers that the file is in use within about the bound of
// the first wait (not one bound after another as the lane takes them), the
// file untouched; once the lock is let go, the next call edits the file.
TEST(HostsFileHeldElsewhereTest, CallsAnswerThatTheFileIsInUseWithinTheBoundThenEditItOnceLetGo) {
  constexpr auto kWait = std::chrono::seconds(1);
  HostOptions options;
  options.update_lock_wait = kWait;
  Host host(std::move(options));
  auto& files = *host.platform().file_system;
  ASSERT_TRUE(platform::create_folders(files, kFolder));
  ASSERT_TRUE(files.write_file(kHosts, "a # m\nb\n"));
  test_support::FileLockHolder other(test_support::make_update_lock_file(
      host.folder() / "windows-drives" / "C" / "Windows" / "System32" / "drivers" / "etc" / "hosts"));
  ASSERT_TRUE(other.holds());

  const auto sent = std::chrono::steady_clock::now();
  std::vector<int> calls;
  for (int i = 0; i < 200; ++i)
    calls.push_back(host.send_call("remove_hosts_entries", {{"path", kHosts}, {"marker", "# m"}}));
  const Json in_use = {{"err",
                        {{"__native_log_error", 1},
                         {"original", "read hosts failed path=" + kHosts +
                                          ": The process cannot access the file because it is being used by another "
                                          "process. (os error 32)"},
                         {"error_id", nullptr}}}};
  for (const int call : calls) EXPECT_EQ(host.answer(call, std::chrono::seconds(60)), in_use);
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_GE(took, kWait);
  // One bound after another, eight calls at a time, would take 25 s.
  EXPECT_LT(took, 8 * kWait);
  EXPECT_EQ(files.read_file(kHosts), "a # m\nb\n");

  other.let_go();
  EXPECT_EQ(host.call("remove_hosts_entries", {{"path", kHosts}, {"marker", "# m"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(files.read_file(kHosts), "b\r\n");
}

}  // namespace
}  // namespace tarvelix::network
