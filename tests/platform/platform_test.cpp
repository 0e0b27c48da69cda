#include "platform/platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "platform/device_setup.h"
#include "platform/linux/linux_adapters.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/network_class_keys.h"
#include "platform/standin/default_machine_file.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/tray_standin.h"
#include "platform/testing/test_platform.h"
#include "support/build_paths.h"
#include "test_support.h"

namespace tarvelix::platform {
namespace {

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

// Serves as a probe for where WMI's answers come from: the plain test platform refuses it with
// invalid_class, while a platform backed by this machine returns rows.
constexpr std::string_view boot_time_query = "SELECT LastBootUpTime FROM Win32_OperatingSystem";

// A click that the platform takes as input reaches the window of the icon
// whose balloon is up, once.
void expect_balloon_clicks_reach_the_tray(const Platform& platform) {
  // A failed ASSERT leaves just this helper, and the calling test then goes on with its next
  // statement.
  ASSERT_TRUE(platform.click_balloon);
  constexpr WindowHandle window = 0x10010;
  constexpr std::uint32_t callback = 0x8001;
  int clicks = 0;
  ASSERT_TRUE(platform.tray->set_subclass(window, 1, [&](WindowHandle, const WindowMessage& message, std::uint32_t) {
    // Counts only the message number that the icon names as its callback below; other messages to
    // the window leave the count alone.
    if (message.message == callback) ++clicks;
    return std::int64_t{0};
  }));
  // The message flag makes callback_message count and the info flag puts the balloon up; without a
  // balloon there would be nothing to click.
  ASSERT_TRUE(
      platform.tray->notify_icon(NotifyIconRequest::add, {.window = window,
                                                          .id = 7,
                                                          .flags = notify_icon_flags::message | notify_icon_flags::info,
                                                          .callback_message = callback,
                                                          .info = u"text"}));
  platform.click_balloon(7);
  // The first click uses the balloon up, so this one finds none and the count stays at 1 instead
  // of reaching 2.
  platform.click_balloon(7);
  EXPECT_EQ(clicks, 1);
}

TEST(PlatformTest, TestPlatformHasItsFoldersAnEmptyRegistryAndNoWmiClassesAndSeededDrives) {
  const TempFolder folder;
  const auto platform = make_test_platform(folder.path());
  ASSERT_TRUE(platform) << platform.error();
  EXPECT_TRUE(std::filesystem::is_directory(*platform->known_folders->local_app_data()));
  EXPECT_TRUE(std::filesystem::is_directory(*platform->known_folders->temp()));
  // The comparison demands a successful listing as well as an empty one, since an error does not
  // equal an empty vector.
  EXPECT_EQ(platform->registry->list_subkeys({RegistryHive::local_machine, ""}), std::vector<std::string>{});
  const auto rows = platform->wmi->query(wmi_namespaces::cimv2, boot_time_query);
  ASSERT_FALSE(rows.has_value());
  EXPECT_EQ(rows.error().hresult, wbem_errors::invalid_class);
  // The drives are checked from both sides: here by a Windows path through the platform, and next
  // by the host path, where drive C: is the folder windows-drives/C.
  EXPECT_TRUE(exists(*platform->file_system, "C:\\Users\\Technician\\AppData\\Local\\Temp"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "windows-drives" / "C" / "Windows" / "System32" /
                                               "drivers" / "etc" / "hosts"));
  expect_balloon_clicks_reach_the_tray(*platform);
}

// The typed stand-ins follow the facilities a test changes: a new stand-in is
// the typed one (and takes the balloon clicks), a real implementation leaves
// none to seed in vain, and a wrapper keeps the one it forwards to.
TEST(PlatformTest, TestPlatformKeepsEachTypedStandinOnItsFacility) {
  const TempFolder folder;
  auto platform = make_test_platform(folder.path());
  ASSERT_TRUE(platform) << platform.error();
  // Remembered before the wrap below, after which platform->registry points at the wrapper and no
  // longer at this object.
  const auto made_registry = platform->standins().registry;

  const auto tray = std::make_shared<standin::TrayStandin>();
  platform->replace(tray);
  EXPECT_EQ(platform->tray, tray);
  EXPECT_EQ(platform->standins().tray, tray);
  // Shows that click_balloon moved along with the tray: clicks still sent to the first tray would
  // leave the count at 0.
  expect_balloon_clicks_reach_the_tray(*platform);

  platform->replace(make_linux_processes());
  EXPECT_NE(platform->processes, nullptr);
  EXPECT_EQ(platform->standins().processes, nullptr);

  platform->wrap(&Platform::registry, with_linux_network_class_key(platform->registry, {}));
  EXPECT_NE(platform->registry, made_registry);
  EXPECT_EQ(platform->standins().registry, made_registry);
}

// This machine's processes and network come into a test platform as the
// running host composes them: no stand-ins in their place, the class key laid
// over the registry stand-in, WMI's classes from Linux, and processes that
// start programs from the platform's drives for as long as they live, past
// the platform itself.
TEST(PlatformTest, TestPlatformTakesThisMachinesProcessesAndNetworkAsTheHostComposesThem) {
  const TempFolder folder;
  // Declared outside the inner block because it has to outlive the platform, which is destroyed at
  // the closing brace before the program is run.
  std::shared_ptr<Processes> processes;
  {
    auto platform = make_test_platform(
        folder.path(),
        {.real = {.processes = true, .network = LinuxAdapterSource{.machine_id = "0123456789abcdef0123456789abcdef"}}});
    ASSERT_TRUE(platform) << platform.error();
    const auto& standins = platform->standins();
    EXPECT_EQ(standins.processes, nullptr);
    EXPECT_EQ(standins.wmi, nullptr);
    EXPECT_EQ(standins.ip_helper, nullptr);
    EXPECT_EQ(standins.device_setup, nullptr);
    EXPECT_EQ(standins.network_connections, nullptr);
    const RegistryKey class_key{RegistryHive::local_machine, std::string(network_adapter_class_key)};
    EXPECT_TRUE(platform->registry->list_subkeys(class_key));
    EXPECT_FALSE(standins.registry->list_subkeys(class_key));
    EXPECT_TRUE(platform->wmi->query(wmi_namespaces::cimv2, boot_time_query));
    expect_balloon_clicks_reach_the_tray(*platform);

    std::filesystem::create_directories(folder.path() / "windows-drives" / "C" / "Tools");
    // Despite its name the program is a shell script, which Linux starts by its #! line. Echoing
    // $1 makes the output prove two things, that the program ran and that its argument arrived.
    ASSERT_TRUE(platform->file_system->write_file("C:\\Tools\\hello.exe", "#!/bin/sh\necho hello \"$1\"\n"));
    // Linux starts a script only with the execute permission, which is set here on the host path
    // that stands for C:\Tools\hello.exe.
    std::filesystem::permissions(folder.path() / "windows-drives" / "C" / "Tools" / "hello.exe",
                                 std::filesystem::perms::owner_all);
    processes = platform->processes;
  }
  // The platform is gone by now, yet C:\Tools must still lead to the folder on the host, so the
  // processes object has to keep what it needs for that alive itself.
  const auto run = processes->run({.program = "C:\\Tools\\hello.exe", .arguments = {"there"}});
  ASSERT_TRUE(run) << run.error().code;
  EXPECT_EQ(run->stdout_text, "hello there\n");
}

// The running host's platform with its data folder (XDG_DATA_HOME) and
// machine id in `folder`.
std::expected<Platform, std::string> host_platform_in(const TempFolder& folder, HostPlatformSettings settings) {
  // The text from getenv may be overwritten or freed by setenv, so it is copied first. The
  // optional keeps an unset variable apart from one set to empty text.
  const char* old = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
  write_file(folder.path() / "machine-id", "0123456789abcdef0123456789abcdef\n");
  settings.machine_id_file = folder.path() / "machine-id";
  // Has to run between the change of XDG_DATA_HOME and its restoring. The platform is returned as
  // it is, error included, so the variable is put back before the caller looks at the result.
  auto platform = make_host_platform(settings);
  // A variable that was not set before is removed again, so later tests in this process don't see
  // an empty one.
  saved ? ::setenv("XDG_DATA_HOME", saved->c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
  return platform;
}

TEST(PlatformTest, HostPlatformKeepsItsMachineFileInTheAppFolder) {
  const TempFolder folder;
  const auto platform =
      host_platform_in(folder, {.app_identifier = "tarvelix", .windows_temp_folder = "C:\\Users\\Tech\\Temp"});

  ASSERT_TRUE(platform) << platform.error();
  const auto machine_file = folder.path() / "tarvelix" / "machine.json";
  // The 32 digits of the machine id reappear as a GUID, with dashes after digits 8, 12, 16 and 20.
  // This ties the machine file to the id file given in the settings.
  EXPECT_NE(read_file(machine_file).find("01234567-89ab-cdef-0123-456789abcdef"), std::string::npos);
  EXPECT_TRUE(platform->registry->read_value({RegistryHive::local_machine, "SOFTWARE\\Microsoft\\Cryptography"},
                                             "MachineGuid"));
  const auto rows = platform->wmi->query(wmi_namespaces::cimv2, boot_time_query);
  ASSERT_TRUE(rows.has_value()) << rows.error().detail;
  ASSERT_EQ(rows->size(), 1u);
  // Only the kind of the value is checked, because the boot time differs from one machine and run
  // to the next.
  EXPECT_NE(rows->front().find("LastBootUpTime")->as_text(), nullptr);
  // The Windows drives sit beside the machine file.
  ASSERT_TRUE(platform->file_system->write_file("C:\\Users\\Tech\\Temp\\x.txt", "x"));
  EXPECT_EQ(read_file(folder.path() / "tarvelix" / "windows-drives" / "C" / "Users" / "Tech" / "Temp" / "x.txt"), "x");
  expect_balloon_clicks_reach_the_tray(*platform);
}

// Every facility of the running host is there, and the wrappers work on the
// host's own objects: a program named by a Windows path starts from the
// host's Windows drives, the host knows itself among the processes, and what
// the service manager and the restart queue write is in the host's registry.
TEST(PlatformTest, HostPlatformWiresEveryFacilityToItsOwnObjects) {
  const TempFolder folder;
  // Naming windows_drives puts the drives into the given folder, in place of the spot beside the
  // machine file that the test above relies on.
  const auto platform =
      host_platform_in(folder, {.app_identifier = "tarvelix", .windows_drives = folder.path() / "drives"});
  ASSERT_TRUE(platform) << platform.error();

  // The table is written by hand, so a facility added to Platform is checked only once it has a
  // row here. The name lets a failure say which facility is missing.
  const std::pair<const char*, bool> facilities[] = {
      {"registry", platform->registry != nullptr},
      {"service_manager", platform->service_manager != nullptr},
      {"known_folders", platform->known_folders != nullptr},
      {"file_system", platform->file_system != nullptr},
      {"processes", platform->processes != nullptr},
      {"dynamic_libraries", platform->dynamic_libraries != nullptr},
      {"wmi", platform->wmi != nullptr},
      {"clock", platform->clock != nullptr},
      {"environment", platform->environment != nullptr},
      {"device_nodes", platform->device_nodes != nullptr},
      {"windows", platform->windows != nullptr},
      {"firewall", platform->firewall != nullptr},
      {"driver_store", platform->driver_store != nullptr},
      {"restart_queue", platform->restart_queue != nullptr},
      {"ip_helper", platform->ip_helper != nullptr},
      {"device_setup", platform->device_setup != nullptr},
      {"network_connections", platform->network_connections != nullptr},
      {"device_events", platform->device_events != nullptr},
      {"power", platform->power != nullptr},
      {"locale", platform->locale != nullptr},
      {"pipes", platform->pipes != nullptr},
      {"tray", platform->tray != nullptr},
      {"click_balloon", static_cast<bool>(platform->click_balloon)},
  };
  // EXPECT rather than ASSERT, so one run reports all the missing facilities and not just the
  // first.
  for (const auto& [name, set] : facilities) EXPECT_TRUE(set) << name;
  EXPECT_EQ(platform->windows_directory, "C:\\Windows");
  EXPECT_EQ(platform->netsh_program, "C:\\Windows\\System32\\netsh.exe");

  std::filesystem::create_directories(folder.path() / "drives" / "C" / "Tools");
  ASSERT_TRUE(platform->file_system->write_file("C:\\Tools\\hello.exe", "#!/bin/sh\necho hello \"$1\"\n"));
  std::filesystem::permissions(folder.path() / "drives" / "C" / "Tools" / "hello.exe",
                               std::filesystem::perms::owner_all);
  // The path is spelled in other case than the file written above. A case-sensitive Linux file
  // system would not find it by itself, so the lookup has to go through the host's Windows drives.
  const auto run = platform->processes->run({.program = "c:\\tools\\HELLO.EXE", .arguments = {"there"}});
  ASSERT_TRUE(run) << run.error().code;
  EXPECT_EQ(run->stdout_text, "hello there\n");
  EXPECT_EQ(platform->processes->own_pid(), static_cast<std::uint32_t>(::getpid()));

  // Creating a service needs the create_service right on the manager's handle in addition to the
  // right to connect.
  auto services = platform->service_manager->connect(manager_access::connect | manager_access::create_service);
  ASSERT_TRUE(services);
  ASSERT_TRUE((*services)->create_service("Agent", {.binary_path = "C:\\Agent\\agent.exe"}, service_access::all));
  // Reading ImagePath through platform->registry succeeds only if the service manager writes to
  // that same registry and not to one of its own.
  EXPECT_TRUE(
      platform->registry->read_value({RegistryHive::local_machine, service_registry_path("Agent")}, "ImagePath"));
  ASSERT_TRUE(platform->restart_queue->delete_at_restart("C:\\Temp\\old.sys"));
  EXPECT_TRUE(platform->registry->read_value(
      {RegistryHive::local_machine, "SYSTEM\\CurrentControlSet\\Control\\Session Manager"},
      "PendingFileRenameOperations"));
}

// Compares byte for byte with the JSON file in the source tree, so the test needs that tree at run
// time, and the two texts have to change together.
TEST(PlatformTest, BuiltInDefaultIsTheShippedMachineFile) {
  EXPECT_EQ(default_machine_file_text(), read_file(std::filesystem::path(test_support::build_paths::source_dir) /
                                                   "src/platform/standin/machine/default-machine.json"));
}

}  // namespace
}  // namespace tarvelix::platform
