#pragma once
// Writes a 7z archive in place: entries in the order they are added, each
// non-empty file's content coded on its own with LZMA2 (one folder and one
// packed stream per file, never a solid block), an x86 program of one block
// through the x86 filter first, and its CRC-32 kept; empty
// files and folders as empty streams. The signature header is written as a
// placeholder first and filled in once the headers follow the packed data;
// the headers are packed with LZMA2 too, as 7-Zip packs them, when that
// makes them smaller.
//
// Files are read on the calling thread and cut into blocks by size alone;
// the blocks are coded on the writer's own threads and written in order,
// so the archive's bytes never depend on the number of threads. Coded
// blocks that wait for an earlier one beyond the memory limit go to a
// spill file.

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/block_coders.h"
#include "archive/spill_file.h"
#include "platform/file_system.h"

namespace tarvelix::archive {

struct WriterLimits {
  std::size_t coder_threads = 1;
  // Coded blocks held in memory while they wait for their turn.
  std::uint64_t held_bytes = std::uint64_t{64} << 20;
  std::size_t block_size = default_block_size();
};

// As many coder threads as the machine has hardware threads and its
// available memory keeps coders and their blocks for.
WriterLimits default_limits();

// The failing entry's name; none when the archive's own bytes failed.
struct WriteFailure {
  platform::WindowsError error;
  std::optional<std::string> entry;
};

class ArchiveWriter {
 public:
  ArchiveWriter(platform::InPlaceWriter& out, SpillFile& spill, const WriterLimits& limits)
      : out_(out), spill_(spill), limits_(limits), coders_(limits.coder_threads) {}

  std::expected<void, WriteFailure> begin();
  // `name` is UTF-8 with "/" between its parts.
  void add_folder(std::string_view name, const platform::FileTimes& times);
  // Reads `content` to its end; `size_hint` only sizes the first buffer.
  std::expected<void, WriteFailure> add_file(std::string_view name, const platform::FileTimes& times,
                                             platform::FileReader& content, std::uint64_t size_hint);
  // Waits for every block given to the coders and writes them; the first
  // failure among them in entry order.
  std::expected<void, WriteFailure> flush();
  // Flushes, then writes the headers and the signature header.
  std::expected<void, WriteFailure> finish();

 private:
  struct Entry {
    std::u16string name;
    bool has_stream = false;
    bool folder = false;
    platform::FileTimes times;
  };
  struct Stream {
    std::uint64_t unpacked_size = 0;
    std::uint64_t packed_size = 0;
    std::uint32_t crc = 0;
    std::uint8_t properties = 0;  // the largest dictionary among its blocks
    bool x86 = false;
  };
  // A block given to the coders, until it is written.
  struct Pending {
    std::size_t stream = 0;
    std::string entry;
    bool coded = false;
    std::uint8_t properties = 0;
    std::string bytes{};
    std::optional<SpillFile::Place> spilled{};
    std::optional<platform::WindowsError> error{};
  };

  std::expected<void, WriteFailure> submit(std::shared_ptr<const std::string> before,
                                           std::shared_ptr<const std::string> content, bool last, bool x86,
                                           std::string_view entry);
  void collect(bool wait);
  std::expected<void, WriteFailure> write_ready();
  std::expected<void, WriteFailure> write_block(Pending& block);
  std::string headers() const;
  // The header coded, and the header that tells where it is and how to
  // unpack it; none when the header is smaller as it is.
  struct PackedHeader {
    std::string bytes;
    std::string header;
  };
  std::expected<PackedHeader, platform::WindowsError> packed_header(std::string_view header) const;

  platform::InPlaceWriter& out_;
  SpillFile& spill_;
  const WriterLimits limits_;
  std::vector<Entry> entries_;
  std::vector<Stream> streams_;
  std::deque<Pending> pending_;  // by block number from next_block_ on
  std::uint64_t next_block_ = 0;
  std::uint64_t held_ = 0;
  std::uint64_t packed_total_ = 0;
  // Last, so that its threads end before the blocks they code go away.
  BlockCoders coders_;
};

}  // namespace tarvelix::archive
