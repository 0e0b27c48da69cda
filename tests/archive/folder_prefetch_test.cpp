// Folders decoded ahead on several threads read back as one decoder reads
// them, in order, whatever the memory limit (down to nothing held beyond
// the folder being read), and a reader that jumps ahead drops the folders
// it passes over without waiting for them. The CRCs the threads take of a
// solid folder's contents are those the header stores, also where a
// content crosses from one handed-over piece to the next. The decoders of
// the folders decoded at once keep within their budget.

#include "archive/folder_prefetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "archive/header_reader.h"
#include "seven_zip_fixture.h"
#include "support/files.h"
#include "support/random_content.h"

namespace tarvelix::archive {
namespace {

namespace fs = std::filesystem;
using test_support::run_seven_zip;
using test_support::shell_quoted;
using test_support::write_file;

constexpr std::uint64_t kNoBudget = UINT64_MAX;

// All of a source's bytes, read 7000 at a time so that pieces end anywhere.
template <class Source>
std::string read_whole(Source&& read) {
  std::string whole;
  char buffer[7000];
  while (true) {
    const auto count = read(std::span<char>(buffer));
    EXPECT_TRUE(count);
    if (!count || *count == 0) return whole;
    whole.append(buffer, *count);
  }
}

class FolderPrefetchTest : public SevenZipFixture {
 protected:
  void SetUp() override {
    SevenZipFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const fs::path staged = folder.path() / "staged";
    for (int file = 0; file < 30; ++file) {
      write_file(staged / ("f" + std::to_string(file)), test_support::random_bytes(1 + file * 211, file));
    }
    write_file(staged / "large", test_support::random_bytes(5 << 19, 3));  // beyond two pieces
    const auto run = run_seven_zip("a -t7z -ms=off -m0=LZMA2 " + shell_quoted(drive() / "many.7z") + " " +
                                   shell_quoted(staged) + "/*");
    ASSERT_EQ(run.exit_code, 0) << run.output;
    auto file = open();
    auto header = read_header(*file, "many.7z");
    ASSERT_TRUE(header) << header.error();
    this->header = std::move(*header);
    auto plan = plan_decoding(this->header);
    ASSERT_TRUE(plan && plan->libarchive_folders == 0);
    this->chains = std::move(plan->chains);
    ASSERT_GT(this->header.folders.size(), 30u);
    for (std::size_t index = 0; index < this->header.folders.size(); ++index) {
      const Folder& stored = this->header.folders[index];
      // A workspace of its own, where the threads reuse theirs.
      DecoderWorkspace workspace;
      FolderDecoder decoder(*file, this->header.packed[stored.first_packed], this->chains[index], stored.unpacked_size,
                            workspace);
      expected.push_back(read_whole([&](std::span<char> buffer) { return decoder.read(buffer); }));
    }
  }

  std::unique_ptr<platform::FileReader> open() {
    auto file = platform->file_system->open_reader("C:\\many.7z");
    EXPECT_TRUE(file);
    return file ? std::move(*file) : nullptr;
  }

