// Path checks as the page makes them: Windows path texts on the sandbox,
// keys exactly as passed, links followed inside the sandbox only, every
// failure false.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "machine/path_existence.h"
#include "platform/platform.h"
#include "platform/testing/failing_file_system.h"
#include "record_fields.h"
#include "support/files.h"
#include "support/host_harness.h"

namespace tarvelix::machine {
namespace {

using core::Json;
using logstore::RecordJson;
using test_support::Host;

// Exercises the path-existence query through the host's native_path_exists_many call and, in the
// last test, through check_paths directly. SetUp builds a drive C from ordinary Linux files below
// the host's folder, with links, a link loop and a pipe that the tests then name by Windows path.
// Two tests keep their expectations in a map from path text to bool, send its keys as the list and
// compare the whole answer with it. Another asks target_status for the Windows error codes that a
// plain false hides, and the rest cover the stored records and injected failures.
class PathExistenceTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto data = drive() / "Data";
    test_support::write_file(data / "Report.txt", "report");
    std::filesystem::create_directories(data / "Folder");
    // To Linux this target is one odd file name with backslashes in it, so the link resolves only
    // if the sandbox reads its text as a Windows path.
    std::filesystem::create_symlink("C:\\Data\\Report.txt", data / "absolute-link");
    std::filesystem::create_symlink("Report.txt", data / "relative-link");
    std::filesystem::create_symlink("/Data/Report.txt", data / "root-link");
    std::filesystem::create_symlink("C:\\Data\\Gone.txt", data / "dangling-link");
    std::filesystem::create_directory_symlink("C:\\Data", data / "folder-link");
    std::filesystem::create_symlink("loop-b", data / "loop-a");
    std::filesystem::create_symlink("loop-a", data / "loop-b");
    // Outside the sandbox: the target is read inside it, where there is no such file.
    test_support::write_file(host_.folder() / "outside.txt", "secret");
    // Linux itself could follow this link to a real file, so a true answer for it would show that
    // resolution had left the sandbox.
    std::filesystem::create_symlink(host_.folder() / "outside.txt", data / "outside-link");
    // A pipe exists but is neither a file nor a folder; the tests expect false for it, and error 5
    // from target_status.
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
  }

  std::filesystem::path drive() const { return host_.folder() / "windows-drives" / "C"; }

  Host host_;
};

