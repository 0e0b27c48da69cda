#pragma once
// One block of content as raw LZMA2 chunks under the writer's coder
// options, the dictionary cut down to the block's size as small files need
// no more. A block's chunks start with a dictionary reset, so the blocks
// of one file, coded apart and put end to end, make one LZMA2 stream; only
// the file's last block keeps the end mark.

#include <lzma.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/windows_error.h"

namespace tarvelix::machine::sevenzip {

struct CodedBlock {
  std::string bytes;
  std::uint8_t properties = 0;  // the LZMA2 dictionary-size byte
};

// Content above this size is cut into blocks of this size, a few times the
// dictionary so that each block still gains from a full one.
std::size_t default_block_size();
// What one coder needs for a full dictionary.
std::uint64_t coder_memory();

class Lzma2Coder {
 public:
  Lzma2Coder() = default;
  ~Lzma2Coder();
  Lzma2Coder(const Lzma2Coder&) = delete;
  Lzma2Coder& operator=(const Lzma2Coder&) = delete;

  // Gives operation_aborted once `stop` is set, checked between pieces of
  // the content.
  std::expected<CodedBlock, platform::WindowsError> code(std::string_view content, bool last,
                                                         const std::atomic<bool>& stop);

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace tarvelix::machine::sevenzip
