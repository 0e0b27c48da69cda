// Two hosts on one machine file, as when two runs share a data folder: each
// change is made on what the file holds at that moment, so neither loses
// what the other has acknowledged.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.h"
#include "machine_file_host.h"
#include "platform/atomic_file.h"
#include "platform/standin/machine_file.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using test_support::error_code;
using test_support::TempFolder;
using test_support::write_file;

const RegistryKey vendor_app_key{RegistryHive::local_machine, "SOFTWARE\\Vendor\\App"};

class SharedMachineFileTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(machine_file(), "{}"); }
  std::filesystem::path machine_file() const { return folder.path() / "machine.json"; }

  TempFolder folder;
};

TEST_F(SharedMachineFileTest, ServicesCreatedByTwoHostsAtOnceAreAllKept) {
  constexpr int per_host = 60;
  HostModel first(machine_file());
  HostModel second(machine_file());
  std::vector<std::string> failures[2];
  const auto create_all = [&](HostModel& host, const std::string& prefix, std::vector<std::string>& failed) {
    for (int i = 0; i < per_host; ++i) {
      const auto name = prefix + std::to_string(i);
      if (const auto created = host.create(name); !created)
        failed.push_back(name + ": " + std::to_string(error_code(created)));
    }
  };
  {
    std::jthread one([&] { create_all(first, "First", failures[0]); });
    std::jthread two([&] { create_all(second, "Second", failures[1]); });
  }
  EXPECT_EQ(failures[0], std::vector<std::string>{});
  EXPECT_EQ(failures[1], std::vector<std::string>{});

  HostModel later(machine_file());
  for (const std::string prefix : {"First", "Second"}) {
    for (int i = 0; i < per_host; ++i) {
      const auto name = prefix + std::to_string(i);
      EXPECT_TRUE(later.manager->service(name)) << name;
      EXPECT_EQ(later.registry->read_value(service_key(name), "ImagePath"),
                RegistryValue::expand_string("C:\\" + name + ".exe"))
          << name;
    }
  }
  // Each write went through a temporary file of its own, and none is left.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    files.push_back(entry.path().filename().string());
  }
  std::ranges::sort(files);
  EXPECT_EQ(files, (std::vector<std::string>{"machine.json", "machine.json.lock"}));
}

TEST_F(SharedMachineFileTest, AChangeStartsFromWhatTheOtherHostWrote) {
  HostModel first(machine_file());
  HostModel second(machine_file());
  ASSERT_TRUE(first.create("Agent"));
  ASSERT_TRUE(first.registry->create_key(vendor_app_key));
  ASSERT_TRUE(first.registry->write_value(vendor_app_key, "by", RegistryValue::string("first")));

  // The second host has not read the file since: its change reads it again.
  EXPECT_EQ(error_code(second.create("agent")), 1073u) << "the service the first host made exists";
  ASSERT_TRUE(second.registry->write_value(vendor_app_key, "also", RegistryValue::string("second")));
  EXPECT_TRUE(second.manager->service("Agent"));
  EXPECT_EQ(second.registry->read_value(vendor_app_key, "by"), RegistryValue::string("first"));

  HostModel later(machine_file());
  EXPECT_TRUE(later.manager->service("Agent"));
  EXPECT_EQ(later.registry->read_value(vendor_app_key, "by"), RegistryValue::string("first"));
  EXPECT_EQ(later.registry->read_value(vendor_app_key, "also"), RegistryValue::string("second"));
}

// The file is not read again while its version (inode, size, times) and
// the count of changes stay. A program that keeps no count still changes
// the version: a host of an older kind replaces the file through a
// temporary and a rename (a new file); an edit in place keeps the inode and
// the size, and its times must tell it.
TEST_F(SharedMachineFileTest, AChangeByAProgramThatKeepsNoCountIsSeen) {
  const auto edit_in_place = [](const std::filesystem::path& path, const std::string& text) {
    struct stat written {};
    ASSERT_EQ(::stat(path.c_str(), &written), 0);
    {
      std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
      file.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    // As an editor leaves it a second later, however coarse the clock of
    // the file system's times.
    const timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                               {.tv_sec = written.st_mtim.tv_sec + 1, .tv_nsec = written.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  const auto replace = [](const std::filesystem::path& path, const std::string& text) {
    ASSERT_TRUE(write_file_atomically(path, text));
  };
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path&, const std::string&)> change;
  } cases[] = {{"an edit in place of the same size", edit_in_place}, {"a replace", replace}};
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    write_file(machine_file(), "{}");
    HostModel host(machine_file());
    ASSERT_TRUE(host.registry->create_key(vendor_app_key));
    ASSERT_TRUE(host.registry->write_value(vendor_app_key, "by", RegistryValue::string("aaaa")));
    auto text = test_support::read_file(machine_file());
    const auto at = text.find("aaaa");
    ASSERT_NE(at, std::string::npos);
    change(machine_file(), text.replace(at, 4, "bbbb"));

    ASSERT_TRUE(host.registry->write_value(vendor_app_key, "also", RegistryValue::string("x")));
    EXPECT_EQ(host.registry->read_value(vendor_app_key, "by"), RegistryValue::string("bbbb"));
    EXPECT_NE(test_support::read_file(machine_file()).find("bbbb"), std::string::npos);
  }
}