TEST_F(PathExistenceTest, AnswersEachTextAsPassed) {
  const std::map<std::string, bool> expected = {
      {"C:\\Data\\Report.txt", true},
      // Another text for the same file is a key of its own.
      {"c:/data/REPORT.TXT", true},
      {"C:\\Data\\Folder", true},
      {"C:\\", true},
      {"C:\\Data\\Missing.txt", false},
      {"C:\\Nowhere\\Report.txt", false},
      {"C:\\Data\\Report.txt\\inner", false},
      {"C:\\Data\\absolute-link", true},
      {"C:\\Data\\relative-link", true},
      {"C:\\Data\\root-link", true},
      {"C:\\Data\\folder-link\\Folder", true},
      {"C:\\Data\\dangling-link", false},
      {"C:\\Data\\loop-a", false},
      {"C:\\Data\\outside-link", false},
      {"C:\\Data\\pipe", false},
      {"Data\\Report.txt", false},
      {"C:\\Data\\bad|name", false},
      {"\\\\server\\share\\Report.txt", false},
      {"D:\\Report.txt", false},
      {"", false},
  };
  Json paths = Json::array();
  for (const auto& [path, exists] : expected) paths.push_back(path);
  // Repeats two keys already in the list, so the size check below shows that duplicates fold into
  // one entry instead of adding to the answer.
  paths.push_back("C:\\Data\\Report.txt");
  paths.push_back("C:\\Data\\Missing.txt");
  const Json answer = host_.call("native_path_exists_many", {{"paths", paths}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ(answer["ok"].size(), expected.size());
  EXPECT_EQ((answer["ok"].get<std::map<std::string, bool>>()), expected);
  // An empty list is a valid request and gives an empty object, not an error.
  EXPECT_EQ(host_.call("native_path_exists_many", {{"paths", Json::array()}}), Json({{"ok", Json::object()}}));
}

TEST_F(PathExistenceTest, TakesRelativePathsFromTheProgramFolder) {
  test_support::write_file(drive() / "Program Files" / "Tarvelix Technician" / "Settings" / "app.ini", "x");
  const std::map<std::string, bool> expected = {
      {"Settings\\app.ini", true},
      {"settings/APP.INI", true},
      {".\\Settings", true},
      {".", true},
      {"C:Settings\\app.ini", true},
      {"C:", true},
      {"..\\..\\Data\\Report.txt", true},
      {"\\Data\\Report.txt", true},
      {"\\Data\\relative-link", true},
      {"app.ini", false},
      {"Settings\\app.ini\\inner", false},
      {"D:app.ini", false},
      {"Settings\\a|b", false},
  };
  Json paths = Json::array();
  for (const auto& [path, exists] : expected) paths.push_back(path);
  const Json answer = host_.call("native_path_exists_many", {{"paths", paths}});
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_EQ((answer["ok"].get<std::map<std::string, bool>>()), expected);
}

TEST_F(PathExistenceTest, FollowsLinksInsideTheSandboxWithWindowsErrors) {
  const auto& files = *host_.platform().file_system;
  // Reads the error without checking that there is one, so use it only for paths that must fail.
  const auto code = [&](const char* path) { return files.target_status(path).error().code; };
  // Size 6 is the length of "report", the target's content; the link's own text, Report.txt, has
  // 10 characters.
  EXPECT_EQ(files.target_status("C:\\Data\\relative-link")->size, 6u);
  EXPECT_EQ(files.target_status("C:\\Data\\folder-link")->kind, platform::FileKind::folder);
  EXPECT_EQ(code("C:\\Data\\dangling-link"), 2u);
  // The missing part, Gone, stands in the middle of the path, so the code is 3 (path not found)
  // rather than the 2 (file not found) of a missing last name.
  EXPECT_EQ(code("C:\\Data\\folder-link\\Gone\\x"), 3u);
  EXPECT_EQ(code("C:\\Data\\loop-a"), 1921u);
  EXPECT_EQ(code("C:\\Data\\pipe"), 5u);
  // status() itself still never follows a link.
  EXPECT_EQ(files.status("C:\\Data\\relative-link").error().code, 5u);
}

TEST_F(PathExistenceTest, IsAQueryWithoutStartRecord) {
  // The page is reported ready and the store awaited first, because the checks below read stored
  // records.
  ASSERT_EQ(host_.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host_.wait_for_store());
  EXPECT_EQ(host_.call("native_path_exists_many", {{"paths", {"C:\\Data\\Report.txt"}}}),
            Json({{"ok", {{"C:\\Data\\Report.txt", true}}}}));
  EXPECT_EQ(host_.call("native_path_exists_many", {{"paths", "C:\\Data\\Report.txt"}}),
            Json({{"err",
                   "invalid args `paths` for command `native_path_exists_many`: invalid type: string "
                   "\"C:\\\\Data\\\\Report.txt\", expected a sequence"}}));
  // The single expected record belongs to the valid call; the call refused for its argument type
  // adds none here.
  EXPECT_EQ(stable_records(host_, "native.native_path_exists_many.finished", 1),
            std::vector<RecordJson>{RecordJson::parse(R"({"level": "debug", "module": "native",
                "message": "Native operation completed", "fields": {"operation": "native_path_exists_many",
                "outcome": "success", "result": {"C:\\Data\\Report.txt": true}, "error_id": null}})")});
  // Checked after the finished record has arrived, so an empty result is not merely a start record
  // still on its way.
  EXPECT_TRUE(host_.records("native.native_path_exists_many.started").empty());
}

TEST(CheckPaths, APathThatCannotBeExaminedIsFalse) {
  test_support::TempFolder folder;
  auto made = platform::make_test_platform(folder.path());
  ASSERT_TRUE(made) << made.error();
  ASSERT_TRUE(made->file_system->write_file("C:\\Data.txt", "data"));
  platform::FailingFileSystem denied(made->file_system);
  // The same path answers true before the failure is set, which ties the false below to the denied
  // status call.
  EXPECT_EQ(check_paths(denied, {"C:\\Data.txt"}), (PathExistence{{"C:\\Data.txt", true}}));
  denied.fail_always(platform::FileCall::status, platform::windows_errors::access_denied);
  EXPECT_EQ(check_paths(denied, {"C:\\Data.txt", "C:\\"}), (PathExistence{{"C:\\Data.txt", false}, {"C:\\", false}}));
}

}  // namespace
}  // namespace tarvelix::machine
