// Two hosts on one machine file, as when two runs share a data folder: each
// change is made on what the file holds at that moment, so neither loses
// what the other has acknowledged.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/standin/machine_file.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using test_support::error_code;
using test_support::TempFolder;
using test_support::write_file;

const RegistryKey vendor_app_key{RegistryHive::local_machine, "SOFTWARE\\Vendor\\App"};

RegistryKey service_key(const std::string& name) {
  return {RegistryHive::local_machine, "SYSTEM\\CurrentControlSet\\Services\\" + name};
}

// The registry and the service manager of one host, with a machine file object of its own.
struct HostModel {
  explicit HostModel(const std::filesystem::path& path) {
    auto file = MachineFile::open(path);
    EXPECT_TRUE(file) << file.error();
    auto opened_registry = RegistryStandin::open(*file);
    EXPECT_TRUE(opened_registry) << opened_registry.error();
    registry = *opened_registry;
    auto opened_manager = ServiceManagerStandin::open(*file, registry);
    EXPECT_TRUE(opened_manager) << opened_manager.error();
    manager = *opened_manager;
  }

  std::expected<void, WindowsError> create(const std::string& name) {
    auto connection = manager->connect(manager_access::create_service);
    if (!connection) return std::unexpected(connection.error());
    const ServiceConfig config{.service_type = service_types::own_process,
                               .start_type = service_start_types::automatic,
                               .error_control = service_error_normal,
                               .binary_path = "C:\\" + name + ".exe",
                               .display_name = name};
    auto created = (*connection)->create_service(name, config, service_access::all);
    if (!created) return std::unexpected(created.error());
    return {};
  }

  std::shared_ptr<RegistryStandin> registry;
  std::shared_ptr<ServiceManagerStandin> manager;
};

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

// The file is not read again while its version (inode, size, times) stays;
// an edit in place of the same size right after a write keeps the size and
// may keep the coarse times, and must still be seen.
TEST_F(SharedMachineFileTest, AnEditInPlaceOfTheSameSizeIsSeen) {
  HostModel host(machine_file());
  ASSERT_TRUE(host.registry->create_key(vendor_app_key));
  ASSERT_TRUE(host.registry->write_value(vendor_app_key, "by", RegistryValue::string("aaaa")));
  auto text = test_support::read_file(machine_file());
  const auto at = text.find("aaaa");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 4, "bbbb");
  {
    std::fstream file(machine_file(), std::ios::in | std::ios::out | std::ios::binary);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }

  ASSERT_TRUE(host.registry->write_value(vendor_app_key, "also", RegistryValue::string("x")));
  EXPECT_EQ(host.registry->read_value(vendor_app_key, "by"), RegistryValue::string("bbbb"));
  EXPECT_NE(test_support::read_file(machine_file()).find("bbbb"), std::string::npos);
}

}  // namespace
}  // namespace tarvelix::platform::standin
