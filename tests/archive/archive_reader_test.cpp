// The 7z reader against archives that 7z (p7zip) makes with each coder and
// filter, with packed and plain headers: every entry reads back as the tree
// `7z x` writes (name as stored, content, kind, last-write time to the
// second), by our own decoders or, for the coders we lack, by libarchive
// with the header's entries. Anti items are passed over. Damaged and forged
// archives fail with the reader's text, and a fuzzed run over mutated
// archives only ever ends in such a text.

#include "archive/archive_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "archive/header_encoding.h"
#include "archive/method_ids.h"
#include "archive_reading.h"
#include "core/base64.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"
#include "seven_zip_fixture.h"
#include "support/files.h"
#include "support/forged_seven_zip.h"
#include "support/seven_zip_tool.h"
#include "support/skip_or_fail.h"
#include "support/temp_folder.h"

namespace tarvelix::archive {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run_seven_zip;
using test_support::shell_quoted;
using test_support::write_file;

// What `7z x` wrote under `root`.
Tree tree_on_disk(const fs::path& root) {
  Tree tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat status {};
    ::lstat(item.path().c_str(), &status);
    const auto name = fs::relative(item.path(), root).generic_string();
    if (item.is_directory()) {
      tree[name] = {"<folder>", std::nullopt};
    } else {
      tree[name] = {read_file(item.path()), status.st_mtim.tv_sec};
    }
  }
  return tree;
}

// What 7z stores as a file's attributes on Linux: its Unix mode in the high
// half (marked by 0x8000) over the Windows bits, "archive" for a file.
std::uint32_t attributes_of(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return (static_cast<std::uint32_t>(status.st_mode) << 16) | 0x8000 | (S_ISDIR(status.st_mode) ? 0x10 : 0x20);
}

// `archive` (with a plain header) with the first attributes `from` in its
// header made `to`, its CRCs made right again.
std::string with_attributes(std::string archive, std::uint32_t from, std::uint32_t to) {
  const auto little_endian = [](std::uint32_t value) {
    HeaderBytes bytes;
    bytes.uint32(value);
    return bytes.bytes();
  };
  const auto crc = [&](std::size_t offset, std::size_t size) {
    return lzma_crc32(reinterpret_cast<const std::uint8_t*>(archive.data() + offset), size, 0);
  };
  HeaderCursor start(std::string_view(archive).substr(12));
  const std::size_t header = kSignatureHeaderSize + start.uint64().value_or(0);
  const std::size_t size = start.uint64().value_or(0);
  const auto at = archive.find(little_endian(from), header);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the header holds no such attributes";
    return archive;
  }
  archive.replace(at, 4, little_endian(to));
  archive.replace(28, 4, little_endian(crc(header, size)));
  archive.replace(8, 4, little_endian(crc(12, 20)));
  return archive;
}

class ArchiveReaderTest : public SevenZipFixture {
 protected:
  // Every entry with content (folders as "<folder>"), or the first failure.
  std::expected<Tree, std::string> read_all(const std::string& name, bool* own = nullptr) {
    std::optional<DecodingPlan> plan;
    auto tree = read_archive(*platform->file_system, name, &plan);
    if (own != nullptr && plan) *own = plan->libarchive_folders == 0;
    return tree;
  }

  // Each archive of `cases` fails to read with its text.
  void expect_refused(const std::vector<std::pair<std::string, std::string>>& cases, const std::string& prefix) {
    int index = 0;
    for (const auto& [bytes, error] : cases) {
      SCOPED_TRACE(error);
      const std::string name = prefix + std::to_string(index++) + ".7z";
      write_file(drive() / name, bytes);
      const auto tree = read_all(name);
      ASSERT_FALSE(tree) << "read as " << tree->size() << " entries";
      EXPECT_EQ(tree.error(), error);
    }
  }

