// The 7z writer's coder threads: the archive's bytes do not depend on how
// many threads code it or on what waits in the spill file, a file larger
// than a block is one stream that 7z and the reader unpack, and a failure
// part-way names the entry and leaves no coder thread behind; nothing is
// left of the spill file, also by a writer that is killed.

#include "archive/archive_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "platform/linux/sandbox_own_files.h"
#include "platform/testing/failing_file_system.h"
#include "platform/testing/forwarding_file_system.h"
#include "seven_zip_fixture.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/killed_child.h"
#include "support/random_content.h"

namespace tarvelix::archive {
namespace {

namespace fs = std::filesystem;
using test_support::leaning_bytes;
using test_support::random_bytes;
using test_support::read_file;
using test_support::run_seven_zip;
using test_support::shell_quoted;
using test_support::write_file;

constexpr std::size_t kBlock = 256 << 10;

// Repeats enough to code well, varies enough that every block differs.
std::string text_like(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const char* words[] = {"service ", "adapter ", "driver ", "route ", "status ", "device ", "\r\n", "0x1F "};
  std::string text;
  while (text.size() < size) text += words[random() % 8];
  text.resize(size);
  return text;
}

std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) ids.insert(task.path().filename());
  return ids;
}

// The threads started since `before` that are still there. Threads that were
// there before may end meanwhile; an ended thread's entry can outlast its
// join by a moment, hence the short wait for none to be left.
std::set<std::string> threads_left_since(const std::set<std::string>& before) {
  std::set<std::string> left;
  test_support::eventually(
      [&] {
        const auto now = thread_ids();
        left.clear();
        std::ranges::set_difference(now, before, std::inserter(left, left.end()));
        return left.empty();
      },
      std::chrono::milliseconds(200));
  return left;
}

WriterLimits limits(std::size_t threads, std::uint64_t held_bytes = std::uint64_t{64} << 20) {
  return {.coder_threads = threads, .held_bytes = held_bytes, .block_size = kBlock};
}

// Packs the folder C:\tree, whose items are files and empty folders, into
// `archive`: the folder itself as "", then its items in listing order.
std::expected<void, WriteFailure> pack_tree(platform::FileSystem& files, const std::string& archive,
                                            const WriterLimits& limits) {
  const auto failed = [](platform::WindowsError error) { return std::unexpected(WriteFailure{error, std::nullopt}); };
  const auto times = [&](const std::string& path) { return files.times(path).value_or(platform::FileTimes{}); };
  auto out = files.create_file(archive);
  if (!out) return failed(out.error());
  SpillFile spill(files, files.full_path(archive)->parent().text());
  ArchiveWriter writer(**out, spill, limits);
  if (auto begun = writer.begin(); !begun) return begun;
  writer.add_folder("", times("C:\\tree"));
  const auto items = files.list_folder("C:\\tree");
  if (!items) return failed(items.error());
  for (const auto& item : *items) {
    const std::string path = "C:\\tree\\" + item.name;
    if (item.kind == platform::FileKind::folder) {
      writer.add_folder(item.name, times(path));
      continue;
    }
    auto content = files.open_reader(path);
    if (!content) return failed(content.error());
    if (auto added = writer.add_file(item.name, times(path), **content, item.size); !added) return added;
  }
  return writer.finish();
}

struct Listed {
  std::string method;
  std::uint64_t packed = 0;
};

// Each file's methods and packed size by its path, from `7z l -slt`.
std::map<std::string, Listed> listed_entries(const std::string& listing) {
  std::map<std::string, Listed> entries;
  std::string path;
  std::size_t at = 0;
  while (at < listing.size()) {
    const std::size_t end = std::min(listing.find('\n', at), listing.size());
    const std::string_view line(listing.data() + at, end - at);
    if (line.starts_with("Path = ")) path = line.substr(7);
    if (line.starts_with("Method = ")) entries[path].method = line.substr(9);
    if (line.starts_with("Packed Size = ")) entries[path].packed = std::stoull(std::string(line.substr(14)));
    at = end + 1;
  }
  return entries;
}

class ArchiveWriterTest : public SevenZipFixture {
 protected:
  // Small files first, so that their blocks wait behind the large one's.
  void make_tree() {
    write_file(drive() / "tree" / "a-large.txt", text_like(5 * kBlock + 1000, 1));
    for (int i = 0; i < 12; ++i) {
      write_file(drive() / "tree" / ("b" + std::to_string(i) + ".txt"), text_like(20000 + 3000 * i, 10 + i));
    }
    write_file(drive() / "tree" / "c-random.bin", random_bytes(kBlock + 5, 2));
    write_file(drive() / "tree" / "d-exact.bin", random_bytes(2 * kBlock, 3));
    write_file(drive() / "tree" / "e-empty.txt", "");
    fs::create_directories(drive() / "tree" / "f-hollow");
  }

