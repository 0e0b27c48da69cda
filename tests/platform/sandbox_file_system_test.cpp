// What only the Linux sandbox can get wrong: names on disk, links and
// escapes out of its root.

#include "platform/linux/sandbox_file_system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace tarvelix::platform {
namespace {

using test_support::error_code;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

class SandboxFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_sandbox_file_system({.root = drives()});
    ASSERT_TRUE(opened) << opened.error();
    files = *std::move(opened);
    std::filesystem::create_directories(drives() / "C" / "Data");
    std::filesystem::create_directories(outside());
    write_file(outside() / "secret.txt", "secret");
  }

  std::filesystem::path drives() const { return folder.path() / "drives"; }
  std::filesystem::path data() const { return drives() / "C" / "Data"; }
  std::filesystem::path outside() const { return folder.path() / "outside"; }

  TempFolder folder;
  std::shared_ptr<FileSystem> files;
};

TEST_F(SandboxFileSystemTest, NamesOnDiskKeepTheCaseTheyWereWrittenIn) {
  ASSERT_TRUE(create_folders(*files, "C:\\Data\\Mixed Case\\Inner"));
  ASSERT_TRUE(files->write_file("C:\\DATA\\mixed case\\INNER\\File.Txt", "one"));
  ASSERT_TRUE(files->write_file("c:\\data\\MIXED CASE\\inner\\FILE.TXT", "two"));
  ASSERT_TRUE(files->append_file("C:\\Data\\Mixed Case\\Inner\\file.txt", "+"));
  EXPECT_EQ(read_file(data() / "Mixed Case" / "Inner" / "File.Txt"), "two+");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data() / "Mixed Case" / "Inner")) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"File.Txt"}) << "no second name, no temporary file";

  ASSERT_TRUE(files->rename("C:\\Data\\mixed case", "C:\\Data\\MIXED case", RenameMode::keep_existing));
  EXPECT_TRUE(std::filesystem::is_directory(data() / "MIXED case"));
  EXPECT_FALSE(std::filesystem::exists(data() / "Mixed Case"));
}

TEST_F(SandboxFileSystemTest, ExactNameWinsOverOneThatDiffersInCase) {
  write_file(data() / "a.txt", "lower");
  write_file(data() / "A.txt", "upper");
  EXPECT_EQ(files->read_file("C:\\Data\\A.txt"), "upper");
  EXPECT_EQ(files->read_file("C:\\Data\\a.txt"), "lower");
}

TEST_F(SandboxFileSystemTest, LinksAreNeverFollowed) {
  std::filesystem::create_symlink(outside() / "secret.txt", data() / "file-link");
  std::filesystem::create_directory_symlink(outside(), data() / "folder-link");
  std::filesystem::create_directory_symlink(outside(), drives() / "D");

  for (const auto* path : {"C:\\Data\\file-link", "C:\\Data\\folder-link\\secret.txt",
                           "C:\\Data\\FOLDER-LINK\\secret.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_code(files->read_file(path)), 5u);
    EXPECT_EQ(error_code(files->write_file(path, "changed")), 5u);
    EXPECT_EQ(error_code(files->append_file(path, "changed")), 5u);
    EXPECT_EQ(error_code(files->open_reader(path)), 5u);
  }
  // A link in a drive's place is no drive.
  EXPECT_EQ(error_code(files->read_file("D:\\secret.txt")), 3u);
  EXPECT_EQ(error_code(files->list_folder("D:\\")), 3u);
  EXPECT_EQ(error_code(files->list_folder("C:\\Data\\folder-link")), 5u);
  EXPECT_EQ(error_code(files->create_folder("C:\\Data\\folder-link\\new")), 5u);
  EXPECT_EQ(error_code(files->rename("C:\\Data\\folder-link\\secret.txt", "C:\\Data\\taken",
                                     RenameMode::keep_existing)),
            5u);
  // A link is not listed.
  EXPECT_EQ(files->list_folder("C:\\Data"), std::vector<FolderEntry>{});
  EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
  EXPECT_FALSE(std::filesystem::exists(outside() / "new"));
}

TEST_F(SandboxFileSystemTest, ALinkIsAReparsePointWhereverItLeads) {
  std::filesystem::create_symlink(outside() / "secret.txt", data() / "file-link");
  std::filesystem::create_directory_symlink(outside(), data() / "folder-link");
  std::filesystem::create_symlink(outside() / "gone", data() / "dangling-link");
  for (const auto* path : {"C:\\Data\\file-link", "C:\\Data\\FOLDER-LINK", "C:\\Data\\dangling-link"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(files->attributes(path), (FileAttributes{.directory = false, .reparse_point = true}));
  }
  // Below a link nothing is looked up.
  EXPECT_EQ(error_code(files->attributes("C:\\Data\\folder-link\\secret.txt")), 5u);
}

TEST_F(SandboxFileSystemTest, RemovalTakesLinksAwayWithoutFollowingThem) {
  std::filesystem::create_directories(data() / "Tree" / "Deeper");
  std::filesystem::create_directory_symlink(outside(), data() / "Tree" / "Deeper" / "folder-link");
  std::filesystem::create_symlink(outside() / "secret.txt", data() / "Tree" / "file-link");
  std::filesystem::create_symlink(outside() / "secret.txt", data() / "lone-link");

  ASSERT_TRUE(files->remove("C:\\Data\\lone-link"));
  ASSERT_TRUE(files->remove_tree("C:\\Data\\tree"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(data() / "lone-link")));
  EXPECT_FALSE(std::filesystem::exists(data() / "Tree"));
  EXPECT_EQ(read_file(outside() / "secret.txt"), "secret");
}

TEST_F(SandboxFileSystemTest, SeedingHappensOnFirstUseAndKeepsChanges) {
  const auto hosts = drives() / "C" / "Windows" / "System32" / "drivers" / "etc" / "hosts";
  EXPECT_TRUE(std::filesystem::is_directory(drives() / "C" / "Windows" / "Temp"));
  EXPECT_TRUE(std::filesystem::is_regular_file(hosts));
  write_file(hosts, "edited");
  std::filesystem::remove(drives() / "C" / "Windows" / "INF");

  const auto reopened = open_sandbox_file_system(
      {.root = drives(), .temp_folder = "C:\\Users\\Technician\\AppData\\Local\\Temp"});
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(read_file(hosts), "edited");
  EXPECT_TRUE(std::filesystem::is_directory(drives() / "C" / "Windows" / "INF"));
  EXPECT_TRUE(std::filesystem::is_directory(drives() / "C" / "Users" / "Technician" / "AppData" /
                                            "Local" / "Temp"));
}

TEST_F(SandboxFileSystemTest, UnusableRootIsNamed) {
  write_file(folder.path() / "a-file", "");
  const auto opened = open_sandbox_file_system({.root = folder.path() / "a-file"});
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find((folder.path() / "a-file").string()), std::string::npos);
}

}  // namespace
}  // namespace tarvelix::platform
