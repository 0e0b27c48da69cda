#include "web_runtime/cache_slots.h"

#include <gtest/gtest.h>

#include "web_runtime_test_support.h"

namespace tarvelix::web_runtime {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

class CacheSlotsTest : public ::testing::Test {
 protected:
  fs::path slot(const char* name) const { return root / name; }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.insert(entry.path().filename().string());
    return names;
  }

  TempFolder folder;
  fs::path root = folder.path() / "cache";
};

TEST(CacheSlotValidity, NeedsRegularStartPageAndNonBlankVersion) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<std::string> version;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"start page and version", {{"index.html", "x"}}, "1.0.0", true},
      {"version with blanks around it", {{"index.html", "x"}}, " 1.0.0\n", true},
      {"version of blanks and a line end", {{"index.html", "x"}}, "   \n", false},
      {"version of Unicode white space", {{"index.html", "x"}}, "\u3000\u00a0", false},
      {"empty version", {{"index.html", "x"}}, "", false},
      {"version not UTF-8", {{"index.html", "x"}}, "\xff\xfe", false},
      {"no version file", {{"index.html", "x"}}, std::nullopt, false},
      {"no start page", {{"app.js", "x"}}, "1.0.0", false},
      {"start page is a folder", {{"index.html/inner.txt", "x"}}, "1.0.0", false},
  };
  for (const auto& c : cases) {
    TempFolder folder;
    make_slot(folder.path() / "0", c.files, c.version);
    EXPECT_EQ(is_valid_cache_dir(folder.path() / "0"), c.valid) << c.what;
  }
  TempFolder empty;
  EXPECT_FALSE(is_valid_cache_dir(empty.path() / "missing"));
}

TEST_F(CacheSlotsTest, RecoveryKeepsValidActiveSlotAndDropsLeftovers) {
  make_valid_slot(slot("0"), "1.0.0", "active");
  make_valid_slot(slot("1"), "2.0.0");
  make_valid_slot(slot("2"), "0.9.0");
  write_file(slot("3"), "partial download");
  write_file(root / ".m", "1");

  ASSERT_TRUE(recover_cache_slots(root));
  EXPECT_EQ(entries(), (std::set<std::string>{"0", ".m"}));
  EXPECT_EQ(read_file(slot("0") / "index.html"), "active");
}

TEST_F(CacheSlotsTest, RecoveryPromotesStagingBeforeBackup) {
  make_slot(slot("0"), {{"index.html", "broken"}}, std::nullopt);
  make_valid_slot(slot("1"), "2.0.0", "staged");
  make_valid_slot(slot("2"), "0.9.0", "backup");
  write_file(slot("3"), "zip");

  ASSERT_TRUE(recover_cache_slots(root));
  EXPECT_EQ(entries(), std::set<std::string>{"0"});
  EXPECT_EQ(read_file(slot("0") / "index.html"), "staged");
}

TEST_F(CacheSlotsTest, RecoveryRestoresBackupWhenStagingIsInvalid) {
  make_slot(slot("1"), {{"index.html", "half"}}, std::nullopt);
  make_valid_slot(slot("2"), "0.9.0", "backup");

  ASSERT_TRUE(recover_cache_slots(root));
  EXPECT_EQ(entries(), std::set<std::string>{"0"});
  EXPECT_EQ(read_file(slot("0") / "index.html"), "backup");
  EXPECT_EQ(*read_slot_version(slot("0")), "0.9.0");
}

TEST_F(CacheSlotsTest, RecoveryWithoutValidSlotLeavesOnlyTheRootAndMarker) {
  make_slot(slot("0"), {{"index.html", "x"}}, " ");
  make_slot(slot("1"), {{"app.js", "x"}}, "2.0.0");
  make_slot(slot("2"), {}, "1.0.0");
  write_file(slot("3"), "zip");
  write_file(root / ".m", "1");

  ASSERT_TRUE(recover_cache_slots(root));
  EXPECT_EQ(entries(), std::set<std::string>{".m"});
}

TEST_F(CacheSlotsTest, RecoveryCreatesMissingRoot) {
  ASSERT_TRUE(recover_cache_slots(root / "deeper"));
  EXPECT_TRUE(fs::is_directory(root / "deeper"));
}