  // Every file entry's content as the reader reads it, by name.
  std::map<std::string, std::string> read_back(const std::string& archive) {
    std::map<std::string, std::string> contents;
    auto file = platform->file_system->open_reader(archive);
    if (!file) {
      ADD_FAILURE() << "no " << archive;
      return contents;
    }
    ArchiveReader reader(**file, archive);
    if (auto opened = reader.open(); !opened) ADD_FAILURE() << opened.error();
    while (true) {
      auto entry = reader.next();
      if (!entry || !*entry) {
        if (!entry) ADD_FAILURE() << entry.error();
        return contents;
      }
      if ((*entry)->kind == EntryKind::folder) continue;
      std::string& content = contents[(*entry)->name];
      char buffer[1 << 16];
      while (true) {
        const auto count = reader.read(buffer);
        if (!count) {
          ADD_FAILURE() << (*entry)->name << ": " << count.error();
          return contents;
        }
        if (*count == 0) break;
        content.append(buffer, *count);
      }
    }
  }

  // Packs `files` (name and content), in C:\tree, into C:\<archive> in
  // blocks of `block_size`; the archive passes `7z t`, and 7z and the
  // reader unpack each file from it exactly. Gives the entries' listing.
  std::map<std::string, Listed> packed_and_listed(const std::string& archive,
                                                  const std::map<std::string, std::string>& files,
                                                  std::size_t block_size) {
    for (const auto& [name, content] : files) write_file(drive() / "tree" / name, content);
    WriterLimits two_coders = limits(2);
    two_coders.block_size = block_size;
    EXPECT_TRUE(pack_tree(*platform->file_system, "C:\\" + archive, two_coders));
    const auto tested = run_seven_zip("t " + shell_quoted(drive() / archive));
    EXPECT_EQ(tested.exit_code, 0) << tested.output;
    const fs::path unpacked = folder.path() / "unpacked";
    const auto run = run_seven_zip("x -y -o" + shell_quoted(unpacked) + " " + shell_quoted(drive() / archive));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    const auto ours = read_back("C:\\" + archive);
    for (const auto& [name, content] : files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(read_file(unpacked / name), content);
      EXPECT_TRUE(ours.contains(name) && ours.at(name) == content);
    }
    return listed_entries(run_seven_zip("l -slt " + shell_quoted(drive() / archive)).output);
  }
};

TEST_F(ArchiveWriterTest, BytesDoNotDependOnThreadsOrSpilling) {
  make_tree();
  // The first reading of a file moves its access time, which the entries carry.
  for (const auto& item : fs::recursive_directory_iterator(drive() / "tree")) {
    if (item.is_regular_file()) read_file(item.path());
  }
  ASSERT_TRUE(pack_tree(*platform->file_system, "C:\\one.7z", limits(1)));
  ASSERT_TRUE(pack_tree(*platform->file_system, "C:\\four.7z", limits(4)));
  // Nothing may wait in memory: every block coded ahead of its turn is spilled.
  ASSERT_TRUE(pack_tree(*platform->file_system, "C:\\spilled.7z", limits(4, 0)));

  const std::string one = read_file(drive() / "one.7z");
  EXPECT_EQ(read_file(drive() / "four.7z"), one);
  EXPECT_EQ(read_file(drive() / "spilled.7z"), one);
  EXPECT_FALSE(fs::exists(drive() / "spilled.7z.tmp"));
  const auto tested = run_seven_zip("t " + shell_quoted(drive() / "spilled.7z"));
  EXPECT_EQ(tested.exit_code, 0) << tested.output;
}

TEST_F(ArchiveWriterTest, FileOfSeveralBlocksIsOneStreamThatUnpacks) {
  make_tree();
  ASSERT_TRUE(pack_tree(*platform->file_system, "C:\\tree.7z", limits(4)));

  const auto listing = run_seven_zip("l -slt " + shell_quoted(drive() / "tree.7z"));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  // One block per non-empty file, whatever its size.
  EXPECT_NE(listing.output.find("\nBlocks = 15\n"), std::string::npos) << listing.output;
  EXPECT_NE(listing.output.find("\nSolid = -\n"), std::string::npos) << listing.output;

  const fs::path unpacked = folder.path() / "unpacked";
  const auto run = run_seven_zip("x -y -o" + shell_quoted(unpacked) + " " + shell_quoted(drive() / "tree.7z"));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto ours = read_back("C:\\tree.7z");
  for (const auto& item : fs::recursive_directory_iterator(drive() / "tree")) {
    if (item.is_directory()) continue;
    const auto name = fs::relative(item.path(), drive() / "tree");
    SCOPED_TRACE(name.string());
    EXPECT_EQ(read_file(unpacked / name), read_file(item.path()));
    ASSERT_TRUE(ours.contains(name.string()));
    EXPECT_EQ(ours.at(name.string()), read_file(item.path()));
  }
}

