#include "archive/header_limits.h"

#include <lzma.h>

#include <bit>
#include <optional>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/header_encoding.h"
#include "archive/packed_header.h"

namespace tarvelix::archive {
namespace {

constexpr std::string_view kAes{"\x06\xF1\x07\x01", 4};
constexpr std::uint8_t kComplexCoder = 0x10;
constexpr std::uint8_t kCoderProperties = 0x20;
constexpr std::uint8_t kAlternativeCoders = 0x80;

// Ends the check with the failure's text.
struct Refused {
  std::string text;
};

[[noreturn]] void refuse(std::string text) { throw Refused{std::move(text)}; }
[[noreturn]] void fail(std::string_view detail) {
  refuse(reader_error("the archive is damaged: " + std::string(detail)));
}

struct Coder {
  std::string method_id;
  std::string properties;
};

struct Folder {
  std::vector<Coder> coders;
  std::uint64_t out_streams = 0;
  std::uint64_t unpacked_size = 0;  // of its last output stream
  std::optional<std::uint32_t> crc;
};

struct Streams {
  std::uint64_t pack_position = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

std::uint32_t crc_of(std::string_view bytes) {
  return lzma_crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
}

// Walks header bytes in the order of the 7z format.
class HeaderWalk {
 public:
  // Packed streams must end within `packed_room` bytes after the start header.
  HeaderWalk(std::string_view bytes, std::uint64_t packed_room) : cursor_(bytes), packed_room_(packed_room) {}

  std::uint8_t byte() {
    const auto value = cursor_.byte();
    if (!value) fail("the header ends early");
    return *value;
  }

  // The header after its property::header id, up to its end.
  void header() {
    auto id = byte();
    id = part(id, property::archive_properties, [this] { properties(); });
    id = part(id, property::additional_streams_info, [this] { streams(); });
    id = part(id, property::main_streams_info, [this] { streams(); });
    id = part(id, property::files_info, [this] { files(); });
    if (id != property::end) fail("the header holds an unknown property");
  }

  Streams streams() {
    Streams info;
    auto id = byte();
    id = part(id, property::pack_info, [&] { pack_info(info); });
    id = part(id, property::unpack_info, [&] { unpack_info(info); });
    id = part(id, property::sub_streams_info, [&] { substreams_info(info); });
    if (id != property::end) fail("the streams information holds an unknown property");
    return info;
  }

 private:
  // Reads the optional part `wanted` when `id` opens it; the id that follows.
  template <typename Read>
  std::uint8_t part(std::uint8_t id, property::Id wanted, Read read) {
    if (id != wanted) return id;
    read();
    return byte();
  }

  std::uint64_t number() {
    const auto value = cursor_.number();
    if (!value) fail("the header ends early");
    return *value;
  }

  std::string_view take(std::uint64_t size) {
    const auto bytes = cursor_.take(size);
    if (!bytes) fail("the header ends early");
    return *bytes;
  }

  // Each item counted takes at least one of the bytes after the count.
  std::uint64_t count(std::uint64_t items, std::string_view what) const {
    if (items > cursor_.remaining()) {
      fail("the header counts " + std::to_string(items) + " " + std::string(what) + " but holds only " +
           std::to_string(cursor_.remaining()) + " more bytes");
    }
    return items;
  }
  std::uint64_t count(std::string_view what) { return count(number(), what); }

  // Property ids with sizes, up to property::end, skipped.
  void properties() {
    for (auto id = number(); id != property::end; id = number()) take(number());
  }

  std::vector<std::optional<std::uint32_t>> digests(std::uint64_t items) {
    std::vector<bool> defined(items, true);
    if (byte() == 0) {
      const auto bits = take((items + 7) / 8);
      for (std::uint64_t i = 0; i < items; ++i) {
        defined[i] = (static_cast<std::uint8_t>(bits[i / 8]) & (0x80 >> (i % 8))) != 0;
      }
    }
    std::vector<std::optional<std::uint32_t>> crcs;
    for (const bool is_defined : defined) {
      if (!is_defined) {
        crcs.emplace_back();
        continue;
      }
      const auto crc = cursor_.uint32();
      if (!crc) fail("the header ends early");
      crcs.push_back(*crc);
    }
    return crcs;
  }

