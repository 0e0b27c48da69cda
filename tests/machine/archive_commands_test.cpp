// compress and extract through the host, against the 7z program: archives
// it makes are unpacked, ours are listed (one block per non-empty file,
// never solid) and unpacked by it with the same bytes; the failure texts,
// the refused entries and the records.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <ranges>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "archive/header_encoding.h"
#include "core/base64.h"
#include "platform/linux/sandbox_own_files.h"
#include "platform/platform.h"
#include "platform/testing/failing_file_system.h"
#include "support/files.h"
#include "support/forged_seven_zip.h"
#include "support/host_harness.h"
#include "support/inotify_watches.h"
#include "support/random_content.h"
#include "support/seven_zip_tool.h"
#include "support/skip_or_fail.h"
#include "support/swapped_pipe.h"

namespace tarvelix::machine {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test_support::Host;
using test_support::random_bytes;
using test_support::read_file;
using test_support::run_seven_zip;
using test_support::seven_zip_installed;
using test_support::shell_quoted;
using test_support::write_file;

Json failure(const std::string& text) {
  return {{"err", {{"__native_log_error", 1}, {"original", text}, {"error_id", nullptr}}}};
}

const Json kTrue = {{"ok", true}};

// Every file and folder under `root` by its relative path ("/" between
// names), files with their content, folders as "<folder>".
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const auto name = fs::relative(item.path(), root).generic_string();
    tree[name] = item.is_directory() ? "<folder>" : read_file(item.path());
  }
  return tree;
}

// The "Path = " lines of `7z l -slt`, in listing order, with the block of
// each entry (empty without one).
std::vector<std::pair<std::string, std::string>> listed_entries(const std::string& listing) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t at = listing.find("----------");
  while ((at = listing.find("\nPath = ", at)) != std::string::npos) {
    at += 8;
    const auto end = listing.find('\n', at);
    const std::string path = listing.substr(at, end - at);
    const auto next = listing.find("\nPath = ", end);
    const auto block = listing.find("\nBlock = ", end);
    std::string block_text;
    if (block != std::string::npos && block < next) {
      block_text = listing.substr(block + 9, listing.find('\n', block + 9) - block - 9);
    }
    entries.emplace_back(path, block_text);
  }
  return entries;
}

// Seconds since 1970 of the first of January of `year`.
std::int64_t new_year(int year) {
  return std::chrono::sys_seconds(std::chrono::sys_days(std::chrono::year(year) / 1 / 1)).time_since_epoch().count();
}

// A file's last-access and last-write times in whole seconds since 1970,
// set and read without std::filesystem, whose nanoseconds end in 2262.
struct DiskTimes {
  std::int64_t accessed = 0;
  std::int64_t written = 0;
  friend bool operator==(const DiskTimes&, const DiskTimes&) = default;
};

std::ostream& operator<<(std::ostream& out, const DiskTimes& times) {
  return out << "{accessed " << times.accessed << ", written " << times.written << "}";
}

void set_disk_times(const fs::path& path, const DiskTimes& times) {
  const timespec values[2] = {{static_cast<time_t>(times.accessed), 0}, {static_cast<time_t>(times.written), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), values, AT_SYMLINK_NOFOLLOW), 0) << path;
}

DiskTimes disk_times(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) ADD_FAILURE() << "no " << path;
  return {status.st_atim.tv_sec, status.st_mtim.tv_sec};
}

// Years past 2262, where a clock of nanoseconds since 1970 ends.
constexpr int kLateYears[] = {2263, 2300, 2400};

struct CraftedEntry {
  std::string name;
  mode_t type = AE_IFREG;
  std::string content;  // the link target for a link
};

// An archive made by libarchive's own 7z writer, which takes any name.
void write_crafted_archive(const fs::path& path, const std::vector<CraftedEntry>& entries) {
  fs::create_directories(path.parent_path());
  ::archive* out = archive_write_new();
  ASSERT_EQ(archive_write_set_format_7zip(out), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(out, path.c_str()), ARCHIVE_OK);
  for (const auto& crafted : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, crafted.name.c_str());
    archive_entry_set_filetype(entry, crafted.type);
    archive_entry_set_perm(entry, 0644);
    if (crafted.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, crafted.content.c_str());
    } else {
      archive_entry_set_size(entry, static_cast<la_int64_t>(crafted.content.size()));
    }
    ASSERT_EQ(archive_write_header(out, entry), ARCHIVE_OK) << archive_error_string(out);
    if (crafted.type == AE_IFREG) archive_write_data(out, crafted.content.data(), crafted.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(out);
  archive_write_free(out);
}

// Sets the process locale for a test and puts the previous one back.
class ProcessLocale {
 public:
  ProcessLocale() : previous_(std::setlocale(LC_ALL, nullptr)) {}
  ~ProcessLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  bool set(const std::string& name) { return std::setlocale(LC_ALL, name.c_str()) != nullptr; }

 private:
  std::string previous_;
};

class ArchiveCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!seven_zip_installed()) TARVELIX_SKIP_OR_FAIL("the 7z program (p7zip-full) is not installed");
  }

  // C:\<path> on disk.
  fs::path on_disk(const std::string& windows_path) const {
    fs::path path = host.folder() / "windows-drives" / "C";
    for (const auto& name : std::views::split(windows_path.substr(3), '\\')) {
      path /= std::string(name.begin(), name.end());
    }
    return path;
  }
  Json compress(const std::string& src, const std::string& dest) {
    return host.call("compress", {{"src", src}, {"dest", dest}}, std::chrono::seconds(60));
  }
  Json extract(const std::string& src, const std::string& dest) {
    return host.call("extract", {{"src", src}, {"dest", dest}}, std::chrono::seconds(60));
  }

  Host host;
};

TEST_F(ArchiveCommandsTest, CompressedFolderIsListedAndUnpackedBySevenZip) {
  write_file(on_disk("C:\\data\\docs\\a.txt"), "alpha\n");
  write_file(on_disk("C:\\data\\docs\\big.bin"), random_bytes(3 << 20, 7) + std::string(1 << 20, 'z'));
  write_file(on_disk("C:\\data\\docs\\empty.txt"), "");
  write_file(on_disk("C:\\data\\docs\\nested\\deeper\\c.txt"), "gamma");
  fs::create_directories(on_disk("C:\\data\\docs\\sub"));
  const fs::file_time_type written = fs::file_time_type::clock::now() - std::chrono::hours(50);
  fs::last_write_time(on_disk("C:\\data\\docs\\a.txt"), written);

  ASSERT_EQ(compress("C:\\data\\docs", "C:\\out\\docs.7z"), kTrue);

  const auto listing = run_seven_zip("l -slt " + shell_quoted(on_disk("C:\\out\\docs.7z")));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_NE(listing.output.find("\nSolid = -\n"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("\nBlocks = 3\n"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("\nMethod = LZMA2:"), std::string::npos) << listing.output;
  // Depth first in name order, the root folder first; the empty file has no block.
  const std::vector<std::pair<std::string, std::string>> expected = {{"", ""},
                                                                     {"a.txt", "0"},
                                                                     {"big.bin", "1"},
                                                                     {"empty.txt", ""},
                                                                     {"nested", ""},
                                                                     {"nested/deeper", ""},
                                                                     {"nested/deeper/c.txt", "2"},
                                                                     {"sub", ""}};
  EXPECT_EQ(listed_entries(listing.output), expected) << listing.output;

  const fs::path unpacked = host.folder() / "unpacked";
  const auto run = run_seven_zip("x -y -o" + shell_quoted(unpacked) + " " + shell_quoted(on_disk("C:\\out\\docs.7z")));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(tree_of(unpacked), tree_of(on_disk("C:\\data\\docs")));
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(unpacked / "a.txt")),
            std::chrono::floor<std::chrono::seconds>(written));

  // And back through extract, into a folder that is not there yet.
  ASSERT_EQ(extract("C:\\out\\docs.7z", "C:\\back\\docs"), kTrue);
  EXPECT_EQ(tree_of(on_disk("C:\\back\\docs")), tree_of(on_disk("C:\\data\\docs")));
  EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::last_write_time(on_disk("C:\\back\\docs\\a.txt"))),
            std::chrono::floor<std::chrono::seconds>(written));
}

// compress on a file system that fails the calls a test chooses.
class CompressOnFailingFilesTest : public ::testing::Test {
 protected:
  static test_support::HostOptions failing(std::shared_ptr<platform::FailingFileSystem>& files) {
    test_support::HostOptions options;
    options.seed = [&files](platform::TestPlatform& platform) {
      files = std::make_shared<platform::FailingFileSystem>(platform.file_system);
      platform.wrap(&platform::Platform::file_system, files);
    };
    return options;
  }
  Json compress(const std::string& src, const std::string& dest) {
    return host.call("compress", {{"src", src}, {"dest", dest}}, std::chrono::seconds(60));
  }

