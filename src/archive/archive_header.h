#pragma once
// What a 7z archive's headers tell, as the reader keeps it: the entries in
// archive order, the folders (chains of coders over packed streams) and,
// for each entry with content, where in which folder its bytes lie.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tarvelix::archive {

enum class EntryKind { file, folder };

struct ArchiveEntry {
  std::string name;  // UTF-8, converted from the stored UTF-16 as it is
  EntryKind kind = EntryKind::file;
  platform::FileTimes times;
  std::optional<std::uint32_t> attributes;  // Windows attributes, as stored
  // An item an update removes; it has no content and is never unpacked.
  bool anti = false;
  std::optional<std::size_t> content;  // into ArchiveHeader::contents
};

struct Coder {
  std::string method_id;
  std::string properties;
  std::uint64_t in_streams = 1;
  std::uint64_t out_streams = 1;
};

struct Folder {
  std::vector<Coder> coders;
  // Coder input stream fed by coder output stream, numbered across the folder.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bindings;
  std::vector<std::uint64_t> packed_inputs;  // the inputs fed by packed streams
  std::vector<std::uint64_t> output_sizes;   // per coder output stream
  std::uint64_t main_output = 0;             // the output nothing binds
  std::uint64_t unpacked_size = 0;           // of that output
  std::optional<std::uint32_t> crc;
  std::size_t first_packed = 0;  // into ArchiveHeader::packed
  std::uint64_t contents = 0;    // the entries' contents it holds
};

struct PackedStream {
  std::uint64_t offset = 0;  // from the archive's start
  std::uint64_t size = 0;
};

// One entry's bytes: a piece of a folder's unpacked output.
struct Content {
  std::size_t folder = 0;
  std::uint64_t offset = 0;  // into the folder's output
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;
};

struct ArchiveHeader {
  std::vector<ArchiveEntry> entries;
  // The attributes are stored behind a bit per entry telling which have
  // them (as 7-Zip stores them where some have none), not for all at once.
  bool attributes_by_bits = false;
  std::vector<Folder> folders;
  std::vector<PackedStream> packed;
  std::vector<Content> contents;
};

}  // namespace tarvelix::archive
