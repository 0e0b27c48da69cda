// The Windows path rules and the answers of each call, one table run
// against the sandbox and the in-memory form alike.

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>
#include <vector>

#include "file_system_forms.h"
#include "platform/file_system.h"
#include "platform/windows/windows_path.h"
#include "platform/windows/windows_seed.h"

namespace tarvelix::platform {
namespace {

using test_support::error_code;
using test_support::FileSystemForm;
using test_support::FileSystemUnderTest;

// Selects the case in run() that makes the call. create_folders is a free function given the file
// system; the others are members of FileSystem. A new value needs its own case, or run() ends at
// its last return, whose code matches no row.
enum class Op { read, status, attributes, list, write, append, create_folder, create_folders, remove, remove_tree };

// One call and what must come of it. expected counts only when the call succeeds, and data_after
// only when it is not empty, so a row cannot state that C:\Data ends up empty. The write to
// C:\Data\a?b, for example, wants code 123 and the listing Report.TXT|Sub, which shows that the
// refused call left nothing behind.
struct Row {
  Op op;
  std::string_view path;
  // write, append: the text written.
  std::string_view argument;
  // The Windows error code wanted, 0 for success. The table tells near cases apart: 2 for a
  // missing name in a folder that exists, 3 when a folder before it or the drive is missing, 53
  // for a network path, 123 for a name that is refused.
  std::uint32_t code;
  // On success: read, and after write or append: the content read back;
  // status: "file" or "folder";
  // attributes: "directory" or "" (no reparse point without links); list:
  // the names joined by "|".
  std::string_view expected = "";
  // When not empty: the names in C:\Data afterwards, joined by "|".
  std::string_view data_after = "";
};

// Every row starts from C:\Data\Report.TXT ("report") and C:\Data\Sub\x.txt ("x").
const Row rows[] = {
    // Separators, case, drive letters, "." and "..", trailing dots and blanks.
    {Op::read, R"(C:\Data\Report.TXT)", "", 0, "report"},
    {Op::read, R"(c:/data/REPORT.txt)", "", 0, "report"},
    {Op::read, R"(C:\\Data\\\Report.TXT\)", "", 0, "report"},
    {Op::read, R"(C:\Data\.\Sub\..\Report.TXT)", "", 0, "report"},
    {Op::read, R"(C:\..\..\Data\Report.TXT)", "", 0, "report"},
    {Op::read, R"(C:\Data.\Report.TXT. . )", "", 0, "report"},
    {Op::read, R"(C:\Data\Sub\...\x.txt)", "", 0, "x"},
    // The prefixes: names taken as written.
    {Op::read, R"(\\?\C:\Data\Report.TXT)", "", 0, "report"},
    {Op::read, R"(\??\c:\data\report.txt)", "", 0, "report"},
    {Op::read, R"(\\?\C:\Data\Report.TXT.)", "", 2},
    {Op::read, R"(\\?\C:\Data/Report.TXT)", "", 123},
    {Op::read, R"(\\?\C:\Data\..\Data\Report.TXT)", "", 123},
    {Op::read, R"(\\.\C:\Data\Sub\..\Report.TXT)", "", 0, "report"},
    {Op::read, R"(\\.\PhysicalDrive0)", "", 2},
    // Network paths.
    {Op::read, R"(\\server\share\Report.TXT)", "", 53},
    {Op::read, R"(//server/share/Report.TXT)", "", 53},
    {Op::read, R"(\\?\UNC\server\share\Report.TXT)", "", 53},
    // Refused names and relative paths.
    {Op::read, R"(C:\Data\a<b)", "", 123},
    {Op::read, R"(C:\Data\a>b)", "", 123},
    {Op::read, R"(C:\Data\a:b)", "", 123},
    {Op::read, R"(C:\Data\a"b)", "", 123},
    {Op::read, R"(C:\Data\a|b)", "", 123},
    {Op::read, R"(C:\Data\a?b)", "", 123},
    {Op::read, R"(C:\Da*ta\Report.TXT)", "", 123},
    {Op::read, "C:\\Data\\a\tb", "", 123},
    {Op::read, "C:\\Data\\\xff", "", 123},
    {Op::write, R"(C:\Data\a?b)", "text", 123, "", "Report.TXT|Sub"},
    {Op::read, "", "", 3},
    // Relative paths, taken from the working folder C:\Data.
    {Op::read, R"(Report.TXT)", "", 0, "report"},
    {Op::read, R"(sub/X.txt)", "", 0, "x"},
    {Op::read, R"(.\Sub\..\Report.TXT)", "", 0, "report"},
    {Op::read, R"(..\..\Data\Report.TXT)", "", 0, "report"},
    {Op::read, R"(Data\Report.TXT)", "", 3},
    {Op::read, R"(\Data\Report.TXT)", "", 0, "report"},
    {Op::read, R"(/data/report.txt)", "", 0, "report"},
    {Op::read, R"(C:Report.TXT)", "", 0, "report"},
    {Op::read, R"(c:Sub\x.txt)", "", 0, "x"},
    {Op::read, R"(Q:Report.TXT)", "", 3},
    {Op::read, R"(a<b)", "", 123},
    {Op::status, "C:", "", 0, "folder"},
    {Op::status, ".", "", 0, "folder"},
    {Op::status, "Q:", "", 3},
    {Op::list, "c:", "", 0, "Report.TXT|Sub"},
    {Op::list, R"(Sub\..)", "", 0, "Report.TXT|Sub"},
    {Op::write, R"(New.txt)", "new", 0, "new", "New.txt|Report.TXT|Sub"},
    {Op::append, R"(C:Log.txt)", "first", 0, "first", "Log.txt|Report.TXT|Sub"},
    {Op::create_folders, R"(New\Deeper)", "", 0, "", "New|Report.TXT|Sub"},
    {Op::remove, R"(C:report.txt)", "", 0, "", "Sub"},
    // Missing file versus missing folder; a file or folder in the wrong place.
    {Op::read, R"(C:\Data\Missing.txt)", "", 2},
    {Op::read, R"(C:\Missing\Report.TXT)", "", 3},
    {Op::read, R"(C:\Data\Report.TXT\x)", "", 3},
    {Op::read, R"(Q:\Data\Report.TXT)", "", 3},
    {Op::read, R"(C:\Data)", "", 5},
    {Op::status, R"(C:\DATA\sub)", "", 0, "folder"},
    {Op::status, R"(C:\data\report.txt)", "", 0, "file"},
    {Op::status, R"(C:\)", "", 0, "folder"},
    {Op::status, R"(C:\Data\Missing)", "", 2},
    {Op::status, R"(C:\Missing\Missing)", "", 3},
    {Op::attributes, R"(C:\DATA\sub)", "", 0, "directory"},
    {Op::attributes, R"(C:\data\report.txt)", "", 0, ""},
    {Op::attributes, R"(C:\)", "", 0, "directory"},
    {Op::attributes, R"(C:\Data\Missing)", "", 2},
    {Op::attributes, R"(C:\Missing\Missing)", "", 3},
    {Op::attributes, R"(D:\)", "", 3},
    {Op::attributes, R"(\\server\share\x)", "", 53},
    {Op::list, R"(c:\data)", "", 0, "Report.TXT|Sub"},
    {Op::list, R"(C:\Data\Report.TXT)", "", 267},
    {Op::list, R"(C:\Data\Missing)", "", 2},
    // Writing keeps a stored name's case and takes a new name as written.
    {Op::write, R"(C:\data\REPORT.txt)", "new", 0, "new", "Report.TXT|Sub"},
    {Op::write, R"(C:\Data\New File.Txt. )", "new", 0, "new", "New File.Txt|Report.TXT|Sub"},
    {Op::write, R"(C:\Data\Sub)", "new", 5, "", "Report.TXT|Sub"},
    {Op::write, R"(C:\Missing\New.txt)", "new", 3},
    {Op::write, R"(C:\)", "new", 5},
    {Op::append, R"(C:\DATA\report.TXT)", "+more", 0, "report+more", "Report.TXT|Sub"},
    {Op::append, R"(C:\Data\Log.txt)", "first", 0, "first", "Log.txt|Report.TXT|Sub"},
    {Op::append, R"(C:\Data\Sub)", "more", 5},
    {Op::append, R"(C:\Missing\Log.txt)", "more", 3},
    // Folders.
    {Op::create_folder, R"(C:\Data\New)", "", 0, "", "New|Report.TXT|Sub"},
    {Op::create_folder, R"(C:\Data\SUB)", "", 183, "", "Report.TXT|Sub"},
    {Op::create_folder, R"(C:\Data\report.txt)", "", 183},
    {Op::create_folder, R"(C:\Data\New\Deeper)", "", 3, "", "Report.TXT|Sub"},
    {Op::create_folder, R"(C:\)", "", 5},
    {Op::create_folders, R"(C:\data\New\Deeper)", "", 0, "", "New|Report.TXT|Sub"},
    {Op::create_folders, R"(C:\Data\SUB)", "", 0, "", "Report.TXT|Sub"},
    {Op::create_folders, R"(C:\Data\Report.TXT)", "", 183},
    {Op::create_folders, R"(C:\Data\Report.TXT\Deeper)", "", 3},
    {Op::create_folders, R"(Q:\New)", "", 3},
    // Removal.
    {Op::remove, R"(C:\data\REPORT.TXT)", "", 0, "", "Sub"},
    {Op::remove, R"(C:\Data\Sub)", "", 145, "", "Report.TXT|Sub"},
    {Op::remove, R"(C:\Data\Missing)", "", 2},
    {Op::remove, R"(C:\Missing\Missing)", "", 3},
    {Op::remove, R"(C:\)", "", 5},
    {Op::remove_tree, R"(C:\DATA\sub)", "", 0, "", "Report.TXT"},
    {Op::remove_tree, R"(C:\Data\Report.TXT)", "", 0, "", "Sub"},
    {Op::remove_tree, R"(C:\Data\Missing)", "", 2},
};

// Keeps the order of the entries, so a comparison with its result also checks the order in which
// list_folder gives them. No entries give an empty text.
std::string joined_names(const std::vector<FolderEntry>& entries) {
  std::string out;
  for (const auto& entry : entries) out += (out.empty() ? "" : "|") + entry.name;
  return out;
}

// The call of a row: its Windows error code (0: success) and what it gave.
std::pair<std::uint32_t, std::string> run(FileSystem& files, const Row& row) {
  // Reads the file again under the path it was written with, so the spelling must lead both calls
  // to the same file. The write has already run by then, as its result is an argument.
  const auto read_back = [&](std::string_view path,
                             const std::expected<void, WindowsError>& done) -> std::pair<std::uint32_t, std::string> {
    if (!done) return {done.error().code, ""};
    // A file that cannot be read after a successful write gives a text no row expects, instead of
    // passing as empty.
    return {0, files.read_file(path).value_or("<unreadable>")};
  };
  switch (row.op) {
    case Op::read: {
      const auto text = files.read_file(row.path);
      return {error_code(text), text.value_or("")};
    }
    case Op::status: {
      const auto found = files.status(row.path);
      if (!found) return {found.error().code, ""};
      return {0, found->kind == FileKind::folder ? "folder" : "file"};
    }
    case Op::attributes: {
      const auto found = files.attributes(row.path);
      if (!found) return {found.error().code, ""};
      // The two parts are joined, so a reparse point would give reparse or directoryreparse, which
      // match no row.
      return {0, std::string(found->directory ? "directory" : "") + (found->reparse_point ? "reparse" : "")};
    }
    case Op::list: {
      const auto entries = files.list_folder(row.path);
      return {error_code(entries), entries ? joined_names(*entries) : ""};
    }
    case Op::write: return read_back(row.path, files.write_file(row.path, row.argument));
    case Op::append: return read_back(row.path, files.append_file(row.path, row.argument));
    case Op::create_folder: return {error_code(files.create_folder(row.path)), ""};
    case Op::create_folders: return {error_code(create_folders(files, row.path)), ""};
    case Op::remove: return {error_code(files.remove(row.path)), ""};
    case Op::remove_tree: return {error_code(files.remove_tree(row.path)), ""};
  }
  // Reached only when op holds none of the named values. All bits set is no code in the table, so
  // the row fails.
  return {~0u, ""};
}

class FileSystemRulesTest : public ::testing::TestWithParam<FileSystemForm> {
 protected:
  // Makes the starting state the rows are written against. The folders come first because a write
  // does not create them: writing below C:\Missing gives 3. The ASSERT macros need a void function
  // and return from this one only, so the test that called it goes on.
  static void seed(FileSystem& files) {
    ASSERT_TRUE(create_folders(files, "C:\\Data\\Sub"));
    ASSERT_TRUE(files.write_file("C:\\Data\\Report.TXT", "report"));
    ASSERT_TRUE(files.write_file("C:\\Data\\Sub\\x.txt", "x"));
  }
};

TEST_P(FileSystemRulesTest, AnswersAsWindowsDoes) {
  // By reference, because the trace below computes the row's number as its distance from the start
  // of the table; a copy would not lie inside it.
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " -> " + std::string(row.argument) + " (row " + std::to_string(&row - rows) +
                 ")");
    // A new file system for each row, so that a row that removes or writes something cannot change
    // the start of the next.
    FileSystemUnderTest files(GetParam());
    seed(*files);
    const auto [code, answer] = run(*files, row);
    EXPECT_EQ(code, row.code);
    if (code == 0) {
      EXPECT_EQ(answer, row.expected);
    }
    if (!row.data_after.empty()) {
      const auto data = files->list_folder("C:\\Data");
      EXPECT_EQ(data ? joined_names(*data) : "<missing>", row.data_after);
    }
  }
}

