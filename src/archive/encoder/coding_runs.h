#pragma once
// Which stretches of a block go to which coder, from the piece test's
// verdicts on its pieces: dense and stored pieces to the quick coder, the
// rest to liblzma's thorough one. A short stretch between two of the other
// kind goes with them, as each change of coder costs the coder after it
// what it could have matched before (liblzma is given only the end of the
// dictionary), but for one of mostly plain data (text stored between
// compressed files), which liblzma codes much better. A short dense
// stretch between two thorough ones, or beside a long one, is coded
// thoroughly, so that liblzma reaches the text before it; at the block's
// start or end beside a short one (a zip's directory) it stays with the
// quick coder, and a short stored one there stays stored. A run's edge is
// found within the piece where the content changes kind.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "archive/encoder/piece_verdicts.h"

namespace tarvelix::archive {

struct CodingRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool quick = false;
};

// The runs of `content`, in order, covering it (one empty thorough run for
// empty content).
std::vector<CodingRun> coding_runs(std::span<const PieceVerdict> verdicts, std::string_view content);

}  // namespace tarvelix::archive