  void pack_info(Streams& info) {
    info.pack_position = number();
    const auto streams = count("packed streams");
    for (auto id = byte(); id != property::end; id = byte()) {
      if (id == property::size) {
        for (std::uint64_t i = 0; i < streams; ++i) info.pack_sizes.push_back(number());
      } else if (id == property::crc) {
        digests(streams);
      } else {
        fail("the packed streams hold an unknown property");
      }
    }
    std::uint64_t end = info.pack_position;
    if (end > packed_room_) fail("a packed stream lies beyond the archive's end");
    for (const auto size : info.pack_sizes) {
      if (size > packed_room_ - end) fail("a packed stream lies beyond the archive's end");
      end += size;
    }
  }

  Folder folder() {
    Folder folder;
    std::uint64_t in_streams = 0;
    const auto coders = count("coders");
    for (std::uint64_t i = 0; i < coders; ++i) {
      const auto flags = byte();
      if ((flags & kAlternativeCoders) != 0) fail("a coder has alternatives");
      Coder coder{std::string(take(flags & 0x0F)), {}};
      const bool complex = (flags & kComplexCoder) != 0;
      in_streams += complex ? count("coder input streams") : 1;
      folder.out_streams += complex ? count("coder output streams") : 1;
      if ((flags & kCoderProperties) != 0) coder.properties = take(number());
      folder.coders.push_back(std::move(coder));
    }
    count(in_streams, "coder input streams");
    count(folder.out_streams, "coder output streams");
    if (folder.out_streams == 0) fail("a folder has no coder");
    const std::uint64_t bind_pairs = folder.out_streams - 1;
    if (bind_pairs > in_streams) fail("a folder binds more streams than it has");
    for (std::uint64_t i = 0; i < 2 * bind_pairs; ++i) number();
    const std::uint64_t packed_streams = in_streams - bind_pairs;
    if (packed_streams > 1) {
      for (std::uint64_t i = 0; i < packed_streams; ++i) number();
    }
    return folder;
  }

  void unpack_info(Streams& info) {
    if (byte() != property::folder) fail("the folders are missing");
    const auto folders = count("folders");
    if (byte() != 0) fail("the folders lie outside the header");
    for (std::uint64_t i = 0; i < folders; ++i) info.folders.push_back(folder());
    if (byte() != property::coders_unpack_size) fail("the unpacked sizes are missing");
    for (auto& folder : info.folders) {
      for (std::uint64_t i = 0; i < folder.out_streams; ++i) folder.unpacked_size = number();
    }
    auto id = byte();
    if (id == property::crc) {
      const auto crcs = digests(folders);
      for (std::size_t i = 0; i < crcs.size(); ++i) info.folders[i].crc = crcs[i];
      id = byte();
    }
    if (id != property::end) fail("the folders hold an unknown property");
  }

  void substreams_info(const Streams& info) {
    std::vector<std::uint64_t> streams(info.folders.size(), 1);
    auto id = byte();
    if (id == property::num_unpack_stream) {
      std::uint64_t total = 0;
      for (auto& folder_streams : streams) {
        folder_streams = count("unpacked streams");
        total = count(total + folder_streams, "unpacked streams");
      }
      id = byte();
    }
    if (id == property::size) {
      for (const auto folder_streams : streams) {
        for (std::uint64_t i = 1; i < folder_streams; ++i) number();
      }
      id = byte();
    }
    std::uint64_t unknown_crcs = 0;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i] != 1 || !info.folders[i].crc) unknown_crcs += streams[i];
    }
    for (; id != property::end; id = byte()) {
      if (id != property::crc) fail("the unpacked streams hold an unknown property");
      digests(unknown_crcs);
    }
  }

