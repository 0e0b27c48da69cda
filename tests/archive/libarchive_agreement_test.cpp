// The reader's decoding plan against the libarchive linked, on archives
// that 7z (p7zip) makes with every coder and filter pairing it can, alone
// and beside a folder that only libarchive decodes: each is read by both,
// refused by both, or read only by our own decoders, and the table of what
// libarchive decodes says of each folder alone what the linked one does. A
// libarchive that decodes more or less than the plan counts on fails here,
// not in a user's extract.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive/coder_support.h"
#include "archive/header_encoding.h"
#include "archive/header_reader.h"
#include "archive/libarchive_pairing.h"
#include "archive/libarchive_reader.h"
#include "archive/method_ids.h"
#include "archive_reading.h"
#include "seven_zip_fixture.h"
#include "support/files.h"
#include "support/forged_seven_zip.h"
#include "support/seven_zip_tool.h"

namespace tarvelix::archive {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

class LibarchiveAgreementTest : public SevenZipFixture {
 protected:
  // Whether the libarchive linked reads every entry's content whole; given
  // `header`, each entry as the kind and size the header says too.
  bool libarchive_reads(const std::string& name, const ArchiveHeader* header = nullptr) {
    auto file = platform->file_system->open_reader("C:\\" + name);
    if (!file) return false;
    LibarchiveReader reader(**file, name);
    for (std::size_t i = 0;; ++i) {
      const auto entry = reader.next();
      if (!entry) return false;
      if (header != nullptr) {
        const ArchiveEntry* listed = i < header->entries.size() ? &header->entries[i] : nullptr;
        if (!pair_entries(*header, listed, *entry ? &**entry : nullptr)) return false;
      }
      if (!*entry) return true;
      char buffer[1 << 16];
      while (true) {
        const auto count = reader.read(buffer);
        if (!count) return false;
        if (*count == 0) break;
      }
    }
  }

  // The one folder of `name`, as its header has it.
  std::optional<Folder> folder_of(const std::string& name) {
    auto file = platform->file_system->open_reader("C:\\" + name);
    if (!file) return std::nullopt;
    const auto header = read_header(**file, name);
    if (!header || header->folders.size() != 1) return std::nullopt;
    return header->folders[0];
  }

  // `methods` made into `name` (after `base`'s folder where one is given);
  // false where 7z does not make that pairing.
  bool made(const std::string& name, const std::string& methods, const fs::path& file, const std::string& base = "") {
    if (!base.empty()) fs::copy_file(drive() / base, drive() / name, fs::copy_options::overwrite_existing);
    return test_support::run_seven_zip("a -t7z " + methods + " " + test_support::shell_quoted(drive() / name) + " " +
                                       test_support::shell_quoted(file))
               .exit_code == 0;
  }

  // Our reader and libarchive agree on `name`, whose entries hold
  // `expected`. Whether libarchive read it.
  bool expect_agreement(const std::string& name, const std::map<std::string, std::string>& expected) {
    std::optional<DecodingPlan> plan;
    const auto ours = read_archive(*platform->file_system, name, &plan);
    const bool theirs = libarchive_reads(name);
    if (!ours) {
      EXPECT_FALSE(plan) << "failed after it was opened: " << ours.error();
      EXPECT_TRUE(ours.error().starts_with("7z error: unsupported coder ")) << ours.error();
      EXPECT_FALSE(theirs) << "refused, yet libarchive reads it: " << ours.error();
      return theirs;
    }
    std::map<std::string, std::string> contents;
    for (const auto& [entry, read] : *ours) contents[entry] = read.content;
    EXPECT_EQ(contents, expected);
    // What libarchive does not read must be ours to read, in part at least.
    EXPECT_TRUE(theirs || !plan->chains.empty()) << "left to libarchive, which does not read it";
    return theirs;
  }
};

TEST_F(LibarchiveAgreementTest, EveryPairingAloneAndBesideALibarchiveFolder) {
  // Machine code of sizes that libarchive's branch filters over LZMA take
  // or not: a multiple of 16, of 4 only, and of neither.
  const std::string code = read_file("/bin/ls");
  const fs::path staged = folder.path() / "staged";
  const std::vector<std::size_t> sizes = {4096, 4100, 4098};
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i % 37) + "\n";
  write_file(staged / "text.txt", text);
  ASSERT_TRUE(made("base.7z", "-m0=PPMd", staged / "text.txt"));

