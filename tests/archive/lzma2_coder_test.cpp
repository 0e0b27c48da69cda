// A file's blocks as the coder codes them, put end to end and decoded by
// liblzma's raw LZMA2 decoder under the dictionary they declare: a stretch
// seen before is found whichever coder codes what lies between, across a
// block's edge as well, and text between dense data is coded as liblzma
// codes it. Each shape comes out within a hair of liblzma coding the whole
// file in one run, where the stretches are within its reach.

#include "archive/encoder/lzma2_coder.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdlib>
#include <random>
#include <string>

#include "archive/encoder/piece_verdicts.h"
#include "raw_lzma2.h"
#include "support/random_content.h"

namespace tarvelix::archive {
namespace {

using test_support::leaning_bytes;
using test_support::random_bytes;

// Lines of a log or a source file.
std::string text_lines(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const char* words[] = {"adapter", "route", "driver", "status", "service", "device", "0x1F", "=", "{", "}"};
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += std::to_string(line) + ":";
    for (unsigned word = random() % 9; word > 0; --word) text += std::string(" ") + words[random() % 10];
    text += "\n";
  }
  text.resize(size);
  return text;
}

struct Stream {
  std::string bytes;
  std::uint8_t properties = 0;
};

// `content` coded in blocks of `block` bytes, as the writer codes a file.
Stream coded_in_blocks(const std::string& content, std::size_t block) {
  Lzma2Coder coder;
  const std::atomic<bool> stop = false;
  Stream stream;
  for (std::size_t at = 0; at < content.size(); at += block) {
    const std::string_view before = std::string_view(content).substr(at == 0 ? at : at - block, at == 0 ? 0 : block);
    const bool last = at + block >= content.size();
    auto coded = coder.code(before, std::string_view(content).substr(at, block), last, false, stop);
    EXPECT_TRUE(coded);
    if (!coded) return {};
    stream.bytes += coded->bytes;
    stream.properties = coded->properties;
  }
  return stream;
}

// The stream through liblzma's decoder under the dictionary it declares.
std::string decoded(const Stream& stream, std::size_t size) {
  lzma_filter lzma2{LZMA_FILTER_LZMA2, nullptr};
  EXPECT_EQ(lzma_properties_decode(&lzma2, nullptr, &stream.properties, 1), LZMA_OK);
  const std::uint32_t dictionary = static_cast<const lzma_options_lzma*>(lzma2.options)->dict_size;
  free(lzma2.options);
  return raw_lzma2_decoded(stream.bytes, dictionary, size);
}

// liblzma's size for the whole of `content` in one run at the coder's level.
std::size_t one_run_size(const std::string& content) {
  lzma_options_lzma options{};
  lzma_lzma_preset(&options, 5);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(content.size() + content.size() / 16 + 4096, '\0');
  std::size_t size = 0;
  EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(content.data()),
                                   content.size(), reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  return size;
}

TEST(Lzma2Coder, RepeatsAndTextBetweenDenseDataCostWhatOneRunOfLiblzmaDoes) {
  // Dense bytes stand in for a jar, a wheel or a zip's deflated members.
  const std::string jar = leaning_bytes(600 << 10, 1);
  // Longer than a short stretch, as are the text lines after it.
  const std::string long_jar = leaning_bytes(1100 << 10, 4);
  const std::string deflated = random_bytes(600 << 10, 5);
  const std::string members = [] {
    std::string zip;
    for (unsigned member = 0; member < 6; ++member) {
      zip += leaning_bytes(150 << 10, 10 + member) + text_lines(100 << 10, 20 + member);
    }
    return zip;
  }();
  // A compressed file three times over in a package: stored where it
  // first lies, then among dense members, or the other way about.
  const std::string file = random_bytes(12 << 10, 6);
  const auto thrice = [&](const std::string& first, const std::string& then) {
    std::string content = first + then;
    for (const std::size_t at : {30000ul, 2 * kTestedPiece + 10000, 4 * kTestedPiece + 10000})
      content.replace(at, file.size(), file);
    return content;
  };
  const struct {
    const char* name;
    std::string content;
    std::size_t block;
  } cases[] = {
      {"a file stored, then twice among dense data",
       thrice(random_bytes(2 * kTestedPiece, 7), leaning_bytes(3 * kTestedPiece, 8)), 32 << 20},
      {"a file among dense data, then twice stored",
       thrice(leaning_bytes(2 * kTestedPiece, 9), random_bytes(3 * kTestedPiece, 10)), 32 << 20},
      {"a jar twice with a little text between", jar + text_lines(300 << 10, 2) + jar, 32 << 20},
      {"a jar, more text than a short stretch, the jar again", long_jar + text_lines(1100 << 10, 3) + long_jar,
       32 << 20},
      {"text members stored between compressed ones", members, 32 << 20},
      {"dense data repeated across a block's edge", jar + jar, 1 << 20},
      {"incompressible data repeated across a block's edge", deflated + deflated, 1 << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Stream stream = coded_in_blocks(c.content, c.block);
    EXPECT_EQ(decoded(stream, c.content.size()), c.content);
    const std::size_t bound = one_run_size(c.content) * 101 / 100;
    EXPECT_LT(stream.bytes.size(), bound);
  }
}

}  // namespace
}  // namespace tarvelix::archive