  std::shared_ptr<platform::FailingFileSystem> files;
  Host host{failing(files)};
};

TEST_F(CompressOnFailingFilesTest, AnswersOnceItsArchiveIsFlushedAndNamesAFailedFlush) {
  ASSERT_TRUE(platform::create_folders(*files, "C:\\data"));
  ASSERT_TRUE(files->write_file("C:\\data\\a.txt", "alpha"));

  EXPECT_EQ(compress("C:\\data", "C:\\out\\a.7z"), kTrue);
  EXPECT_EQ(files->calls(platform::FileCall::in_place_flush), 1u);  // the archive's, not its spill file's
  files->fail(platform::FileCall::in_place_flush, 1, platform::windows_errors::disk_full);
  EXPECT_EQ(compress("C:\\data", "C:\\out\\b.7z"),
            failure("I/O error: There is not enough space on the disk. (os error 112): \"C:\\out\\b.7z\""));
}

// A file that vanished between its listing and its opening is named by its
// path; a failed read or write of an entry's content by the entry.
TEST_F(CompressOnFailingFilesTest, FailureNamesTheFileOrTheEntry) {
  ASSERT_TRUE(platform::create_folders(*files, "C:\\tree"));
  ASSERT_TRUE(files->write_file("C:\\tree\\a-large.txt", random_bytes(1 << 20, 1)));
  for (const std::string name : {"b0.txt", "b1.txt", "b2.txt"}) {
    ASSERT_TRUE(files->write_file("C:\\tree\\" + name, name));
  }
  struct Case {
    platform::FileCall call;
    std::size_t nth;
    platform::WindowsError error;
    std::string text;
  };
  const std::vector<Case> cases = {
      {platform::FileCall::open_reader, 3, platform::windows_errors::file_not_found,
       "I/O error: The system cannot find the file specified. (os error 2): \"C:\\tree\\b1.txt\""},
      {platform::FileCall::reader_read, 1, platform::windows_errors::access_denied,
       "I/O error: Access is denied. (os error 5): Encode entry: a-large.txt"},
      // EIO
      {platform::FileCall::reader_read, 1, platform::windows_errors::io_device,
       "I/O error: The request could not be performed because of an I/O device error. (os error 1117): Encode entry: "
       "a-large.txt"},
      // The first write is the signature header's placeholder.
      {platform::FileCall::in_place_write, 2, platform::windows_errors::disk_full,
       "I/O error: There is not enough space on the disk. (os error 112): Encode entry: a-large.txt"},
  };
  for (const auto& [call, nth, error, text] : cases) {
    SCOPED_TRACE(text);
    files->fail(call, nth, error);
    EXPECT_EQ(compress("C:\\tree", "C:\\failed.7z"), failure(text));
  }
}

TEST_F(ArchiveCommandsTest, SingleFileIsOneEntryAndAnExistingArchiveIsReplaced) {
  write_file(on_disk("C:\\data\\a.txt"), "alpha");
  write_file(on_disk("C:\\out\\a.7z"), std::string(100000, 'x'));

  ASSERT_EQ(compress("C:\\data\\a.txt", "C:\\out\\a.7z"), kTrue);

  const auto listing = run_seven_zip("l -slt " + shell_quoted(on_disk("C:\\out\\a.7z")));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_EQ(listed_entries(listing.output), (std::vector<std::pair<std::string, std::string>>{{"a.txt", "0"}}));
  EXPECT_LT(fs::file_size(on_disk("C:\\out\\a.7z")), 1000u);
}

TEST_F(ArchiveCommandsTest, LinksAndTheArchiveItselfStayOut) {
  write_file(on_disk("C:\\data\\docs\\a.txt"), "alpha");
  write_file(host.folder() / "secret" / "s.txt", "secret");
  fs::create_directory_symlink(host.folder() / "secret", on_disk("C:\\data\\docs\\linked"));
  fs::create_symlink(host.folder() / "secret" / "s.txt", on_disk("C:\\data\\docs\\s.txt"));

  ASSERT_EQ(compress("C:\\data\\docs", "C:\\data\\docs\\self.7z"), kTrue);

  const auto listing = run_seven_zip("l -slt " + shell_quoted(on_disk("C:\\data\\docs\\self.7z")));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_EQ(listed_entries(listing.output),
            (std::vector<std::pair<std::string, std::string>>{{"", ""}, {"a.txt", "0"}}));
}

TEST_F(ArchiveCommandsTest, SevenZipArchiveIsUnpackedOverAnExistingFolder) {
  const fs::path staged = host.folder() / "staged";
  write_file(staged / "a.txt", "new alpha");
  write_file(staged / "inner" / "b.bin", random_bytes(300000, 3));
  write_file(staged / "empty", "");
  fs::create_directories(staged / "hollow");
  const auto made =
      run_seven_zip("a -t7z " + shell_quoted(on_disk("C:\\in\\made.7z")) + " " + shell_quoted(staged) + "/*");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  write_file(on_disk("C:\\dest\\a.txt"), "old alpha");
  write_file(on_disk("C:\\dest\\keep.txt"), "kept");

  ASSERT_EQ(extract("C:\\in\\made.7z", "C:\\dest"), kTrue);

  auto expected = tree_of(staged);
  expected["keep.txt"] = "kept";
  EXPECT_EQ(tree_of(on_disk("C:\\dest")), expected);
}

TEST_F(ArchiveCommandsTest, RelativePathsAreTakenFromTheProgramFolder) {
  const std::string program = "C:\\Program Files\\Tarvelix Technician\\";
  write_file(on_disk(program + "docs\\a.txt"), "alpha");
  write_file(on_disk(program + "docs\\sub\\b.txt"), "beta");
  const std::vector<std::pair<std::string, std::string>> docs_entries = {
      {"", ""}, {"a.txt", "0"}, {"sub", ""}, {"sub/b.txt", "1"}};

  // The folder above the archive is made from the working folder too.
  ASSERT_EQ(compress("docs", "out\\docs.7z"), kTrue);
  auto listing = run_seven_zip("l -slt " + shell_quoted(on_disk(program + "out\\docs.7z")));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_EQ(listed_entries(listing.output), docs_entries);

  ASSERT_EQ(compress("docs", "C:docs\\self.7z"), kTrue);
  listing = run_seven_zip("l -slt " + shell_quoted(on_disk(program + "docs\\self.7z")));
  EXPECT_EQ(listed_entries(listing.output), docs_entries) << "the archive packed itself";
  fs::remove(on_disk(program + "docs\\self.7z"));

  ASSERT_EQ(compress(".\\docs\\a.txt", "single.7z"), kTrue);
  listing = run_seven_zip("l -slt " + shell_quoted(on_disk(program + "single.7z")));
  EXPECT_EQ(listed_entries(listing.output), (std::vector<std::pair<std::string, std::string>>{{"a.txt", "0"}}));

  ASSERT_EQ(extract("out\\docs.7z", "C:back\\docs"), kTrue);
  EXPECT_EQ(tree_of(on_disk(program + "back\\docs")), tree_of(on_disk(program + "docs")));
  ASSERT_EQ(extract("\\Program Files\\Tarvelix Technician\\single.7z", "..\\unpacked"), kTrue);
  EXPECT_EQ(tree_of(on_disk("C:\\Program Files\\unpacked")), (std::map<std::string, std::string>{{"a.txt", "alpha"}}));

  // Failures name the path as it was passed.
  EXPECT_EQ(compress("missing", "m.7z"),
            failure("I/O error: The system cannot find the file specified. (os error 2): \"missing\""));
  EXPECT_EQ(extract("none.7z", "never"),
            failure("I/O error: The system cannot find the file specified. (os error 2): \"none.7z\""));
}

