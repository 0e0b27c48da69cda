#pragma once
// The piece test: a test of each piece of a block, before it is coded.
// Pieces that LZMA cannot shrink, such as already-compressed or random
// data, have their bytes spread evenly over all 256 values, hardly a
// string of four of them comes back within the piece, and no long stretch
// of them comes back elsewhere in the block (an archive that holds the
// same compressed file twice, whose copies are found apart): they are
// stored, in LZMA2's uncompressed chunks, for a small part of the time the
// match finder would spend finding nothing in them. Pieces whose bytes are
// nearly as evenly spread are dense: LZMA finds little but long repeats in
// them, which the quick coder finds as well as the thorough one.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "archive/encoder/long_repeats.h"

namespace tarvelix::archive {

// The size of a piece: LZMA2's largest uncompressed chunk.
inline constexpr std::size_t kTestedPiece = std::size_t{1} << 16;

// A stored piece is dense too: when it repeats a stretch the quick coder
// holds, it is coded as a copy instead.
enum class PieceVerdict : std::uint8_t { plain, dense, stored };

// One verdict for each piece of kTestedPiece bytes of `content`, the last
// piece shorter when the content ends within it. With `copies`, also the
// long stretches of dense pieces that repeat earlier ones where either lies
// in a stored piece or the earlier in a copy, in order and apart: the copy
// of a compressed file coded earlier in the block, or stored twice, each
// copy of one stored three times repeating the one before it.
std::vector<PieceVerdict> tested_pieces(std::string_view content, std::vector<Copy>* copies = nullptr);

}  // namespace tarvelix::archive
