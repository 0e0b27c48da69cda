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
#include <memory>
#include <optional>
#include <span>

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

// What decoding a folder allocates, kept for the next folder a thread
// decodes: liblzma sets up a new chain in the memory of the last one where
// the coders match, and a folder of a few bytes then costs no allocation.
class DecoderWorkspace {
 public:
  static constexpr std::size_t kBufferSize = 256 * 1024;

  DecoderWorkspace() = default;
  ~DecoderWorkspace() { lzma_end(&stream_); }
  DecoderWorkspace(const DecoderWorkspace&) = delete;
  DecoderWorkspace& operator=(const DecoderWorkspace&) = delete;

  lzma_stream& stream() { return stream_; }
  // Frees the coders, which the next folder then sets up anew.
  void release() {
    lzma_end(&stream_);
    stream_ = LZMA_STREAM_INIT;
  }
  // At least `size` bytes for the packed input, grown as needed.
  std::span<char> input(std::size_t size);

 private:
  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::unique_ptr<char[]> input_;
  std::size_t capacity_ = 0;
};

class FolderDecoder {
 public:
  // `file` is read from the packed stream's start on; `chain` decodes it,
  // in `workspace`, which no other decoder uses meanwhile.
  FolderDecoder(platform::FileReader& file, const PackedStream& packed, const FolderChain& chain,
                std::uint64_t unpacked_size, DecoderWorkspace& workspace);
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
  DecoderWorkspace& workspace_;
  std::span<char> input_;
  std::span<const char> pending_;  // read, not yet decoded
};

}  // namespace tarvelix::archive