  // Content that every filter changes: machine code, text and zeros.
  void stage(const fs::path& root) {
    std::string code = read_file("/bin/ls").substr(0, 200000);
    write_file(root / "code.bin", code);
    write_file(root / "a", "one-character name");
    write_file(root / "s" / "b", "in a one-character folder");
    write_file(root / "empty.txt", "");
    fs::create_directories(root / "hollow");
    write_file(root / "caf\u00e9.txt", "composed");
    write_file(root / "cafe\u0301.txt", "decomposed");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
    write_file(root / "text.txt", text);
    write_file(root / "old.txt", "before 1970");
    write_file(root / "late.txt", "after 2038");
    timespec old_times[2] = {{-631152000, 0}, {-631152000, 0}};  // 1950-01-01
    ::utimensat(AT_FDCWD, (root / "old.txt").c_str(), old_times, 0);
    timespec late_times[2] = {{4102444800, 0}, {4102444800, 0}};  // 2100-01-01
    ::utimensat(AT_FDCWD, (root / "late.txt").c_str(), late_times, 0);
  }
};

TEST_F(ArchiveReaderTest, EveryCoderAndFilterReadsAsSevenZipUnpacks) {
  const fs::path staged = folder.path() / "staged";
  stage(staged);
  struct Case {
    std::string methods;
    bool own;  // decoded by our reader, not libarchive
  };
  const std::vector<Case> cases = {
      {"-m0=Copy", true},
      {"-m0=LZMA", true},
      {"-m0=LZMA2", true},
      {"-m0=LZMA2 -ms=on", true},  // solid: one folder for all
      {"-m0=BCJ -m1=LZMA", true},
      {"-m0=ARM -m1=LZMA2", true},
      {"-m0=ARMT -m1=LZMA2", true},
      {"-m0=PPC -m1=LZMA2", true},
      {"-m0=SPARC -m1=LZMA2", true},
      {"-m0=IA64 -m1=LZMA2", true},
      {"-m0=Delta:4 -m1=LZMA2", true},
      {"-m0=PPMd", false},
      {"-m0=BZip2", false},
      {"-m0=Deflate", false},
      {"-m0=BCJ2 -m1=LZMA", false},
  };
  int index = 0;
  for (const auto& [methods, own] : cases) {
    for (const char* headers : {"-mhc=on", "-mhc=off"}) {
      SCOPED_TRACE(methods + " " + headers);
      const std::string name = "m" + std::to_string(index++) + ".7z";
      const auto made = run_seven_zip("a -t7z -mtc=on -mta=on " + methods + " " + headers + " " +
                                      shell_quoted(drive() / name) + " " + shell_quoted(staged) + "/*");
      ASSERT_EQ(made.exit_code, 0) << made.output;
      const fs::path unpacked = folder.path() / ("x" + name);
      const auto run = run_seven_zip("x -y -o" + shell_quoted(unpacked) + " " + shell_quoted(drive() / name));
      ASSERT_EQ(run.exit_code, 0) << run.output;

      bool own_reader = false;
      const auto tree = read_all(name, &own_reader);
      ASSERT_TRUE(tree) << tree.error();
      EXPECT_EQ(own_reader, own);
      EXPECT_EQ(*tree, tree_on_disk(unpacked));
      // Whoever decodes: both forms of one name with their own contents,
      // times on both sides of 1970 and 2038, the empty file and folder.
      const std::vector<std::pair<std::string, std::string>> contents = {{"caf\u00e9.txt", "composed"},
                                                                         {"cafe\u0301.txt", "decomposed"},
                                                                         {"old.txt", "before 1970"},
                                                                         {"late.txt", "after 2038"},
                                                                         {"empty.txt", ""},
                                                                         {"hollow", "<folder>"}};
      for (const auto& [entry, content] : contents) {
        ASSERT_TRUE(tree->contains(entry)) << entry;
        EXPECT_EQ(tree->at(entry).content, content) << entry;
      }
      EXPECT_EQ(tree->at("old.txt").written, -631152000);
      EXPECT_EQ(tree->at("late.txt").written, 4102444800);
    }
  }
}