// Random stretches are stored as they are, dense ones go to the quick coder
// and text is coded thoroughly, in one LZMA2 stream per file: at the file's
// start, at its end, long and short between text, and across blocks; a
// repeat of dense data across text is found, and one of dense or random
// data across a block's edge; text that repeats what the block before held
// far back is coded.
TEST_F(ArchiveWriterTest, MixedTextAndRandomContentUnpacksExactly) {
  constexpr std::size_t kPiece = 64 << 10;
  const std::string dense = leaning_bytes(20 * kPiece, 40);
  const std::string random_before_reset = random_bytes(23 * kPiece, 41);
  const std::map<std::string, std::string> files = {
      {"dense-between-text.bin", text_like(2 * kPiece, 42) + dense + text_like(2 * kPiece, 43)},
      {"dense-twice-around-text.bin",
       dense.substr(12 * kPiece) + text_like(3 * kPiece, 44) + dense.substr(12 * kPiece)},
      {"dense-across-blocks.bin", leaning_bytes(50 * kPiece + 3, 45)},
      // The first block (32 pieces) ends in a piece of text after random
      // data; the second holds a copy of the random piece before that text.
      {"repeat-from-before-a-new-dictionary.bin",
       text_like(8 * kPiece, 46) + random_before_reset + text_like(kPiece, 47) + text_like(3 * kPiece / 4, 48) +
           random_before_reset.substr(22 * kPiece) + text_like(4 * kPiece, 49)},
      {"random-then-text.bin", random_bytes(5 * kPiece, 20) + text_like(3 * kPiece, 21)},
      {"text-then-random.bin", text_like(3 * kPiece + 100, 22) + random_bytes(5 * kPiece, 23)},
      {"long-random-between.bin",
       text_like(2 * kPiece, 24) + random_bytes(20 * kPiece + 7, 25) + text_like(2 * kPiece, 24)},
      {"short-random-between.bin", text_like(kPiece, 26) + random_bytes(kPiece, 27) + text_like(kPiece, 26) +
                                       random_bytes(3 * kPiece, 28) + text_like(kPiece, 29)},
      {"random-across-blocks.bin", text_like(kPiece, 30) + random_bytes(70 * kPiece + 11, 31) + text_like(kPiece, 30)},
      {"random-tail-under-a-piece.bin", random_bytes(4 * kPiece + 5000, 32)},
      // The blocks are of 32 pieces: the second copy runs over the edge.
      {"dense-twice-across-blocks.bin", dense + dense},
      {"random-twice-across-blocks.bin",
       random_before_reset.substr(0, 20 * kPiece) + random_before_reset.substr(0, 20 * kPiece)},
  };
  const auto listed = packed_and_listed("mixed.7z", files, 2 << 20);
  EXPECT_LT(listed.at("dense-twice-around-text.bin").packed, 11 * kPiece);
  EXPECT_LT(listed.at("dense-twice-across-blocks.bin").packed, 21 * kPiece);
  EXPECT_LT(listed.at("random-twice-across-blocks.bin").packed, 21 * kPiece);
}