  void files() {
    count("files");
    properties();
  }

  HeaderCursor cursor_;
  const std::uint64_t packed_room_;
};

}  // namespace

namespace {

using platform::FileReader;
using platform::SeekFrom;
using platform::WindowsError;

// Bytes of `file` from `offset`, fewer only at the file's end.
std::expected<std::string, WindowsError> read_at(FileReader& file, std::uint64_t offset, std::uint64_t size) {
  if (auto moved = file.seek(static_cast<std::int64_t>(offset), SeekFrom::start); !moved) {
    return std::unexpected(moved.error());
  }
  std::string bytes(size, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto count = file.read(std::span(bytes).subspan(done));
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    done += *count;
  }
  bytes.resize(done);
  return bytes;
}

// The header proper from a packed header's streams information.
std::string unpacked_header(const Streams& streams, FileReader& file, std::string_view path) {
  for (const auto& folder : streams.folders) {
    for (const auto& coder : folder.coders) {
      if (coder.method_id == kAes) refuse(reader_error("the archive is encrypted and needs a password"));
    }
  }
  if (streams.folders.size() != 1 || streams.folders[0].coders.size() != 1 || streams.pack_sizes.empty()) {
    fail("the packed header is not one stream");
  }
  const Folder& folder = streams.folders[0];
  const Coder& coder = folder.coders[0];
  if (!is_header_coder(coder.method_id)) fail("the packed header's coder is unknown");
  const auto packed = read_at(file, kSignatureHeaderSize + streams.pack_position, streams.pack_sizes[0]);
  if (!packed) refuse(io_error(packed.error(), quoted_path(path)));
  auto header = decode_packed_header(coder.method_id, coder.properties, *packed, folder.unpacked_size);
  if (!header) fail("the packed header does not decode");
  if (folder.crc && crc_of(*header) != *folder.crc) fail("the packed header fails its CRC");
  return std::move(*header);
}

void check(FileReader& file, std::string_view path, std::uint64_t length) {
  const auto start = read_at(file, 0, kSignatureHeaderSize);
  if (!start) refuse(io_error(start.error(), quoted_path(path)));
  if (start->size() < kSignatureHeaderSize || !start->starts_with(kSignature)) {
    refuse(reader_error("the file is not a 7z archive"));
  }
  // Past the start header's CRC (libarchive checks the CRCs): where the header lies.
  HeaderCursor fields(std::string_view(*start).substr(12));
  const auto next_offset = fields.uint64();
  const auto next_size = fields.uint64();
  const std::uint64_t room = length - kSignatureHeaderSize;
  if (*next_offset > room || *next_size > room - *next_offset) fail("the header lies beyond the archive's end");
  if (*next_size == 0) return;  // an empty archive
  const auto bytes = read_at(file, kSignatureHeaderSize + *next_offset, *next_size);
  if (!bytes) refuse(io_error(bytes.error(), quoted_path(path)));
  HeaderWalk walk(*bytes, room);
  const auto id = walk.byte();
  if (id == property::header) return walk.header();
  if (id != property::encoded_header) fail("the header is neither plain nor packed");
  const std::string header = unpacked_header(walk.streams(), file, path);
  HeaderWalk unpacked(header, room);
  if (unpacked.byte() != property::header) fail("the packed header holds no header");
  unpacked.header();
}

}  // namespace

std::expected<void, std::string> check_header_limits(FileReader& file, std::string_view path) {
  const auto length = file.seek(0, SeekFrom::end);
  if (!length) return std::unexpected(io_error(length.error(), quoted_path(path)));
  try {
    check(file, path, *length);
  } catch (const Refused& refused) {
    return std::unexpected(refused.text);
  }
  if (auto back = file.seek(0, SeekFrom::start); !back) {
    return std::unexpected(io_error(back.error(), quoted_path(path)));
  }
  return {};
}

}  // namespace tarvelix::archive