TEST_F(ArchiveCommandsTest, FailureTexts) {
  fs::create_directories(on_disk("C:\\data"));
  fs::create_directories(on_disk("C:\\in"));
  // A missing source: dest has been created and stays.
  EXPECT_EQ(compress("C:\\data\\missing", "C:\\out\\m.7z"),
            failure("I/O error: The system cannot find the file specified. (os error 2): \"C:\\data\\missing\""));
  EXPECT_TRUE(fs::exists(on_disk("C:\\out\\m.7z")));

  write_file(on_disk("C:\\blocker"), "a file");
  EXPECT_EQ(compress("C:\\data", "C:\\blocker\\x\\a.7z"),
            failure("I/O error: The system cannot find the path specified. (os error 3): "
                    "Create dir failed: \"C:\\blocker\\x\\a.7z\""));

  // A missing archive fails before dest is made.
  EXPECT_EQ(extract("C:\\in\\none.7z", "C:\\never"),
            failure("I/O error: The system cannot find the file specified. (os error 2): \"C:\\in\\none.7z\""));
  EXPECT_FALSE(fs::exists(on_disk("C:\\never")));

  write_file(on_disk("C:\\in\\text.7z"), "not an archive");
  const auto bad = extract("C:\\in\\text.7z", "C:\\never");
  ASSERT_TRUE(bad.contains("err")) << bad;
  EXPECT_TRUE(bad["err"]["original"].get<std::string>().starts_with("7z error: ")) << bad;
  EXPECT_FALSE(fs::exists(on_disk("C:\\never")));

  const fs::path staged = host.folder() / "staged";
  write_file(staged / "a.txt", "alpha");
  const auto locked = run_seven_zip("a -t7z -psecret " + shell_quoted(on_disk("C:\\in\\locked.7z")) + " " +
                                    shell_quoted(staged / "a.txt"));
  ASSERT_EQ(locked.exit_code, 0) << locked.output;
  const auto needs_password = extract("C:\\in\\locked.7z", "C:\\locked");
  ASSERT_TRUE(needs_password.contains("err")) << needs_password;
  EXPECT_FALSE(fs::exists(on_disk("C:\\locked\\a.txt")));

  // A damaged block fails its CRC; the file is not written.
  write_file(on_disk("C:\\data\\big.txt"), random_bytes(100000, 9));
  ASSERT_EQ(compress("C:\\data\\big.txt", "C:\\in\\big.7z"), kTrue);
  std::string bytes = read_file(on_disk("C:\\in\\big.7z"));
  bytes[32 + 50000] = static_cast<char>(bytes[32 + 50000] ^ 0x55);
  write_file(on_disk("C:\\in\\big.7z"), bytes);
  const auto damaged = extract("C:\\in\\big.7z", "C:\\damaged");
  ASSERT_TRUE(damaged.contains("err")) << damaged;
  EXPECT_TRUE(damaged["err"]["original"].get<std::string>().starts_with("7z error: ")) << damaged;
  EXPECT_FALSE(fs::exists(on_disk("C:\\damaged\\big.txt")));
}

// A coder this build does not decode is told when the archive is opened:
// no entry is written and dest is not made, also for BCJ over PPMd that
// libarchive calls damaged (x86 code here) part way through its folder,
// after the entries before. The next call is answered.
TEST_F(ArchiveCommandsTest, UnsupportedCoderIsRefusedBeforeDestIsMade) {
  const fs::path staged = host.folder() / "staged";
  write_file(staged / "a.txt", "alpha");
  write_file(staged / "b.txt", "beta");
  write_file(staged / "code.bin", read_file("/bin/ls").substr(0, 100000));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-m0=Deflate64", "7z error: unsupported coder Deflate64 (040109)"},
      {"-m0=BCJ -m1=PPMd",
       "7z error: unsupported coder BCJ (03030103) over PPMD (030401): libarchive, which decodes it on some content "
       "only, does not decode this one (Damaged 7-Zip archive)"},
  };
  for (const auto& [methods, error] : cases) {
    SCOPED_TRACE(methods);
    fs::remove(on_disk("C:\\in\\refused.7z"));
    const auto made = run_seven_zip("a -t7z " + methods + " " + shell_quoted(on_disk("C:\\in\\refused.7z")) + " " +
                                    shell_quoted(staged) + "/*");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    EXPECT_EQ(extract("C:\\in\\refused.7z", "C:\\out\\dest"), failure(error));
    EXPECT_FALSE(fs::exists(on_disk("C:\\out")));
  }
  write_file(on_disk("C:\\data\\a.txt"), "alpha");
  ASSERT_EQ(compress("C:\\data\\a.txt", "C:\\in\\sound.7z"), kTrue);
  EXPECT_EQ(extract("C:\\in\\sound.7z", "C:\\out\\dest"), kTrue);
}

// x86 programs that 7z packs with PPMd, under BCJ it adds by itself: where
// libarchive decodes them they are extracted as `7z x` writes them; where
// a later folder does not decode, nothing is written, into a dest that is
// not there yet or one that is.
TEST_F(ArchiveCommandsTest, BcjOverPpmdIsExtractedWhereLibarchiveDecodesIt) {
  const fs::path staged = host.folder() / "staged";
  write_file(staged / "a.txt", "alpha");
  // Copied with their mode: 7z adds BCJ to a file one may run.
  for (const char* program : {"ls", "grep"}) fs::copy_file(fs::path("/usr/bin") / program, staged / program);
  const auto made = [&](const std::string& archive, const std::string& files) {
    const auto run = run_seven_zip("a -t7z -m0=PPMd " + shell_quoted(on_disk(archive)) + " " + files);
    ASSERT_EQ(run.exit_code, 0) << run.output;
  };
  made("C:\\in\\read.7z", shell_quoted(staged / "a.txt") + " " + shell_quoted(staged / "ls"));
  const auto listing = run_seven_zip("l -slt " + shell_quoted(on_disk("C:\\in\\read.7z")));
  ASSERT_NE(listing.output.find("\nMethod = BCJ PPMD:"), std::string::npos) << listing.output;
  const fs::path unpacked = host.folder() / "unpacked";
  const auto run = run_seven_zip("x -y -o" + shell_quoted(unpacked) + " " + shell_quoted(on_disk("C:\\in\\read.7z")));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  EXPECT_EQ(extract("C:\\in\\read.7z", "C:\\out\\read"), kTrue);
  EXPECT_EQ(tree_of(on_disk("C:\\out\\read")), tree_of(unpacked));

  // ls decodes, grep in the folder after it does not.
  made("C:\\in\\refused.7z", shell_quoted(staged / "ls"));
  made("C:\\in\\refused.7z", shell_quoted(staged / "grep"));
  const Json refused = failure(
      "7z error: unsupported coder BCJ (03030103) over PPMD (030401): libarchive, which decodes it on some content "
      "only, does not decode this one (Damaged 7-Zip archive)");
  EXPECT_EQ(extract("C:\\in\\refused.7z", "C:\\out\\missing\\dest"), refused);
  EXPECT_FALSE(fs::exists(on_disk("C:\\out\\missing")));
  write_file(on_disk("C:\\out\\there\\old.txt"), "old");
  EXPECT_EQ(extract("C:\\in\\refused.7z", "C:\\out\\there"), refused);
  EXPECT_EQ(tree_of(on_disk("C:\\out\\there")), (std::map<std::string, std::string>{{"old.txt", "old"}}));
}

// A difference archive, as 7z's update makes one, stores attributes for
// some entries only, which libarchive does not read: where its folder is
// libarchive's (PPMd) that is told when the headers are read, before dest is
// made; where it is ours, it is extracted.
TEST_F(ArchiveCommandsTest, DifferenceArchiveLibarchiveDoesNotReadIsRefusedBeforeDestIsMade) {
  const fs::path staged = host.folder() / "st";
  for (const std::string methods : {"-m0=PPMd", "-m0=LZMA2"}) {
    SCOPED_TRACE(methods);
    fs::remove(on_disk("C:\\in\\base.7z"));
    fs::remove(on_disk("C:\\in\\diff.7z"));
    write_file(staged / "a.txt", "first");
    write_file(staged / "gone.txt", "removed");
    ASSERT_EQ(
        run_seven_zip("a -t7z " + methods + " " + shell_quoted(on_disk("C:\\in\\base.7z")) + " " + shell_quoted(staged))
            .exit_code,
        0);
    fs::remove(staged / "gone.txt");
    write_file(staged / "a.txt", "changed");
    const auto made = run_seven_zip("u " + shell_quoted(on_disk("C:\\in\\base.7z")) + " " + methods + " -u- " +
                                    shell_quoted("-up0q3r2x2y2z0w2!" + on_disk("C:\\in\\diff.7z").string()) + " " +
                                    shell_quoted(staged));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const auto answer = extract("C:\\in\\diff.7z", "C:\\out\\dest");
    if (methods == "-m0=PPMd") {
      EXPECT_EQ(answer, failure("7z error: libarchive, which decodes PPMD (030401), does not read attributes stored "
                                "for some entries only"));
      EXPECT_FALSE(fs::exists(on_disk("C:\\out")));
    } else {
      EXPECT_EQ(answer, kTrue);
      EXPECT_EQ(tree_of(on_disk("C:\\out\\dest")),
                (std::map<std::string, std::string>{{"st", "<folder>"}, {"st/a.txt", "changed"}}));
    }
  }
}