// Programs, compressed data, random data and text side by side: each
// unpacks exactly with 7z and the reader, and only x86 programs that fit a
// block go through the x86 filter, by their content and not their name.
TEST_F(ArchiveWriterTest, EachKindUnpacksAndOnlyX86ProgramsAreFiltered) {
  const std::string program = read_file("/proc/self/exe");
  std::string arm_program = program;
  arm_program[18] = static_cast<char>(183);
  const std::string compressed = random_bytes(kBlock / 4, 40);
  struct Kind {
    std::string name;
    std::string content;
    bool filtered;
  };
  const std::vector<Kind> kinds = {
      {"program", program.substr(0, kBlock), true},
      {"program-named.txt", program.substr(0, kBlock / 2), true},
      {"program-larger-than-a-block", program.substr(0, kBlock + 1), false},
      {"arm-program", arm_program.substr(0, kBlock), false},
      {"text.txt", text_like(kBlock / 2, 41), false},
      {"random.bin", random_bytes(kBlock / 2, 42), false},
      {"compressed-twice.zip", compressed + random_bytes(kBlock / 8, 43) + compressed, false},
  };
  ASSERT_GT(program.size(), kBlock + 1);
  for (const auto& kind : kinds) write_file(drive() / "tree" / kind.name, kind.content);
  ASSERT_TRUE(pack_tree(*platform->file_system, "C:\\kinds.7z", limits(2)));

  const auto tested = run_seven_zip("t " + shell_quoted(drive() / "kinds.7z"));
  EXPECT_EQ(tested.exit_code, 0) << tested.output;
  const auto listing = run_seven_zip("l -slt " + shell_quoted(drive() / "kinds.7z"));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  const auto entries = listed_entries(listing.output);
  const fs::path unpacked = folder.path() / "unpacked";
  const auto run = run_seven_zip("x -y -o" + shell_quoted(unpacked) + " " + shell_quoted(drive() / "kinds.7z"));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const auto ours = read_back("C:\\kinds.7z");
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    ASSERT_TRUE(entries.contains(kind.name));
    const std::string& method = entries.at(kind.name).method;
    EXPECT_EQ(method.find("BCJ") != std::string::npos, kind.filtered) << method;
    EXPECT_NE(method.find("LZMA2"), std::string::npos) << method;
    EXPECT_EQ(read_file(unpacked / kind.name), kind.content);
    ASSERT_TRUE(ours.contains(kind.name));
    EXPECT_EQ(ours.at(kind.name), kind.content);
  }
  // The repeated compressed stretch is found, though each copy alone looks random.
  EXPECT_LT(entries.at("compressed-twice.zip").packed, kinds.back().content.size() - compressed.size() * 9 / 10);
}

// Random data with a stretch of it again far on, and a file of one program
// over and over: the copy is found though the pieces between are stored,
// and the program's copies are coded unfiltered, where the x86 filter would
// give each copy other call targets; both as small as a copy coded once.
// Each unpacks exactly with 7z and through liblzma's decoder (the reader).
TEST_F(ArchiveWriterTest, CopiesFarApartAndCopiesOfAProgramCodeSmall) {
  constexpr std::size_t kCopied = 256 << 10;
  const std::string program = read_file("/proc/self/exe").substr(0, 64 << 10);
  std::string repeated;
  while (repeated.size() < (2 << 20)) repeated += program;
  std::string far = random_bytes(6 << 20, 50);
  far.replace(5 << 20, kCopied, far.substr(kCopied, kCopied));
  const std::map<std::string, std::string> files = {
      {"program", program}, {"program-repeated", repeated}, {"random-copied-far-on.bin", far}};
  const auto listed = packed_and_listed("copies.7z", files, 8 << 20);
  EXPECT_NE(listed.at("program").method.find("BCJ"), std::string::npos);
  EXPECT_EQ(listed.at("program-repeated").method.find("BCJ"), std::string::npos);
  EXPECT_LT(listed.at("program-repeated").packed, listed.at("program").packed * 5 / 4);
  EXPECT_LT(listed.at("random-copied-far-on.bin").packed, far.size() - kCopied * 9 / 10);
}

// The first byte of the archive's header: plain (1) or packed (0x17).
int header_kind(const std::string& archive) {
  std::uint64_t offset = 0;
  for (int i = 0; i < 8; ++i) offset |= std::uint64_t{static_cast<unsigned char>(archive[12 + i])} << (8 * i);
  return static_cast<unsigned char>(archive.at(32 + offset));
}

// Names and times of many small files are most of an archive of them: its
// header is packed, as 7-Zip packs its own; a header that packing would not
// shrink (that of an empty folder) stays plain. Both read back with 7z and the reader.
TEST_F(ArchiveWriterTest, HeaderIsPackedWhereThatMakesItSmaller) {
  struct Case {
    std::string archive;
    std::string prefix;
    int files;
    int kind;
  } cases[] = {{"C:\\many.7z", "a-rather-long-name-of-a-small-settings-file-", 400, 0x17},
               {"C:\\none.7z", "", 0, 0x01}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    fs::remove_all(drive() / "tree");
    fs::create_directories(drive() / "tree");
    std::size_t names = 0;
    for (int i = 0; i < c.files; ++i) {
      const std::string name = c.prefix + std::to_string(i) + ".ini";
      write_file(drive() / "tree" / name, "x=" + std::to_string(i));
      names += 2 * name.size();
    }
    ASSERT_TRUE(pack_tree(*platform->file_system, c.archive, limits(2)));
    const fs::path path = drive() / c.archive.substr(3);
    const std::string archive = read_file(path);
    EXPECT_EQ(header_kind(archive), c.kind);
    if (c.kind == 0x17) {
      EXPECT_LT(archive.size(), names / 4);
    }
    const auto tested = run_seven_zip("t " + shell_quoted(path));
    EXPECT_EQ(tested.exit_code, 0) << tested.output;
    const auto ours = read_back(c.archive);
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(c.files));
    if (c.files > 0) {
      EXPECT_EQ(ours.at(c.prefix + "0.ini"), "x=0");
    }
  }
}

