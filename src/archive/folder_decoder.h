#pragma once
// Decodes one folder's output, piece by piece, from its packed stream: the
// packed bytes read through a buffer of its own (the 256 KiB in front of
// the file), each LZMA dictionary cut down to what the coder unpacks, as
// no distance reaches further back. The output stops at the folder's
// unpacked size; data that ends early, runs over or does not decode is
// damaged.

#include <lzma.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "archive/archive_header.h"
#include "archive/folder_chain.h"
#include "platform/file_system.h"

namespace tarvelix::archive {

// An I/O failure of the file below, or (none) damaged data.
struct DecodeFailure {
  std::optional<platform::WindowsError> io;
};

// What liblzma's decoders of `chain` take, dictionaries cut down as the
// decoder cuts them; 0 for a copy, and when its properties do not decode
// (its decoding fails before it holds anything).
std::uint64_t decoder_memory(const FolderChain& chain);

class FolderDecoder {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;

  // `file` is read from the packed stream's start on; `chain` decodes it.
  FolderDecoder(platform::FileReader& file, const PackedStream& packed, const FolderChain& chain,
                std::uint64_t unpacked_size);
  ~FolderDecoder();
  FolderDecoder(const FolderDecoder&) = delete;
  FolderDecoder& operator=(const FolderDecoder&) = delete;

  // Up to `buffer.size()` bytes; 0 once the folder's output is all given.
  std::expected<std::size_t, DecodeFailure> read(std::span<char> buffer);
  // The output given so far.
  std::uint64_t given() const { return given_; }

 private:
  std::expected<void, DecodeFailure> start();
  std::expected<void, DecodeFailure> refill();

  platform::FileReader& file_;
  const PackedStream packed_;
  const FolderChain& chain_;
  const std::uint64_t unpacked_size_;
  std::uint64_t given_ = 0;
  std::uint64_t packed_read_ = 0;
  bool started_ = false;
  std::vector<char> input_;
  std::span<const char> pending_;  // read, not yet decoded
  lzma_stream stream_ = LZMA_STREAM_INIT;
};

}  // namespace tarvelix::archive
