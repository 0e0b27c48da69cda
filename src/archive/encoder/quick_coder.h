#pragma once
// The quick coder: an LZMA coder of our own for dense data (compressed
// files, images, packages), which LZMA shrinks by little but its long
// repeats, and which liblzma's thorough match finder searches in vain at
// every position. It looks at each position in a few places: the last
// four distances; the last four positions whose four bytes hashed alike;
// where none of those matches, the last position within 4 KiB with the
// same three bytes; and, at the positions whose own eight bytes are
// sampled (one in sixteen), the last such position anywhere in the
// dictionary, so that a stretch seen before is found wherever it is: in
// the block before, or in the block where another coder coded it (those
// are sampled as the block starts and as a run starts). A match found is
// stretched back over the literals before it, and a clearly better one at
// the next position is taken in its place. The symbols go into LZMA2
// chunks; a chunk that does not come out smaller is stored as it is, and
// the next starts with a state reset. Pieces the piece test stores are
// written as they are without being searched, unless a stretch of them is
// found in the block before; they stay in the decoder's dictionary, and
// the chunk after them goes on with the state before them. The copies the
// piece test found are coded as repeats of what they copy, unsearched.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/encoder/lzma2_chunks.h"
#include "archive/encoder/lzma_symbol_coder.h"
#include "archive/encoder/piece_verdicts.h"
#include "archive/encoder/range_encoder.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::archive {

struct QuickCoderBlock {
  // The stream's bytes just before the block (empty at its start), all in
  // the decoder's dictionary as the block starts.
  std::string_view before;
  std::string_view block;
  // How far back a match reaches.
  std::uint32_t dictionary = 0;
  // The block's pieces; stored ones are written as they are.
  std::span<const PieceVerdict> verdicts;
  // Stretches of the block known to repeat earlier bytes, in order.
  std::span<const Copy> copies;
};

class QuickCoder {
 public:
  // Samples what a match may reach in the block before. The block's runs
  // then follow in order.
  void start_block(const QuickCoderBlock& block);
  // Appends the chunks of block[begin, end) to `out`, without the end
  // mark; the first chunk of the stream resets the dictionary. Gives
  // operation_aborted once `stop` is set, checked between pieces.
  std::expected<void, platform::WindowsError> code(std::size_t begin, std::size_t end, std::string& out,
                                                   const std::atomic<bool>& stop);

 private:
  struct Found {
    std::uint32_t distance = 0;
    unsigned length = 0;
  };

  static bool better(unsigned length, std::uint32_t distance, Found best);
  static bool better_next(Found next, Found found);
  std::expected<void, platform::WindowsError> code_pieces(std::size_t begin, std::size_t end,
                                                          const std::atomic<bool>& stop);
  void prepare_tables();
  std::expected<void, platform::WindowsError> code_searched(std::size_t begin, std::size_t end,
                                                            const std::atomic<bool>& stop);
  void code_copy(std::size_t begin, std::size_t end, std::uint32_t distance);
  template <bool kRemember>
  Found find(std::size_t at, std::size_t end);
  void sample(std::size_t from, std::size_t to);
  bool repeats_held(std::size_t begin, std::size_t end) const;
  std::uint64_t farthest(std::size_t at) const;
  char byte_back(std::size_t at, std::uint32_t distance) const;
  std::size_t far_slot(std::uint64_t hashed) const { return hashed >> (64 - far_bits_); }
  unsigned length_back(std::size_t at, std::uint32_t distance, unsigned limit) const;
  void literals(std::size_t from, std::size_t to);
  void make_room(std::size_t at, unsigned length);
  void finish_chunk(std::size_t end);
  void store(std::size_t begin, std::size_t end);
  void store_unsearched(std::size_t begin, std::size_t end);

  QuickCoderBlock block_;
  // The part of the block before that a match reaches, and the block's
  // bytes up to `sampled_` that the far table holds.
  std::string_view held_;
  std::size_t sampled_ = 0;
  // Whether each piece of the run, from `first_piece_` on, is stored.
  std::vector<bool> storing_;
  std::size_t first_piece_ = 0;
  std::string* out_ = nullptr;
  std::size_t chunk_start_ = 0;
  ChunkReset next_reset_ = ChunkReset::properties;
  LzmaSymbolCoder symbols_;
  RangeEncoder rc_;
  unsigned near_bits_ = 0;
  unsigned far_bits_ = 0;
  std::size_t run_size_ = 0;
  bool tables_ready_ = false;        // for the run being coded
  std::vector<std::uint32_t> near_;  // four a slot, the latest first
  std::vector<std::uint32_t> far_;   // positions in held_ and the block after it
  std::vector<std::uint32_t> three_;
};

}  // namespace tarvelix::archive