TEST_F(ArchiveWriterTest, FailurePartWayEndsEveryCoderThread) {
  make_tree();
  struct Case {
    platform::FileCall call;
    std::size_t nth;
    platform::WindowsError error;
  };
  const std::vector<Case> cases = {
      // The large file's fourth read fails, its first blocks being coded.
      {platform::FileCall::reader_read, 4, platform::windows_errors::access_denied},
      // The archive's third write (its second block) fails with the disk full.
      {platform::FileCall::in_place_write, 3, platform::windows_errors::disk_full},
  };
  const auto threads_before = thread_ids();
  for (const auto& [call, nth, error] : cases) {
    SCOPED_TRACE(error.code);
    platform::FailingFileSystem files(platform->file_system);
    files.fail(call, nth, error);
    const auto packed = pack_tree(files, "C:\\failed.7z", limits(4));
    ASSERT_FALSE(packed);
    EXPECT_EQ(packed.error().error, error);
    EXPECT_EQ(packed.error().entry, "a-large.txt");
    EXPECT_EQ(threads_left_since(threads_before), std::set<std::string>{});
  }
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

// Counts the scratch files opened: whether a pack spilled.
class ScratchFilesCounted final : public platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;
  std::expected<std::unique_ptr<platform::ScratchFile>, platform::WindowsError> open_scratch_file(
      std::string_view folder) override {
    ++opened;
    return ForwardingFileSystem::open_scratch_file(folder);
  }
  int opened = 0;
};

// Someone sharing the archive's folder links a file outside the drives
// under the names a spill file could take (the archive's name with ".tmp",
// and those our temporaries take next): nothing is written through them.
TEST_F(ArchiveWriterTest, SpillingWritesThroughNothingPlantedBesideTheArchive) {
  make_tree();
  const fs::path outside = drive().parent_path() / "outside.txt";
  write_file(outside, "outside");
  std::vector<fs::path> planted = {drive() / "spilled.7z.tmp"};
  std::vector<std::uint64_t> next_names;
  for (std::uint64_t n = 1; n <= 8; ++n) {
    next_names.push_back(n);
    planted.push_back(drive() / platform::own_file_name(n, ".tmp"));
  }
  for (const auto& at : planted) fs::create_hard_link(outside, at);
  platform::choose_next_temporary_names(next_names);

  ScratchFilesCounted files(platform->file_system);
  const auto packed = pack_tree(files, "C:\\spilled.7z", limits(4, 0));
  platform::choose_next_temporary_names({});
  ASSERT_TRUE(packed);
  EXPECT_EQ(files.opened, 1);
  EXPECT_EQ(read_file(outside), "outside");
  for (const auto& at : planted) EXPECT_TRUE(fs::equivalent(at, outside)) << at.filename();
  const auto tested = run_seven_zip("t " + shell_quoted(drive() / "spilled.7z"));
  EXPECT_EQ(tested.exit_code, 0) << tested.output;
}

// Nothing names the spill file once it holds a block: a writer killed then
// leaves only its archive, and so does the next write of that archive.
TEST_F(ArchiveWriterTest, NoSpillFileIsLeftBehindAlsoByAKilledWriter) {
  make_tree();
  fs::create_directories(drive() / "out");
  platform::FileSystem& files = *platform->file_system;
  test_support::run_in_a_killed_child([&] {
    auto out = files.create_file("C:\\out\\tree.7z");
    SpillFile spill(files, "C:\\out");
    if (out && spill.put(random_bytes(8 << 20, 4))) test_support::be_killed();
  });
  EXPECT_EQ(names_in(drive() / "out"), std::vector<std::string>{"tree.7z"});

  ASSERT_TRUE(pack_tree(files, "C:\\out\\tree.7z", limits(4, 0)));
  EXPECT_EQ(names_in(drive() / "out"), std::vector<std::string>{"tree.7z"});
  const auto tested = run_seven_zip("t " + shell_quoted(drive() / "out" / "tree.7z"));
  EXPECT_EQ(tested.exit_code, 0) << tested.output;
}

}  // namespace
}  // namespace tarvelix::archive
