#pragma once
// The copies that the piece test hands the quick coder, coded as repeats of
// what they copy without a search: pairs of samples of one long stretch,
// taken where the coder's match finder would not find them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "archive/encoder/long_repeats.h"
#include "archive/encoder/piece_verdicts.h"

namespace tarvelix::archive {

// A stretch this long found twice is worth coding as a copy: LZMA codes it
// in a few bytes, where stored it costs its length (a small file compressed
// twice into a package); a zip's header with its file's name is shorter.
inline constexpr std::size_t kCopiedStretch = 256;

// Two samples of one long stretch: its first copy and a later one.
struct SamePair {
  std::size_t first = 0;
  std::size_t later = 0;
};

// Pairs each of a piece's `samples` with the one last seen of the same
// stretch, while the piece is at hand.
void pair_samples(SampledStretches& stretches, std::span<const std::uint32_t> samples, std::vector<SamePair>& pairs);

// The copies that `pairs` found where either of a pair lies in a stored
// piece, or the first in a copy found before (the coder's match finder
// sees neither), each stretched as far as it repeats its first copy, in
// order.
std::vector<Copy> found_copies(std::string_view content, std::vector<SamePair>& pairs,
                               const std::vector<PieceVerdict>& verdicts);

}  // namespace tarvelix::archive
