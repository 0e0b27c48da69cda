#pragma once
// Which stretches of a block go to which coder, from the quick test's
// verdicts on its pieces: dense and incompressible pieces to the quick
// coder, the rest to liblzma's thorough one. A short stretch between two
// of the other kind goes with them, as each change of coder costs the
// coder after it what it could have matched before (liblzma's runs after
// the first start a new dictionary), and a short dense stretch beside
// thorough data is coded thoroughly; a short incompressible one at the
// start or the end of the block stays stored.

#include <cstddef>
#include <span>
#include <vector>

#include "archive/incompressible.h"

namespace tarvelix::archive {

struct CodingRun {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool quick = false;
};

// The runs of a block of `size` bytes, in order, covering it (one empty
// thorough run for an empty block).
std::vector<CodingRun> coding_runs(std::span<const PieceVerdict> verdicts, std::size_t size);

}  // namespace tarvelix::archive