TEST_F(ArchiveCommandsTest, EntriesThatLeaveTheDestinationAreRefused) {
  struct Case {
    std::vector<CraftedEntry> entries;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"../evil.txt", AE_IFREG, "x"}}, "unsafe entry: the name climbs out of the destination: \"../evil.txt\""},
      {{{"a/../../evil.txt", AE_IFREG, "x"}},
       "unsafe entry: the name climbs out of the destination: \"a/../../evil.txt\""},
      {{{"..\\evil.txt", AE_IFREG, "x"}}, "unsafe entry: the name climbs out of the destination: \"..\\evil.txt\""},
      {{{"/evil.txt", AE_IFREG, "x"}}, "unsafe entry: the name is absolute: \"/evil.txt\""},
      {{{"C:evil.txt", AE_IFREG, "x"}}, "unsafe entry: the name holds a drive: \"C:evil.txt\""},
      {{{"ok.txt", AE_IFREG, "fine"}, {"sub/../../evil.txt", AE_IFREG, "x"}},
       "unsafe entry: the name climbs out of the destination: \"sub/../../evil.txt\""},
  };
  int index = 0;
  for (const auto& [entries, error] : cases) {
    SCOPED_TRACE(error);
    const std::string archive = "C:\\in\\hostile" + std::to_string(index) + ".7z";
    const std::string dest = "C:\\jail" + std::to_string(index) + "\\inside";
    write_crafted_archive(on_disk(archive), entries);
    EXPECT_EQ(extract(archive, dest), failure(error));
    EXPECT_FALSE(fs::exists(on_disk("C:\\jail" + std::to_string(index) + "\\evil.txt")));
    EXPECT_FALSE(fs::exists(on_disk("C:\\evil.txt")));
    ++index;
  }
  // What came before the refused entry stays.
  EXPECT_EQ(read_file(on_disk("C:\\jail5\\inside\\ok.txt")), "fine");
}

TEST_F(ArchiveCommandsTest, LinkInTheDestinationIsNotFollowed) {
  const fs::path outside = host.folder() / "outside";
  fs::create_directories(outside);
  fs::create_directories(on_disk("C:\\dest"));
  fs::create_directory_symlink(outside, on_disk("C:\\dest\\sub"));
  write_crafted_archive(on_disk("C:\\in\\a.7z"), {{"sub/x.txt", AE_IFREG, "x"}});

  const auto answer = extract("C:\\in\\a.7z", "C:\\dest");
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(ArchiveCommandsTest, NamesBeyondAsciiAreKeptWhateverTheLocale) {
  const fs::path staged = host.folder() / "staged";
  write_file(staged / "Grüße.txt", "grüße");
  write_file(staged / "Привет" / "файл.txt", "привет");
  write_file(staged / "中文.txt", "中文");
  // The second is read by libarchive.
  for (const auto& [archive, coder] : std::vector<std::pair<std::string, std::string>>{
           {"C:\\in\\names.7z", "-m0=LZMA2"}, {"C:\\in\\names-ppmd.7z", "-m0=PPMd"}}) {
    const auto made =
        run_seven_zip("a -t7z " + coder + " " + shell_quoted(on_disk(archive)) + " " + shell_quoted(staged) + "/*");
    ASSERT_EQ(made.exit_code, 0) << made.output;
  }
  fs::create_directories(on_disk("C:\\data"));
  fs::copy(staged, on_disk("C:\\data\\names"), fs::copy_options::recursive);

  ProcessLocale locale;
  int index = 0;
  for (const std::string name : {"C", "de_DE.ISO-8859-1", "ru_RU.KOI8-R", "C.UTF-8"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(locale.set(name)) << "locales-all is not installed";
    const std::string suffix = std::to_string(index++);
    EXPECT_EQ(extract("C:\\in\\names.7z", "C:\\theirs" + suffix), kTrue);
    EXPECT_EQ(tree_of(on_disk("C:\\theirs" + suffix)), tree_of(staged));
    EXPECT_EQ(extract("C:\\in\\names-ppmd.7z", "C:\\theirs-ppmd" + suffix), kTrue);
    EXPECT_EQ(tree_of(on_disk("C:\\theirs-ppmd" + suffix)), tree_of(staged));
    ASSERT_EQ(compress("C:\\data\\names", "C:\\out\\names" + suffix + ".7z"), kTrue);
    EXPECT_EQ(extract("C:\\out\\names" + suffix + ".7z", "C:\\ours" + suffix), kTrue);
    EXPECT_EQ(tree_of(on_disk("C:\\ours" + suffix)), tree_of(staged));
  }
}

// p7zip keeps a symbolic link as an entry whose content is the link's
// target; read by our own decoder or by libarchive, the same files.
TEST_F(ArchiveCommandsTest, LinkEntriesAreWrittenAsFilesHoldingWhatTheyStore) {
  const fs::path staged = host.folder() / "staged";
  write_file(staged / "a.txt", "alpha");
  write_file(staged / "sub" / "b.txt", "beta");
  fs::create_symlink("a.txt", staged / "b-link");
  fs::create_symlink("/etc/passwd", staged / "c-outside");
  fs::create_directory_symlink("sub", staged / "d-folder-link");
  fs::create_symlink("\xFF\xFE not UTF-8", staged / "e-raw-link");
  write_file(staged / "z.txt", "last");
  const std::map<std::string, std::string> expected = {{"a.txt", "alpha"},
                                                       {"b-link", "a.txt"},
                                                       {"c-outside", "/etc/passwd"},
                                                       {"d-folder-link", "sub"},
                                                       {"e-raw-link", "\xFF\xFE not UTF-8"},
                                                       {"sub", "<folder>"},
                                                       {"sub/b.txt", "beta"},
                                                       {"z.txt", "last"}};
  int index = 0;
  for (const std::string coder : {"-m0=LZMA2", "-m0=PPMd"}) {
    SCOPED_TRACE(coder);
    const std::string suffix = std::to_string(index++);
    const std::string archive = "C:\\in\\links" + suffix + ".7z";
    const auto made =
        run_seven_zip("a -t7z " + coder + " " + shell_quoted(on_disk(archive)) + " " + shell_quoted(staged) + "/*");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const auto listing = run_seven_zip("l -slt " + shell_quoted(on_disk(archive)));
    ASSERT_NE(listing.output.find(" lrwxrwxrwx\n"), std::string::npos) << listing.output;

    ASSERT_EQ(extract(archive, "C:\\dest" + suffix), kTrue);

    EXPECT_EQ(tree_of(on_disk("C:\\dest" + suffix)), expected);
    for (const char* link : {"b-link", "c-outside", "d-folder-link", "e-raw-link"}) {
      EXPECT_FALSE(fs::is_symlink(on_disk("C:\\dest" + suffix + "\\" + link))) << link;
    }
  }
}

// Thousands of like names pack into a small header; the limits leave it be.
TEST_F(ArchiveCommandsTest, ManyEntriesUnderAPackedHeaderAreRead) {
  const fs::path staged = host.folder() / "staged";
  for (int folder = 0; folder < 4; ++folder) {
    for (int file = 0; file < 1000; ++file) {
      write_file(staged / ("folder" + std::to_string(folder)) / ("file" + std::to_string(file) + ".txt"),
                 file % 2 == 0 ? "" : std::to_string(file));
    }
  }
  const auto made =
      run_seven_zip("a -t7z " + shell_quoted(on_disk("C:\\in\\many.7z")) + " " + shell_quoted(staged) + "/*");
  ASSERT_EQ(made.exit_code, 0) << made.output;

  ASSERT_EQ(extract("C:\\in\\many.7z", "C:\\many"), kTrue);
  EXPECT_EQ(tree_of(on_disk("C:\\many")), tree_of(staged));
}

// What compress writes extract reads, whatever the names: an empty folder,
// one-character names, composed and decomposed forms of one name side by
// side, and times before 1970 and after 2038.
TEST_F(ArchiveCommandsTest, WhatCompressWritesIsExtractedAsStored) {
  fs::create_directories(on_disk("C:\\data\\empty"));
  write_file(on_disk("C:\\data\\one\\a"), "a");
  write_file(on_disk("C:\\data\\two\\a"), "a");
  write_file(on_disk("C:\\data\\two\\b"), "b");
  fs::create_directories(on_disk("C:\\data\\sub\\s"));
  write_file(on_disk("C:\\data\\forms") / "caf\u00e9.txt", "composed");
  write_file(on_disk("C:\\data\\forms") / "cafe\u0301.txt", "decomposed");
  write_file(on_disk("C:\\data\\times\\old.txt"), "1950");
  write_file(on_disk("C:\\data\\times\\late.txt"), "2100");
  fs::last_write_time(on_disk("C:\\data\\times\\old.txt"),
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(-631152000))));
  fs::last_write_time(on_disk("C:\\data\\times\\late.txt"),
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(4102444800))));
  for (const std::string folder : {"empty", "one", "two", "sub", "forms", "times"}) {
    SCOPED_TRACE(folder);
    ASSERT_EQ(compress("C:\\data\\" + folder, "C:\\out\\" + folder + ".7z"), kTrue);
    ASSERT_EQ(extract("C:\\out\\" + folder + ".7z", "C:\\back\\" + folder), kTrue);
    EXPECT_EQ(tree_of(on_disk("C:\\back\\" + folder)), tree_of(on_disk("C:\\data\\" + folder)));
  }
  for (const std::string name : {"old.txt", "late.txt"}) {
    EXPECT_EQ(fs::last_write_time(on_disk("C:\\back\\times\\" + name)),
              fs::last_write_time(on_disk("C:\\data\\times\\" + name)))
        << name;
  }
}