  const std::vector<std::string> filters = {"",     "BCJ",   "BCJ2",  "ARM",   "ARMT",   "PPC",
                                            "IA64", "SPARC", "ARM64", "RISCV", "Delta:4"};
  const std::vector<std::string> coders = {"Copy", "LZMA", "LZMA2", "PPMd", "BZip2", "Deflate", "Deflate64"};
  // libarchive calls BCJ over PPMd damaged on most content and reads the
  // rest, which its trial tells apart: this libarchive fails on one of the
  // contents here at least, and reads one.
  std::map<bool, int> tried;
  int index = 0;
  std::size_t pairings = 0;
  for (const auto& filter : filters) {
    for (const auto& coder : coders) {
      const std::string methods = filter.empty() ? "-m0=" + coder : "-m0=" + filter + " -m1=" + coder;
      for (const std::size_t size : sizes) {
        SCOPED_TRACE(methods + " of " + std::to_string(size) + " bytes");
        const fs::path file = staged / ("code" + std::to_string(size) + ".bin");
        if (!fs::exists(file)) write_file(file, code.substr(0, size));
        const std::string alone = "a" + std::to_string(index) + ".7z";
        const std::string beside = "b" + std::to_string(index++) + ".7z";
        if (!made(alone, methods, file)) continue;
        ++pairings;
        const std::string name = file.filename().string();
        const bool theirs = expect_agreement(alone, {{name, code.substr(0, size)}});
        const auto folder = folder_of(alone);
        ASSERT_TRUE(folder);
        if (libarchive_decodes_on_trial(*folder)) {
          ++tried[theirs];
          EXPECT_TRUE(libarchive_decodes(*folder));
        } else {
          EXPECT_EQ(libarchive_decodes(*folder), theirs) << "the table of what libarchive decodes is not the linked's";
        }
        ASSERT_TRUE(made(beside, methods, file, "base.7z"));
        expect_agreement(beside, {{name, code.substr(0, size)}, {"text.txt", text}});
      }
    }
  }
  EXPECT_GT(tried[false], 0) << "libarchive now reads BCJ over PPMd on all content here";
  EXPECT_GT(tried[true], 0) << "libarchive now reads no BCJ over PPMd here";
  EXPECT_EQ(pairings, filters.size() * coders.size() * sizes.size()) << "7z no longer makes every pairing";
}

// An archive updated with another method, as 7z's `a` does: the branch
// filters over LZMA, at sizes libarchive decodes them, beside each kind of
// folder only libarchive decodes, read whole.
TEST_F(LibarchiveAgreementTest, BranchFiltersOverLzmaReadBesideEachLibarchiveFolder) {
  const fs::path staged = folder.path() / "staged";
  const std::string code = read_file("/bin/ls").substr(0, 8192);
  write_file(staged / "code.bin", code);
  write_file(staged / "other.bin", read_file("/bin/ls").substr(8192, 5000));
  const std::vector<std::string> companions = {"-m0=PPMd", "-m0=BZip2", "-m0=Deflate", "-m0=BCJ -m1=Copy",
                                               "-m0=BCJ2 -m1=LZMA"};
  int index = 0;
  for (const auto& companion : companions) {
    const std::string base = "base" + std::to_string(index) + ".7z";
    ASSERT_TRUE(made(base, companion, staged / "other.bin"));
    for (const char* filter : {"ARM", "PPC", "SPARC", "IA64"}) {
      SCOPED_TRACE(std::string(filter) + " over LZMA beside " + companion);
      const std::string name = "x" + std::to_string(index++) + ".7z";
      ASSERT_TRUE(made(name, "-m0=" + std::string(filter) + " -m1=LZMA", staged / "code.bin", base));
      std::optional<DecodingPlan> plan;
      const auto read = read_archive(*platform->file_system, name, &plan);
      ASSERT_TRUE(read) << read.error();
      EXPECT_GT(plan->libarchive_folders, 0u);
      EXPECT_EQ(read->at("code.bin").content, code);
      EXPECT_EQ(read->at("other.bin").content, read_file(staged / "other.bin"));
    }
  }
}

