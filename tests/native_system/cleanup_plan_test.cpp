// The checks of a driver clean-up plan: every check's text, their order,
// and the reboot marker's place judged on a real sandbox with links.

#include "native_system/cleanup_plan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/linux/sandbox_file_system.h"
#include "platform/testing/failing_file_system.h"
#include "platform/testing/memory_environment.h"
#include "support/temp_folder.h"

namespace tarvelix::native_system {
namespace {

// Tests validate_cleanup_plan by starting from this passing plan and spoiling one part at a time.
// The table cases change only the plan and compare the resulting text; the later tests keep the
// plan's form valid and vary the ProgramData variable, the folders and links on disk, or the file
// system's answers. The fixture's check() joins plan, environment and file system for both kinds.
// The plan's service lists MAKER.sys while its driver files hold maker.sys, so passing also
// depends on that match ignoring case.
DriverCleanupPlan valid_plan() {
  return {.publishers = {"Maker Ltd"},
          .blockedServices = {"MakerAgent"},
          .driverFiles = {"maker.sys", "maker64.SYS"},
          .driverServices = {{.name = "MakerDriver", .files = {"MAKER.sys"}}},
          .driverPackages = {"maker.INF"},
          .rebootMarker = R"(C:\ProgramData\Maker\driver-removal.required)"};
}

// `change` edits a fresh valid plan, so a case states only its difference from a passing one.
struct PlanCase {
  std::string name;
  std::function<void(DriverCleanupPlan&)> change;
  std::string failure;  // empty: the plan passes
};

// The two marker texts tell apart a marker that lies elsewhere from one that is inside but badly
// formed. Both strings must be defined before plan_cases, which copies them while it is
// initialised; within one source file that follows the order of definition.
const std::string outside = "reboot marker must be inside ProgramData";
const std::string invalid_marker = "invalid reboot marker path";

void marker(DriverCleanupPlan& plan, std::string path) { plan.rebootMarker = std::move(path); }

// A case that breaks two rules at once pins their order, because the expected text is that of the
// earlier rule. For example, bad packages together with a relative marker must report the package.
// The marker cases compare whole components: C:\ProgramDataX is outside although it begins with
// the same letters, and so is a different folder case, while a different drive letter case passes.
const PlanCase plan_cases[] = {
    {"the valid plan", [](DriverCleanupPlan&) {}, ""},
    // 1. Publishers, checked before anything else.
    {"no publishers, all else empty", [](DriverCleanupPlan& p) { p = DriverCleanupPlan{}; },
     "driver publishers must be specified"},
    {"a blank publisher",
     [](DriverCleanupPlan& p) {
       // One blank entry spoils the list even beside a valid publisher. The blank is made of a
       // space, a tab and the ideographic space U+3000, so trimming only ASCII blanks would let it
       // through.
       p.publishers = {"Maker Ltd", " \t\u3000"};
     },
     "driver publishers must be specified"},
    {"publishers before blocked services",
     [](DriverCleanupPlan& p) { p.publishers = {}, p.blockedServices = {"bad/name"}; },
     "driver publishers must be specified"},
    // 2. Blocked services.
    {"a blocked service with a slash", [](DriverCleanupPlan& p) { p.blockedServices = {"a/b"}; },
     "invalid target name: a/b"},
    {"blocked services before driver files",
     [](DriverCleanupPlan& p) { p.blockedServices = {"x."}, p.driverFiles = {"x.dll"}; }, "invalid target name: x."},
    // 3. Driver files.
    {"a driver file with a trailing blank", [](DriverCleanupPlan& p) { p.driverFiles = {"maker.sys "}; },
     "invalid target name: maker.sys "},
    {"a driver file holding a separator", [](DriverCleanupPlan& p) { p.driverFiles = {"sub\\maker.sys"}; },
     "invalid target name: sub\\maker.sys"},
    {"a driver file of another kind", [](DriverCleanupPlan& p) { p.driverFiles = {"maker.dll"}; },
     "invalid driver file: maker.dll"},
    {"a driver file named only by its extension", [](DriverCleanupPlan& p) { p.driverFiles = {"sys"}; },
     "invalid driver file: sys"},
    // 4. Service targets.
    {"a service with an invalid name", [](DriverCleanupPlan& p) { p.driverServices[0].name = "a:b"; },
     "invalid target name: a:b"},
    {"a service without files", [](DriverCleanupPlan& p) { p.driverServices[0].files = {}; },
     "driver service file is not in the cleanup plan: MakerDriver"},
    {"a service whose file is not in the plan", [](DriverCleanupPlan& p) { p.driverServices[0].files = {"other.sys"}; },
     "driver service file is not in the cleanup plan: MakerDriver"},
    {"a service when the plan has no driver files",
     [](DriverCleanupPlan& p) { p.driverFiles = {}, p.driverServices[0].files = {"maker.sys"}; },
     "driver service file is not in the cleanup plan: MakerDriver"},
    // 5. Packages.
    {"a package of another kind", [](DriverCleanupPlan& p) { p.driverPackages = {"maker.cat"}; },
     "invalid driver package: maker.cat"},
    {"a package with a control character", [](DriverCleanupPlan& p) { p.driverPackages = {"a\u0085.inf"}; },
     "invalid target name: a\u0085.inf"},
    {"packages before the marker",
     [](DriverCleanupPlan& p) { p.driverPackages = {"maker.sys"}, marker(p, "relative\\x.required"); },
     "invalid driver package: maker.sys"},
    // 7. Inside ProgramData, component by component.
    {"a different drive letter case", [](DriverCleanupPlan& p) { marker(p, R"(c:\ProgramData\Maker\x.required)"); },
     ""},
    {"slashes, doubled separators and dots",
     [](DriverCleanupPlan& p) { marker(p, R"(C:/ProgramData\\./Maker//x.required)"); }, ""},
    {"a different folder case", [](DriverCleanupPlan& p) { marker(p, R"(C:\programdata\Maker\x.required)"); }, outside},
    {"a folder that only begins like ProgramData",
     [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramDataX\Maker\x.required)"); }, outside},
    {"another drive", [](DriverCleanupPlan& p) { marker(p, R"(D:\ProgramData\Maker\x.required)"); }, outside},
    {"a relative marker", [](DriverCleanupPlan& p) { marker(p, R"(ProgramData\Maker\x.required)"); }, outside},
    {"a drive-relative marker", [](DriverCleanupPlan& p) { marker(p, R"(C:ProgramData\Maker\x.required)"); }, outside},
    {"a verbatim marker", [](DriverCleanupPlan& p) { marker(p, R"(\\?\C:\ProgramData\Maker\x.required)"); }, outside},
    // 8. Absolute, no parent steps.
    {"a parent step back out", [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData\..\Windows\x.required)"); },
     invalid_marker},
    {"a parent step that stays inside",
     [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData\Maker\..\Maker\x.required)"); }, invalid_marker},
    // 9. Two plain names below ProgramData.
    {"directly in ProgramData", [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData\x.required)"); },
     invalid_marker},
    {"ProgramData itself", [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData)"); }, invalid_marker},
    {"three levels", [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData\Maker\Driver\x.required)"); }, ""},
    // 10. The extension.
    {"an upper-case letter in the extension",
     [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData\Maker\x.Required)"); }, invalid_marker},
    {"another extension after it", [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData\Maker\x.required.txt)"); },
     invalid_marker},
    {"only a leading dot", [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData\Maker\.required)"); },
     invalid_marker},
    {"no extension", [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData\Maker\required)"); }, invalid_marker},
    {"several dots", [](DriverCleanupPlan& p) { marker(p, R"(C:\ProgramData\Maker\.x.required)"); }, ""},
};

class CleanupPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sandbox's root holds one folder per drive letter, which is why program_data() goes
    // through "C".
    auto opened = platform::open_sandbox_file_system({.root = drives()});
    ASSERT_TRUE(opened) << opened.error();
    files = *std::move(opened);
  }

  std::filesystem::path drives() const { return folder.path() / "drives"; }
  std::filesystem::path program_data() const { return drives() / "C" / "ProgramData"; }

  // Reads the environment and file system members at the time of the call, so a test can replace
  // either one and simply check again.
  std::expected<void, std::string> check(const DriverCleanupPlan& plan = valid_plan()) const {
    return validate_cleanup_plan(plan, *environment, *files);
  }

  // Declared first and therefore destroyed last, after the file system that works inside it.
  test_support::TempFolder folder;
  std::shared_ptr<platform::FileSystem> files;
  std::shared_ptr<platform::Environment> environment =
      platform::make_memory_environment({{"ProgramData", "C:\\ProgramData"}});
};

TEST_F(CleanupPlanTest, ChecksInOrderWithTheirTexts) {
  for (const auto& [name, change, failure] : plan_cases) {
    SCOPED_TRACE(name);
    // Built anew for each case, so one change cannot leak into the next.
    auto plan = valid_plan();
    change(plan);
    const auto checked = check(plan);
    // A passing plan is turned into an empty text, which lets one comparison serve both outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error(), failure);
  }
}

TEST_F(CleanupPlanTest, TheProgramDataVariable) {
  // The plan is valid, so the error can come only from the missing variable.
  environment = platform::make_memory_environment({});
  EXPECT_EQ(check().error(), "environment variable not found");
  // The byte 0xFF never occurs in UTF-8. The message quotes the value with its backslash doubled
  // and that byte replaced by U+FFFD.
  environment = platform::make_memory_environment({{"ProgramData", "C:\\Prog\xff"}});
  EXPECT_EQ(check().error(), "environment variable was not valid unicode: \"C:\\\\Prog\uFFFD\"");
  // The variable's own spelling of separators and dots does not matter.
  environment = platform::make_memory_environment({{"PROGRAMDATA", "c:/ProgramData/./"}});
  // Passing shows that the variable is found under an upper-case name too, and that
  // c:/ProgramData/./ still contains a marker written under C:\ProgramData.
  EXPECT_TRUE(check());
}

TEST_F(CleanupPlanTest, MarkerFoldersMustBeRegularDirectoriesWhereTheyExist) {
  const auto deep = valid_plan().rebootMarker;
  auto three_levels = valid_plan();
  // One folder deeper than the usual marker, so that a folder between ProgramData and the marker's
  // own folder can be tested as well.
  three_levels.rebootMarker = R"(C:\ProgramData\Maker\Driver\x.required)";

  // Nothing made yet: missing folders pass.
  EXPECT_TRUE(check(three_levels));

  // A real Driver folder waits behind the link. Code that followed the link would find ordinary
  // directories and pass, so the failures below show that the link itself is noticed.
  std::filesystem::create_directories(folder.path() / "elsewhere" / "Driver");
  std::filesystem::create_directory_symlink(folder.path() / "elsewhere", program_data() / "Maker");
  EXPECT_EQ(check().error(), "reboot marker parent is not a regular directory") << "a junction as the marker's folder";
  // Here the link is not the marker's direct folder but the one above it, so looking at the direct
  // parent alone would not be enough.
  EXPECT_EQ(check(three_levels).error(), "reboot marker parent is not a regular directory")
      << "a junction above the marker's folder";

  // Removes the link and not its target, which is linked again further down.
  std::filesystem::remove(program_data() / "Maker");
  std::ofstream(program_data() / "Maker") << "a file";
  EXPECT_EQ(check().error(), "reboot marker parent is not a regular directory");

  std::filesystem::remove(program_data() / "Maker");
  std::filesystem::create_directories(program_data() / "Maker");
  EXPECT_TRUE(check(three_levels)) << "the folder below Maker is still missing";
  // The reverse arrangement: Maker is now a real folder and the link is the marker's direct
  // parent.
  std::filesystem::create_directory_symlink(folder.path() / "elsewhere", program_data() / "Maker" / "Driver");
  EXPECT_EQ(check(three_levels).error(), "reboot marker parent is not a regular directory")
      << "a junction on the way up";
}

// The marker's folder is made first, so these outcomes depend on the marker entry alone.
TEST_F(CleanupPlanTest, TheMarkerMayOnlyBeARegularFile) {
  std::filesystem::create_directories(program_data() / "Maker");
  const auto marker_file = program_data() / "Maker" / "driver-removal.required";
  std::ofstream(marker_file) << "Driver removal requires restart.";
  EXPECT_TRUE(check()) << "an existing marker file is fine";

  // The same name has to be freed before a folder, and later a link, can take its place.
  std::filesystem::remove(marker_file);
  std::filesystem::create_directory(marker_file);
  EXPECT_EQ(check().error(), "reboot marker is not a regular file");

  std::filesystem::remove(marker_file);
  // The target is never created. If the link were followed, the marker would look missing, and a
  // missing marker passes.
  std::filesystem::create_symlink(folder.path() / "target", marker_file);
  EXPECT_EQ(check().error(), "reboot marker is not a regular file") << "a link, even a dangling one";
}

TEST_F(CleanupPlanTest, AFailedAttributeReadIsTheOsErrorText) {
  // The wrapper takes over the fixture's file system so that check() goes through it; the separate
  // pointer stays to set failures and count calls.
  auto failing = std::make_shared<platform::FailingFileSystem>(files);
  files = failing;
  // The second attribute read of this check is the marker's folder, as the first one is
  // ProgramData.
  failing->fail(platform::FileCall::attributes, 2, platform::windows_errors::access_denied);
  EXPECT_EQ(check().error(), "Access is denied. (os error 5)") << "the marker's folder, after ProgramData";
  // Counted from here and not from the first check. The folder Maker does not exist, which is
  // allowed, so the third read reaches the marker.
  failing->fail(platform::FileCall::attributes, 3, platform::windows_errors::sharing_violation);
  EXPECT_EQ(check().error(),
            "The process cannot access the file because it is being used by another process. (os error 32)")
      << "the marker itself";
  // The first check stops at its second read and the second check at its third, and 2 plus 3 is 5;
  // nothing is read after a failure.
  EXPECT_EQ(failing->calls(platform::FileCall::attributes), 5u);
}

}  // namespace
}  // namespace tarvelix::native_system