// Each entry carries its file's own times, also past 2262, and 7z sets
// them as stored.
TEST_F(ArchiveCommandsTest, TimesPast2262AreStoredAsTheFilesHaveThem) {
  for (const int year : kLateYears) {
    const fs::path file = on_disk("C:\\data\\late\\" + std::to_string(year) + ".txt");
    write_file(file, std::to_string(year));
    set_disk_times(file, {.accessed = new_year(year) + 1, .written = new_year(year)});
  }
  ASSERT_EQ(compress("C:\\data\\late", "C:\\out\\late.7z"), kTrue);

  const fs::path unpacked = host.folder() / "unpacked";
  const auto run = run_seven_zip("x -y -o" + shell_quoted(unpacked) + " " + shell_quoted(on_disk("C:\\out\\late.7z")));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  for (const int year : kLateYears) {
    EXPECT_EQ(disk_times(unpacked / (std::to_string(year) + ".txt")),
              (DiskTimes{.accessed = new_year(year) + 1, .written = new_year(year)}))
        << year;
  }
}

// 7z stores a file's last-write time, also past 2262, and extract sets it.
TEST_F(ArchiveCommandsTest, TimesPast2262AreSetAsStored) {
  const fs::path staged = host.folder() / "staged";
  for (const int year : kLateYears) {
    write_file(staged / (std::to_string(year) + ".txt"), std::to_string(year));
    set_disk_times(staged / (std::to_string(year) + ".txt"), {.accessed = new_year(year), .written = new_year(year)});
  }
  const auto made =
      run_seven_zip("a -t7z " + shell_quoted(on_disk("C:\\in\\late.7z")) + " " + shell_quoted(staged) + "/*");
  ASSERT_EQ(made.exit_code, 0) << made.output;

  ASSERT_EQ(extract("C:\\in\\late.7z", "C:\\late"), kTrue);
  for (const int year : kLateYears) {
    EXPECT_EQ(disk_times(on_disk("C:\\late\\" + std::to_string(year) + ".txt")).written, new_year(year)) << year;
  }
}

// The latest time a file time holds (in 30828) lies beyond what the file
// system keeps: extract sets the nearest it keeps, as 7z does.
TEST_F(ArchiveCommandsTest, TimeBeyondTheFileSystemIsSetAtItsLimit) {
  archive::HeaderBytes names;
  names.byte(0);  // not external
  names.name(u"far.txt");
  archive::HeaderBytes header;
  header.byte(archive::property::header);
  header.byte(archive::property::files_info);
  header.number(1);
  for (const auto id : {archive::property::empty_stream, archive::property::empty_file}) {
    header.byte(id);
    header.number(1);
    header.byte(0x80);
  }
  header.byte(archive::property::name);
  header.number(names.bytes().size());
  header.append(names.bytes());
  header.byte(archive::property::write_time);
  header.number(10);
  header.byte(1);  // all defined
  header.byte(0);  // not external
  header.uint64(0x7FFF'FFFF'FFFF'FFFF);
  header.byte(archive::property::end);
  header.byte(archive::property::end);
  write_file(on_disk("C:\\in\\far.7z"), test_support::forged_archive(header.bytes()));

  ASSERT_EQ(extract("C:\\in\\far.7z", "C:\\far"), kTrue);
  const fs::path theirs = host.folder() / "theirs";
  const auto run = run_seven_zip("x -y -o" + shell_quoted(theirs) + " " + shell_quoted(on_disk("C:\\in\\far.7z")));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::int64_t written = disk_times(on_disk("C:\\far\\far.txt")).written;
  EXPECT_EQ(written, disk_times(theirs / "far.txt").written);
  EXPECT_GT(written, new_year(2400));
}

// A damaged archive from 7z: the entries before the damage stay, the
// damaged one leaves no file, and nothing lands outside dest.
TEST_F(ArchiveCommandsTest, DamageMidArchiveKeepsWhatCameBefore) {
  const fs::path staged = host.folder() / "staged";
  write_file(staged / "a.txt", "first");
  write_file(staged / "b.bin", random_bytes(50000, 5));
  write_file(staged / "c.txt", "third");
  const auto made = run_seven_zip("a -t7z -m0=Copy -mhc=off " + shell_quoted(on_disk("C:\\in\\copy.7z")) + " " +
                                  shell_quoted(staged) + "/*");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  std::string bytes = read_file(on_disk("C:\\in\\copy.7z"));
  bytes[32 + 5 + 20000] = static_cast<char>(bytes[32 + 5 + 20000] ^ 0x01);
  write_file(on_disk("C:\\in\\copy.7z"), bytes);

  EXPECT_EQ(extract("C:\\in\\copy.7z", "C:\\jail\\dest"),
            failure("7z error: CRC mismatch in the content of \"b.bin\""));
  EXPECT_EQ(tree_of(on_disk("C:\\jail")),
            (std::map<std::string, std::string>{{"dest", "<folder>"}, {"dest/a.txt", "first"}}));
}

// A non-solid archive's folders are decoded on several threads and written
// in entry order: the tree is the one `7z x` writes, for each coder (BZip2
// by libarchive), with files empty, tiny and larger than the pieces handed
// between threads, both forms of one name, and the write times before 1970
// and after 2038.
TEST_F(ArchiveCommandsTest, ManyFoldersAreExtractedAsSevenZipExtractsThem) {
  const fs::path staged = host.folder() / "staged";
  for (int file = 0; file < 200; ++file) {
    write_file(staged / ("part" + std::to_string(file % 3)) / ("f" + std::to_string(file) + ".bin"),
               random_bytes(static_cast<std::size_t>(file * 53 % 5000), file));
  }
  write_file(staged / "large.bin", random_bytes(3 << 20, 1) + std::string(2 << 20, 'x'));
  fs::create_directories(staged / "hollow");
  write_file(staged / "caf\u00e9.txt", "composed");
  write_file(staged / "cafe\u0301.txt", "decomposed");
  const std::map<std::string, std::int64_t> times = {{"old.txt", -631152000}, {"late.txt", 4102444800}};
  for (const auto& [name, seconds] : times) {
    write_file(staged / name, name);
    fs::last_write_time(staged / name,
                        fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
  }
  int index = 0;
  for (const std::string coder : {"-m0=LZMA2", "-m0=LZMA -mhc=off", "-m0=Copy", "-m0=BZip2"}) {
    SCOPED_TRACE(coder);
    const std::string name = "many" + std::to_string(index++);
    const fs::path archive = on_disk("C:\\in\\" + name + ".7z");
    const auto made =
        run_seven_zip("a -t7z -ms=off " + coder + " " + shell_quoted(archive) + " " + shell_quoted(staged) + "/*");
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const fs::path theirs = host.folder() / ("theirs-" + name);
    const auto unpacked = run_seven_zip("x -y -o" + shell_quoted(theirs) + " " + shell_quoted(archive));
    ASSERT_EQ(unpacked.exit_code, 0) << unpacked.output;

    ASSERT_EQ(extract("C:\\in\\" + name + ".7z", "C:\\ours\\" + name), kTrue);
    EXPECT_EQ(tree_of(on_disk("C:\\ours\\" + name)), tree_of(theirs));
    for (const auto& [file, seconds] : times) {
      const auto written = fs::last_write_time(on_disk("C:\\ours\\" + name + "\\" + file));
      EXPECT_EQ(written, fs::last_write_time(theirs / file)) << file;
      EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::to_sys(written)).time_since_epoch(),
                std::chrono::seconds(seconds))
          << file;
    }
  }
}

// Damage in a later folder of a non-solid archive, while the folders after
// it are decoded ahead: the entries before stay written, the damaged one
// and all after it (with the folder only a later name implies) are not.
TEST_F(ArchiveCommandsTest, DamageInALaterFolderStopsThereWhateverWasDecodedAhead) {
  const fs::path staged = host.folder() / "staged";
  std::map<std::string, std::string> before{{"dest", "<folder>"}};
  std::size_t damage_at = 32;
  for (int file = 0; file < 40; ++file) {
    const std::string name = "a" + std::to_string(100 + file) + ".txt";
    const std::string content = random_bytes(2000 + static_cast<std::size_t>(file) * 37, file);
    write_file(staged / name, content);
    before["dest/" + name] = content;
    damage_at += content.size();
  }
  write_file(staged / "m.bin", random_bytes(50000, 99));
  damage_at += 20000;
  write_file(staged / "zz.txt", "after the damage");
  const fs::path archive = on_disk("C:\\in\\later.7z");
  const auto made =
      run_seven_zip("a -t7z -m0=Copy -ms=off -mhc=off " + shell_quoted(archive) + " " + shell_quoted(staged) + "/*");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  // A later entry in a folder that no entry of its own names.
  const auto renamed = run_seven_zip("rn " + shell_quoted(archive) + " zz.txt y/zz.txt");
  ASSERT_EQ(renamed.exit_code, 0) << renamed.output;
  std::string bytes = read_file(archive);
  bytes[damage_at] = static_cast<char>(bytes[damage_at] ^ 0x01);
  write_file(archive, bytes);

  EXPECT_EQ(extract("C:\\in\\later.7z", "C:\\jail\\dest"),
            failure("7z error: CRC mismatch in the content of \"m.bin\""));
  EXPECT_EQ(tree_of(on_disk("C:\\jail")), before);
}

