#pragma once
// One file's content as a raw LZMA2 stream under liblzma's default preset,
// its dictionary cut down to the content's size as small files need no
// more, with the CRC-32 of the content.

#include <lzma.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>

#include "platform/windows/windows_error.h"

namespace tarvelix::machine::sevenzip {

struct CodedStream {
  std::uint64_t unpacked_size = 0;
  std::uint64_t packed_size = 0;
  std::uint32_t crc = 0;
  std::uint8_t properties = 0;  // the LZMA2 dictionary-size byte
};

class Lzma2Coder {
 public:
  Lzma2Coder();
  ~Lzma2Coder();
  Lzma2Coder(const Lzma2Coder&) = delete;
  Lzma2Coder& operator=(const Lzma2Coder&) = delete;

  // Starts a stream for content of about `size_hint` bytes.
  std::expected<void, platform::WindowsError> begin(std::uint64_t size_hint);
  // Codes more content; coded bytes go to `out` as they come.
  using Output = std::function<std::expected<void, platform::WindowsError>(std::string_view)>;
  std::expected<void, platform::WindowsError> code(std::string_view content, const Output& out);
  std::expected<CodedStream, platform::WindowsError> finish(const Output& out);

 private:
  std::expected<void, platform::WindowsError> run(lzma_action action, const Output& out);

  lzma_stream stream_ = LZMA_STREAM_INIT;
  CodedStream coded_;
};

}  // namespace tarvelix::machine::sevenzip