// Folders of ours after libarchive's last are decoded by us, whatever
// libarchive makes of them, with the entries without content among them.
TEST_F(LibarchiveAgreementTest, FoldersOfOursAfterLibarchivesAreOurs) {
  const fs::path staged = folder.path() / "staged";
  write_file(staged / "a" / "text.txt", "text for PPMd");
  write_file(staged / "b" / "code.bin", read_file("/bin/ls").substr(0, 30001));
  write_file(staged / "b" / "empty.txt", "");
  fs::create_directories(staged / "b" / "hollow");
  write_file(staged / "c" / "thumb.bin", read_file("/bin/ls").substr(30001, 20000));
  ASSERT_TRUE(made("mixed.7z", "-m0=PPMd", staged / "a"));
  ASSERT_TRUE(made("mixed.7z", "-m0=ARM64 -m1=LZMA2", staged / "b"));
  ASSERT_TRUE(made("mixed.7z", "-m0=ARMT -m1=LZMA", staged / "c"));
  ASSERT_FALSE(libarchive_reads("mixed.7z"));

  std::optional<DecodingPlan> plan;
  const auto read = read_archive(*platform->file_system, "mixed.7z", &plan);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(plan->libarchive_folders, 1u);
  EXPECT_EQ(plan->chains.size(), 2u);
  std::map<std::string, std::string> contents;
  for (const auto& [entry, content] : *read) contents[entry] = content.content;
  EXPECT_EQ(contents, (std::map<std::string, std::string>{
                          {"a", "<folder>"},
                          {"a/text.txt", "text for PPMd"},
                          {"b", "<folder>"},
                          {"b/code.bin", read_file(staged / "b" / "code.bin")},
                          {"b/empty.txt", ""},
                          {"b/hollow", "<folder>"},
                          {"c", "<folder>"},
                          {"c/thumb.bin", read_file(staged / "c" / "thumb.bin")},
                      }));
}

// What `7z x` writes of `archive` into `out`: files with their content,
// folders as "<folder>".
std::map<std::string, std::string> unpacked_by_seven_zip(const fs::path& archive, const fs::path& out) {
  const auto run = test_support::run_seven_zip("x -y -o" + test_support::shell_quoted(out) + " " +
                                               test_support::shell_quoted(archive));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  std::map<std::string, std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(out)) {
    tree[fs::relative(item.path(), out).generic_string()] = item.is_directory() ? "<folder>" : read_file(item.path());
  }
  return tree;
}

const std::string kBcjOverPpmd = "BCJ (03030103) over PPMD (030401)";