TEST_P(FileSystemRulesTest, ListsSizesAndKinds) {
  FileSystemUnderTest files(GetParam());
  seed(*files);
  EXPECT_EQ(files->list_folder("C:\\Data"),
            (std::vector<FolderEntry>{{"Report.TXT", FileKind::file, 6}, {"Sub", FileKind::folder, 0}}));
  EXPECT_EQ(files->status("C:\\Data\\Report.TXT")->size, 6u);
}

TEST_P(FileSystemRulesTest, StreamsCarryLargeFilesAndReplaceOnlyOnCommit) {
  FileSystemUnderTest files(GetParam());
  seed(*files);
  std::string large;
  // Running numbers make the text change along its length, so a lost, repeated or swapped piece
  // shows up. The loop ends after the number 444444 with 3,000,005 bytes: up to 99,999 the numbers
  // and commas take 588,890, and 344,445 numbers of seven bytes follow.
  for (int i = 0; large.size() < 3'000'000; ++i) large += std::to_string(i) + ",";

  auto writer = files->open_writer("C:\\data\\report.txt");
  ASSERT_TRUE(writer);
  // This makes 31 writes: thirty of 100,000 bytes and a last one of 5, to which substr cuts the
  // piece.
  for (std::size_t at = 0; at < large.size(); at += 100'000) {
    ASSERT_TRUE((*writer)->write(std::string_view(large).substr(at, 100'000)));
  }
  EXPECT_EQ(files->read_file("C:\\Data\\Report.TXT"), "report") << "changed before commit";
  ASSERT_TRUE((*writer)->commit());
  writer->reset();

  auto reader = files->open_reader("C:\\Data\\REPORT.TXT");
  ASSERT_TRUE(reader);
  std::string read;
  char buffer[70'000];
  // A read may give fewer bytes than asked, so only count bytes are appended and just a count of 0
  // ends the loop. The buffer of 70,000 does not line up with the pieces written, so reads cross
  // their borders.
  while (true) {
    const auto count = (*reader)->read(buffer);
    ASSERT_TRUE(count);
    if (*count == 0) break;
    read.append(buffer, *count);
  }
  EXPECT_EQ(read, large);
  // Reads at an offset, out of order, up to and past the end.
  for (const std::uint64_t offset : {std::uint64_t{2'000'000}, std::uint64_t{7}, large.size() - 5}) {
    const auto count = (*reader)->read_at(offset, std::span(buffer, 100));
    ASSERT_TRUE(count);
    // Near the end both sides are short: at size minus 5 the read gives 5 bytes and substr also
    // stops after 5.
    EXPECT_EQ(std::string(buffer, *count), large.substr(offset, 100)) << offset;
  }
  EXPECT_EQ((*reader)->read_at(large.size() + 10, buffer), 0u);
  EXPECT_EQ(joined_names(*files->list_folder("C:\\Data")), "Report.TXT|Sub");

  // A writer given up leaves the file and the folder as they were.
  auto abandoned = files->open_writer("C:\\Data\\Report.TXT");
  ASSERT_TRUE(abandoned);
  ASSERT_TRUE((*abandoned)->write("partial"));
  // Destroying the writer without a commit is what gives it up; the seven bytes written must not
  // reach the file.
  abandoned->reset();
  EXPECT_EQ(files->read_file("C:\\Data\\Report.TXT")->size(), large.size());
  EXPECT_EQ(joined_names(*files->list_folder("C:\\Data")), "Report.TXT|Sub");

  // These fail at the opening, before anything is read or written. A folder in the file's place
  // gives 5, a missing folder on the way 3, a missing file to read 2.
  EXPECT_EQ(error_code(files->open_writer("C:\\Data\\Sub")), 5u);
  EXPECT_EQ(error_code(files->open_writer("C:\\Missing\\New.txt")), 3u);
  EXPECT_EQ(error_code(files->open_reader("C:\\Data\\Missing.txt")), 2u);
  EXPECT_EQ(error_code(files->open_reader("C:\\Data\\Sub")), 5u);
}

TEST_P(FileSystemRulesTest, EitherDurabilityReplacesOnCommitWithTheTimesGiven) {
  // A fixed time in the past, so a commit that stamped the current time instead would be noticed.
  const auto written = FileTime(std::chrono::seconds(1'600'000'000));
  for (const auto durability : {Durability::flushed, Durability::cached}) {
    SCOPED_TRACE(durability == Durability::flushed ? "flushed" : "cached");
    FileSystemUnderTest files(GetParam());
    seed(*files);

    auto dropped = files->open_writer("C:\\Data\\Report.TXT", durability);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE((*dropped)->write("dropped"));
    dropped->reset();
    EXPECT_EQ(files->read_file("C:\\Data\\Report.TXT"), "report");

    // The times hold whatever is written after they are given.
    for (const auto* path : {"C:\\Data\\report.txt", "C:\\Data\\New.txt"}) {
      SCOPED_TRACE(path);
      auto writer = files->open_writer(path, durability);
      ASSERT_TRUE(writer);
      (*writer)->set_times({.created = std::nullopt, .last_access = written, .last_write = written});
      ASSERT_TRUE((*writer)->write("new"));
      // Holds in two ways: report.txt still reads report, while New.txt gives an error, and a
      // result with an error is unequal to any text.
      EXPECT_NE(files->read_file(path), "new") << "changed before commit";
      ASSERT_TRUE((*writer)->commit());
      EXPECT_EQ(files->read_file(path), "new");
      const auto times = files->times(path);
      ASSERT_TRUE(times);
      EXPECT_EQ(times->last_write, written);
    }
    EXPECT_EQ(joined_names(*files->list_folder("C:\\Data")), "New.txt|Report.TXT|Sub");
  }
}

// To the 100 ns Windows keeps, before 1970 and past 2262, where the
// clock's nanoseconds end.
TEST_P(FileSystemRulesTest, TimesAreKeptToTheirLast100Nanoseconds) {
  FileSystemUnderTest files(GetParam());
  seed(*files);
  using std::chrono::sys_days;
  using namespace std::chrono_literals;
  // Adds the time of day to the day in FileTime's own unit, so that the values below reach its
  // last digit without rounding.
  const auto at = [](sys_days day, FileTime::duration within) { return FileTime(day.time_since_epoch() + within); };
  const std::vector<FileTime> kept = {
      at(sys_days(1950y / 6 / 1), 12h + FileTime::duration(1'234'567)),
      at(sys_days(2263y / 1 / 1), 0s),
      at(sys_days(2400y / 12 / 31), 23h + FileTime::duration(9'999'999)),
  };
  for (const FileTime time : kept) {
    SCOPED_TRACE(time.time_since_epoch().count());
    ASSERT_TRUE(
        files->set_times("C:\\Data\\report.txt", {.created = std::nullopt, .last_access = time, .last_write = time}));
    const auto times = files->times("C:\\Data\\report.txt");
    ASSERT_TRUE(times);
    // Equality is exact: 1,234,567 kept in steps of ten units would come back as 1,234,560 and
    // fail here.
    EXPECT_EQ(times->last_write, time);
  }
}

TEST_P(FileSystemRulesTest, SeedingMakesTheSystemFoldersAndKeepsWhatIsThere) {
  FileSystemUnderTest files(GetParam());
  const std::string temp = "C:\\Users\\Technician\\AppData\\Local\\Temp";
  ASSERT_TRUE(seed_windows_folders(*files, temp));
  for (const auto* folder : {"C:\\ProgramData", "C:\\Program Files", "C:\\Windows\\System32", "C:\\Windows\\INF",
                             "C:\\Windows\\System32\\drivers\\etc"}) {
    EXPECT_EQ(files->status(folder).value_or(FileStatus{}).kind, FileKind::folder) << folder;
  }
  EXPECT_EQ(files->status(temp).value_or(FileStatus{}).kind, FileKind::folder);
  const auto hosts = files->read_file(hosts_file_path);
  ASSERT_TRUE(hosts);
  EXPECT_EQ(*hosts, default_hosts_file_text());

  // Plays a hosts file changed after the first seeding. The second seeding must succeed on folders
  // that already exist and must not write the default text over it.
  ASSERT_TRUE(files->write_file(hosts_file_path, "127.0.0.1 example.test\r\n"));
  ASSERT_TRUE(seed_windows_folders(*files, temp));
  EXPECT_EQ(files->read_file(hosts_file_path), "127.0.0.1 example.test\r\n");
}

// Makes each test run as Sandbox and as Memory. The generator puts the form's name in the test's
// name, where gtest allows only letters, digits and underscores and wants each one different.
INSTANTIATE_TEST_SUITE_P(Forms, FileSystemRulesTest, ::testing::ValuesIn(test_support::file_system_forms),
                         [](const auto& info) { return info.param.name; });

TEST(WindowsPathTest, NormalisedText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"(c:/a/./b/../c. )", R"(C:\a\c)"}, {R"(C:\..)", R"(C:\)"},
      {R"(\\?\d:\A. \b)", R"(D:\A. \b)"},  {R"(\\?\C:)", R"(C:\)"},
      {R"(\\.\c:\x\)", R"(C:\x)"},
  };
  for (const auto& [text, normalised] : cases) {
    const auto path = parse_windows_path(text);
    ASSERT_TRUE(path) << text;
    EXPECT_EQ(path->text(), normalised) << text;
  }
}

TEST(WindowsPathTest, APathLongerThanItsLongFormHoldsIsRefused) {
  // "\\?\C:\", the names and a separator between each two: 16,380 names of
  // one unit make 32,766 units, one more 32,768.
  const auto of_names = [](std::size_t count, std::string_view name) {
    std::string text = "C:";
    for (std::size_t i = 0; i < count; ++i) text.append("\\").append(name);
    return text;
  };
  EXPECT_TRUE(parse_windows_path(of_names(16380, "a")));
  EXPECT_EQ(parse_windows_path(of_names(16381, "a")).error(), windows_errors::filename_too_long);
  EXPECT_EQ(parse_windows_path("\\\\?\\" + of_names(16381, "a")).error(), windows_errors::filename_too_long);
  // Counted in UTF-16 units, not bytes: "é" is one unit, "😀" two.
  EXPECT_TRUE(parse_windows_path(of_names(16380, "\xc3\xa9")));
  // Each name takes three units with its separator: 6 + 3 x 10,920 is 32,766 and fits, while
  // 10,921 names make 32,769. In UTF-8 the same names take five bytes each with the separator,
  // 54,600 in all, so a count of bytes would refuse them.
  EXPECT_TRUE(parse_windows_path(of_names(10920, "\xf0\x9f\x98\x80")));
  EXPECT_EQ(parse_windows_path(of_names(10921, "\xf0\x9f\x98\x80")).error(), windows_errors::filename_too_long);
  // The names that ".." takes away do not count.
  EXPECT_TRUE(parse_windows_path(of_names(16381, "a") + "\\.."));
}

}  // namespace
}  // namespace tarvelix::platform
