#include "archive/encoder/coding_runs.h"

#include <algorithm>
#include <bitset>

namespace tarvelix::archive {
namespace {

// In pieces: a megabyte.
constexpr std::size_t kShortRun = 16;
// Where a run ends inside a piece (a compressed member beside a stored text
// file), the edge is found to this many bytes: in as many bytes, dense data
// shows nearly all 256 values, text, code and tables far fewer.
constexpr std::size_t kEdgeStep = 4096;
constexpr std::size_t kLeastDenseValues = 248;

struct Stretch {
  CodingRun run;
  std::size_t pieces = 0;
  bool all_stored = true;
};

void merge_alike(std::vector<Stretch>& stretches) {
  std::vector<Stretch> merged;
  for (const Stretch& stretch : stretches) {
    if (!merged.empty() && merged.back().run.quick == stretch.run.quick) {
      merged.back().run.end = stretch.run.end;
      merged.back().pieces += stretch.pieces;
      merged.back().all_stored = merged.back().all_stored && stretch.all_stored;
    } else {
      merged.push_back(stretch);
    }
  }
  stretches = std::move(merged);
}

bool looks_dense(std::string_view bytes) {
  std::bitset<256> seen;
  for (const char c : bytes) seen.set(static_cast<unsigned char>(c));
  return seen.count() >= kLeastDenseValues;
}

// Whether most of the stretch is plain, as text stored between compressed
// files is, rather than a piece of middling spread among dense ones.
bool mostly_plain(std::string_view content, const CodingRun& run) {
  std::size_t steps = 0;
  std::size_t plain = 0;
  for (std::size_t at = run.begin; at < run.end; at += kEdgeStep, ++steps) {
    plain += !looks_dense(content.substr(at, std::min(kEdgeStep, run.end - at)));
  }
  return 2 * plain > steps;
}

// Moves the edge at `edge`, between pieces, to where the content changes
// kind within the piece on either side, so that each coder codes what it
// codes best; at most one piece either way, and no run left empty.
std::size_t refined_edge(std::string_view content, std::size_t edge, const CodingRun& before, const CodingRun& after) {
  const auto dense_step = [&](std::size_t at) { return looks_dense(content.substr(at, kEdgeStep)); };
  const std::size_t back_limit = std::max(before.begin + 1, edge - std::min(edge, kTestedPiece));
  const std::size_t ahead_limit = std::min(after.end - 1, edge + kTestedPiece);
  std::size_t moved = edge;
  // Steps of the other kind at the end of the run before go to the run after.
  while (moved >= back_limit + kEdgeStep && dense_step(moved - kEdgeStep) == after.quick) moved -= kEdgeStep;
  if (moved != edge) return moved;
  while (moved + kEdgeStep <= ahead_limit && dense_step(moved) == before.quick) moved += kEdgeStep;
  return moved;
}

}  // namespace

std::vector<CodingRun> coding_runs(std::span<const PieceVerdict> verdicts, std::string_view content) {
  const std::size_t size = content.size();
  std::vector<Stretch> stretches;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const std::size_t begin = i * kTestedPiece;
    const Stretch piece{{begin, std::min(size, begin + kTestedPiece), verdicts[i] != PieceVerdict::plain},
                        1,
                        verdicts[i] == PieceVerdict::stored};
    stretches.push_back(piece);
  }
  merge_alike(stretches);
  const auto short_run = [&](std::size_t i) { return stretches[i].pieces < kShortRun; };
  for (std::size_t i = 1; i + 1 < stretches.size(); ++i) {
    if (!stretches[i].run.quick && short_run(i) && !mostly_plain(content, stretches[i].run)) {
      stretches[i].run.quick = true;
    }
  }
  merge_alike(stretches);
  const auto long_thorough = [&](std::size_t i) {
    return i < stretches.size() && !stretches[i].run.quick && !short_run(i);
  };
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const bool at_an_end = i == 0 || i + 1 == stretches.size();
    const bool beside_long = (i > 0 && long_thorough(i - 1)) || long_thorough(i + 1);
    if (stretches[i].run.quick && short_run(i) && (beside_long || !at_an_end) &&
        !(stretches[i].all_stored && at_an_end)) {
      stretches[i].run.quick = false;
    }
  }
  merge_alike(stretches);
  std::vector<CodingRun> runs;
  for (const Stretch& stretch : stretches) runs.push_back(stretch.run);
  if (runs.empty()) runs.push_back({0, size, false});
  for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
    runs[i].end = runs[i + 1].begin = refined_edge(content, runs[i].end, runs[i], runs[i + 1]);
  }
  return runs;
}

}  // namespace tarvelix::archive