TEST_F(ArchiveCommandsTest, CompressOntoItsOwnSourceIsRefused) {
  write_file(on_disk("C:\\data\\a.txt"), "alpha");
  const std::string refused =
      "I/O error: The parameter is incorrect. (os error 87): the archive would replace its own source: ";
  for (const auto& [src, dest] :
       std::vector<std::pair<std::string, std::string>>{{"C:\\data\\a.txt", "C:\\data\\a.txt"},
                                                        {"C:\\data\\a.txt", "c:\\DATA\\.\\A.TXT"},
                                                        {"C:\\data", "C:\\data\\"}}) {
    SCOPED_TRACE(dest);
    EXPECT_EQ(compress(src, dest), failure(refused + "\"" + dest + "\""));
    EXPECT_EQ(read_file(on_disk("C:\\data\\a.txt")), "alpha");
  }
}

// The failure text carries the name with U+FFFD for the bytes that are not
// UTF-8, in the answer and in the record.
TEST_F(ArchiveCommandsTest, NameThatIsNotUtf8GivesAValidFailureText) {
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  write_file(on_disk("C:\\data\\docs\\a.txt"), "alpha");
  write_file(on_disk("C:\\data\\docs") / "bad\xFF.txt", "x");
  const std::string error =
      "I/O error: The filename, directory name, or volume label syntax is incorrect. (os error 123): "
      "\"C:\\data\\docs\\bad\uFFFD.txt\"";

  const auto answer = compress("C:\\data\\docs", "C:\\out\\docs.7z");
  ASSERT_TRUE(answer.contains("err")) << answer;
  EXPECT_EQ(answer["err"]["original"], error);

  const auto finished = host.records("native.compress.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["level"], "error");
  EXPECT_EQ(Json::parse(finished[0].value("details_json", "{}"))["error"], Json(error).dump());
}

TEST_F(ArchiveCommandsTest, Records) {
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  write_file(on_disk("C:\\data\\a.txt"), "alpha");
  EXPECT_EQ(
      host.call("compress", {{"src", "C:\\data"}, {"dest", "C:\\out\\a.7z"}, {"logContext", {{"trace_id", "t-1"}}}}),
      kTrue);
  const std::string missing =
      "I/O error: The system cannot find the file specified. (os error 2): \"C:\\out\\none.7z\"";
  // With the store open the failure carries the id of its completion record.
  const auto failed = extract("C:\\out\\none.7z", "C:\\x");
  EXPECT_EQ(failed["err"]["original"], missing);
  EXPECT_TRUE(failed["err"]["error_id"].is_string()) << failed;

  const auto started = host.records("native.compress.started", 1);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["level"], "debug");
  EXPECT_EQ(started[0]["module"], "native");
  EXPECT_EQ(started[0]["message"], "Native operation started");
  EXPECT_EQ(started[0]["trace_id"], "t-1");
  const auto compressed = host.records("native.compress.finished", 1);
  ASSERT_EQ(compressed.size(), 1u);
  EXPECT_EQ(compressed[0]["level"], "debug");
  const auto fields = Json::parse(compressed[0].value("details_json", "{}"));
  EXPECT_EQ(fields["operation"], "compress");
  EXPECT_EQ(fields["outcome"], "success");
  EXPECT_EQ(fields["result"], true);

  ASSERT_EQ(host.records("native.extract.started", 1).size(), 1u);
  const auto extracted = host.records("native.extract.finished", 1);
  ASSERT_EQ(extracted.size(), 1u);
  EXPECT_EQ(extracted[0]["level"], "error");
  const auto failure_fields = Json::parse(extracted[0].value("details_json", "{}"));
  EXPECT_EQ(failure_fields["error"], Json(missing).dump());
  EXPECT_EQ(failure_fields["error_id"], failed["err"]["error_id"]);
}

// extract against a destination that someone sharing the machine works on
// meanwhile: what is put beside the files, how deep the names go, names
// that look like our own, a folder moved away during the run.
class HostileDestinationTest : public ArchiveCommandsTest {};

TEST_F(HostileDestinationTest, APipeOrOutsideLinkBesideATargetNeitherHangsNorReceivesTheEntry) {
  const fs::path outside = host.folder() / "outside.txt";
  write_file(outside, "outside");
  write_file(on_disk("C:\\dest\\piped.txt"), "old");
  write_file(on_disk("C:\\dest\\linked.txt"), "old");
  // Under the names the two replaces take first: each takes the next one.
  const fs::path pipe = on_disk("C:\\dest") / platform::own_file_name(1, ".tmp");
  const fs::path link = on_disk("C:\\dest") / platform::own_file_name(3, ".tmp");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  fs::create_hard_link(outside, link);
  write_crafted_archive(on_disk("C:\\in\\a.7z"),
                        {{"piped.txt", AE_IFREG, "new piped"}, {"linked.txt", AE_IFREG, "new linked"}});

  platform::choose_next_temporary_names({1, 2, 3, 4});
  EXPECT_EQ(extract("C:\\in\\a.7z", "C:\\dest"), kTrue);
  platform::choose_next_temporary_names({});
  EXPECT_EQ(read_file(on_disk("C:\\dest\\piped.txt")), "new piped");
  EXPECT_EQ(read_file(on_disk("C:\\dest\\linked.txt")), "new linked");
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(pipe)));
  EXPECT_EQ(fs::hard_link_count(link), 2u);
}

TEST_F(HostileDestinationTest, ExtractsInARowWhileAPipeIsExchangedUnderTheArchivesNameAllAnswer) {
  write_crafted_archive(on_disk("C:\\in\\a.7z"), {{"a.txt", AE_IFREG, "alpha"}, {"sub/b.txt", AE_IFREG, "beta"}});
  std::set<std::string> answers;
  {
    test_support::SwappedPipe pipe(on_disk("C:\\in\\a.7z"));
    // Woken before the host's own limit of a call, so that none is left waiting.
    ASSERT_TRUE(pipe.all_answer(
        [&] {
          for (int round = 0; round < 40; ++round) answers.insert(extract("C:\\in\\a.7z", "C:\\dest").dump());
        },
        std::chrono::seconds(50)))
        << "an extract waited on the pipe";
  }
  // Each used the archive or refused the pipe.
  const std::set<std::string> expected = {
      kTrue.dump(), failure("I/O error: Access is denied. (os error 5): \"C:\\in\\a.7z\"").dump()};
  EXPECT_TRUE(std::ranges::includes(expected, answers)) << testing::PrintToString(answers);
  EXPECT_EQ(extract("C:\\in\\a.7z", "C:\\dest"), kTrue);
  EXPECT_EQ(tree_of(on_disk("C:\\dest")),
            (std::map<std::string, std::string>{{"a.txt", "alpha"}, {"sub", "<folder>"}, {"sub/b.txt", "beta"}}));
}

TEST_F(HostileDestinationTest, EntriesNamedLikeOurTemporariesSurviveLaterWritesIntoTheirFolder) {
  const std::vector<CraftedEntry> look_alikes = {{"~tvx0123456789abcdef.tmp", AE_IFREG, "entry tmp"},
                                                 {"~tvx0123456789abcdef.lock", AE_IFREG, "entry lock"}};
  write_crafted_archive(on_disk("C:\\in\\names.7z"), look_alikes);
  write_crafted_archive(on_disk("C:\\in\\later.7z"), {{"later.txt", AE_IFREG, "later"}});
  ASSERT_EQ(extract("C:\\in\\names.7z", "C:\\dest"), kTrue);
  EXPECT_EQ(extract("C:\\in\\later.7z", "C:\\dest"), kTrue);
  EXPECT_EQ(extract("C:\\in\\later.7z", "C:\\dest"), kTrue);  // a replace this time
  EXPECT_EQ(tree_of(on_disk("C:\\dest")), (std::map<std::string, std::string>{
                                              {"later.txt", "later"},
                                              {"~tvx0123456789abcdef.lock", "entry lock"},
                                              {"~tvx0123456789abcdef.tmp", "entry tmp"},
                                          }));
}

