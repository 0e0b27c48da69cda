#include "web_runtime/package_extraction.h"

#include <gtest/gtest.h>

#include "web_runtime_test_support.h"

namespace tarvelix::web_runtime {
namespace {

using namespace test_support;
namespace fs = std::filesystem;

constexpr unsigned kUnixLink = 0120777U << 16;

struct ArchiveCase {
  const char* what;
  std::vector<ZipEntry> entries;
  std::optional<std::string> error;                             // nullopt: extracted
  std::vector<std::pair<std::string, std::string>> files = {};  // present afterwards
  std::vector<std::string> absent = {};                         // not present afterwards
};

TEST(PackageExtraction, ArchiveEntryRules) {
  const ZipEntry page{"index.html", "<p>start</p>", {}, {}};
  const std::vector<ArchiveCase> cases = {
      {"plain package",
       {page, {"assets/app.js", "js", {}, {}}},
       std::nullopt,
       {{"index.html", "<p>start</p>"}, {"assets/app.js", "js"}}},
      {"parents without entries of their own",
       {page, {"a/b/c/deep.txt", "deep", {}, {}}},
       std::nullopt,
       {{"a/b/c/deep.txt", "deep"}}},
      {"folder entry", {{"empty/", "", {}, {}}, page}, std::nullopt, {{"index.html", "<p>start</p>"}}},
      {"./index.html counts as the root start page",
       {{"./index.html", "dot", {}, {}}},
       std::nullopt,
       {{"index.html", "dot"}}},
      {"a/../x lands at the top level",
       {page, {"a/../x.txt", "up and back", {}, {}}},
       std::nullopt,
       {{"x.txt", "up and back"}}},
      {"backslash separates folders",
       {page, {"css\\site.css", "css", {}, {}}},
       std::nullopt,
       {{"css/site.css", "css"}},
       {"css\\site.css"}},
      {"later duplicate wins",
       {page, {"dup.txt", "first", {}, {}}, {"dup.txt", "second", {}, {}}},
       std::nullopt,
       {{"dup.txt", "second"}}},
      {"MS-DOS entry with link-like attributes is a file",
       {page, {"lnk", "target", 0, kUnixLink}},
       std::nullopt,
       {{"lnk", "target"}}},
      {"../x escapes", {page, {"../x", "x", {}, {}}}, "zip entry escapes destination", {}, {"../x"}},
      {"a/../../x escapes", {page, {"a/../../x", "x", {}, {}}}, "zip entry escapes destination"},
      {"..\\x escapes", {page, {"..\\x", "x", {}, {}}}, "zip entry escapes destination"},
      {"root slash", {page, {"/etc/x", "x", {}, {}}}, "zip entry escapes destination"},
      {"root backslash", {page, {"\\x", "x", {}, {}}}, "zip entry escapes destination"},
      {"share prefix", {page, {"\\\\server\\share\\x", "x", {}, {}}}, "zip entry escapes destination"},
      {"drive letter", {page, {"C:x", "x", {}, {}}}, "zip entry escapes destination"},
      {"drive letter and root", {page, {"c:/x", "x", {}, {}}}, "zip entry escapes destination"},
      {"NUL in a name, which libzip shows as a space",
       {page, {std::string("evil\0../../pwn.txt", 18), "pwn", {}, {}}},
       "zip entry escapes destination",
       {},
       {"evil ..", "pwn.txt"}},
      {"Unix link", {page, {"lnk", "/etc/passwd", 3, kUnixLink}}, "zip symbolic links are not allowed", {}, {"lnk"}},
      {"refusal keeps what came before",
       {page, {"kept.txt", "kept", {}, {}}, {"../x", "x", {}, {}}, {"after.txt", "after", {}, {}}},
       "zip entry escapes destination",
       {{"index.html", "<p>start</p>"}, {"kept.txt", "kept"}},
       {"after.txt"}},
      {"start page only in a subfolder", {{"sub/index.html", "x", {}, {}}}, "web package has no root index.html"},
      {"start page is a folder", {{"index.html/", "", {}, {}}}, "web package has no root index.html"},
      {"empty archive", {}, "web package has no root index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const fs::path archive = folder.path() / "3";
    const fs::path destination = folder.path() / "cache" / "1";
    make_zip(archive, c.entries);

    const auto installed = install_web_package(archive, destination);
    if (c.error) {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), *c.error);
    } else {
      EXPECT_TRUE(installed) << installed.error();
    }
    for (const auto& [name, content] : c.files) EXPECT_EQ(read_file(destination / name), content) << name;
    for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(destination / name))) << name;
    EXPECT_FALSE(fs::exists(folder.path() / "cache" / "x")) << "nothing above the destination";
  }
}

