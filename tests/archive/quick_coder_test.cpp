// The quick coder for dense data: what it writes decodes exactly through
// liblzma's LZMA2 decoder, alone and after chunks of liblzma's own coder,
// finds a stretch seen long before, stores what does not shrink, and stops
// when asked.

#include "archive/encoder/quick_coder.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <random>
#include <string>
#include <vector>

#include "raw_lzma2.h"
#include "support/random_content.h"

namespace tarvelix::archive {
namespace {

using test_support::leaning_bytes;
using test_support::random_bytes;

constexpr std::uint32_t kDictionary = 8 << 20;

// Text coded by liblzma: compressed data with the structure of a stream.
std::string compressed_text(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const char* words[] = {"adapter ", "route ", "driver ", "status ", "0x", "\n", "service ", "42 "};
  std::string text;
  while (text.size() < size * 3) text += words[random() % 8];
  std::string packed(text.size() + 4096, '\0');
  std::size_t packed_size = 0;
  EXPECT_EQ(
      lzma_easy_buffer_encode(1, LZMA_CHECK_NONE, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()),
                              text.size(), reinterpret_cast<std::uint8_t*>(packed.data()), &packed_size, packed.size()),
      LZMA_OK);
  packed.resize(packed_size);
  return packed;
}

std::vector<PieceVerdict> all_coded(std::size_t size) {
  return std::vector<PieceVerdict>((size + kTestedPiece - 1) / kTestedPiece, PieceVerdict::dense);
}

std::string decoded(const std::string& stream, std::size_t size) {
  return raw_lzma2_decoded(stream, kDictionary, size);
}

std::string coded_alone(const std::string& content, const std::vector<PieceVerdict>& verdicts,
                        const std::vector<Copy>& copies = {}) {
  QuickCoder coder;
  std::string stream;
  const std::atomic<bool> stop = false;
  coder.start_block({{}, content, kDictionary, verdicts, copies});
  EXPECT_TRUE(coder.code(0, content.size(), stream, stop));
  return stream + '\0';
}

TEST(QuickCoder, EachKindOfContentDecodesExactly) {
  const std::string leaning = leaning_bytes(200 << 10, 1);
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"compressed text", compressed_text(700 << 10, 2)},
      {"leaning random", leaning},
      {"random", random_bytes(300 << 10, 3)},
      // Long repeats of one byte: every chunk ends at its 2 MiB.
      {"one byte", std::string(5 << 20, 'x')},
      {"short repeats",
       [] {
         std::string s;
         for (int i = 0; s.size() < (600 << 10); ++i) s += std::to_string(i % 977) + ",";
         return s;
       }()},
      {"tiny", "dense"},
      {"a piece and a byte", leaning.substr(0, kTestedPiece + 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = coded_alone(c.content, all_coded(c.content.size()));
    EXPECT_EQ(decoded(stream, c.content.size()), c.content);
  }
}

TEST(QuickCoder, StretchSeenFarBackIsFoundAndWhatDoesNotShrinkIsStored) {
  const std::string once = random_bytes(1 << 20, 4);
  const std::string content = once + random_bytes(3 << 20, 5) + once;
  const std::string stream = coded_alone(content, all_coded(content.size()));
  ASSERT_EQ(decoded(stream, content.size()), content);
  // The random data costs its size and its chunks' headers; the repeat next to nothing.
  EXPECT_LT(stream.size(), (4 << 20) + (4 << 20) / 1000);

  // A piece whose verdict is stored is written as it is, and stays in the
  // dictionary: the stretch after it that repeats what came before is found.
  const std::string stored = random_bytes(kTestedPiece, 6);
  const std::string dense = leaning_bytes(kTestedPiece, 7);
  const std::string around = dense + stored + dense;
  auto verdicts = all_coded(around.size());
  verdicts[1] = PieceVerdict::stored;
  const std::string with_stored = coded_alone(around, verdicts);
  EXPECT_EQ(decoded(with_stored, around.size()), around);
  EXPECT_NE(with_stored.find(stored), std::string::npos);
  EXPECT_LT(with_stored.size(), 2 * kTestedPiece + kTestedPiece / 100);
}

// Copies the piece test found in stored pieces are coded as repeats, one
// byte long or many pieces, also where they overlap what they copy; a copy
// of what lies beyond the dictionary is stored.
TEST(QuickCoder, CopiesOfStoredPiecesAreRepeats) {
  constexpr std::size_t kCopy = 3 * kTestedPiece + 1;
  std::string content = random_bytes(12 * kTestedPiece, 60);
  content.replace(8 * kTestedPiece + 5, kCopy, content.substr(kTestedPiece + 3, kCopy));
  content.replace(11 * kTestedPiece + 7, 2, content.substr(100, 2));
  std::vector<PieceVerdict> stored(12, PieceVerdict::stored);
  const std::vector<Copy> copies = {{8 * kTestedPiece + 5, 8 * kTestedPiece + 5 + kCopy, 7 * kTestedPiece + 2},
                                    {11 * kTestedPiece + 7, 11 * kTestedPiece + 9, 11 * kTestedPiece - 93}};
  const std::string stream = coded_alone(content, stored, copies);
  EXPECT_EQ(decoded(stream, content.size()), content);
  EXPECT_LT(stream.size(), content.size() - kCopy + 1000);

  // A run of one byte: a copy from one byte back, overlapping itself.
  std::string run = random_bytes(2 * kTestedPiece, 61) + std::string(kTestedPiece, 'x');
  const std::string run_stream =
      coded_alone(run, std::vector<PieceVerdict>(3, PieceVerdict::stored), {{2 * kTestedPiece + 1, run.size(), 1}});
  EXPECT_EQ(decoded(run_stream, run.size()), run);
  EXPECT_LT(run_stream.size(), 2 * kTestedPiece + 1000);

  // Further back than the dictionary reaches: stored as it is.
  std::string beyond = random_bytes(kDictionary + 2 * kTestedPiece, 62);
  beyond.replace(kDictionary + kTestedPiece, kTestedPiece, beyond.substr(0, kTestedPiece));
  const std::string beyond_stream =
      coded_alone(beyond, std::vector<PieceVerdict>(beyond.size() / kTestedPiece, PieceVerdict::stored),
                  {{kDictionary + kTestedPiece, kDictionary + 2 * kTestedPiece, kDictionary + kTestedPiece}});
  EXPECT_EQ(decoded(beyond_stream, beyond.size()), beyond);
}

// The quick coder goes on where liblzma's chunks end, reaching back into
// what they coded, and liblzma's decoder takes the stream whole.
TEST(QuickCoder, GoesOnAfterChunksOfLiblzma) {
  const std::string text = [] {
    std::string s;
    for (int i = 0; s.size() < 3 * kTestedPiece; ++i) s += "line " + std::to_string(i % 4000) + "\n";
    s.resize(3 * kTestedPiece);
    return s;
  }();
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 5);
  options.dict_size = kDictionary;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string first(text.size() + 4096, '\0');
  std::size_t first_size = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                   reinterpret_cast<std::uint8_t*>(first.data()), &first_size, first.size()),
            LZMA_OK);
  first.resize(first_size - 1);  // without its end mark

  // What follows repeats the text's middle, then goes on with dense data:
  // the repeat is searched for, or handed over as a copy of a stored piece.
  const std::string content = text + text.substr(kTestedPiece, kTestedPiece) + compressed_text(300 << 10, 9);
  auto with_stored_repeat = all_coded(content.size());
  with_stored_repeat[3] = PieceVerdict::stored;
  const struct {
    const char* name;
    std::vector<PieceVerdict> verdicts;
    std::vector<Copy> copies;
  } cases[] = {
      {"searched", all_coded(content.size()), {}},
      {"copied", with_stored_repeat, {{3 * kTestedPiece, 4 * kTestedPiece, 2 * kTestedPiece}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuickCoder coder;
    std::string stream = first;
    const std::atomic<bool> stop = false;
    coder.start_block({{}, content, kDictionary, c.verdicts, c.copies});
    ASSERT_TRUE(coder.code(text.size(), content.size(), stream, stop));
    stream.push_back('\0');
    EXPECT_EQ(decoded(stream, content.size()), content);
    // The repeat of what liblzma coded costs a few bytes.
    EXPECT_LT(stream.size(), first.size() + 300 * 1024 + 2048);
  }
}

TEST(QuickCoder, StopsWhenAsked) {
  const std::string content = leaning_bytes(1 << 20, 10);
  const auto verdicts = all_coded(content.size());
  QuickCoder coder;
  std::string stream;
  const std::atomic<bool> stop = true;
  coder.start_block({{}, content, kDictionary, verdicts, {}});
  const auto coded = coder.code(0, content.size(), stream, stop);
  ASSERT_FALSE(coded);
  EXPECT_EQ(coded.error(), platform::windows_errors::operation_aborted);
}

}  // namespace
}  // namespace tarvelix::archive