// 7z packs x86 programs with PPMd under BCJ by itself. libarchive calls
// that damaged on most programs, some part way through, and decodes the
// rest as 7z does: those are read as `7z x` writes them, the others refused
// when the archive is opened, also where a folder before them decodes or
// where the program that fails shares its folder with one that does not.
TEST_F(LibarchiveAgreementTest, BcjOverPpmdIsReadWhereLibarchiveDecodesIt) {
  const fs::path staged = folder.path() / "staged";
  write_file(staged / "a.txt", "text beside the program, in a folder of PPMd alone\n");
  // Copied with their mode: 7z adds BCJ to a file one may run.
  for (const char* program : {"ls", "tar", "true", "bash", "grep"}) {
    fs::copy_file(fs::path("/usr/bin") / program, staged / program);
  }
  // Each `7z a` run adds its files to the archive: a folder of their own.
  const std::vector<std::vector<std::vector<std::string>>> cases = {
      {{"ls"}}, {{"tar"}}, {{"true"}}, {{"bash"}}, {{"a.txt", "ls"}}, {{"ls"}, {"grep"}}, {{"grep", "ls"}},
  };
  const std::string refused = "7z error: unsupported coder " + kBcjOverPpmd +
                              ": libarchive, which decodes it on some content only, does not decode this one "
                              "(Damaged 7-Zip archive)";
  std::map<bool, int> outcomes;
  int index = 0;
  for (const auto& runs : cases) {
    const std::string name = "programs" + std::to_string(index++) + ".7z";
    for (const auto& run : runs) {
      std::string files;
      for (const auto& file : run) files += " " + test_support::shell_quoted(staged / file);
      ASSERT_EQ(test_support::run_seven_zip("a -t7z -m0=PPMd " + test_support::shell_quoted(drive() / name) + files)
                    .exit_code,
                0);
    }
    SCOPED_TRACE(name);
    auto file = platform->file_system->open_reader("C:\\" + name);
    ASSERT_TRUE(file);
    const auto header = read_header(**file, name);
    ASSERT_TRUE(header) << header.error();
    ASSERT_TRUE(std::ranges::any_of(header->folders, [](const Folder& f) { return described(f) == kBcjOverPpmd; }));
    const bool theirs = libarchive_reads(name, &*header);
    ++outcomes[theirs];
    std::optional<DecodingPlan> plan;
    const auto ours = read_archive(*platform->file_system, name, &plan);
    if (!theirs) {
      EXPECT_FALSE(plan);
      ASSERT_FALSE(ours);
      EXPECT_EQ(ours.error(), refused);
      continue;
    }
    ASSERT_TRUE(ours) << ours.error();
    EXPECT_EQ(plan->trial_folders, header->folders.size());
    std::map<std::string, std::string> contents;
    for (const auto& [entry, read] : *ours) contents[entry] = read.content;
    EXPECT_EQ(contents, unpacked_by_seven_zip(drive() / name, folder.path() / ("x" + std::to_string(index))));
  }
  EXPECT_GT(outcomes[true], 0) << "libarchive now decodes none of these";
  EXPECT_GT(outcomes[false], 0) << "libarchive now decodes all of these";
}

// The trial decodes at most 16 MiB, counted from the archive's first
// folder to the end of the last one on trial: BCJ over PPMd ending there,
// after a folder of text, is read; a byte further on it is refused before
// libarchive decodes anything.
TEST_F(LibarchiveAgreementTest, TheTrialDecodesAtMost16MiB) {
  const fs::path staged = folder.path() / "staged";
  fs::create_directories(staged);
  fs::copy_file("/usr/bin/ls", staged / "ls");
  const std::string program = read_file(staged / "ls");
  std::mt19937 random(5);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "line\n"};
  std::string text;
  while (text.size() < kTrialMostBytes) text += words[random() % std::size(words)];
  for (const std::uint64_t over : {0, 1}) {
    SCOPED_TRACE(over);
    write_file(staged / "text.txt", std::string_view(text).substr(0, kTrialMostBytes - program.size() + over));
    const std::string name = "bound" + std::to_string(over) + ".7z";
    ASSERT_EQ(test_support::run_seven_zip("a -t7z -m0=PPMd " + test_support::shell_quoted(drive() / name) + " " +
                                          test_support::shell_quoted(staged / "text.txt") + " " +
                                          test_support::shell_quoted(staged / "ls"))
                  .exit_code,
              0);
    const auto ours = read_archive(*platform->file_system, name);
    if (over == 0) {
      ASSERT_TRUE(libarchive_reads(name)) << "libarchive no longer decodes this program";
      ASSERT_TRUE(ours) << ours.error();
      EXPECT_EQ(ours->at("ls").content, program);
      EXPECT_EQ(ours->at("text.txt").content.size(), kTrialMostBytes - program.size());
    } else {
      ASSERT_FALSE(ours);
      EXPECT_EQ(ours.error(), "7z error: unsupported coder " + kBcjOverPpmd +
                                  " ending more than 16 MiB into the content: libarchive decodes it on some content "
                                  "only, so it is tried before anything is written, and only that far");
    }
  }
}

