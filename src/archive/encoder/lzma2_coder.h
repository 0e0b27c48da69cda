#pragma once
// One block of content as raw LZMA2 chunks under the writer's coder
// options, the dictionary cut down to what the block can reach as small
// files need no more. A file's first block starts with a dictionary reset;
// a later one is coded with the end of the block before it loaded as the
// coder's dictionary and starts with a state reset only, going on from the
// dictionary the decoder holds by then. So the blocks of one file, coded
// apart and put end to end, make one LZMA2 stream that finds most of the
// matches a single coder would; only the file's last block keeps the end
// mark. Dense and stored stretches go to the quick coder (which stores
// what does not shrink), the rest to liblzma's thorough coder, given the
// end of what came before as its preset; no run starts a new dictionary,
// so a stretch seen before in the block is in reach whichever coder codes
// the stretch between. An x86 program of one block is coded whole under
// the x86 filter, with nothing stored.

#include <lzma.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "archive/encoder/quick_coder.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::archive {

struct CodedBlock {
  std::string bytes;
  std::uint8_t properties = 0;  // the LZMA2 dictionary-size byte
};

// Content above this size is cut into blocks of this size.
std::size_t default_block_size();
// What one coder needs for a full dictionary.
std::uint64_t coder_memory();

class Lzma2Coder {
 public:
  Lzma2Coder() = default;
  ~Lzma2Coder();
  Lzma2Coder(const Lzma2Coder&) = delete;
  Lzma2Coder& operator=(const Lzma2Coder&) = delete;

  // `before` is the file's block just before `content` (empty for its
  // first block). With `x86`, `content` is a whole file, filtered before
  // it is coded. Gives operation_aborted once `stop` is set, checked
  // between pieces of the content.
  std::expected<CodedBlock, platform::WindowsError> code(std::string_view before, std::string_view content, bool last,
                                                         bool x86, const std::atomic<bool>& stop);

 private:
  // LZMA chunks of `content` with `preset` loaded as the dictionary (a
  // dictionary reset when empty), through the x86 filter first with `x86`;
  // the end mark only when `keeps_end`.
  std::expected<std::string, platform::WindowsError> code_run(lzma_options_lzma options, std::string_view preset,
                                                              std::string_view content, bool keeps_end, bool x86,
                                                              const std::atomic<bool>& stop);

  lzma_stream stream_ = LZMA_STREAM_INIT;
  QuickCoder quick_;
};

}  // namespace tarvelix::archive