TEST_F(ArchiveReaderTest, DamagedArchivesFailWithTheirKind) {
  const fs::path staged = folder.path() / "staged";
  write_file(staged / "first.txt", "first");
  std::string text;
  for (int i = 0; i < 5000; ++i) text += std::to_string(i * 7919 % 10007) + " ";
  write_file(staged / "second.txt", text);
  ASSERT_EQ(
      run_seven_zip("a -t7z -m0=Copy -mhc=off " + shell_quoted(drive() / "copy.7z") + " " + shell_quoted(staged) + "/*")
          .exit_code,
      0);
  ASSERT_EQ(run_seven_zip("a -t7z -m0=LZMA2 -mhc=on " + shell_quoted(drive() / "packed.7z") + " " +
                          shell_quoted(staged) + "/*")
                .exit_code,
            0);
  ASSERT_EQ(
      run_seven_zip("a -t7z -m0=PPMd -mhc=off " + shell_quoted(drive() / "ppmd.7z") + " " + shell_quoted(staged) + "/*")
          .exit_code,
      0);
  const std::string copy = read_file(drive() / "copy.7z");
  const std::string packed = read_file(drive() / "packed.7z");
  // libarchive makes an entry with content a folder where its Unix mode says so.
  const std::string folder_mode = with_attributes(read_file(drive() / "ppmd.7z"), attributes_of(staged / "first.txt"),
                                                  (static_cast<std::uint32_t>(S_IFDIR | 0755) << 16) | 0x8000 | 0x10);
  const auto changed = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };
  // The second file's content begins after the first's five bytes.
  const std::size_t in_second = 32 + 5 + 1000;
  // A 315-byte packed header that claims 10^6 files, and a
  // write time in the year 30828.
  const auto many = core::base64_decode(
      "N3q8ryccAAQTDDof/gAAAAAAAAAdAAAAAAAAADqkuLPxKpYA9l0AAIGX2yEhk1PcKWa4151yFgR9Un7jwKZmoxBrL8kEZNNkr+F83rZrHLMNaDUk"
      "kd0TYws/fCimz1Yd+JfW4ICs3/gcVj5dOSivMSJ0OLr9T5MWtTI911Hj4d2F2O8Hl2M9BRzXuSzKdiwhRfgpgMCDpP2cIg09Z9cjgJ3ABphNmP3Y"
      "r9WQD8QlU/j1kTYxBaWw7m/BcE1HDNGREaqtYB26zrEnGFxZhulmUli+6XasWeTlWwUI+cfarfz7Uit0zR5bIEL53VM9+ClkCTuAyyps37U78MS9"
      "Ll+qDz5LZkKQEw7/EJP4cXhZ+AvN/5UoRg+p/HGiiUAAABcGAAEJgP4ABwsBAAEhIQERDNGXKgoBQ+wgQQAA");
  ASSERT_TRUE(many);
  // One entry whose content's size is 0 but whose CRC is that of "alpha"
  // (its size zeroed), in a folder of the copy coder.
  const auto emptied = [] {
    HeaderBytes header = test_support::packed_streams_start(1);
    header.byte(property::size);
    header.number(0);
    header.byte(property::end);
    header.byte(property::unpack_info);
    header.byte(property::folder);
    header.number(1);
    header.byte(0);
    header.number(1);
    header.coder(method::copy);
    header.byte(property::coders_unpack_size);
    header.number(0);
    header.byte(property::crc);
    header.byte(1);
    header.uint32(test_support::crc_of("alpha"));
    header.byte(property::end);
    header.byte(property::end);
    header.byte(property::files_info);
    header.number(1);
    HeaderBytes name;
    name.byte(0);
    name.name(u"a.txt");
    header.byte(property::name);
    header.number(name.bytes().size());
    header.append(name.bytes());
    header.byte(property::end);
    header.byte(property::end);
    return test_support::forged_archive(header.bytes());
  };
  const std::string damaged = "7z error: the archive is damaged: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {emptied(), "7z error: CRC mismatch in the content of \"a.txt\""},
      {copy.substr(0, copy.size() - 10), damaged + "the header lies beyond the archive's end"},
      {changed(copy, in_second), "7z error: CRC mismatch in the content of \"second.txt\""},
      {changed(copy, copy.size() - 20), damaged + "the header fails its CRC"},
      {changed(copy, 29), damaged + "the start header fails its CRC"},
      {std::string(many->begin(), many->end()),
       damaged + "the header counts 1000000 files but holds only 1125010 more bytes"},
      {changed(packed, 40), "7z error: the archive is damaged: the content of \"first.txt\" does not decode"},
      {folder_mode, damaged + "\"first.txt\" reads as a folder of 5 bytes where the header has a file of 5 bytes"},
  };
  expect_refused(cases, "d");
}

