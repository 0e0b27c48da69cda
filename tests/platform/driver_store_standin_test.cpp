// The stand-in driver store: placing OEM INFs in the store, the package
// tool's removals (done, done at restart, reported done with the files
// left, refused, unknown), its program path, and its machine-file section.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/json.h"
#include "platform/standin/driver_packages_json.h"
#include "platform/standin/driver_store_standin.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/memory_file_system.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;
using test_support::TempFolder;
using test_support::write_file;

constexpr std::string_view store_folder = "C:\\Windows\\System32\\DriverStore\\FileRepository\\acme.inf_amd64_1";
const std::string tool = "C:\\Windows\\System32\\pnputil.exe";

// Fixture for a store whose published packages have two files: the copy in the INF folder and the
// original in the store folder. Both live in the in-memory file system shared with the store, so a
// test can see what a removal deletes and what it leaves.
class DriverStoreStandinTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(create_folders(*files_, "C:\\Windows\\INF"));
    ASSERT_TRUE(create_folders(*files_, store_folder));
  }

  // Publishes a package as `published` from the store INF `store_name`.
  DriverPackage publish(std::string published, std::string store_name, PackageRemoval removal = {}) {
    const std::string store_inf = std::string(store_folder) + "\\" + store_name;
    EXPECT_TRUE(files_->write_file("C:\\Windows\\INF\\" + published, "[Version]\n"));
    EXPECT_TRUE(files_->write_file(store_inf, "[Version]\n"));
    DriverPackage package{.published_name = std::move(published), .store_inf = store_inf, .removal = removal};
    store_.add(package);
    return package;
  }

  RunResult remove(std::string_view name) {
    auto run = store_.run_package_tool({.program = tool, .arguments = {"-d", std::string(name)}});
    EXPECT_TRUE(run);
    // If the tool did not start, the expectation above has already failed the test; the empty
    // result only lets it run on.
    return run.value_or(RunResult{});
  }

  // Must stay declared before store_, which receives this pointer when it is constructed.
  std::shared_ptr<MemoryFileSystem> files_ = std::make_shared<MemoryFileSystem>();
  DriverStoreStandin store_{files_, "C:\\Windows"};
};

TEST_F(DriverStoreStandinTest, PlacesOemInfsOfTheInfFolderOnly) {
  const auto acme = publish("oem3.inf", "acme.inf");
  // Seeded to fail: the lookup returns 1168 although the package is in the store and names a store
  // INF.
  store_.add({.published_name = "oem7.inf", .store_inf = "C:\\x.inf", .locate_error = 1168});
  EXPECT_EQ(store_.driver_store_location("C:\\Windows\\INF\\oem3.inf"), acme.store_inf);
  // Case and slash direction make no difference, but the folder does: the same file name under
  // C:\Other is not found.
  EXPECT_EQ(store_.driver_store_location("c:/windows/inf/OEM3.INF"), acme.store_inf);
  EXPECT_EQ(store_.driver_store_location("C:\\Windows\\INF\\oem7.inf").error(), WindowsError{1168});
  EXPECT_EQ(store_.driver_store_location("C:\\Windows\\INF\\oem4.inf").error(), windows_errors::file_not_found);
  EXPECT_EQ(store_.driver_store_location("C:\\Other\\oem3.inf").error(), windows_errors::file_not_found);
}

// The exit code and the fate of the files are separate. With 0 or 3010 the store INF goes,
// leaves_files keeps both files despite exit code 0, and 5 changes nothing, so a caller cannot
// conclude from 0 alone that the files are gone.
TEST_F(DriverStoreStandinTest, RemovalsByExitCode) {
  const auto done = publish("oem1.inf", "done.inf");
  const auto at_restart = publish("oem2.inf", "restart.inf", {.exit_code = 3010, .stdout_text = "restart\r\n"});
  const auto left = publish("oem3.inf", "left.inf", {.leaves_files = true});
  const auto refused = publish("oem4.inf", "refused.inf", {.exit_code = 5, .stdout_text = "Access is denied.\r\n"});

  EXPECT_EQ(remove("OEM1.inf").exit_code, 0);
  EXPECT_FALSE(exists(*files_, "C:\\Windows\\INF\\oem1.inf"));
  EXPECT_FALSE(exists(*files_, done.store_inf));
  EXPECT_EQ(remove("oem1.inf").exit_code, 2);  // gone from the store

  const auto restart = remove("oem2.inf");
  EXPECT_EQ(restart.exit_code, 3010);
  EXPECT_EQ(restart.stdout_text, "restart\r\n");
  EXPECT_FALSE(exists(*files_, at_restart.store_inf));

  EXPECT_EQ(remove("oem3.inf").exit_code, 0);
  EXPECT_TRUE(exists(*files_, "C:\\Windows\\INF\\oem3.inf"));
  EXPECT_TRUE(exists(*files_, left.store_inf));

  EXPECT_EQ(remove("oem4.inf"), (RunResult{.exit_code = 5, .stdout_text = "Access is denied.\r\n"}));
  EXPECT_TRUE(exists(*files_, refused.store_inf));
  // A refused removal keeps the package registered, so its store location still resolves.
  EXPECT_EQ(store_.driver_store_location("C:\\Windows\\INF\\oem4.inf"), refused.store_inf);
}

