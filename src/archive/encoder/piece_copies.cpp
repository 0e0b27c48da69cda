/*
 * Finds long copies in two steps: samples of the same stretch are paired piece by piece, then the
 * pairs are sorted and filtered by the verdicts into ordered copies that do not overlap.
 */
#include "archive/encoder/piece_copies.h"

#include <algorithm>
#include <iterator>

namespace tarvelix::archive {
namespace {

// Whether `at` lies in one of `copies`, which are in order and apart.
bool within(const std::vector<Copy>& copies, std::size_t at) {
  // The only candidate is the last copy starting at or before the position; its end is exclusive,
  // so a copy from 100 to 400 holds 399 but not 400.
  const auto after = std::ranges::upper_bound(copies, at, {}, &Copy::begin);
  return after != copies.begin() && at < std::prev(after)->end;
}

}  // namespace

void pair_samples(SampledStretches& stretches, std::span<const std::uint32_t> samples, std::vector<SamePair>& pairs) {
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i + kAhead < samples.size()) stretches.prefetch(samples[i + kAhead]);
    const std::size_t at = samples[i];
    if (const auto seen = stretches.same_stretch(at)) pairs.push_back({std::min(at, *seen), std::max(at, *seen)});
  }
}

std::vector<Copy> found_copies(std::string_view content, std::vector<SamePair>& pairs,
                               const std::vector<PieceVerdict>& verdicts) {
  // This reorders the caller's pairs; rising later positions keep the copies sorted, as the binary
  // search in within() needs.
  std::ranges::sort(pairs, {}, &SamePair::later);
  std::vector<Copy> copies;
  std::size_t covered = 0;  // the end of the last copy
  for (const auto [first, later] : pairs) {
    // A copy ending at 70000 already covers a pair whose later sample is at 69000.
    if (later < covered) continue;
    const std::size_t first_piece = first / kTestedPiece;
    const std::size_t later_piece = later / kTestedPiece;
    if (first_piece == later_piece || !(verdicts[first_piece] == PieceVerdict::stored ||
                                        verdicts[later_piece] == PieceVerdict::stored || within(copies, first))) {
      continue;
    }
    copies.push_back(whole_copy(content, first, later, covered));
    covered = copies.back().end;
  }
  return copies;
}

}  // namespace tarvelix::archive