// The latest file time Windows keeps, in the year 30828.
// 7z's split volumes and self-extracting programs are not read: the first
// volume is refused by name (its header is in the last), a later volume and
// a self-extracting program are no 7z archive. The volumes joined read.
TEST_F(ArchiveReaderTest, SplitVolumesAndSelfExtractingArchivesAreRefused) {
  const fs::path staged = folder.path() / "staged";
  std::mt19937 random(3);
  std::string content(300'000, '\0');
  for (char& byte : content) byte = static_cast<char>(random());
  write_file(staged / "random.bin", content);
  ASSERT_EQ(
      run_seven_zip("a -t7z -v100k " + shell_quoted(drive() / "split.7z") + " " + shell_quoted(staged / "random.bin"))
          .exit_code,
      0);
  ASSERT_EQ(
      run_seven_zip("a -t7z -sfx " + shell_quoted(drive() / "self.exe") + " " + shell_quoted(staged / "random.bin"))
          .exit_code,
      0);
  const std::string not_7z = "7z error: the file is not a 7z archive";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"split.7z.001",
       "7z error: split archives are not read: \"split.7z.001\" is the first of its volumes, and the header is in "
       "the last"},
      {"split.7z.002", not_7z},
      {"self.exe", not_7z},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    const auto tree = read_all(name);
    ASSERT_FALSE(tree) << "read as " << tree->size() << " entries";
    EXPECT_EQ(tree.error(), error);
  }
  std::string joined;
  for (const char* volume : {"split.7z.001", "split.7z.002", "split.7z.003"}) joined += read_file(drive() / volume);
  write_file(drive() / "joined.7z", joined);
  const auto tree = read_all("joined.7z");
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->at("random.bin").content, content);
}

TEST_F(ArchiveReaderTest, TimesAreReadToTheLatestWindowsKeeps) {
  const auto late = core::base64_decode(
      "N3q8ryccAASWAqVWAgAAAAAAAAA6AAAAAAAAABvKu0RoaQEEBgABCQIABwsBAAEBAAwCAAgKAawqk9gAAAUBEQUAZgAAABQKAQD/////////fxUG"
      "AQAgAAAAAAA=");
  ASSERT_TRUE(late);
  write_file(drive() / "late.7z", std::string(late->begin(), late->end()));
  const auto tree = read_all("late.7z");
  ASSERT_TRUE(tree) << tree.error();
  ASSERT_EQ(tree->size(), 1u);
  EXPECT_EQ(tree->begin()->second.written, 910'692'730'085);  // 30828-09-14 02:48:05
}

TEST_F(ArchiveReaderTest, HeadersThatClaimMoreThanTheArchiveHoldsFailAtOnce) {
  // Found by fuzzing: 67,174,656 folders claimed in a 103-byte file.
  const auto fuzzed = core::base64_decode(
      "N3q8ryccAASh1eLIAgAAAAAAAABBAAAAAAAAANYPHw51WAEEBgACCQEBAAcL5AABAQABAAAAgAEACAoBPmpt8ks2srcAAAUCERcA6QAvOgBc"
      "AAA92ADeAAD/AC4AIAAvAHoAAAAAAA==");
  ASSERT_TRUE(fuzzed);
  HeaderBytes many_files;
  many_files.byte(property::header);
  many_files.byte(property::files_info);
  many_files.number(100'000'000);
  many_files.byte(property::end);
  many_files.byte(property::end);
  // One entry, whose name's NUL alone takes two bytes, before one byte.
  HeaderBytes one_file;
  one_file.byte(property::header);
  one_file.byte(property::files_info);
  one_file.number(1);
  one_file.byte(property::end);
  HeaderBytes far_stream = test_support::packed_streams_start(1);
  far_stream.byte(property::size);
  far_stream.number(std::uint64_t{1} << 40);
  far_stream.byte(property::end);
  far_stream.byte(property::end);
  far_stream.byte(property::end);

  const std::string damaged = "7z error: the archive is damaged: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(fuzzed->begin(), fuzzed->end()),
       damaged + "the header counts 67174656 folders but holds only 50 more bytes"},
      {test_support::forged_archive(many_files.bytes()),
       damaged + "the header counts 100000000 files but holds only 2 more bytes"},
      // The same header, stored by the copy coder behind a packed header.
      {test_support::packed_header_archive(many_files.bytes(), false),
       damaged + "the header counts 100000000 files but holds only 2 more bytes"},
      {test_support::forged_archive(one_file.bytes()), damaged + "the header counts 1 file but holds only 1 more byte"},
      {test_support::forged_archive(far_stream.bytes()), damaged + "a packed stream lies beyond the archive's end"},
      {test_support::forged_archive(many_files.bytes(), "", 1000),
       damaged + "the header lies beyond the archive's end"},
      {"7z\xBC\xAF", "7z error: the file is not a 7z archive"},
  };
  expect_refused(cases, "forged");
}

