// The quick test that decides which pieces of a block are stored uncoded.

#include "archive/incompressible.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/random_content.h"

namespace tarvelix::archive {
namespace {

using test_support::leaning_bytes;
using test_support::random_bytes;

TEST(Incompressible, OnlyEvenlySpreadBytesWithoutRepeatsAreStored) {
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
    EXPECT_EQ(tested_pieces(c.piece).front().stored, c.stored);
  }
}

std::vector<bool> stored(const std::vector<PieceVerdict>& verdicts) {
  std::vector<bool> flags;
  for (const auto& verdict : verdicts) flags.push_back(verdict.stored);
  return flags;
}

TEST(Incompressible, EachPieceGetsItsOwnVerdict) {
  std::string text;
  while (text.size() < kTestedPiece) text += "0x1F route status ";
  text.resize(kTestedPiece);
  const std::string content = random_bytes(kTestedPiece, 6) + text + random_bytes(kTestedPiece + 4096, 7);
  const auto verdicts = tested_pieces(content);
  EXPECT_EQ(stored(verdicts), (std::vector<bool>{true, false, true, true}));
  // The random pieces are dense too; the text is not.
  std::vector<bool> dense;
  for (const auto& verdict : verdicts) dense.push_back(verdict.dense);
  EXPECT_EQ(dense, (std::vector<bool>{true, false, true, true}));
}

// The same compressed file twice in one archive: the copy is in reach of
// the coder's dictionary only if nothing between the two is stored.
TEST(Incompressible, PiecesFromAStretchToItsRepeatAreCoded) {
  const std::string copied = random_bytes(20000, 8);
  const std::string content = random_bytes(kTestedPiece, 9) + copied + random_bytes(3 * kTestedPiece, 10) + copied +
                              random_bytes(2 * kTestedPiece, 11);
  // The copy starts in piece 1 and comes back in piece 4.
  EXPECT_EQ(stored(tested_pieces(content)), (std::vector<bool>{true, false, false, false, false, true, true}));
  EXPECT_EQ(stored(tested_pieces(random_bytes(6 * kTestedPiece, 12))), std::vector<bool>(6, true));
}

// A file compressed twice into a package (a wheel): the first copy lies in a
// dense piece that is coded, the second in pieces that would be stored.
TEST(Incompressible, AStretchOfACodedDensePieceRepeatedIsCoded) {
  const auto with_copy = [](std::string_view copy) {
    return leaning_bytes(kTestedPiece - 30000, 13) + std::string(copy) + leaning_bytes(30000 - copy.size(), 14) +
           random_bytes(2 * kTestedPiece + 10000, 15) + std::string(copy) +
           random_bytes(2 * kTestedPiece - 10000 - copy.size(), 16);
  };
  struct Case {
    const char* what;
    std::string content;
    std::vector<bool> stored;
  } cases[] = {
      {"a long copy", with_copy(random_bytes(20000, 17)), {false, false, false, false, true}},
      // As long as a zip's header with its file's name: not worth it.
      {"a short copy", with_copy(random_bytes(900, 17)), {false, true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(stored(tested_pieces(c.content)), c.stored);
  }
}

}  // namespace
}  // namespace tarvelix::archive
