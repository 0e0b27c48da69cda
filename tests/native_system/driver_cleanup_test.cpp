// The driver-remnant clean-up through the in-process host: a sandbox with
// real driver images, an OEM INF published from the stand-in driver store
// and a driver service, cleaned as the page asks; what is refused before
// anything changes, what stays for the restart, and the marker.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/service_manager.h"
#include "platform/standin/driver_store_standin.h"
#include "platform/standin/wmi_standin.h"
#include "platform/testing/failing_file_system.h"
#include "support/host_harness.h"
#include "support/pe_image.h"
#include "support/temp_folder.h"

namespace tarvelix::native_system {
namespace {

using core::Json;
using platform::standin::DriverPackage;
using platform::standin::DriverStoreStandin;
using test_support::Host;
using test_support::HostOptions;

// The trailing backslash lets tests append a bare file name. One operand has to be a std::string,
// because two character pointers cannot be added.
constexpr const char* kDrivers = "C:\\Windows\\System32\\drivers\\";
constexpr const char* kOemInf = "C:\\Windows\\INF\\oem3.inf";
// The store copy keeps the package's own name, acme.inf, while the published copy is oem3.inf. The
// plan asks for ACME.INF, yet the answer lists oem3.inf, so the run has to link the two names.
constexpr const char* kStoreInf = "C:\\Windows\\System32\\DriverStore\\FileRepository\\acme.inf_amd64_1\\acme.inf";
constexpr const char* kMarker = "C:\\ProgramData\\Tarvelix\\Drivers\\restart.required";
// The provider is a %Maker% token, and its value has outer spaces and capitals. It equals the
// plan's "acme corp" only once the token is looked up in [Strings] and the text is trimmed and
// case-folded.
constexpr const char* kInf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\nProvider=%Maker%\r\n\r\n[Strings]\r\nMaker=\" ACME Corp \"\r\n";

// Images built once: one published by Acme Corp, one by someone else.
struct Images {
  std::string acme;
  std::string other;
};

const Images& images() {
  // The static is initialised on the first call, so later tests reuse the same bytes. If the
  // lambda throws, the static stays uninitialised and the next call builds again.
  static const Images built = [] {
    // The folder is needed only while building. The images are returned as byte strings and
    // outlive it.
    test_support::TempFolder work;
    auto acme = test_support::build_pe_image(work.path(), test_support::company_name_script("Acme Corp"));
    auto other = test_support::build_pe_image(work.path(), test_support::company_name_script("Other Inc"));
    // Picks the error of the build that failed; when both failed, the one for acme is reported.
    if (!acme || !other) throw std::runtime_error(acme ? other.error() : acme.error());
    return Images{*acme, *other};
  }();
  return built;
}

// Writes a file after creating its folder, which is the path up to the last backslash:
// C:\Windows\INF\oem3.inf gives C:\Windows\INF. The path must therefore contain a backslash. A
// failed ASSERT returns from this helper only, so the caller carries on with its next step while
// the test is marked as failed.
void put_file(platform::TestPlatform& platform, const std::string& path, const std::string& bytes) {
  const auto folder = path.substr(0, path.find_last_of('\\'));
  ASSERT_TRUE(platform::create_folders(*platform.file_system, folder));
  ASSERT_TRUE(platform.file_system->write_file(path, bytes));
}

// Registers a service through the service manager, as an installer would, and passes the image
// path on as written so that a test can choose its form.
void seed_service(platform::TestPlatform& platform, const std::string& name, const std::string& image_path) {
  auto connection = platform.service_manager->connect(platform::ServiceAccessMask{0xF003F});
  // The connection is dereferenced next, so a failed connect has to end the helper here.
  ASSERT_TRUE(connection);
  ASSERT_TRUE(
      (*connection)
          ->create_service(name, {.service_type = 1, .binary_path = image_path}, platform::ServiceAccessMask{0xF01FF}));
}

// The driver's remnants: acme.sys, its service and its package.
void seed_remnants(platform::TestPlatform& platform, platform::standin::PackageRemoval removal = {}) {
  put_file(platform, std::string(kDrivers) + "acme.sys", images().acme);
  put_file(platform, kOemInf, kInf);
  put_file(platform, kStoreInf, kInf);
  platform.standins().driver_store->add(
      DriverPackage{.published_name = "oem3.inf", .store_inf = kStoreInf, .removal = std::move(removal)});
  // The path differs in form and case from the plan's acme.sys on purpose. With the Windows folder
  // put in for \SystemRoot and the case folded, it becomes c:\windows\system32\drivers\acme.sys,
  // which is the file the plan ties to this service.
  seed_service(platform, "AcmeDrv", "\\SystemRoot\\System32\\drivers\\ACME.sys");
}

// Builds the options for a sandbox whose Session Manager key exists without values. Windows keeps
// its list of files to delete at restart under that key, so nothing is pending at the start. The
// seed is only stored here and is applied when a Host is made from the options.
HostOptions machine_with(std::function<void(platform::TestPlatform&)> seed) {
  HostOptions options;
  options.machine_file =
      Json{{"registry",
            {{"HKEY_LOCAL_MACHINE", {{"SYSTEM\\CurrentControlSet\\Control\\Session Manager", Json::object()}}},
             {"HKEY_CURRENT_USER", Json::object()}}}};
  options.seed = std::move(seed);
  return options;
}

// The request most tests send. It also names acmeflt.sys, which seed_remnants does not create, so
// an absent plan file must be accepted without being listed. Names are spelled in other cases than
// on the machine to exercise the folding.
Json plan() {
  return {{"plan",
           {{"publishers", {"acme corp"}},
            {"blockedServices", Json::array()},
            {"driverFiles", {"acme.sys", "acmeflt.sys"}},
            {"driverServices", {{{"name", "AcmeDrv"}, {"files", {"acme.sys"}}}}},
            {"driverPackages", {"ACME.INF"}},
            {"rebootMarker", kMarker}}}};
}

// Builds the whole successful answer, so a comparison also fails on an extra or absent field. A
// braced list such as {"oem3.inf"} becomes a JSON array, but an empty list has to be passed as
// Json::array().
Json result(Json packages, Json services, Json removed, Json pending, bool reboot) {
  return {{"ok",
           {{"removedPackages", std::move(packages)},
            {"removedServices", std::move(services)},
            {"removedFiles", std::move(removed)},
            {"pendingFiles", std::move(pending)},
            {"requiresReboot", reboot}}}};
}

// Builds the answer of a refused or failed run: the text sits under "err", so it can never equal a
// result().
Json failure(const std::string& original) {
  return {{"err", {{"__native_log_error", 1}, {"original", original}, {"error_id", nullptr}}}};
}

// A status call that gives no value counts as absent, whatever the cause.
bool exists(Host& host, const std::string& path) { return host.platform().file_system->status(path).has_value(); }

TEST(DriverCleanup, RemovesThePublishersPackageServiceAndFile) {
  Host host(machine_with([](platform::TestPlatform& platform) { seed_remnants(platform); }));
  EXPECT_EQ(host.call("native_cleanup_driver_remnants", plan()),
            result({"oem3.inf"}, {"AcmeDrv"}, {std::string(kDrivers) + "acme.sys"}, Json::array(), false));
  EXPECT_FALSE(exists(host, std::string(kDrivers) + "acme.sys"));
  // The published INF is not in the plan's file list; it disappears as part of removing the
  // package.
  EXPECT_FALSE(exists(host, kOemInf));
  EXPECT_FALSE(exists(host, kMarker));

  // Again: everything is gone, so nothing is listed.
  EXPECT_EQ(host.call("native_cleanup_driver_remnants", plan()),
            result(Json::array(), Json::array(), Json::array(), Json::array(), false));
}

// Each case adds one obstacle to a machine that would otherwise be cleaned. In the first two,
// acme.sys comes first in the plan and passes its check, yet it must still be there afterwards:
// every check has to finish before the first removal.
TEST(DriverCleanup, RefusalsLeaveTheMachineAsItWas) {
  struct Case {
    std::string name;
    std::function<void(platform::TestPlatform&)> more;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a plan file of another publisher",
       [](platform::TestPlatform& platform) {
         // The image is readable, but Other Inc is not among the plan's publishers, so ownership
         // is what cannot be confirmed.
         put_file(platform, std::string(kDrivers) + "acmeflt.sys", images().other);
       },
       "driver ownership cannot be confirmed: C:\\Windows\\System32\\drivers\\acmeflt.sys"},
      {"a plan file without version information",
       [](platform::TestPlatform& platform) {
         // Without version information there is no name to compare, which gives a different text
         // from a foreign publisher.
         put_file(platform, std::string(kDrivers) + "acmeflt.sys", "not an image");
       },
       "cannot identify driver publisher: C:\\Windows\\System32\\drivers\\acmeflt.sys"},
      {"an image path through a variable",
       [](platform::TestPlatform& platform) {
         // Replaces the image path of the service that seed_remnants created. The variable is not
         // expanded: the path is only lower-cased, as the expected text shows, and so does not
         // match the drivers folder.
         ASSERT_TRUE(platform.registry->write_value(
             {platform::RegistryHive::local_machine, platform::service_registry_path("AcmeDrv")}, "ImagePath",
             platform::RegistryValue::expand_string("%SystemRoot%\\System32\\drivers\\acme.sys")));
       },
       "unexpected driver service path: AcmeDrv: %systemroot%\\system32\\drivers\\acme.sys"},
  };
  for (const auto& refused : cases) {
    SCOPED_TRACE(refused.name);
    // A new Host for each case keeps one case's changes out of the next. Capturing by reference is
    // fine because the case outlives the Host made in the same iteration.
    Host host(machine_with([&](platform::TestPlatform& platform) {
      seed_remnants(platform);
      refused.more(platform);
    }));
    EXPECT_EQ(host.call("native_cleanup_driver_remnants", plan()), failure(refused.text));
    EXPECT_TRUE(exists(host, std::string(kDrivers) + "acme.sys"));
    EXPECT_TRUE(exists(host, kOemInf));
    // A key that still opens shows that the service was not deleted.
    EXPECT_TRUE(host.platform().registry->open_key(
        {platform::RegistryHive::local_machine, platform::service_registry_path("AcmeDrv")},
        platform::RegistryAccess::read));
  }
}

TEST(DriverCleanup, AnInstalledBlockedServiceStopsTheRun) {
  Host host(machine_with([](platform::TestPlatform& platform) {
    seed_remnants(platform);
    seed_service(platform, "Agent", "C:\\Program Files\\Acme\\agent.exe");
  }));
  auto blocked = plan();
  // "Gone" is not installed and must not stop the search; the error has to name "Agent", the entry
  // after it.
  blocked["plan"]["blockedServices"] = {"Gone", "Agent"};
  EXPECT_EQ(host.call("native_cleanup_driver_remnants", blocked),
            failure("service still exists; driver cleanup blocked: Agent"));
  EXPECT_TRUE(exists(host, std::string(kDrivers) + "acme.sys"));
}

TEST(DriverCleanup, PackageToolAnswers) {
  {
    // The tool reports success but the files stay. The run must look for itself instead of relying
    // on the exit code.
    Host host(machine_with([](platform::TestPlatform& platform) { seed_remnants(platform, {.leaves_files = true}); }));
    EXPECT_EQ(host.call("native_cleanup_driver_remnants", plan()), failure("driver package was not removed: oem3.inf"));
  }
  {
    // A failing exit code is reported together with the tool's output, unchanged down to its line
    // break.
    Host host(machine_with([](platform::TestPlatform& platform) {
      seed_remnants(platform, {.exit_code = 5, .stdout_text = "Access is denied.\r\n"});
    }));
    EXPECT_EQ(host.call("native_cleanup_driver_remnants", plan()),
              failure("remove driver package oem3.inf failed: Some(5): Access is denied.\r\n"));
  }
  {
    // Exit code 3010 counts as a removal that needs a restart: all three removal lists are filled
    // and nothing is pending, yet requiresReboot is true and the marker is written.
    Host host(machine_with([](platform::TestPlatform& platform) { seed_remnants(platform, {.exit_code = 3010}); }));
    EXPECT_EQ(host.call("native_cleanup_driver_remnants", plan()),
              result({"oem3.inf"}, {"AcmeDrv"}, {std::string(kDrivers) + "acme.sys"}, Json::array(), true));
    EXPECT_EQ(host.platform().file_system->read_file(kMarker), "Driver removal requires restart.");
  }
}

TEST(DriverCleanup, AFileInUseIsRemovedAtRestartAndShowsAsPending) {
  Host host(machine_with([](platform::TestPlatform& platform) {
    seed_remnants(platform);
    // Wrapped after seeding, so the failure can only hit the clean-up. The wrapper keeps the
    // seeded file system underneath, and the files stay visible through it.
    auto failing = std::make_shared<platform::FailingFileSystem>(platform.file_system);
    failing->fail(platform::FileCall::remove, 1, platform::windows_errors::sharing_violation);
    platform.wrap(&platform::Platform::file_system, failing);
  }));
  const std::string driver = std::string(kDrivers) + "acme.sys";
  // The locked file moves from removedFiles to pendingFiles, while the package and service are
  // still removed. The pending file alone is enough to require a restart.
  EXPECT_EQ(host.call("native_cleanup_driver_remnants", plan()),
            result({"oem3.inf"}, {"AcmeDrv"}, Json::array(), {driver}, true));
  EXPECT_EQ(host.platform().file_system->read_file(kMarker), "Driver removal requires restart.");

  // The state query reports the boot time from this row, with the text unchanged.
  host.standins().wmi->seed_rows(
      platform::wmi_namespaces::cimv2, {"Win32_OperatingSystem", {"LastBootUpTime"}},
      {platform::WmiRow({{"LastBootUpTime", platform::WmiValue::text("20261215080000.000000+000")}})});
  // The same machine is now asked for its state. The marker appears twice in pendingFiles: in
  // lower case like acme.sys, lying under the queried directory, and again in the spelling given
  // in rebootMarkers. The service is fully gone, so no service deletion is pending.
  EXPECT_EQ(host.call("native_installation_state", {{"query",
                                                     {{"services", {"AcmeDrv"}},
                                                      {"files", {driver}},
                                                      {"directories", {"C:\\ProgramData\\Tarvelix"}},
                                                      {"rebootMarkers", {kMarker}}}}}),
            Json({{"ok",
                   {{"bootTime", "20261215080000.000000+000"},
                    {"pendingDeletionServices", Json::array()},
                    {"pendingFiles",
                     {"c:\\programdata\\tarvelix\\drivers\\restart.required",
                      "c:\\windows\\system32\\drivers\\acme.sys", kMarker}},
                    {"requiresReboot", true}}}}));
}

TEST(DriverCleanup, AnOemInfOutsideTheStoreIsPassedOverWithAWarning) {
  Host host(machine_with([](platform::TestPlatform& platform) {
    seed_remnants(platform);
    // This INF has the same provider as oem3.inf, so only the failed lookup in the driver store
    // can be the reason for skipping it. Error 1168 is 0x490, which appears in the record as
    // 0x80070490.
    put_file(platform, "C:\\Windows\\INF\\OEM5.INF", kInf);
    platform.standins().driver_store->add(
        DriverPackage{.published_name = "oem5.inf", .store_inf = kStoreInf, .locate_error = 1168});
  }));
  // The warning is read back from the log store, so the store has to be up before the clean-up
  // runs.
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  EXPECT_EQ(host.call("native_cleanup_driver_remnants", plan()),
            result({"oem3.inf"}, {"AcmeDrv"}, {std::string(kDrivers) + "acme.sys"}, Json::array(), false));
  const auto warnings = host.records("native.driver-package.skipped", 1);
  // Stops the test here when the record is absent, since the next lines index into the list.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0]["level"], "warn");
  EXPECT_EQ(warnings[0]["message"], "Unresolved OEM INF skipped during driver cleanup");
  // The details are JSON text inside a string field. Parsing them makes the comparison independent
  // of key order, and the "{}" default turns an absent field into a plain mismatch.
  EXPECT_EQ(logstore::RecordJson::parse(warnings[0].value("details_json", "{}")),
            logstore::RecordJson({{"package", "oem5.inf"}, {"error", "Element not found. (0x80070490)"}}));
}

}  // namespace
}  // namespace tarvelix::native_system
