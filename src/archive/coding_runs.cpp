/*
 * Turns the verdicts on equal pieces into alternating runs for the two coders. Each piece starts
 * as a stretch of its own; two passes then flip short stretches, and neighbours of one kind are
 * merged around each pass so that lengths are judged whole.
 */
#include "archive/coding_runs.h"

#include <algorithm>

namespace tarvelix::archive {
namespace {

// In pieces: a megabyte.
constexpr std::size_t kShortRun = 16;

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

}  // namespace

std::vector<CodingRun> coding_runs(std::span<const PieceVerdict> verdicts, std::size_t size) {
  std::vector<Stretch> stretches;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const std::size_t begin = i * kTestedPiece;
    const Stretch piece{
        {begin, std::min(size, begin + kTestedPiece), verdicts[i].dense || verdicts[i].stored}, 1, verdicts[i].stored};
    stretches.push_back(piece);
  }
  merge_alike(stretches);
  const auto short_run = [&](std::size_t i) { return stretches[i].pieces < kShortRun; };
  // Both neighbours of an inner thorough stretch are quick after the merge. Quick 10, thorough 5
  // and quick 10 pieces thus become one stretch of 25, which the next pass keeps; unmerged, each
  // 10 would count as short.
  for (std::size_t i = 1; i + 1 < stretches.size(); ++i) {
    if (!stretches[i].run.quick && short_run(i)) stretches[i].run.quick = true;
  }
  merge_alike(stretches);
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    const bool at_an_end = i == 0 || i + 1 == stretches.size();
    // A block that is a single short quick stretch has no thorough neighbour to join, so it stays
    // quick.
    if (stretches[i].run.quick && short_run(i) && stretches.size() > 1 && !(stretches[i].all_stored && at_an_end)) {
      stretches[i].run.quick = false;
    }
  }
  merge_alike(stretches);
  std::vector<CodingRun> runs;
  for (const Stretch& stretch : stretches) runs.push_back(stretch.run);
  if (runs.empty()) runs.push_back({0, size, false});
  return runs;
}

}  // namespace tarvelix::archive