// Headers that cost a reader that walks them more than once for each of
// their parts far more than their size: many entries with many padding
// properties after them, plain and packed (once minutes of work), and
// folders with more coders or streams than 7-Zip reads.
// 7z packs the header of many alike empty files into few bytes: 100,000 of
// one time, named by six digits, unpack to about 5 MB from 19 KB.
TEST_F(ArchiveReaderTest, ASmallArchiveOfManyEmptyFilesReads) {
  const fs::path staged = folder.path() / "empty-files";
  fs::create_directories(staged);
  constexpr int kFiles = 100'000;
  const auto one_time = fs::file_time_type::clock::now();
  for (int i = 0; i < kFiles; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "%06d", i);
    write_file(staged / name, "");
    fs::last_write_time(staged / name, one_time);
  }
  const auto made = run_seven_zip("a -t7z " + shell_quoted(drive() / "empty.7z") + " " + shell_quoted(staged));
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const auto tree = read_all("empty.7z");
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->size(), kFiles + 1);  // and their folder
  EXPECT_EQ(tree->at("empty-files/099999").content, "");
}

TEST_F(ArchiveReaderTest, CostlyHeadersGetTheirAnswer) {
  const auto folder_of = [](int coders, int in_streams) {
    HeaderBytes header = test_support::folders_start(1);
    header.number(coders);
    for (int i = 0; i < coders; ++i) header.coder(method::copy, "", in_streams);
    header.append(std::string(200, '\0'));
    return test_support::forged_archive(header.bytes());
  };
  // The packed streams' sizes given twice: each copy would be kept.
  HeaderBytes sizes_twice = test_support::packed_streams_start(1);
  for (int i = 0; i < 2; ++i) {
    sizes_twice.byte(property::size);
    sizes_twice.number(0);
  }
  sizes_twice.byte(property::end);
  const std::string damaged = "7z error: the archive is damaged: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {test_support::forged_archive(sizes_twice.bytes()),
       damaged + "the packed streams hold an unknown or repeated property"},
      {test_support::forged_archive(test_support::costly_header(40'000, 40'000)),
       damaged + "the entries have no names"},
      {test_support::packed_header_archive(test_support::costly_header(4'000, 1'000'000), true, 32 << 10),
       damaged + "the entries have no names"},
      {folder_of(65, 1), damaged + "a folder counts 65 coders, more than 64"},
      {folder_of(1, 65), damaged + "a folder counts 65 coder input streams, more than 64"},
      {folder_of(33, 2), damaged + "a folder counts 66 coder input streams, more than 64"},
  };
  expect_refused(cases, "costly");
}

// A packed header may declare entries that take far more memory than the
// archive's bytes: counted against what an archive of its length may take
// before they are made. Fewer of them are read.
TEST_F(ArchiveReaderTest, EntriesThatTakeMoreMemoryThanTheArchiveMayAreRefused) {
  const std::string many = test_support::nameless_entries_header(1'000'000);
  const std::string bomb = test_support::packed_header_archive(many, true, many.size() / 60);
  write_file(drive() / "bomb.7z", bomb);
  const auto refused = read_all("bomb.7z");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "7z error: the archive is damaged: the header counts 1000000 files, more than an archive of " +
                std::to_string(bomb.size()) + " bytes holds");

  const std::string fewer = test_support::nameless_entries_header(100'000);
  write_file(drive() / "fewer.7z", test_support::packed_header_archive(fewer, true, fewer.size() / 60));
  const auto read = read_all("fewer.7z");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Tree{{"", {"<folder>", std::nullopt}}}));
}

