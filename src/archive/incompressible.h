#pragma once
// A quick test of which pieces of a block LZMA cannot shrink, such as
// already-compressed or random data: their bytes are spread evenly over all
// 256 values and hardly a string of four of them comes back within the
// piece. Such pieces go into the archive as they are, in LZMA2's
// uncompressed chunks, for a small part of the time the match finder would
// spend finding nothing in them.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tarvelix::archive {

// The size of a piece: LZMA2's largest uncompressed chunk.
inline constexpr std::size_t kTestedPiece = std::size_t{1} << 16;

bool looks_incompressible(std::string_view piece);

// One verdict for each piece of kTestedPiece bytes of `content`, the last
// piece shorter when the content ends within it.
std::vector<bool> incompressible_pieces(std::string_view content);

}  // namespace tarvelix::archive
