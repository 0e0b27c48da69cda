#pragma once
// A quick LZMA coder for dense data (compressed files, images, packages),
// which LZMA shrinks by little but its long repeats, and which a thorough
// match finder searches in vain at every position. It looks at each
// position in a few places: the last four distances; the last four
// positions whose four bytes hashed alike; where none of those matches,
// the last position within 4 KiB with the same three bytes; and, at the
// positions whose own eight bytes are sampled (one in sixteen), the last
// such position anywhere in the dictionary, so that a stretch seen before
// is found wherever it is. A match found is stretched back over the
// literals before it, and a clearly better one at the next position is
// taken in its place. The symbols go into LZMA2 chunks; a chunk that
// does not come out smaller is stored as it is, and the next starts with a
// state reset. Pieces the quick test calls incompressible are stored
// without being searched; they stay in the decoder's dictionary.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/incompressible.h"
#include "archive/lzma2_chunks.h"
#include "archive/lzma_symbol_coder.h"
#include "archive/range_encoder.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::archive {

struct DenseRun {
  std::string_view block;
  // What to code: block[begin, end), begin at the start of a piece.
  std::size_t begin = 0;
  std::size_t end = 0;
  // The first byte of the block that the decoder's dictionary holds when
  // the run starts (a match reaches no further back), and how far back the
  // dictionary reaches.
  std::size_t reach = 0;
  std::uint32_t dictionary = 0;
  // The stream's byte before the block: 0 at its start.
  std::uint8_t byte_before = 0;
  // The run starts the stream: its first chunk resets the dictionary.
  bool stream_start = false;
  // The block's pieces; stored ones are written as they are.
  std::span<const PieceVerdict> verdicts;
};

class DenseCoder {
 public:
  // Appends the run's chunks to `out`, without the end mark. Gives
  // operation_aborted once `stop` is set, checked between pieces.
  std::expected<void, platform::WindowsError> code(const DenseRun& run, std::string& out,
                                                   const std::atomic<bool>& stop);

 private:
  struct Found {
    std::uint32_t distance = 0;
    unsigned length = 0;
  };

  static bool better(unsigned length, std::uint32_t distance, Found best);
  static bool better_next(Found next, Found found);
  void prepare_tables(std::size_t size);
  std::expected<void, platform::WindowsError> code_searched(std::size_t begin, std::size_t end,
                                                            const std::atomic<bool>& stop);
  template <bool kRemember>
  Found find(std::size_t at, std::size_t end);
  std::size_t lowest_source(std::size_t at) const;
  void literals(std::size_t from, std::size_t to);
  void make_room(std::size_t at, unsigned length);
  void finish_chunk(std::size_t end);
  void store(std::size_t begin, std::size_t end);

  const DenseRun* run_ = nullptr;
  std::string* out_ = nullptr;
  std::size_t chunk_start_ = 0;
  ChunkReset next_reset_ = ChunkReset::properties;
  LzmaSymbolCoder symbols_;
  RangeEncoder rc_;
  unsigned near_bits_ = 0;
  unsigned far_bits_ = 0;
  std::vector<std::uint32_t> near_;  // four a slot, the latest first
  std::vector<std::uint32_t> far_;
  std::vector<std::uint32_t> three_;
};

}  // namespace tarvelix::archive
