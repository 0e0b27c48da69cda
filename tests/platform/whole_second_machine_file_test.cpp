// Two hosts on one machine file on a file system whose file times are whole
// seconds (ext4 made with 128-byte inodes, as small and older file systems
// are): one host makes two changes of the same total size within a second,
// and the file system hands the inode it has just freed back to the second
// replace, so the file looks to the other host as it did when that host
// last wrote it. The other host's next change must still start from them.
//
// The file system is made in a file and mounted by loop, in a mount
// namespace of the test's own (see CMakeLists.txt).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "machine_file_host.h"
#include "platform/linux/linux_processes.h"
#include "support/skip_or_fail.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using test_support::error_code;
using test_support::TempFolder;
using test_support::write_file;

const RegistryKey app_key{RegistryHive::local_machine, "SOFTWARE\\Vendor\\App"};

class WholeSecondTimesInMountNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a loop file system takes root";
    if (!std::filesystem::exists("/dev/loop-control")) GTEST_SKIP() << "this machine has no loop devices";
    if (!std::filesystem::exists(mkfs)) TARVELIX_SKIP_OR_FAIL("mkfs.ext4 (e2fsprogs) is not installed");
    const auto image = folder.path() / "disk.img";
    write_file(image, "");
    std::filesystem::resize_file(image, 8 << 20);
    const auto made = run(mkfs, {"-q", "-F", "-I", "128", image.string()});
    ASSERT_EQ(made.exit_code, 0) << made.stderr_text;
    std::filesystem::create_directory(mount_point());
    const auto mounted = run("/usr/bin/mount", {"-o", "loop", image.string(), mount_point().string()});
    if (mounted.exit_code != 0) GTEST_SKIP() << "the loop file system cannot be mounted here: " << mounted.stderr_text;
    mounted_ = true;
    // The premise: times of whole seconds.
    write_file(machine_file(), "{}");
    struct stat status {};
    ASSERT_EQ(::stat(machine_file().c_str(), &status), 0);
    ASSERT_EQ(status.st_mtim.tv_nsec, 0) << "the file system keeps times finer than a second";
  }

  void TearDown() override {
    if (!mounted_) return;
    EXPECT_EQ(run("/usr/bin/umount", {mount_point().string()}).exit_code, 0);
  }

  std::filesystem::path mount_point() const { return folder.path() / "mounted"; }
  std::filesystem::path machine_file() const { return mount_point() / "machine.json"; }

  RunResult run(const std::string& program, std::vector<std::string> arguments) {
    auto result = processes->run({.program = program, .arguments = std::move(arguments)});
    EXPECT_TRUE(result) << program;
    return result ? *std::move(result) : RunResult{};
  }

  static constexpr const char* mkfs = "/usr/sbin/mkfs.ext4";
  const std::shared_ptr<Processes> processes = make_linux_processes();
  TempFolder folder;
  bool mounted_ = false;
};

TEST_F(WholeSecondTimesInMountNamespaceTest, NoChangeOfTheOtherHostIsLost) {
  // What the first host changes, what the second host then changes twice
  // (the file's size the same afterwards), and what a later host must find.
  struct Sequence {
    const char* name;
    std::function<void(HostModel&)> first;
    std::function<void(HostModel&)> second;
    std::function<void(HostModel&)> check;
  };
  const auto write = [](HostModel& host, const char* name, const char* text) {
    ASSERT_TRUE(host.registry->write_value(app_key, name, RegistryValue::string(text)));
  };
  const auto has_service = [](HostModel& host, const char* name, bool expected) {
    EXPECT_EQ(host.manager->service(name).has_value(), expected) << name;
    EXPECT_EQ(host.registry->read_value(service_key(name), "ImagePath").has_value(), expected) << name;
  };
  const auto create_old = [](HostModel& host) { ASSERT_TRUE(host.create("Old1")); };
  const auto check_replaced = [&](HostModel& host) {
    has_service(host, "Old1", false);
    has_service(host, "New1", true);
  };
  const Sequence sequences[] = {
      {"registry values",
       [&](HostModel& host) {
         ASSERT_TRUE(host.registry->create_key(app_key));
         write(host, "v", "aaaa");
         write(host, "w", "1111");
       },
       [&](HostModel& host) {
         write(host, "v", "bbbb");
         write(host, "w", "2222");
       },
       [](HostModel& host) {
         EXPECT_EQ(host.registry->read_value(app_key, "v"), RegistryValue::string("bbbb"));
         EXPECT_EQ(host.registry->read_value(app_key, "w"), RegistryValue::string("2222"));
       }},
      {"a service deleted, then one created", create_old,
       [](HostModel& host) {
         ASSERT_EQ(error_code(host.remove("Old1")), 0u);
         ASSERT_TRUE(host.create("New1"));
       },
       check_replaced},
      {"a service created, then one deleted", create_old,
       [](HostModel& host) {
         ASSERT_TRUE(host.create("New1"));
         ASSERT_EQ(error_code(host.remove("Old1")), 0u);
       },
       check_replaced},
  };
  constexpr int trials = 12;
  for (const auto& sequence : sequences) {
    for (int trial = 0; trial < trials; ++trial) {
      SCOPED_TRACE(std::string(sequence.name) + ", trial " + std::to_string(trial));
      write_file(machine_file(), "{}");
      HostModel first(machine_file());
      sequence.first(first);
      HostModel second(machine_file());
      sequence.second(second);
      // The first host's next change, which writes the file from what it
      // holds now.
      ASSERT_TRUE(first.registry->create_key(app_key));
      write(first, "next", "first");
      HostModel later(machine_file());
      sequence.check(later);
      EXPECT_EQ(later.registry->read_value(app_key, "next"), RegistryValue::string("first"));
    }
  }
}

}  // namespace
}  // namespace tarvelix::platform::standin