TEST_F(DriverStoreStandinTest, OnlyThePackageToolOfTheWindowsDirectoryStarts) {
  // One package serves the whole test: the last call ends with 0 and not 2, which shows that the
  // three calls before it removed nothing.
  publish("oem1.inf", "done.inf");
  EXPECT_EQ(store_.run_package_tool({.program = "C:\\Tools\\pnputil.exe", .arguments = {"-d", "oem1.inf"}}).error(),
            windows_errors::file_not_found);
  // Never searched for on PATH.
  EXPECT_EQ(store_.run_package_tool({.program = "pnputil.exe", .arguments = {"-d", "oem1.inf"}}).error(),
            windows_errors::file_not_found);
  // Here the tool starts and rejects its arguments, so the outcome is an exit code. The wrong
  // paths above are start errors and have no exit code.
  EXPECT_EQ(store_.run_package_tool({.program = tool, .arguments = {"/delete-driver"}})->exit_code, 87);
  EXPECT_EQ(store_.run_package_tool({.program = "c:/WINDOWS/system32/PNPUTIL.EXE", .arguments = {"-d", "oem1.inf"}})
                ->exit_code,
            0);
}

TEST(DriverStoreMachineFile, KeepsPackagesAndRemovalsInItsSection) {
  TempFolder folder;
  const auto path = folder.path() / "machine.json";
  write_file(path, R"({"driverPackages": [
    {"publishedName": "oem3.inf", "storeInf": "C:\\Store\\a.inf"},
    {"publishedName": "oem4.inf", "storeInf": "C:\\Store\\b.inf", "locateError": 1168,
     "removal": {"exitCode": 3010, "stdout": "later", "leavesFiles": true}}]})");
  // Holds no INF files at all: the lookup and the removal below work from the package list alone.
  auto files = std::make_shared<MemoryFileSystem>();
  {
    auto store = DriverStoreStandin::open(*MachineFile::open(path), files, "C:\\Windows");
    ASSERT_TRUE(store) << store.error();
    EXPECT_EQ((*store)->driver_store_location("C:\\Windows\\INF\\oem4.inf").error(), WindowsError{1168});
    EXPECT_EQ((*store)->run_package_tool({.program = tool, .arguments = {"-d", "oem3.inf"}})->exit_code, 0);
  }
  // Opened anew from the same path, so the list comes from the file: oem3.inf stays removed, and
  // oem4.inf keeps its lookup error and its seeded removal.
  auto reopened = DriverStoreStandin::open(*MachineFile::open(path), files, "C:\\Windows");
  ASSERT_TRUE(reopened);
  EXPECT_EQ((*reopened)->to_json(), Json::parse(R"([
    {"publishedName": "oem4.inf", "storeInf": "C:\\Store\\b.inf", "locateError": 1168,
     "removal": {"exitCode": 3010, "stdout": "later", "leavesFiles": true}}])"));
}

TEST(DriverStoreMachineFile, RefusesMalformedPackages) {
  // Errors give the zero-based position of the package and then the path to the field, one level
  // deeper inside removal. Types are strict: the string "0" is not taken for an exit code, and -1
  // is refused for locateError, which is unsigned.
  for (const auto& [section, error] : std::initializer_list<std::pair<const char*, const char*>>{
           {R"({})", "invalid type: map, expected a sequence"},
           {R"([{"storeInf": "C:\\a.inf"}])", "package 0: missing field `publishedName`"},
           {R"([{"publishedName": "oem1.inf", "storeInf": "C:\\a.inf", "extra": 1}])",
            "package 0: unknown field `extra`, expected one of `publishedName`, `storeInf`, `locateError`, `removal`"},
           {R"([{"publishedName": "oem1.inf", "storeInf": "C:\\a.inf", "locateError": -1}])",
            "package 0: `locateError`: invalid value: integer `-1`, expected u32"},
           {R"([{"publishedName": "oem1.inf", "storeInf": "C:\\a.inf", "removal": {"exitCode": "0"}}])",
            "package 0: `removal`: `exitCode`: invalid type: string \"0\", expected i32"},
       }) {
    EXPECT_EQ(driver_packages_from_json(Json::parse(section)).error(), error) << section;
  }
}

}  // namespace
}  // namespace tarvelix::platform::standin