// An entry of a forged archive: a folder where it has no content.
struct ForgedEntry {
  std::string name;
  std::optional<std::string> content;
  std::optional<std::uint32_t> attributes;
};

// `entries` in one folder of BCJ over copy, which only libarchive decodes,
// or of copy alone, ours; their attributes stored behind a bit per entry or
// for all at once.
std::string forged_with_attributes(const std::vector<ForgedEntry>& entries, bool by_bits, bool libarchives) {
  std::vector<std::string> contents;
  std::string packed;
  for (const auto& entry : entries) {
    if (entry.content) packed += contents.emplace_back(*entry.content);
  }
  const int coders = libarchives ? 2 : 1;
  HeaderBytes header = test_support::packed_streams_start(1);
  header.byte(property::size);
  header.number(packed.size());
  header.byte(property::end);
  header.byte(property::unpack_info);
  header.byte(property::folder);
  header.number(1);
  header.byte(0);  // not external
  header.number(coders);
  header.coder(method::copy);
  if (libarchives) {
    header.coder(method::bcj);
    header.number(1);  // BCJ's input from the copy's output, as 7z binds them
    header.number(0);
  }
  header.byte(property::coders_unpack_size);
  for (int i = 0; i < coders; ++i) header.number(packed.size());
  header.byte(property::end);
  header.byte(property::sub_streams_info);
  header.byte(property::num_unpack_stream);
  header.number(contents.size());
  header.byte(property::size);
  for (std::size_t i = 0; i + 1 < contents.size(); ++i) header.number(contents[i].size());
  header.byte(property::crc);
  header.byte(1);  // all defined
  for (const auto& content : contents) header.uint32(test_support::crc_of(content));
  header.byte(property::end);
  header.byte(property::end);

  std::vector<bool> empty;
  std::vector<bool> defined;
  HeaderBytes names;
  HeaderBytes attributes;
  names.byte(0);  // not external
  for (const auto& entry : entries) {
    empty.push_back(!entry.content);
    defined.push_back(entry.attributes.has_value());
    names.name(std::u16string(entry.name.begin(), entry.name.end()));
  }
  attributes.byte(by_bits ? 0 : 1);
  if (by_bits) attributes.bits(defined);
  attributes.byte(0);  // not external
  for (const auto& entry : entries) {
    if (entry.attributes) attributes.uint32(*entry.attributes);
  }
  header.byte(property::files_info);
  header.number(entries.size());
  header.byte(property::empty_stream);
  header.number((entries.size() + 7) / 8);
  header.bits(empty);
  for (const auto& [id, body] :
       {std::pair{property::name, names.bytes()}, {property::attributes, attributes.bytes()}}) {
    header.byte(id);
    header.number(body.size());
    header.append(body);
  }
  header.byte(property::end);
  header.byte(property::end);
  return test_support::forged_archive(header.bytes(), packed);
}