// The plain end record's fields at their largest send a reader to the ZIP64
// end record for the real ones.
TEST(PackageExtraction, ReadsTheNamesThroughZip64EndRecords) {
  TempFolder folder;
  const fs::path archive = folder.path() / "3";
  make_zip(archive, {{"index.html", "page", {}, {}}, {"a/b.txt", "b", {}, {}}}, true);
  std::string bytes = read_file(archive);
  constexpr std::size_t kEndRecordBytes = 22;
  ASSERT_EQ(bytes.compare(bytes.size() - kEndRecordBytes, 4, "PK\x05\x06"), 0);
  bytes.replace(bytes.size() - kEndRecordBytes + 8, 12, 12, '\xFF');  // counts, size and offset
  write_file(archive, bytes);

  const auto installed = install_web_package(archive, folder.path() / "1");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(folder.path() / "1" / "a" / "b.txt"), "b");
}

// libzip takes the first end record of these two, the names' reader the
// last, an empty directory: an archive read two ways is refused whole.
TEST(PackageExtraction, RefusesAnArchiveWhoseEndRecordsDisagree) {
  TempFolder folder;
  const fs::path archive = folder.path() / "3";
  make_zip(archive, {{"index.html", "page", {}, {}}});
  write_file(archive, read_file(archive) + "PK\x05\x06" + std::string(18, '\0'));

  const auto installed = install_web_package(archive, folder.path() / "1");
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Zip archive inconsistent");
  EXPECT_FALSE(fs::exists(folder.path() / "1" / "index.html"));
}

TEST(PackageExtraction, ReplacesEarlierDestination) {
  TempFolder folder;
  const fs::path destination = folder.path() / "1";
  write_file(destination / "stale.txt", "old");
  make_zip(folder.path() / "3", {{"index.html", "new", {}, {}}});

  ASSERT_TRUE(install_web_package(folder.path() / "3", destination));
  EXPECT_FALSE(fs::exists(destination / "stale.txt"));
  EXPECT_EQ(read_file(destination / "index.html"), "new");
}

TEST(PackageExtraction, ReportsUnreadableArchives) {
  TempFolder folder;
  const auto missing = install_web_package(folder.path() / "none.zip", folder.path() / "1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  write_file(folder.path() / "3", "this is no zip archive, only text");
  const auto not_zip = install_web_package(folder.path() / "3", folder.path() / "1");
  ASSERT_FALSE(not_zip);
  EXPECT_EQ(not_zip.error(), "Not a zip archive");
}

TEST(PackageExtraction, DamagedEntryContentFailsWithReaderError) {
  TempFolder folder;
  const fs::path archive = folder.path() / "3";
  const std::string content(4096, 'a');
  make_zip(archive, {{"index.html", "x", {}, {}}, {"big.txt", content, {}, {}}});
  // Flip bytes inside the compressed data of the second entry.
  std::string bytes = read_file(archive);
  const auto at = bytes.find("big.txt") + 7 + 4;
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(bytes[at + i] ^ 0x5A);
  write_file(archive, bytes);

  const auto installed = install_web_package(archive, folder.path() / "1");
  ASSERT_FALSE(installed);
  EXPECT_FALSE(installed.error().empty());
}

}  // namespace
}  // namespace tarvelix::web_runtime
