// The piece test that decides which pieces of a block are stored uncoded.

#include "archive/encoder/piece_verdicts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/random_content.h"

namespace tarvelix::archive {
namespace {

using test_support::leaning_bytes;
using test_support::random_bytes;

TEST(PieceVerdicts, OnlyEvenlySpreadBytesWithoutRepeatsAreStored) {
  const std::string half = random_bytes(kTestedPiece / 2, 2);
  std::string text;
  while (text.size() < kTestedPiece) text += "service adapter driver route status device ";
  text.resize(kTestedPiece);
  // Even bytes, but with a run of ones every 64: a match finder's find.
  std::string spread = random_bytes(kTestedPiece, 3);
  for (std::size_t i = 0; i + 8 <= spread.size(); i += 64) spread.replace(i, 8, "\x01\x01\x01\x01\x01\x01\x01\x01");
  struct Case {
    const char* what;
    std::string piece;
    bool stored;
  } cases[] = {
      {"random", random_bytes(kTestedPiece, 1), true},
      {"random, shorter than a piece", random_bytes(5000, 4), true},
      {"random, too short to tell", random_bytes(4000, 5), false},
      {"the same random half twice", half + half, false},
      {"text", text, false},
      {"random with a repeated run", spread, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tested_pieces(c.piece).front() == PieceVerdict::stored, c.stored);
  }
}

std::vector<bool> stored(const std::vector<PieceVerdict>& verdicts) {
  std::vector<bool> flags;
  for (const auto& verdict : verdicts) flags.push_back(verdict == PieceVerdict::stored);
  return flags;
}

TEST(PieceVerdicts, EachPieceGetsItsOwnVerdict) {
  std::string text;
  while (text.size() < kTestedPiece) text += "0x1F route status ";
  text.resize(kTestedPiece);
  const std::string content = random_bytes(kTestedPiece, 6) + text + random_bytes(kTestedPiece + 4096, 7);
  const auto verdicts = tested_pieces(content);
  EXPECT_EQ(stored(verdicts), (std::vector<bool>{true, false, true, true}));
  // The random pieces are dense too; the text is not.
  std::vector<bool> dense;
  for (const auto& verdict : verdicts) dense.push_back(verdict != PieceVerdict::plain);
  EXPECT_EQ(dense, (std::vector<bool>{true, false, true, true}));
}

std::vector<Copy> copies_of(const std::string& content) {
  std::vector<Copy> copies;
  tested_pieces(content, &copies);
  return copies;
}

// The same compressed file twice in one archive: the second copy is found
// whole, wherever the two lie, while the pieces stay stored.
TEST(PieceVerdicts, AStretchStoredTwiceIsFoundAsACopy) {
  const std::string copied = random_bytes(20000, 8);
  const auto with_copies = [&](std::size_t first, std::size_t between) {
    return random_bytes(first, 9) + copied + random_bytes(between, 10) + copied + random_bytes(2 * kTestedPiece, 11);
  };
  const auto copy_after = [](std::size_t first, std::size_t between) {
    const std::size_t second = first + 20000 + between;
    return Copy{second, second + 20000, static_cast<std::uint32_t>(20000 + between)};
  };
  struct Case {
    const char* what;
    std::string content;
    std::vector<Copy> copies;
  } cases[] = {
      {"in pieces 1 and 4", with_copies(kTestedPiece, 3 * kTestedPiece), {copy_after(kTestedPiece, 3 * kTestedPiece)}},
      {"each across a piece's end",
       with_copies(kTestedPiece + 50000, 3 * kTestedPiece - 10000),
       {copy_after(kTestedPiece + 50000, 3 * kTestedPiece - 10000)}},
      {"far apart", with_copies(kTestedPiece, 200 * kTestedPiece), {copy_after(kTestedPiece, 200 * kTestedPiece)}},
      {"none", random_bytes(6 * kTestedPiece, 12), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Copy> copies;
    const auto verdicts = tested_pieces(c.content, &copies);
    EXPECT_EQ(copies, c.copies);
    EXPECT_EQ(stored(verdicts), std::vector<bool>(verdicts.size(), true));
  }
}

// A file compressed twice into a package (a wheel): the first copy lies in a
// dense piece that is coded, the second in pieces that are stored.
TEST(PieceVerdicts, AStretchOfACodedDensePieceRepeatedIsFoundAsACopy) {
  const auto with_copy = [](std::string_view copy) {
    return leaning_bytes(kTestedPiece - 30000, 13) + std::string(copy) + leaning_bytes(30000 - copy.size(), 14) +
           random_bytes(2 * kTestedPiece + 10000, 15) + std::string(copy) +
           random_bytes(2 * kTestedPiece - 10000 - copy.size(), 16);
  };
  const std::size_t second = 3 * kTestedPiece + 10000;
  const auto long_copy = with_copy(random_bytes(20000, 17));
  EXPECT_EQ(stored(tested_pieces(long_copy)), (std::vector<bool>{false, true, true, true, true}));
  EXPECT_EQ(copies_of(long_copy),
            (std::vector<Copy>{{second, second + 20000, static_cast<std::uint32_t>(second - (kTestedPiece - 30000))}}));
  // Small files compressed alike are copies too.
  const std::size_t small = 600;
  EXPECT_EQ(copies_of(with_copy(random_bytes(small, 17))),
            (std::vector<Copy>{{second, second + small, static_cast<std::uint32_t>(second - (kTestedPiece - 30000))}}));
  // As long as a zip's header with its file's name: not worth it.
  EXPECT_EQ(copies_of(with_copy(random_bytes(200, 17))), std::vector<Copy>{});
}

// A file compressed three times into a package: each later copy repeats
// the one before it, whether that one is stored or lies in a dense piece
// that is coded (where the coder's match finder would not find it again,
// coded as a copy or stored).
TEST(PieceVerdicts, EachCopyOfAFileThreeTimesRepeatsTheOneBefore) {
  const std::string file = random_bytes(12 << 10, 18);
  const auto thrice = [&](const std::string& first, const std::string& then) {
    std::string content = first + then;
    for (const std::size_t at : {30000ul, 2 * kTestedPiece + 10000, 4 * kTestedPiece + 10000}) {
      content.replace(at, file.size(), file);
    }
    return content;
  };
  const std::size_t second = 2 * kTestedPiece + 10000;
  const std::size_t third = 4 * kTestedPiece + 10000;
  const std::vector<Copy> each_from_the_one_before = {
      {second, second + file.size(), static_cast<std::uint32_t>(second - 30000)},
      {third, third + file.size(), static_cast<std::uint32_t>(third - second)}};
  const struct {
    const char* what;
    std::string content;
    std::vector<bool> stored;
  } cases[] = {
      {"stored, then twice among dense data",
       thrice(random_bytes(2 * kTestedPiece, 19), leaning_bytes(3 * kTestedPiece, 20)),
       {true, true, false, false, false}},
      {"among dense data, then twice stored",
       thrice(leaning_bytes(2 * kTestedPiece, 21), random_bytes(3 * kTestedPiece, 22)),
       {false, false, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Copy> copies;
    EXPECT_EQ(stored(tested_pieces(c.content, &copies)), c.stored);
    EXPECT_EQ(copies, each_from_the_one_before);
  }
}

}  // namespace
}  // namespace tarvelix::archive