// A pipe exchanged again and again with a file that compress reads or with
// the archive it replaces, the pipe beside it or outside the drives: each
// compress answers, and with what a user can act on, as for any name that
// is not a plain file or leads outside.
TEST_F(HostileDestinationTest, CompressesInARowWhileAPipeIsExchangedUnderTheSourceOrTheArchiveAllAnswer) {
  write_file(on_disk("C:\\data\\a.txt"), "alpha");
  write_file(on_disk("C:\\data\\b.txt"), "beta");
  write_file(on_disk("C:\\out\\a.7z"), "old");
  for (const std::string swapped : {"C:\\data\\a.txt", "C:\\out\\a.7z"}) {
    for (const bool from_outside : {false, true}) {
      SCOPED_TRACE(swapped + (from_outside ? ", the pipe outside the drives" : ", the pipe beside it"));
      std::set<std::string> answers;
      {
        test_support::SwappedPipe pipe(on_disk(swapped), from_outside ? host.folder() / "outside.pipe" : fs::path());
        ASSERT_TRUE(pipe.all_answer(
            [&] {
              for (int round = 0; round < 100; ++round) answers.insert(compress("C:\\data", "C:\\out\\a.7z").dump());
            },
            std::chrono::seconds(50)))
            << "a compress waited on the pipe";
      }
      for (const auto& answer : answers) {
        EXPECT_TRUE(answer == kTrue.dump() ||
                    answer.find("I/O error: Access is denied. (os error 5)") != std::string::npos)
            << answer;
      }
    }
  }
}

// A second name of a file outside the drives under the archive's name,
// planted there or exchanged with the archive again and again during
// compresses: it is refused as any name leading outside is, and the file
// outside is never written.
TEST_F(HostileDestinationTest, AnOutsideFilesSecondNameUnderTheArchivesNameIsRefusedNotWritten) {
  const fs::path outside = host.folder() / "outside.txt";
  write_file(outside, "outside");
  write_file(on_disk("C:\\data\\a.txt"), "alpha");
  const fs::path archive = on_disk("C:\\out\\a.7z");
  fs::create_directories(archive.parent_path());
  fs::create_hard_link(outside, archive);
  const auto refused = failure("I/O error: Access is denied. (os error 5): \"C:\\out\\a.7z\"");
  EXPECT_EQ(compress("C:\\data", "C:\\out\\a.7z"), refused);
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_EQ(fs::hard_link_count(outside), 2u);

  fs::remove(archive);
  ASSERT_EQ(compress("C:\\data", "C:\\out\\a.7z"), kTrue);
  const fs::path link = on_disk("C:\\out\\link");
  fs::create_hard_link(outside, link);
  std::set<std::string> answers;
  {
    std::jthread exchanger([&](std::stop_token stop) {
      while (!stop.stop_requested()) ::renameat2(AT_FDCWD, archive.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    });
    for (int round = 0; round < 200; ++round) answers.insert(compress("C:\\data", "C:\\out\\a.7z").dump());
  }
  const std::set<std::string> expected = {kTrue.dump(), refused.dump()};
  EXPECT_TRUE(std::ranges::includes(expected, answers)) << testing::PrintToString(answers);
  EXPECT_EQ(read_file(outside), "outside");
  // Whichever name the link has now, the other one holds a whole archive.
  const fs::path other = fs::equivalent(archive, outside) ? link : archive;
  const auto tested = run_seven_zip("t " + shell_quoted(other));
  EXPECT_EQ(tested.exit_code, 0) << tested.output;
}

// The content of the file `name` below `depth` folders named `folder` in
// `top`, opened one folder at a time: the whole path is longer than a call
// of the host takes.
std::string content_deep_below(const fs::path& top, int depth, const std::string& folder, const std::string& name) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0 && i < depth; ++i) {
    const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  const int file = fd < 0 ? -1 : ::openat(fd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
  if (file < 0) return "<missing>";
  std::string content(64, '\0');
  const ssize_t count = ::read(file, content.data(), content.size());
  ::close(file);
  content.resize(count < 0 ? 0 : static_cast<std::size_t>(count));
  return content;
}

TEST_F(HostileDestinationTest, AFileTenThousandFoldersDeepIsWrittenAndOneDeeperThanWindowsTakesIsRefused) {
  std::string deep;
  for (int i = 0; i < 10000; ++i) deep += "d/";
  write_crafted_archive(on_disk("C:\\in\\deep.7z"), {{deep + "f.txt", AE_IFREG, "deep"}});
  EXPECT_EQ(extract("C:\\in\\deep.7z", "C:\\deep"), kTrue);
  EXPECT_EQ(content_deep_below(on_disk("C:\\deep"), 10000, "d", "f.txt"), "deep");

  // "\\?\C:\deeper\" and 16,380 names of "d" with their separators pass
  // 32,767 UTF-16 units: refused as too long before any folder is made.
  std::string deeper;
  std::string target = "C:\\deeper";
  for (int i = 0; i < 16380; ++i) {
    deeper += "d/";
    target += "\\d";
  }
  write_crafted_archive(on_disk("C:\\in\\deeper.7z"), {{deeper + "f.txt", AE_IFREG, "deeper"}});
  EXPECT_EQ(extract("C:\\in\\deeper.7z", "C:\\deeper"),
            failure("I/O error: The filename or extension is too long. (os error 206): \"" + target + "\\f.txt\""));
  EXPECT_TRUE(fs::is_empty(on_disk("C:\\deeper")));
}

// Someone sharing the machine moving a folder out of the drives while
// extract writes into it: the move is made once, as the given file is first
// opened, or once its writer has written the first bytes.
class FolderMovedMidway final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  enum class When { at_open, mid_write };

  void move_at(std::string path, fs::path from, fs::path to, When when = When::at_open) {
    at_ = std::move(path);
    from_ = std::move(from);
    to_ = std::move(to);
    when_ = when;
  }

  std::expected<std::unique_ptr<platform::FileWriter>, platform::WindowsError> open_writer(
      std::string_view path, platform::Durability durability) override {
    const bool due = path == at_ && !moved_;
    if (due && when_ == When::at_open) move();
    auto writer = ForwardingFileSystem::open_writer(path, durability);
    if (!due || when_ != When::mid_write || !writer) return writer;
    return std::make_unique<MovingWriter>(*std::move(writer), *this);
  }

 private:
  // Moves the folder after the first bytes are written.
  class MovingWriter final : public platform::FileWriter {
   public:
    MovingWriter(std::unique_ptr<platform::FileWriter> inner, FolderMovedMidway& files)
        : inner_(std::move(inner)), files_(files) {}
    std::expected<void, platform::WindowsError> write(std::string_view bytes) override {
      auto written = inner_->write(bytes);
      if (!files_.moved_) files_.move();
      return written;
    }
    void set_times(const platform::FileTimes& times) override { inner_->set_times(times); }
    std::expected<void, platform::WindowsError> commit() override { return inner_->commit(); }

   private:
    const std::unique_ptr<platform::FileWriter> inner_;
    FolderMovedMidway& files_;
  };

  void move() {
    fs::rename(from_, to_);
    moved_ = true;
  }

  std::string at_;
  fs::path from_;
  fs::path to_;
  When when_ = When::at_open;
  bool moved_ = false;
};

// A host whose file system is a FolderMovedMidway, its drive C and a folder
// outside the drives.
struct MovingHost {
  MovingHost() : host(options(files)) { fs::create_directories(outside); }

  static test_support::HostOptions options(std::shared_ptr<FolderMovedMidway>& files) {
    test_support::HostOptions options;
    options.seed = [&files](platform::TestPlatform& platform) {
      files = std::make_shared<FolderMovedMidway>(platform.file_system);
      platform.wrap(&platform::Platform::file_system, files);
    };
    return options;
  }

  std::shared_ptr<FolderMovedMidway> files;
  Host host;
  const fs::path drive = host.folder() / "windows-drives" / "C";
  const fs::path outside = host.folder() / "outside";
};

// The folder written into, or one above it, is moved out of the drives
// between two files: those made there whose place was not checked before
// the move (all three, where watches let the checks wait for the folder's
// last file) are taken back from the moved folder, the next one is not
// written, and the extract says so.
TEST(HostileDestinationMoveTest, AFolderMovedAwayBetweenFilesKeepsNoneOfTheFilesAndTheExtractSaysSo) {
  for (const std::string moved : {"dest/sub", "dest"}) {
    SCOPED_TRACE(moved);
    MovingHost moving;
    Host& host = moving.host;
    const fs::path& drive = moving.drive;
    const fs::path& outside = moving.outside;
    FolderMovedMidway* const files = moving.files.get();
    std::vector<CraftedEntry> entries;
    for (int i = 0; i < 6; ++i) entries.push_back({"sub/f" + std::to_string(i) + ".txt", AE_IFREG, std::to_string(i)});
    write_crafted_archive(drive / "in" / "a.7z", entries);
    files->move_at("C:\\dest\\sub\\f3.txt", drive / moved, outside / "moved");

    EXPECT_EQ(host.call("extract", {{"src", "C:\\in\\a.7z"}, {"dest", "C:\\dest"}}, std::chrono::seconds(60)),
              failure("I/O error: The system cannot find the path specified. (os error 3): \"C:\\dest\\sub\\f3.txt\""));
    const fs::path moved_sub = moved == "dest" ? outside / "moved" / "sub" : outside / "moved";
    for (const auto& [name, content] : tree_of(moved_sub)) {
      EXPECT_TRUE((name == "f0.txt" && content == "0") || (name == "f1.txt" && content == "1")) << name;
    }
    EXPECT_EQ(tree_of(drive / "dest"), (std::map<std::string, std::string>{{"sub", "<folder>"}}));
  }
}