TEST_F(CacheSlotsTest, RecoveryRemovesSlotLinksWithoutTouchingWhatTheyPointTo) {
  const fs::path outside = folder.path() / "outside";
  make_valid_slot(outside, "9.9.9", "someone else's files");
  fs::create_directories(root);
  fs::create_directory_symlink(outside, slot("1"));
  fs::create_directory_symlink(outside, slot("2"));
  make_valid_slot(slot("0"), "1.0.0");

  ASSERT_TRUE(recover_cache_slots(root));
  EXPECT_EQ(entries(), std::set<std::string>{"0"});
  EXPECT_EQ(read_file(outside / "index.html"), "someone else's files");
}

TEST_F(CacheSlotsTest, RemovePathHandlesNothingFilesAndTrees) {
  EXPECT_TRUE(remove_path(root / "nothing"));
  write_file(root / "file", "x");
  write_file(root / "tree/a/b/c.txt", "x");
  EXPECT_TRUE(remove_path(root / "file"));
  EXPECT_TRUE(remove_path(root / "tree"));
  EXPECT_EQ(entries(), std::set<std::string>{});
}

TEST_F(CacheSlotsTest, FirstActivationMovesStagingIntoPlace) {
  make_slot(slot("1"), {{"index.html", "new"}}, std::nullopt);
  write_file(slot("3"), "zip");

  ASSERT_TRUE(activate_web_package(root, "  2.0.0\n"));
  EXPECT_EQ(entries(), std::set<std::string>{"0"});
  EXPECT_EQ(read_file(slot("0") / ".v"), "2.0.0");
  EXPECT_EQ(read_file(slot("0") / "index.html"), "new");
}

TEST_F(CacheSlotsTest, ActivationReplacesPreviousPackage) {
  make_valid_slot(slot("0"), "1.0.0", "old");
  make_slot(slot("1"), {{"index.html", "new"}}, std::nullopt);
  make_valid_slot(slot("2"), "0.1.0", "stale backup");

  ASSERT_TRUE(activate_web_package(root, "2.0.0"));
  EXPECT_EQ(entries(), std::set<std::string>{"0"});
  EXPECT_EQ(read_file(slot("0") / "index.html"), "new");
}

TEST_F(CacheSlotsTest, FailedSwitchPutsPreviousPackageBack) {
  make_valid_slot(slot("0"), "1.0.0", "old");
  make_slot(slot("1"), {{"index.html", "new"}}, std::nullopt);
  // The switch of "1" to "0" fails; every other rename goes through.
  const RenamePath failing_switch = [&](const fs::path& from, const fs::path& to) -> Outcome {
    if (from == slot("1")) return std::unexpected(std::string("Permission denied (os error 13)"));
    return rename_path(from, to);
  };

  const auto activated = activate_web_package(root, "2.0.0", failing_switch);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error(), "Permission denied (os error 13)");
  EXPECT_EQ(read_file(slot("0") / "index.html"), "old");
  EXPECT_EQ(*read_slot_version(slot("0")), "1.0.0");
  EXPECT_FALSE(fs::exists(slot("2")));
}

TEST_F(CacheSlotsTest, ActivationWithoutStagingFailsAndKeepsActiveSlot) {
  make_valid_slot(slot("0"), "1.0.0", "old");
  const auto activated = activate_web_package(root, "2.0.0");
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(slot("0") / "index.html"), "old");
}

TEST(CacheRoot, NeedsInitializedAndHealthyLock) {
  auto runtime = create_web_runtime(full_test_config());
  EXPECT_EQ(cache_root(*runtime).error(), "cache path is not initialized");
  EXPECT_FALSE(has_valid_active_cache(*runtime));

  TempFolder folder;
  RecordingShell app(folder.path());
  ASSERT_TRUE(init_cache_paths(app, *runtime));
  EXPECT_EQ(*cache_root(*runtime), folder.path() / "tarvelix.technician" / runtime->cacheKey);
  EXPECT_EQ(**runtime->markerPath.lock(), *cache_root(*runtime) / ".m");

  runtime->cacheRoot.poison_for_test();
  EXPECT_EQ(cache_root(*runtime).error(), "cache path lock poisoned");
}

}  // namespace
}  // namespace tarvelix::web_runtime
