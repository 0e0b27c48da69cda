// The machine file's lock file as other programs may leave it: removed while
// hosts run, replaced by a hard link to a file elsewhere, or kept from being
// written. No host loses a change, the lock file is never written through a
// second name, and what is wrong is named.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "machine_file_host.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using test_support::error_code;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

class MachineFileLockTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(machine_file(), "{}"); }
  std::filesystem::path machine_file() const { return folder.path() / "machine.json"; }
  std::filesystem::path lock_file() const { return folder.path() / "machine.json.lock"; }

  // 40 creates by each host at once: every one that answered done is in the
  // file afterwards.
  void expect_no_create_lost(HostModel& first, HostModel& second) {
    constexpr int per_host = 40;
    {
      std::jthread one([&] {
        for (int i = 0; i < per_host; ++i) EXPECT_TRUE(first.create("First" + std::to_string(i)));
      });
      std::jthread two([&] {
        for (int i = 0; i < per_host; ++i) EXPECT_TRUE(second.create("Second" + std::to_string(i)));
      });
    }
    HostModel later(machine_file());
    int lost = 0;
    for (const std::string prefix : {"First", "Second"}) {
      for (int i = 0; i < per_host; ++i) lost += later.manager->service(prefix + std::to_string(i)) ? 0 : 1;
    }
    EXPECT_EQ(lost, 0) << "of " << 2 * per_host;
  }

  TempFolder folder;
};

TEST_F(MachineFileLockTest, TheLockFileRemovedWhileHostsRunAndOneRestartedStaysOneLock) {
  HostModel first(machine_file());
  HostModel second(machine_file());
  ASSERT_TRUE(first.create("Before"));
  ASSERT_TRUE(std::filesystem::remove(lock_file()));
  { const HostModel gone = std::move(second); }
  HostModel restarted(machine_file());
  expect_no_create_lost(first, restarted);
}

TEST_F(MachineFileLockTest, AHardLinkAtTheLockPathIsNeverWritten) {
  const TempFolder elsewhere;
  const auto outside = elsewhere.path() / "notes.txt";
  const std::string notes(2200, 'n');
  write_file(outside, notes);
  std::filesystem::create_hard_link(outside, lock_file());

  HostModel first(machine_file());
  HostModel second(machine_file());
  expect_no_create_lost(first, second);
  EXPECT_EQ(read_file(outside), notes);
  test_support::expect_lock_file_of_its_own(lock_file(), outside);
}

// The bound against its worst neighbour: another host that takes the lock
// again the moment it lets go, one change after another.
TEST_F(MachineFileLockTest, AChangeBesideAHostBusyWithChangesGetsItsTurn) {
  HostModel busy(machine_file());
  HostModel host(machine_file(), file_version, MachineFile::kLockWait);
  const RegistryKey key{RegistryHive::local_machine, "SOFTWARE\\Vendor\\Busy"};
  ASSERT_TRUE(busy.registry->create_key(key));
  std::atomic<bool> done = false;
  std::jthread changes([&] {
    for (std::uint32_t i = 0; !done; ++i) ASSERT_TRUE(busy.registry->write_value(key, "n", RegistryValue::dword(i)));
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(error_code(host.registry->write_value(key, "v" + std::to_string(i), RegistryValue::dword(1))), 0u) << i;
  }
  done = true;
}

// Sets or clears the file's immutable flag; false where the file system or
// the user's rights have none.
bool set_immutable(const std::filesystem::path& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return set;
}

TEST_F(MachineFileLockTest, ALockFileThatCannotBeWrittenIsNamed) {
  auto running = MachineFile::open(machine_file());
  ASSERT_TRUE(running) << running.error();
  if (!set_immutable(lock_file(), true)) GTEST_SKIP() << "files cannot be made immutable here";
  const std::string error = "lock file " + lock_file().string() + " cannot be written: Operation not permitted";

  const auto at_start = MachineFile::open(machine_file());
  const auto at_change = (*running)->store_section("registry", [](std::string& out) { out += "{}"; });
  EXPECT_TRUE(set_immutable(lock_file(), false));
  ASSERT_FALSE(at_start);
  EXPECT_EQ(at_start.error(), error);
  ASSERT_FALSE(at_change);
  EXPECT_EQ(at_change.error().text, error);
  EXPECT_EQ(read_file(machine_file()), "{}");
}

// Changes queued behind one another give up at about the same moment; each
// learns of its own call whether the file was kept from it, whatever the
// others' calls found meanwhile.
TEST_F(MachineFileLockTest, ChangesQueuedOnAKeptFileAllAnswerASharingViolation) {
  using namespace std::chrono_literals;
  // Another program's lock: an open file of its own, as flock sees it.
  const auto other_program = [this]() -> std::shared_ptr<void> {
    const int fd = ::open(lock_file().c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
  };
  // A change of this process's that holds the file past the bound.
  const auto long_change = [](HostModel& host) -> std::shared_ptr<void> {
    auto held = host.file->hold();
    EXPECT_TRUE(held) << held.error().text;
    return std::make_shared<MachineFile::Hold>(*std::move(held));
  };
  struct Case {
    const char* keeper;
    std::function<std::shared_ptr<void>(HostModel&)> keep;
  };
  const Case cases[] = {{"another program", [&](HostModel&) { return other_program(); }},
                        {"a change of this process", long_change}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keeper);
    write_file(machine_file(), "{}");
    HostModel host(machine_file(), file_version, 100ms);
    const RegistryKey key{RegistryHive::local_machine, "SOFTWARE\\Vendor\\App"};
    ASSERT_TRUE(host.registry->create_key(key));
    const auto before = read_file(machine_file());
    const std::string in_use =
        "machine file " + machine_file().string() + " is in use by another program: it was not let go within 100 ms";

    constexpr int per_kind = 16;
    std::vector<std::expected<void, WindowsError>> answers(2 * per_kind);
    {
      const auto kept = c.keep(host);
      std::latch start(2 * per_kind);
      std::vector<std::jthread> changes;
      for (int i = 0; i < per_kind; ++i) {
        changes.emplace_back([&, i] {
          start.arrive_and_wait();
          answers[i] = host.create("Agent" + std::to_string(i));
        });
        changes.emplace_back([&, i] {
          start.arrive_and_wait();
          answers[per_kind + i] = host.registry->write_value(key, "Value" + std::to_string(i), RegistryValue::dword(1));
        });
      }
      for (auto& change : changes) change.join();
    }
    for (int i = 0; i < 2 * per_kind; ++i) {
      SCOPED_TRACE(i);
      ASSERT_FALSE(answers[i]);
      EXPECT_EQ(answers[i].error().code, windows_errors::sharing_violation.code);
      EXPECT_EQ(answers[i].error().detail, in_use);
    }
    EXPECT_EQ(read_file(machine_file()), before);
  }
}

}  // namespace
}  // namespace tarvelix::platform::standin