// Folders count with their streams: each of 64 packed inputs, bound to no
// packed stream, cost a reader that kept them uncounted 1 KB each.
TEST_F(ArchiveReaderTest, FoldersCountWithTheirStreams) {
  const auto folders_of_many_inputs = [](std::uint64_t folders) {
    HeaderBytes header = test_support::folders_start(folders);
    for (std::uint64_t i = 0; i < folders; ++i) {
      header.number(1);
      header.coder(method::copy, "", 64);
      for (std::uint64_t input = 0; input < 64; ++input) header.number(input);
    }
    header.byte(property::end);
    return test_support::packed_header_archive(header.bytes());
  };
  const std::string many = folders_of_many_inputs(100'000);
  const std::string damaged = "7z error: the archive is damaged: ";
  // The count that goes over is a coder's, after thousands of folders' streams.
  expect_refused({{many, damaged + "the header's counts add up to more than an archive of " +
                             std::to_string(many.size()) + " bytes holds, at its coders"},
                  {folders_of_many_inputs(1'000), damaged + "the unpacked sizes are missing"}},
                 "streams");
}

// Coders that neither we nor libarchive decode are refused when the
// headers are read, by name, before any entry: alone, over a coder that
// does not take them, and where a folder of ours before one of
// libarchive's must be read by libarchive too but libarchive does not
// decode it, or not at its size (a BCJ2 folder named with its inputs). A
// coder id nobody names is given as it is.
TEST_F(ArchiveReaderTest, CodersThatDoNotDecodeAreRefusedByName) {
  const fs::path staged = folder.path() / "staged";
  write_file(staged / "a.txt", "alpha alpha alpha");
  write_file(staged / "code.bin", read_file("/bin/ls").substr(0, 50000));
  const auto made = [&](const std::string& name, const std::string& methods, const std::string& files) {
    const auto run = run_seven_zip("a -t7z " + methods + " " + shell_quoted(drive() / name) + " " + files);
    ASSERT_EQ(run.exit_code, 0) << run.output;
  };
  const std::string all = shell_quoted(staged) + "/*";
  made("deflate64.7z", "-m0=Deflate64", all);
  made("riscv.7z", "-m0=RISCV -m1=LZMA2", all);
  made("arm64-deflate.7z", "-m0=ARM64 -m1=Deflate", all);
  made("delta-bzip2.7z", "-m0=Delta:4 -m1=BZip2", all);
  made("arm-ppmd.7z", "-m0=ARM -m1=PPMd", all);
  // A folder of ours before one of libarchive's: 7z's update writes the new
  // folder first, among folders with filters. libarchive decodes ARM over
  // LZMA at multiples of 4 bytes only, and no ARM64.
  made("beside.7z", "-m0=BCJ -m1=BZip2", shell_quoted(staged / "a.txt"));
  made("beside.7z", "-m0=ARM64 -m1=LZMA2", shell_quoted(staged / "code.bin"));
  made("thumb-copy.7z", "-m0=BCJ -m1=Copy", shell_quoted(staged / "a.txt"));
  made("thumb-copy.7z", "-m0=ARMT -m1=LZMA", shell_quoted(staged / "code.bin"));
  write_file(staged / "odd.bin", read_file("/bin/ls").substr(0, 50002));
  made("unaligned.7z", "-m0=BCJ2 -m1=LZMA", shell_quoted(staged / "code.bin"));
  made("unaligned.7z", "-m0=ARM -m1=LZMA", shell_quoted(staged / "odd.bin"));
  // A plain header's copy coder given the id 7F 01.
  made("copy.7z", "-m0=Copy -mhc=off", shell_quoted(staged / "a.txt"));
  const std::string copy = read_file(drive() / "copy.7z");
  HeaderCursor start(std::string_view(copy).substr(12));
  const std::size_t header_at = kSignatureHeaderSize + start.uint64().value_or(0);
  std::string header = copy.substr(header_at);
  const auto one_coder_folder = [](std::string_view method_id) {
    HeaderBytes bytes;
    bytes.byte(property::folder);
    bytes.number(1);
    bytes.byte(0);  // not external
    bytes.number(1);
    bytes.coder(method_id);
    return bytes.bytes();
  };
  const auto coder_at = header.find(one_coder_folder(method::copy));
  ASSERT_NE(coder_at, std::string::npos);
  header.replace(coder_at, one_coder_folder(method::copy).size(), one_coder_folder("\x7F\x01"));
  write_file(drive() / "unknown.7z",
             test_support::forged_archive(header, copy.substr(kSignatureHeaderSize, header_at - kSignatureHeaderSize)));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"deflate64.7z", "7z error: unsupported coder Deflate64 (040109)"},
      {"riscv.7z", "7z error: unsupported coder RISCV (0B)"},
      {"arm64-deflate.7z", "7z error: unsupported coder ARM64 (0A) over Deflate (040108)"},
      {"delta-bzip2.7z", "7z error: unsupported coder Delta (03) over BZip2 (040202)"},
      {"arm-ppmd.7z", "7z error: unsupported coder ARM (03030501) over PPMD (030401)"},
      {"beside.7z",
       "7z error: unsupported coder ARM64 (0A) over LZMA2 (21) before BCJ (03030103) over BZip2 (040202): "
       "libarchive, which decodes the latter, must decode every folder before it and does not decode the former"},
      {"thumb-copy.7z",
       "7z error: unsupported coder ARMT (03030701) over LZMA (030101) before BCJ (03030103) over Copy (00): "
       "libarchive, which decodes the latter, must decode every folder before it and does not decode the former"},
      {"unaligned.7z",
       "7z error: unsupported coder ARM (03030501) over LZMA (030101) before BCJ2 (0303011B) over LZMA (030101) "
       "and 3 packed streams: libarchive, which decodes the latter, must decode every folder before it and decodes "
       "the former only at a multiple of 4 bytes, not 50002"},
      {"unknown.7z", "7z error: unsupported coder 7F01"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    auto file = platform->file_system->open_reader("C:\\" + name);
    ASSERT_TRUE(file);
    ArchiveReader reader(**file, name);
    const auto opened = reader.open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), error);
  }
}

// libarchive reads a link's target whole when it reads the entry's header,
// and keeps it twice: a link larger than any Windows link target (32,767
// UTF-16 units, at most three UTF-8 bytes each) is refused before it does.
// Our own decoders read a link's content as any other.
TEST_F(ArchiveReaderTest, LinksLargerThanAnyTargetAreRefusedBeforeLibarchiveReadsThem) {
  const fs::path staged = folder.path() / "staged";
  const std::uint32_t link = (static_cast<std::uint32_t>(S_IFLNK | 0777) << 16) | 0x8000 | 0x20;
  struct Case {
    std::string methods;
    std::size_t size;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"-m0=PPMd", 98'302,
       "7z error: the link \"link\" stores 98302 bytes, more than a Windows link target can be (32767 UTF-16 units)"},
      {"-m0=PPMd", 98'301, ""},
      {"-m0=LZMA2", 98'302, ""},
  };
  int index = 0;
  for (const auto& [methods, size, error] : cases) {
    SCOPED_TRACE(methods + " " + std::to_string(size));
    const std::string target(size, 't');
    write_file(staged / "link", target);
    const std::string name = "link" + std::to_string(index++) + ".7z";
    ASSERT_EQ(run_seven_zip("a -t7z -mhc=off " + methods + " " + shell_quoted(drive() / name) + " " +
                            shell_quoted(staged / "link"))
                  .exit_code,
              0);
    write_file(drive() / name, with_attributes(read_file(drive() / name), attributes_of(staged / "link"), link));
    const auto tree = read_all(name);
    if (!error.empty()) {
      ASSERT_FALSE(tree);
      EXPECT_EQ(tree.error(), error);
      continue;
    }
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->at("link").content, target);
  }
}

// A difference archive, as 7z's update writes one, holds an anti item for
// each entry removed since its base: either reader passes them over.
// libarchive does not read attributes stored for some entries only, as 7z
// stores them when it stores any (none for the anti items): where it would
// decode, that is refused when the headers are read.
TEST_F(ArchiveReaderTest, AntiItemsArePassedOver) {
  const fs::path staged = folder.path() / "st";
  write_file(staged / "a.txt", "first");
  write_file(staged / "gone.txt", "removed");
  write_file(staged / "gone" / "x", "removed with its folder");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-m0=LZMA2", ""},
      {"-m0=PPMd -mtr=off", ""},
      {"-m0=PPMd",
       "7z error: libarchive, which decodes PPMD (030401), does not read attributes stored for some entries only"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(run_seven_zip("a -t7z " + cases[i].first + " " +
                            shell_quoted(drive() / ("base" + std::to_string(i) + ".7z")) + " " + shell_quoted(staged))
                  .exit_code,
              0);
  }
  fs::remove(staged / "gone.txt");
  fs::remove_all(staged / "gone");
  write_file(staged / "a.txt", "changed");
  write_file(staged / "new.txt", "new");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [methods, error] = cases[i];
    SCOPED_TRACE(methods);
    const std::string name = "diff" + std::to_string(i) + ".7z";
    const auto made =
        run_seven_zip("u " + shell_quoted(drive() / ("base" + std::to_string(i) + ".7z")) + " " + methods + " -u- " +
                      shell_quoted("-up0q3r2x2y2z0w2!" + (drive() / name).string()) + " " + shell_quoted(staged));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const auto listing = run_seven_zip("l -slt " + shell_quoted(drive() / name));
    ASSERT_NE(listing.output.find("\nAnti = +\n"), std::string::npos) << listing.output;

    const auto tree = read_all(name);
    if (!error.empty()) {
      ASSERT_FALSE(tree) << "read as " << tree->size() << " entries";
      EXPECT_EQ(tree.error(), error);
      continue;
    }
    ASSERT_TRUE(tree) << tree.error();
    std::map<std::string, std::string> contents;
    for (const auto& [entry, read] : *tree) contents[entry] = read.content;
    EXPECT_EQ(contents,
              (std::map<std::string, std::string>{{"st", "<folder>"}, {"st/a.txt", "changed"}, {"st/new.txt", "new"}}));
  }
}