// A file system that hands back the inode just freed and keeps times in
// coarse steps can make the file look, after two replaces of the same total
// size, as one host last left it: simulated by a version that never moves.
// The count of changes tells the other host's writes all the same.
TEST_F(SharedMachineFileTest, ChangesThatLeaveTheVersionAsItWasAreSeenByTheirCount) {
  const auto same_version = [](const std::filesystem::path&) { return std::optional(FileVersion{.inode = 12}); };
  HostModel first(machine_file(), same_version);
  ASSERT_TRUE(first.create("Old1"));
  ASSERT_TRUE(first.registry->create_key(vendor_app_key));
  ASSERT_TRUE(first.registry->write_value(vendor_app_key, "v", RegistryValue::string("aaaa")));
  HostModel second(machine_file(), same_version);

  ASSERT_TRUE(second.registry->write_value(vendor_app_key, "v", RegistryValue::string("bbbb")));
  ASSERT_EQ(error_code(second.remove("Old1")), 0u);
  ASSERT_TRUE(second.create("New1"));

  // The first host's next change writes the file from what it holds now.
  ASSERT_TRUE(first.registry->write_value(vendor_app_key, "next", RegistryValue::string("first")));
  HostModel later(machine_file());
  EXPECT_EQ(later.registry->read_value(vendor_app_key, "v"), RegistryValue::string("bbbb"));
  EXPECT_FALSE(later.manager->service("Old1"));
  EXPECT_TRUE(later.manager->service("New1"));
  EXPECT_EQ(later.registry->read_value(vendor_app_key, "next"), RegistryValue::string("first"));
}

// An older lock file put back (a restore) after one host's changes sets the
// count back, and the other host's changes count on to the very count the
// first host noted; the file's version is kept from telling, as a coarse
// clock and an inode handed back can. The writes' stamps tell all the same.
TEST_F(SharedMachineFileTest, ACountSetBackAndCountedOnAgainIsSeen) {
  const auto same_version = [](const std::filesystem::path&) { return std::optional(FileVersion{.inode = 12}); };
  HostModel first(machine_file(), same_version);
  HostModel second(machine_file(), same_version);
  const auto lock_file = folder.path() / "machine.json.lock";
  ASSERT_TRUE(first.registry->create_key(vendor_app_key));
  const auto older = test_support::read_file(lock_file);
  ASSERT_TRUE(first.registry->write_value(vendor_app_key, "v", RegistryValue::string("first")));
  ASSERT_TRUE(first.registry->write_value(vendor_app_key, "w", RegistryValue::string("first")));
  write_file(lock_file, older);

  ASSERT_TRUE(second.registry->write_value(vendor_app_key, "v", RegistryValue::string("second")));
  ASSERT_TRUE(second.registry->write_value(vendor_app_key, "w", RegistryValue::string("second")));
  ASSERT_TRUE(first.registry->write_value(vendor_app_key, "next", RegistryValue::string("first")));
  HostModel later(machine_file());
  EXPECT_EQ(later.registry->read_value(vendor_app_key, "v"), RegistryValue::string("second"));
  EXPECT_EQ(later.registry->read_value(vendor_app_key, "w"), RegistryValue::string("second"));
  EXPECT_EQ(later.registry->read_value(vendor_app_key, "next"), RegistryValue::string("first"));
}

// A host that opens the file while another one is in the middle of a
// change (the count moved on, the file not yet written) cannot take the
// lock, so it keeps no count from then: its first hold reads the file
// again, though the version, kept from telling, stays as it saw it.
TEST_F(SharedMachineFileTest, AFileOpenedDuringAnotherHostsChangeIsReadAgainAtTheFirstHold) {
  using namespace std::chrono_literals;
  const auto same_version = [](const std::filesystem::path&) { return std::optional(FileVersion{.inode = 12}); };
  const auto lock_file = folder.path() / "machine.json.lock";
  const int other = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  write_file(lock_file, "1 ab\n");

  auto opened = MachineFile::open(machine_file(), same_version, 100ms);
  ASSERT_TRUE(opened) << opened.error();
  write_file(machine_file(), "{\"notes\": {\"by\": \"other\"}}");
  ::close(other);

  const auto held = (*opened)->hold();
  ASSERT_TRUE(held) << held.error().text;
  EXPECT_EQ((*opened)->section("notes"), core::Json({{"by", "other"}}));
}

}  // namespace
}  // namespace tarvelix::platform::standin