// libarchive takes the first byte of the bits telling which entries have
// attributes for the flag after them: it refuses the header where one of the
// first eight has some, and else reads each entry's as the entry's eight on
// (a file with content as a link or a folder by its Unix mode).
// Where libarchive decodes, the plan refuses that by name exactly where the
// linked one does not read the archive as its header says; our own chains
// read every shape.
TEST_F(LibarchiveAgreementTest, AttributesStoredForSomeEntriesAreReadWhereLibarchiveReadsThem) {
  constexpr std::uint32_t kFolder = 0x10;
  constexpr std::uint32_t kFile = 0x20;
  constexpr std::uint32_t kLink = 0x8000 | (0120777U << 16);
  constexpr std::uint32_t kUnixFolder = 0x8010 | (0040755U << 16);  // as 7z stores a folder on Linux
  const auto bare_folders = [](int first, int count) {
    std::vector<ForgedEntry> folders;
    for (int i = first; i < first + count; ++i) folders.push_back({"d" + std::to_string(i), {}, {}});
    return folders;
  };
  const auto with = [](std::vector<ForgedEntry> entries, const std::vector<ForgedEntry>& more) {
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
  };
  const std::string refused = "7z error: libarchive, which decodes BCJ (03030103) over Copy (00), ";
  const std::string not_read = refused + "does not read attributes stored for some entries only";
  const ForgedEntry a{"a.txt", "alpha", kFile};
  const ForgedEntry b{"b.txt", "beta", kFile};
  struct Case {
    std::string what;
    std::vector<ForgedEntry> entries;
    bool by_bits;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"for all at once", {{"d", {}, kFolder}, a, b}, false, ""},
      {"for some, as a difference archive", {{"d", {}, kFolder}, {"gone", {}, {}}, a, b}, true, not_read},
      {"for all behind bits", {{"d", {}, kFolder}, a, b}, true, not_read},
      {"for none behind bits", {{"d", {}, {}}, {"a.txt", "alpha", {}}, {"b.txt", "beta", {}}}, true, ""},
      {"from the ninth entry on", with(bare_folders(0, 8), {a, b}), true, ""},
      {"a file eight before a link",
       with(with({{"f0", "target", {}}}, bare_folders(1, 7)), {{"l8", "a.txt", kLink}, b}), true,
       refused + "reads attributes stored for some entries only as those 8 entries on, and \"f0\" as a link"},
      {"a link eight before none", with(bare_folders(0, 8), {{"l8", "a.txt", kLink}, b}), true,
       refused + "reads attributes stored for some entries only as those 8 entries on, and \"l8\" as a file"},
      {"a file eight before a folder with a Unix mode",
       with(with({{"f0", "content", {}}}, bare_folders(1, 7)), {{"d8", {}, kUnixFolder}, b}), true,
       refused + "reads attributes stored for some entries only as those 8 entries on, and \"f0\" as a folder"},
  };
  int index = 0;
  for (const auto& [what, entries, by_bits, error] : cases) {
    std::map<std::string, std::string> expected;
    for (const auto& entry : entries) expected[entry.name] = entry.content.value_or("<folder>");
    for (const bool libarchives : {true, false}) {
      SCOPED_TRACE(what + (libarchives ? ", libarchive's folder" : ", our folder"));
      const std::string name = "attributes" + std::to_string(index++) + ".7z";
      write_file(drive() / name, forged_with_attributes(entries, by_bits, libarchives));
      std::optional<DecodingPlan> plan;
      const auto ours = read_archive(*platform->file_system, name, &plan);
      if (libarchives && !error.empty()) {
        EXPECT_FALSE(plan);
        ASSERT_FALSE(ours) << "read as " << ours->size() << " entries";
        EXPECT_EQ(ours.error(), error);
      } else {
        ASSERT_TRUE(ours) << ours.error();
        std::map<std::string, std::string> contents;
        for (const auto& [entry, read] : *ours) contents[entry] = read.content;
        EXPECT_EQ(contents, expected);
        EXPECT_EQ(plan->libarchive_folders, libarchives ? 1U : 0U);
      }
      if (!libarchives) continue;
      auto file = platform->file_system->open_reader("C:\\" + name);
      ASSERT_TRUE(file);
      const auto header = read_header(**file, name);
      ASSERT_TRUE(header) << header.error();
      EXPECT_EQ(libarchive_reads(name, &*header), error.empty());
    }
  }
}

}  // namespace
}  // namespace tarvelix::archive