// Mutated archives, ours and 7z's, plain and packed headers: each read
// ends in an entry list or in the reader's text, never anything else (the
// sanitized run checks memory and undefined behaviour).
TEST_F(ArchiveReaderTest, MutatedArchivesEndInTheReadersText) {
  const fs::path staged = folder.path() / "staged";
  write_file(staged / "a.txt", "alpha alpha alpha");
  write_file(staged / "s" / "b.bin", read_file("/bin/ls").substr(0, 5000));
  fs::create_directories(staged / "hollow");
  std::vector<std::string> seeds;
  for (const char* options : {"-m0=LZMA2 -mhc=on", "-m0=LZMA -mhc=off", "-m0=BCJ -m1=LZMA2 -mhc=on -ms=on",
                              "-m0=Copy -mhc=off", "-m0=PPMd -mhc=on"}) {
    fs::remove(drive() / "seed.7z");
    ASSERT_EQ(run_seven_zip("a -t7z " + std::string(options) + " " + shell_quoted(drive() / "seed.7z") + " " +
                            shell_quoted(staged) + "/*")
                  .exit_code,
              0);
    seeds.push_back(read_file(drive() / "seed.7z"));
  }
  std::mt19937 random(7);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = seeds[round % seeds.size()];
    const int changes = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < changes; ++i) {
      bytes[random() % bytes.size()] = static_cast<char>(random());
    }
    if (round % 7 == 0) bytes.resize(random() % bytes.size());
    write_file(drive() / "fuzzed.7z", bytes);
    const auto tree = read_all("fuzzed.7z");
    if (!tree) {
      EXPECT_TRUE(tree.error().starts_with("7z error: ") || tree.error().starts_with("I/O error: "))
          << "round " << round << ": " << tree.error();
    }
  }
}

}  // namespace
}  // namespace tarvelix::archive