// The most inotify watches the host held as extract opened each file.
class WatchesCounted final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  std::expected<std::unique_ptr<platform::FileWriter>, platform::WindowsError> open_writer(
      std::string_view path, platform::Durability durability) override {
    most = std::max(most, test_support::inotify_watches_held());
    return ForwardingFileSystem::open_writer(path, durability);
  }

  std::size_t most = 0;
};

// Watches are a per-user limit that all of the user's programs share: the
// extract's folder-name scope holds those of the folders on its way only.
TEST(ExtractWatchesTest, ThousandsOfSiblingFoldersTakeNoMoreWatchesThanTheWayHolds) {
  std::shared_ptr<WatchesCounted> files;
  test_support::HostOptions options;
  options.seed = [&](platform::TestPlatform& platform) {
    files = std::make_shared<WatchesCounted>(platform.file_system);
    platform.wrap(&platform::Platform::file_system, files);
  };
  Host host(std::move(options));
  const fs::path drive = host.folder() / "windows-drives" / "C";
  constexpr int kFolders = 3000;
  std::vector<CraftedEntry> entries;
  for (int i = 0; i < kFolders; ++i) entries.push_back({"d" + std::to_string(i) + "/f.txt", AE_IFREG, "f"});
  write_crafted_archive(drive / "in" / "many.7z", entries);

  EXPECT_EQ(host.call("extract", {{"src", "C:\\in\\many.7z"}, {"dest", "C:\\dest"}}, std::chrono::seconds(120)), kTrue);
  EXPECT_GT(files->most, 0u) << "the scope watched nothing";
  EXPECT_LE(files->most, 100u);
  EXPECT_EQ(test_support::inotify_watches_held(), 0u) << "watches outlived the extract";
  EXPECT_EQ(std::distance(fs::directory_iterator(drive / "dest"), fs::directory_iterator()), kFolders);
  EXPECT_EQ(read_file(drive / "dest" / "d2999" / "f.txt"), "f");
}

// The folder written into moves out of the drives while a file is written
// into it: the file does not land there, nor stays the one written there
// before its place was checked, and the extract says so.
TEST(HostileDestinationMoveTest, AFileWhoseFolderIsMovedAwayMidWriteDoesNotLandThere) {
  MovingHost moving;
  Host& host = moving.host;
  const fs::path& drive = moving.drive;
  const fs::path& outside = moving.outside;
  write_crafted_archive(drive / "in" / "a.7z",
                        {{"sub/f0.txt", AE_IFREG, "0"}, {"sub/f1.txt", AE_IFREG, random_bytes(1 << 20, 5)}});
  moving.files->move_at("C:\\dest\\sub\\f1.txt", drive / "dest" / "sub", outside / "moved",
                        FolderMovedMidway::When::mid_write);

  EXPECT_EQ(host.call("extract", {{"src", "C:\\in\\a.7z"}, {"dest", "C:\\dest"}}, std::chrono::seconds(60)),
            failure("I/O error: The system cannot find the path specified. (os error 3): \"C:\\dest\\sub\\f1.txt\""));
  EXPECT_EQ(tree_of(outside / "moved"), (std::map<std::string, std::string>{}));
}

// A neighbour who moves a folder out of the drives once `after` names have
// been made in it, and at once notes what the moved folder holds: each name
// with its file's inode. What shows up there later, or under a name with
// another file, was put there after the move had returned. Where the kernel
// gives no inotify watch, it moves the folder once it holds `after` names.
class FolderMover {
 public:
  FolderMover(fs::path folder, fs::path to, int after)
      : folder_(std::move(folder)), to_(std::move(to)), made_(::inotify_init1(IN_CLOEXEC)) {
    if (made_ >= 0 && ::inotify_add_watch(made_, folder_.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      ::close(made_);
      made_ = -1;
    }
    mover_ = std::jthread([this, after](std::stop_token stop) {
      if (made_ >= 0 ? heard_names_made(after, stop) : holds_names(after, stop)) move();
    });
  }
  ~FolderMover() {
    mover_.request_stop();
    if (mover_.joinable()) mover_.join();
    if (made_ >= 0) ::close(made_);
  }

  // Waits for the mover; whether it moved the folder.
  bool moved() {
    if (mover_.joinable()) mover_.join();
    return moved_;
  }
  const std::map<std::string, ino_t>& held_at_move() const { return held_at_move_; }

 private:
  // Whether `after` names were made before the stop.
  bool heard_names_made(int after, const std::stop_token& stop) {
    alignas(inotify_event) char events[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (int made = 0; made < after;) {
      pollfd readable{made_, POLLIN, 0};
      if (stop.stop_requested()) return false;
      if (::poll(&readable, 1, 50) <= 0) continue;  // a look at the stop between events
      const ssize_t count = ::read(made_, events, sizeof events);
      for (ssize_t at = 0; at < count; ++made) {
        at += static_cast<ssize_t>(sizeof(inotify_event) + reinterpret_cast<const inotify_event*>(events + at)->len);
      }
    }
    return true;
  }

  // Whether the folder held `after` names before the stop.
  bool holds_names(int after, const std::stop_token& stop) {
    while (std::distance(fs::directory_iterator(folder_), fs::directory_iterator()) < after) {
      if (stop.stop_requested()) return false;
      std::this_thread::yield();
    }
    return true;
  }

  void move() {
    fs::rename(folder_, to_);
    for (const auto& item : fs::directory_iterator(to_)) {
      struct stat status {};
      if (::lstat(item.path().c_str(), &status) == 0) held_at_move_[item.path().filename()] = status.st_ino;
    }
    moved_ = true;
  }

  const fs::path folder_;
  const fs::path to_;
  int made_;
  std::map<std::string, ino_t> held_at_move_;
  bool moved_ = false;
  std::jthread mover_;
};

// The folder is moved out while a file is being linked or renamed into it:
// the kernel lets the move finish first, and then the name lands in the
// moved folder. Whatever the moment, nothing is put there after the move,
// and an extract that answers true has every file in dest or moved with it.
TEST(HostileDestinationMoveTest, AFolderMovedOutAtAnyMomentGetsNothingAfterTheMoveAndTrueMeansAllWritten) {
  constexpr int kFiles = 300;
  constexpr int kRounds = 150;
  Host host;
  const fs::path drive = host.folder() / "windows-drives" / "C";
  const fs::path outside = host.folder() / "outside";
  fs::create_directories(outside);
  std::vector<CraftedEntry> entries;
  for (int i = 0; i < kFiles; ++i) entries.push_back({"sub/f" + std::to_string(i) + ".txt", AE_IFREG, "new"});
  write_crafted_archive(drive / "in" / "a.7z", entries);
  std::mt19937 random(58);
  for (const bool replaces : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(testing::Message() << (replaces ? "replaced files" : "new files") << ", round " << round);
      const std::string dest = "r" + std::to_string(round) + (replaces ? "-replaced" : "-new");
      const fs::path sub = drive / dest / "sub";
      fs::create_directories(sub);
      if (replaces) {
        for (const auto& entry : entries) write_file(drive / dest / entry.name, "old");
      }
      const fs::path moved = outside / dest;
      FolderMover mover(sub, moved, std::uniform_int_distribution<int>(0, kFiles - 1)(random));
      const Json answer =
          host.call("extract", {{"src", "C:\\in\\a.7z"}, {"dest", "C:\\" + dest}}, std::chrono::seconds(60));
      ASSERT_TRUE(mover.moved());
      // The moved folder's files are on a path that is no longer there; a
      // name opened while the move is under way leads outside the drive.
      const std::string not_found = "I/O error: The system cannot find the path specified. (os error 3): \"C:\\" + dest;
      const std::string outside_drive = "I/O error: Access is denied. (os error 5): \"C:\\" + dest;
      const std::string text = answer.contains("err") ? answer["err"].value("original", "") : "";
      EXPECT_TRUE(answer == kTrue || text.starts_with(not_found) || text.starts_with(outside_drive)) << answer;
      for (const auto& item : fs::directory_iterator(moved)) {
        struct stat status {};
        ASSERT_EQ(::lstat(item.path().c_str(), &status), 0);
        const auto held = mover.held_at_move().find(item.path().filename());
        EXPECT_TRUE(held != mover.held_at_move().end() && held->second == status.st_ino)
            << item.path().filename() << " was put in the moved folder after the move; answered " << answer;
      }
      if (answer != kTrue) continue;
      for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        EXPECT_TRUE(read_file(sub / name) == "new" || read_file(moved / name) == "new")
            << name << " is in neither dest nor the moved folder";
      }
    }
  }
}

}  // namespace
}  // namespace tarvelix::machine