  ArchiveHeader header;
  std::vector<FolderChain> chains;
  std::vector<std::string> expected;  // each folder as one decoder reads it
};

TEST_F(FolderPrefetchTest, FoldersReadInOrderWhateverTheThreadsAndTheLimit) {
  struct Case {
    std::size_t threads;
    std::uint64_t held_bytes;
  };
  for (const auto& [threads, held_bytes] : std::vector<Case>{{1, 1}, {4, 1}, {4, 3 << 20}, {4, 64 << 20}}) {
    SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(held_bytes) + " bytes");
    std::vector<std::unique_ptr<platform::FileReader>> files;
    std::vector<platform::FileReader*> readers;
    for (std::size_t thread = 0; thread < threads; ++thread) readers.push_back(files.emplace_back(open()).get());
    FolderPrefetch prefetch(header, chains, readers, held_bytes, kNoBudget);
    for (std::size_t index = 0; index < expected.size(); ++index) {
      PrefetchedFolder folder(prefetch, index);
      ASSERT_EQ(read_whole([&](std::span<char> buffer) { return folder.read(buffer); }), expected[index])
          << "folder " << index;
    }
  }
}

TEST_F(FolderPrefetchTest, JumpingAheadDropsThePassedFolders) {
  std::vector<std::unique_ptr<platform::FileReader>> files;
  std::vector<platform::FileReader*> readers;
  for (int thread = 0; thread < 3; ++thread) readers.push_back(files.emplace_back(open()).get());
  FolderPrefetch prefetch(header, chains, readers, 1, kNoBudget);
  PrefetchedFolder partly(prefetch, 2);
  char first[10];
  ASSERT_TRUE(partly.read(first));  // then left unread
  for (const std::size_t index : {std::size_t{7}, expected.size() - 1}) {
    PrefetchedFolder folder(prefetch, index);
    EXPECT_EQ(read_whole([&](std::span<char> buffer) { return folder.read(buffer); }), expected[index]) << index;
  }
}

// Four threads whose decoders may together take no more than one folder's
// (or any one folder alone) decode one folder at a time and read the same.
TEST_F(FolderPrefetchTest, DecodersKeepWithinTheirBudget) {
  std::uint64_t largest = 0;
  std::uint64_t all = 0;
  for (const auto& chain : chains) {
    largest = std::max(largest, decoder_memory(chain));
    all += decoder_memory(chain);
  }
  ASSERT_GT(largest, 0u);
  for (const std::uint64_t budget : {std::uint64_t{1}, largest, all}) {
    SCOPED_TRACE(budget);
    std::vector<std::unique_ptr<platform::FileReader>> files;
    std::vector<platform::FileReader*> readers;
    for (int thread = 0; thread < 4; ++thread) readers.push_back(files.emplace_back(open()).get());
    FolderPrefetch prefetch(header, chains, readers, 64 << 20, budget);
    for (std::size_t index = 0; index < expected.size(); ++index) {
      PrefetchedFolder folder(prefetch, index);
      ASSERT_EQ(read_whole([&](std::span<char> buffer) { return folder.read(buffer); }), expected[index]) << index;
    }
    // One at a time below the whole: the largest alone is the most.
    if (budget < all) {
      EXPECT_EQ(prefetch.most_decoder_bytes(), largest);
    } else {
      EXPECT_LE(prefetch.most_decoder_bytes(), all);
    }
  }
}

using FolderCrcTest = SevenZipFixture;

TEST_F(FolderCrcTest, EachContentsCrcIsTakenAcrossThePieces) {
  const fs::path staged = folder.path() / "staged";
  // Together beyond the first 1 MiB piece, so the second of them crosses.
  write_file(staged / "a", test_support::random_bytes(700 << 10, 1));
  write_file(staged / "b", std::string(900 << 10, 'b'));
  write_file(staged / "c", "short");
  const auto made = run_seven_zip("a -t7z -ms=on -mhc=off -m0=LZMA2 " + shell_quoted(drive() / "solid.7z") + " " +
                                  shell_quoted(staged) + "/*");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto file = platform->file_system->open_reader("C:\\solid.7z");
  ASSERT_TRUE(file);
  const auto header = read_header(**file, "solid.7z");
  ASSERT_TRUE(header) << header.error();
  const auto plan = plan_decoding(*header);
  ASSERT_TRUE(plan && plan->libarchive_folders == 0);
  const auto& chains = plan->chains;
  ASSERT_EQ(header->folders.size(), 1u);
  ASSERT_EQ(header->contents.size(), 3u);
  for (const std::uint64_t held_bytes : {std::uint64_t{1}, std::uint64_t{64} << 20}) {
    FolderPrefetch prefetch(*header, chains, {file->get()}, held_bytes, kNoBudget);
    PrefetchedFolder solid(prefetch, 0);
    EXPECT_EQ(read_whole([&](std::span<char> buffer) { return solid.read(buffer); }).size(), (1600u << 10) + 5);
    for (std::size_t content = 0; content < 3; ++content) {
      EXPECT_EQ(solid.decoded_crc(content), header->contents[content].crc) << content << ", " << held_bytes;
    }
  }
}

}  // namespace
}  // namespace tarvelix::archive
