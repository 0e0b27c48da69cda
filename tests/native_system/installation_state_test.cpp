// The installation state through the in-process host: the services marked
// for deletion, the restart queue's entries that concern the page's files
// and folders, the reboot markers, and every failure text, over a seeded
// registry, WMI and sandbox.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/sandbox_file_system.h"
#include "platform/platform.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/wmi_standin.h"
#include "platform/testing/failing_file_system.h"
#include "support/host_harness.h"

namespace tarvelix::native_system {
namespace {

using core::Json;
using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryType;
using platform::RegistryValue;
using platform::WmiRow;
using platform::WmiValue;
using test_support::Host;
using test_support::HostOptions;

constexpr const char* kSessionManager = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kBootTime = "20261215081500.500000+060";
const platform::WmiClass kOperatingSystem{"Win32_OperatingSystem", {"LastBootUpTime"}};

RegistryKey machine(std::string path) { return {RegistryHive::local_machine, std::move(path)}; }
RegistryKey service_key(const std::string& name) { return machine("SYSTEM\\CurrentControlSet\\Services\\" + name); }

RegistryValue dword(std::uint32_t number) {
  return {RegistryType::dword,
          {std::uint8_t(number), std::uint8_t(number >> 8), std::uint8_t(number >> 16), std::uint8_t(number >> 24)}};
}

// UTF-16LE units as stored, each text followed by its NUL, then the list's NUL.
RegistryValue text_list(std::initializer_list<std::u16string_view> texts) {
  RegistryValue value{RegistryType::multi_sz, {}};
  const auto put = [&](char16_t unit) {
    value.data.insert(value.data.end(), {std::uint8_t(unit), std::uint8_t(unit >> 8)});
  };
  for (const auto text : texts) {
    for (const char16_t unit : text) put(unit);
    put(0);
  }
  put(0);
  return value;
}

Json native_failure(const std::string& original) {
  return {{"err", {{"__native_log_error", 1}, {"original", original}, {"error_id", nullptr}}}};
}

Json query(Json services, Json files, Json directories, Json markers) {
  return {{"query",
           {{"services", std::move(services)},
            {"files", std::move(files)},
            {"directories", std::move(directories)},
            {"rebootMarkers", std::move(markers)}}}};
}

// A machine with a boot time and an empty restart queue; `more` seeds the rest.
HostOptions booted_machine_with(std::function<void(platform::TestPlatform&)> more = {}) {
  HostOptions options;
  options.seed = [more = std::move(more)](platform::TestPlatform& platform) {
    platform.standins().wmi->seed_rows(platform::wmi_namespaces::cimv2, kOperatingSystem,
                                       {WmiRow({{"LastBootUpTime", WmiValue::text(kBootTime)}})});
    ASSERT_TRUE(platform.registry->create_key(machine(kSessionManager)));
    if (more) more(platform);
  };
  return options;
}

void put(platform::TestPlatform& platform, const RegistryKey& key, std::string_view name, const RegistryValue& value) {
  ASSERT_TRUE(platform.registry->create_key(key));
  ASSERT_TRUE(platform.registry->write_value(key, name, value));
}

TEST(InstallationState, NothingNamedIsNothingPending) {
  Host host(booted_machine_with());
  EXPECT_EQ(host.call("native_installation_state", query(Json::array(), Json::array(), Json::array(), Json::array())),
            Json({{"ok",
                   {{"bootTime", kBootTime},
                    {"pendingDeletionServices", Json::array()},
                    {"pendingFiles", Json::array()},
                    {"requiresReboot", false}}}}));
}

TEST(InstallationState, ReportsMarkedServicesQueuedFilesAndMarkers) {
  Host host(booted_machine_with([](platform::TestPlatform& platform) {
    ASSERT_TRUE(platform.registry->create_key(service_key("Plain")));
    put(platform, service_key("Zero"), "DeleteFlag", dword(0));
    put(platform, service_key("Marked"), "DeleteFlag", dword(7));
    put(platform, machine(kSessionManager), "PendingFileRenameOperations",
        text_list({u"\\??\\C:\\Windows\\System32\\drivers\\TOOL.SYS", u"", u"\\??\\C:\\Program Files\\Tool\\old.dll",
                   u"!\\??\\C:\\Program Files\\Tool\\Sub\\new.dll", u"\\??\\C:\\Program Files\\Toolbox\\other.dll", u"",
                   u"\\??\\c:\\windows\\system32\\drivers\\tool.sys",
                   u"\\??\\C:\\Windows\\System32\\drivers\\tool.sys"}));
    ASSERT_TRUE(platform::create_folders(*platform.file_system, "C:\\ProgramData\\Tool"));
    ASSERT_TRUE(platform.file_system->write_file("C:\\ProgramData\\Tool\\restart.required", "x"));
  }));
  const Json markers = {"C:\\ProgramData\\Tool\\restart.required", "C:\\ProgramData\\Tool\\none.required",
                        "C:/ProgramData/Tool/restart.required"};
  EXPECT_EQ(host.call("native_installation_state",
                      query({"Gone", "Plain", "Zero", "Marked"}, {"C:/Windows/System32/drivers/tool.sys"},
                            {"C:\\Program Files\\Tool\\"}, markers)),
            Json({{"ok",
                   {{"bootTime", kBootTime},
                    {"pendingDeletionServices", {"Marked"}},
                    {"pendingFiles",
                     {"c:\\program files\\tool\\old.dll", "c:\\program files\\tool\\sub\\new.dll",
                      "c:\\windows\\system32\\drivers\\tool.sys", "C:\\ProgramData\\Tool\\restart.required",
                      "C:/ProgramData/Tool/restart.required"}},
                    {"requiresReboot", true}}}}));

  // A marker alone owes a restart.
  EXPECT_EQ(host.call("native_installation_state",
                      query(Json::array(), Json::array(), Json::array(),
                            {"C:\\ProgramData\\Tool\\restart.required"}))["ok"]["requiresReboot"],
            true);
}

TEST(InstallationState, AMarkerLinkCountsByItsTargetAndALinkLoopFails) {
  test_support::TempFolder folder;
  const auto tool = folder.path() / "drives" / "C" / "ProgramData" / "Tool";
  std::filesystem::create_directories(tool);
  std::ofstream(tool / "restart.required") << "x";
  std::filesystem::create_symlink("restart.required", tool / "link.required");
  std::filesystem::create_symlink("gone.required", tool / "dangling.required");
  std::filesystem::create_symlink("loop-b.required", tool / "loop-a.required");
  std::filesystem::create_symlink("loop-a.required", tool / "loop-b.required");
  Host host(booted_machine_with([&](platform::TestPlatform& platform) {
    auto drives = platform::open_sandbox_file_system({.root = folder.path() / "drives"});
    ASSERT_TRUE(drives) << drives.error();
    platform.replace(*std::move(drives));
  }));
  EXPECT_EQ(host.call("native_installation_state",
                      query(Json::array(), Json::array(), Json::array(),
                            {"C:\\ProgramData\\Tool\\dangling.required", "C:\\ProgramData\\Tool\\link.required"})),
            Json({{"ok",
                   {{"bootTime", kBootTime},
                    {"pendingDeletionServices", Json::array()},
                    {"pendingFiles", {"C:\\ProgramData\\Tool\\link.required"}},
                    {"requiresReboot", true}}}}));
  EXPECT_EQ(host.call("native_installation_state",
                      query(Json::array(), Json::array(), Json::array(),
                            {"C:\\ProgramData\\Tool\\dangling.required"}))["ok"]["requiresReboot"],
            false);
  EXPECT_EQ(host.call("native_installation_state",
                      query(Json::array(), Json::array(), Json::array(), {"C:\\ProgramData\\Tool\\loop-a.required"})),
            native_failure("query reboot marker failed: The name of the file cannot be resolved by the system. "
                           "(os error 1921)"));
}

struct FailureCase {
  std::string name;
  Json args;
  std::function<void(platform::TestPlatform&)> seed;
  std::string text;
};

TEST(InstallationState, FailuresAnswerTheirTexts) {
  const Json none = Json::array();
  const std::string not_absolute = "installation state paths must be absolute";
  const auto rename_value = [](RegistryValue value) {
    return [value](platform::TestPlatform& platform) {
      put(platform, machine(kSessionManager), "PendingFileRenameOperations", value);
    };
  };
  const std::vector<FailureCase> cases = {
      {"relative file", query(none, {"tool.sys"}, none, none), {}, not_absolute},
      {"rooted without drive", query(none, none, {"\\Windows\\Temp"}, none), {}, not_absolute},
      {"drive without separator", query(none, none, none, {"C:ProgramData\\x.required"}), {}, not_absolute},
      {"dot-dot component", query(none, {"C:\\Windows\\..\\tool.sys"}, none, none), {}, not_absolute},
      {"NUL character", query(none, {std::string("C:\\a\0b", 6)}, none, none), {}, not_absolute},
      {"paths before the boot time", query(none, {"x"}, none, none),
       [](platform::TestPlatform& platform) {
         platform.standins().wmi->seed_failure(platform::wmi_namespaces::cimv2, kOperatingSystem,
                                               {platform::wbem_errors::failed, ""});
       },
       not_absolute},
      {"WMI query fails", query(none, none, none, none),
       [](platform::TestPlatform& platform) {
         platform.standins().wmi->seed_failure(platform::wmi_namespaces::cimv2, kOperatingSystem,
                                               {platform::wbem_errors::failed, ""});
       },
       "query boot session failed: HRESULT Call failed with: 0x80041001"},
      {"no boot time", query(none, none, none, none),
       [](platform::TestPlatform& platform) {
         platform.standins().wmi->seed_rows(platform::wmi_namespaces::cimv2, kOperatingSystem,
                                            {WmiRow({{"LastBootUpTime", WmiValue::text("")}})});
       },
       "system boot time is unavailable"},
      {"no row", query(none, none, none, none),
       [](platform::TestPlatform& platform) {
         platform.standins().wmi->seed_rows(platform::wmi_namespaces::cimv2, kOperatingSystem, {});
       },
       "system boot time is unavailable"},
      {"invalid name after a readable one",
       query({"Gone", "bad/name"}, none, none, none),
       {},
       "invalid target name: bad/name"},
      {"DeleteFlag not a number", query({"Odd"}, none, none, none),
       [](platform::TestPlatform& platform) {
         put(platform, service_key("Odd"), "DeleteFlag", {RegistryType::sz, {'1', 0, 0, 0}});
       },
       "query driver deletion state Odd failed: The data is invalid. (os error 13)"},
      {"queue of the wrong type", query(none, none, none, none), rename_value({RegistryType::sz, {'a', 0, 0, 0}}),
       "invalid pending file operations registry value"},
      {"queue of odd length", query(none, none, none, none), rename_value({RegistryType::multi_sz, {'a', 0, 0, 0, 0}}),
       "invalid pending file operations registry value"},
      {"no Session Manager key", query(none, none, none, none),
       [](platform::TestPlatform& platform) {
         ASSERT_TRUE(platform.registry->delete_key_tree(machine(kSessionManager)));
       },
       "query pending file operations failed: The system cannot find the file specified. (os error 2)"},
      {"marker out of reach", query(none, none, none, {"C:\\ProgramData\\x\\restart.required"}),
       [](platform::TestPlatform& platform) {
         auto failing = std::make_shared<platform::FailingFileSystem>(platform.file_system);
         failing->fail_always(platform::FileCall::status, platform::windows_errors::access_denied);
         platform.wrap(&platform::Platform::file_system, failing);
       },
       "query reboot marker failed: Access is denied. (os error 5)"},
  };
  for (const auto& failing : cases) {
    SCOPED_TRACE(failing.name);
    Host host(booted_machine_with(failing.seed));
    EXPECT_EQ(host.call("native_installation_state", failing.args), native_failure(failing.text));
  }
}

TEST(InstallationState, ALoneSurrogateInTheQueueFailsDecoding) {
  Host host(booted_machine_with([](platform::TestPlatform& platform) {
    put(platform, machine(kSessionManager), "PendingFileRenameOperations", text_list({u"\\??\\C:\\a\xD800", u""}));
  }));
  const auto answer =
      host.call("native_installation_state", query(Json::array(), Json::array(), Json::array(), Json::array()));
  EXPECT_TRUE(answer["err"]["original"].get<std::string>().starts_with("decode pending file operations failed: "))
      << answer.dump();
}

}  // namespace
}  // namespace tarvelix::native_system
