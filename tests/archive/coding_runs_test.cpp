// Which coder codes which stretch of a block: plain text between dense
// members goes to liblzma however short, a zip's directory after its
// members too while the members stay with the quick coder, and a run's
// edge falls where the content changes kind, not at a piece's edge.

#include "archive/encoder/coding_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/random_content.h"

namespace tarvelix::archive {
namespace {

using test_support::leaning_bytes;

std::string plain(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "route 10.0." + std::to_string(i % 250) + ".1 via adapter\n";
  text.resize(size);
  return text;
}

struct RunShape {
  std::size_t size;
  bool quick;
};

// The runs' sizes and kinds, for content made of these stretches.
std::vector<RunShape> runs_of(const std::string& content) {
  std::vector<RunShape> kinds;
  for (const CodingRun& run : coding_runs(tested_pieces(content), content))
    kinds.push_back({run.end - run.begin, run.quick});
  return kinds;
}

TEST(CodingRuns, PlainTextGoesToLiblzmaAndEdgesFallWhereTheContentChanges) {
  constexpr std::size_t kPiece = kTestedPiece;
  const std::string jar = leaning_bytes(20 * kPiece + kPiece / 2, 1);
  const std::string small_wheel = leaning_bytes(9 * kPiece, 2);
  const std::string member = leaning_bytes(3 * kPiece, 3);
  const struct {
    const char* name;
    std::string content;
    std::vector<RunShape> runs;
  } cases[] = {
      // The text starts inside a piece: the edge is found to 4 KiB.
      {"a jar, a little text, the jar again",
       jar + plain(3 * kPiece) + jar,
       {{jar.size(), true}, {3 * kPiece, false}, {jar.size(), true}}},
      {"a small wheel and its directory",
       small_wheel + plain(kPiece / 2),
       {{small_wheel.size(), true}, {kPiece / 2, false}}},
      // A short dense member between two texts is coded with them.
      {"text members stored around a compressed one",
       plain(2 * kPiece) + member + plain(2 * kPiece),
       {{7 * kPiece, false}}},
      {"a short dense stretch inside long text", plain(20 * kPiece) + member + plain(kPiece), {{24 * kPiece, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto runs = runs_of(c.content);
    ASSERT_EQ(runs.size(), c.runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].quick, c.runs[i].quick) << i;
      // Within the step the edge is looked for at.
      EXPECT_NEAR(static_cast<double>(runs[i].size), static_cast<double>(c.runs[i].size), 4096.0) << i;
    }
  }
}

}  // namespace
}  // namespace tarvelix::archive
