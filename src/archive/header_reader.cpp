#include "archive/header_reader.h"

#include <lzma.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "archive/archive_errors.h"
#include "archive/folder_chain.h"
#include "archive/folder_decoder.h"
#include "archive/header_encoding.h"
#include "platform/memory_status.h"
#include "platform/windows/utf16.h"

namespace tarvelix::archive {
namespace {

using platform::FileReader;
using platform::SeekFrom;
using platform::WindowsError;

// The coders in a folder, and its input and output streams.
constexpr std::uint64_t kFolderMost = 64;
// What a heap allocation takes at least, and the vectors a folder keeps.
constexpr std::uint64_t kAllocationBytes = 32;
constexpr std::uint64_t kFolderVectors = 4;

// Ends the reading with the failure's text.
struct Refused {
  std::string text;
};

[[noreturn]] void refuse(std::string text) { throw Refused{std::move(text)}; }
[[noreturn]] void fail(std::string_view detail) {
  refuse(reader_error("the archive is damaged: " + std::string(detail)));
}

std::uint32_t crc_of(std::string_view bytes) {
  return lzma_crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0);
}

struct Streams {
  std::uint64_t pack_position = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
  std::vector<Content> contents;
};

struct HeaderLimits {
  // Packed streams must end within this many bytes after the start header.
  std::uint64_t packed_room = 0;
  std::uint64_t length = 0;  // the archive's
  // What the items the header declares may take in memory.
  std::uint64_t memory = 0;
  std::optional<std::uint64_t> available;  // the machine's memory, if known
  std::string_view path;
};

// Walks header bytes in the order of the 7z format.
class HeaderWalk {
 public:
  HeaderWalk(std::string_view bytes, const HeaderLimits& limits) : cursor_(bytes), limits_(limits) {}

  std::uint8_t byte() {
    const auto value = cursor_.byte();
    if (!value) fail("the header ends early");
    return *value;
  }

  // The header after its property::header id, up to its end.
  ArchiveHeader header() {
    ArchiveHeader header;
    Streams main;
    auto id = byte();
    id = part(id, property::archive_properties, [this] { properties(); });
    id = part(id, property::additional_streams_info, [this] { streams(); });
    id = part(id, property::main_streams_info, [&] { main = streams(); });
    id = part(id, property::files_info, [&] { files(main.contents.size(), header); });
    if (id != property::end) fail("the header holds an unknown property");
    const auto with_content =
        std::ranges::count_if(header.entries, [](const auto& e) { return e.content.has_value(); });
    if (static_cast<std::size_t>(with_content) != main.contents.size()) fail("the entries do not match the streams");
    for (std::size_t i = 0; i < main.pack_sizes.size(); ++i) {
      header.packed.push_back({kSignatureHeaderSize + main.pack_position, main.pack_sizes[i]});
      main.pack_position += main.pack_sizes[i];
    }
    header.folders = std::move(main.folders);
    header.contents = std::move(main.contents);
    return header;
  }

  Streams streams() {
    Streams info;
    auto id = byte();
    id = part(id, property::pack_info, [&] { pack_info(info); });
    id = part(id, property::unpack_info, [&] { unpack_info(info); });
    bool substreams = false;
    id = part(id, property::sub_streams_info, [&] {
      substreams_info(info);
      substreams = true;
    });
    if (id != property::end) fail("the streams information holds an unknown property");
    if (!substreams) {
      for (std::size_t i = 0; i < info.folders.size(); ++i) {
        info.folders[i].contents = 1;
        info.contents.push_back({i, 0, info.folders[i].unpacked_size, info.folders[i].crc});
      }
    }
    std::size_t packed = 0;
    for (auto& folder : info.folders) {
      folder.first_packed = packed;
      packed += folder.packed_inputs.size();
    }
    if (packed > info.pack_sizes.size()) fail("the folders use more packed streams than there are");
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

  std::uint32_t uint32() {
    const auto value = cursor_.uint32();
    if (!value) fail("the header ends early");
    return *value;
  }

  std::uint64_t uint64() {
    const auto value = cursor_.uint64();
    if (!value) fail("the header ends early");
    return *value;
  }

  std::string_view take(std::uint64_t size) {
    const auto bytes = cursor_.take(size);
    if (!bytes) fail("the header ends early");
    return *bytes;
  }

  // Each item counted takes at least `item_bytes` of the bytes after the count.
  std::uint64_t count(std::uint64_t items, std::string_view what, std::uint64_t item_bytes = 1) const {
    if (items > cursor_.remaining() / item_bytes) {
      fail("the header counts " + counted(items, what) + " but holds only " +
           counted(cursor_.remaining(), "more bytes"));
    }
    return items;
  }
  std::uint64_t count(std::string_view what) { return count(number(), what); }

  // Property ids with sizes, up to property::end, skipped.
  void properties() {
    for (auto id = number(); id != property::end; id = number()) take(number());
  }

  static std::vector<bool> bits_of(std::string_view bytes, std::uint64_t items) {
    std::vector<bool> bits(items);
    for (std::uint64_t i = 0; i < items; ++i) {
      bits[i] = (static_cast<std::uint8_t>(bytes[i / 8]) & (0x80 >> (i % 8))) != 0;
    }
    return bits;
  }

  std::vector<bool> bits(std::uint64_t items) { return bits_of(take((items + 7) / 8), items); }

  // An all-defined byte, else a bit per item.
  std::vector<bool> defined(std::uint64_t items) {
    if (byte() != 0) return std::vector<bool>(items, true);
    return bits(items);
  }

  std::vector<std::optional<std::uint32_t>> digests(std::uint64_t items) {
    std::vector<std::optional<std::uint32_t>> crcs;
    for (const bool is_defined : defined(items)) {
      crcs.push_back(is_defined ? std::optional(uint32()) : std::nullopt);
    }
    return crcs;
  }

  void pack_info(Streams& info) {
    info.pack_position = number();
    const auto streams = count("packed streams");
    take_memory(streams, sizeof(std::uint64_t) + sizeof(PackedStream), "packed streams");
    // The sizes, then their CRCs if given, each once.
    auto id = byte();
    if (id == property::size) {
      for (std::uint64_t i = 0; i < streams; ++i) info.pack_sizes.push_back(number());
      id = byte();
    }
    if (id == property::crc) {
      digests(streams);
      id = byte();
    }
    if (id != property::end) fail("the packed streams hold an unknown or repeated property");
    if (info.pack_sizes.size() != streams) fail("the packed streams have no sizes");
    std::uint64_t end = info.pack_position;
    if (end > limits_.packed_room) fail("a packed stream lies beyond the archive's end");
    for (const auto size : info.pack_sizes) {
      if (size > limits_.packed_room - end) fail("a packed stream lies beyond the archive's end");
      end += size;
    }
  }

  // At most kFolderMost: a count beyond is damage, as for 7-Zip.
  std::uint64_t folder_count(std::uint64_t items, std::string_view what) {
    if (items > kFolderMost) {
      fail("a folder counts " + counted(items, what) + ", more than " + std::to_string(kFolderMost));
    }
    return count(items, what);
  }

  Folder folder() {
    Folder folder;
    std::uint64_t in_streams = 0;
    std::uint64_t out_streams = 0;
    const auto coders = folder_count(number(), "coders");
    take_memory(coders, sizeof(Coder), "coders");
    for (std::uint64_t i = 0; i < coders; ++i) {
      const auto flags = byte();
      if ((flags & coder_record::alternatives) != 0) fail("a coder has alternatives");
      Coder coder{std::string(take(flags & coder_record::id_size_mask)), {}};
      if ((flags & coder_record::complex) != 0) {
        coder.in_streams = folder_count(number(), "coder input streams");
        coder.out_streams = folder_count(number(), "coder output streams");
      }
      in_streams = folder_count(in_streams + coder.in_streams, "coder input streams");
      out_streams = folder_count(out_streams + coder.out_streams, "coder output streams");
      if ((flags & coder_record::with_properties) != 0) {
        coder.properties = take(number());
        take_memory(coder.properties.size(), 1, "coder property bytes");
      }
      folder.coders.push_back(std::move(coder));
    }
    if (out_streams == 0) fail("a folder has no coder");
    const std::uint64_t bindings = out_streams - 1;
    if (bindings > in_streams) fail("a folder binds more streams than it has");
    // Its bindings, packed inputs and output sizes as kept, with room to spare.
    take_memory(bindings + in_streams + out_streams, 2 * sizeof(std::uint64_t), "folder streams");
    // Each stream bound once at most, so one output is left for the folder's.
    std::vector<bool> in_bound(in_streams);
    std::vector<bool> out_bound(out_streams);
    for (std::uint64_t i = 0; i < bindings; ++i) {
      const auto in = number();
      const auto out = number();
      if (in >= in_streams || out >= out_streams) fail("a folder binds a stream it does not have");
      if (in_bound[in] || out_bound[out]) fail("a folder binds a stream twice");
      in_bound[in] = out_bound[out] = true;
      folder.bindings.emplace_back(in, out);
    }
    folder.main_output = static_cast<std::uint64_t>(std::ranges::find(out_bound, false) - out_bound.begin());
    const std::uint64_t packed_streams = in_streams - bindings;
    if (packed_streams == 1) {
      folder.packed_inputs.push_back(static_cast<std::uint64_t>(std::ranges::find(in_bound, false) - in_bound.begin()));
    } else {
      for (std::uint64_t i = 0; i < packed_streams; ++i) folder.packed_inputs.push_back(number());
    }
    folder.output_sizes.resize(out_streams);
    return folder;
  }

  void unpack_info(Streams& info) {
    if (byte() != property::folder) fail("the folders are missing");
    const auto folders = count("folders");
    // A folder without substreams gives one content; its vectors of coders
    // and streams are an allocation each.
    take_memory(folders, sizeof(Folder) + sizeof(Content) + kFolderVectors * kAllocationBytes, "folders");
    if (byte() != 0) fail("the folders lie outside the header");
    for (std::uint64_t i = 0; i < folders; ++i) info.folders.push_back(folder());
    if (byte() != property::coders_unpack_size) fail("the unpacked sizes are missing");
    for (auto& folder : info.folders) {
      for (auto& size : folder.output_sizes) size = number();
      folder.unpacked_size = folder.output_sizes[folder.main_output];
    }
    auto id = byte();
    if (id == property::crc) {
      const auto crcs = digests(folders);
      for (std::size_t i = 0; i < crcs.size(); ++i) info.folders[i].crc = crcs[i];
      id = byte();
    }
    if (id != property::end) fail("the folders hold an unknown property");
  }

  void substreams_info(Streams& info) {
    auto& folders = info.folders;
    auto id = byte();
    for (auto& folder : folders) folder.contents = 1;
    if (id == property::num_unpack_stream) {
      std::uint64_t total = 0;
      for (auto& folder : folders) {
        folder.contents = count("unpacked streams");
        total = count(total + folder.contents, "unpacked streams");
      }
      take_memory(total, sizeof(Content) + sizeof(Content*), "unpacked streams");
      id = byte();
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const std::uint64_t unpacked = folders[i].unpacked_size;
      std::uint64_t offset = 0;
      for (std::uint64_t n = 0; n < folders[i].contents; ++n) {
        std::uint64_t size = unpacked - offset;  // the last takes what is left
        if (n + 1 < folders[i].contents) {
          if (id != property::size) fail("the unpacked streams have no sizes");
          size = number();
        }
        if (size > unpacked - offset) fail("the unpacked streams are larger than their folder");
        info.contents.push_back({i, offset, size, std::nullopt});
        offset += size;
      }
    }
    if (id == property::size) id = byte();
    // The streams whose CRC their folder does not give.
    std::vector<Content*> unknown;
    for (auto& content : info.contents) {
      const Folder& folder = folders[content.folder];
      if (folder.contents == 1 && folder.crc) {
        content.crc = folder.crc;
      } else {
        unknown.push_back(&content);
      }
    }
    if (id == property::crc) {
      const auto crcs = digests(unknown.size());
      for (std::size_t i = 0; i < crcs.size(); ++i) unknown[i]->crc = crcs[i];
      id = byte();
    }
    if (id != property::end) fail("the unpacked streams hold an unknown or repeated property");
  }

  std::vector<bool> bits_for(std::string_view body, std::uint64_t items) {
    if (body.size() < (items + 7) / 8) fail("a property of the entries ends early");
    return bits_of(body, items);
  }

  // The times or attributes of the entries, one each or none: `set(i, value)`.
  // Whether they are stored behind a bit per entry.
  template <typename Value, typename Read, typename Set>
  bool per_entry(std::string_view body, std::uint64_t files, Read read, Set set) {
    HeaderWalk walk(body, {});
    const bool by_bits = !body.empty() && body[0] == 0;
    const auto defined = walk.defined(files);
    if (walk.byte() != 0) fail("a property of the entries lies outside the header");
    for (std::uint64_t i = 0; i < files; ++i) {
      set(i, defined[i] ? std::optional<Value>(read(walk)) : std::nullopt);
    }
    return by_bits;
  }

  static void names(std::string_view body, std::vector<ArchiveEntry>& entries) {
    if (body.empty() || body[0] != 0) fail("the names lie outside the header");
    body.remove_prefix(1);
    if (body.size() % 2 != 0) fail("the names end early");
    std::size_t named = 0;
    std::u16string name;
    for (std::size_t at = 0; at < body.size(); at += 2) {
      const auto unit =
          static_cast<char16_t>(static_cast<std::uint8_t>(body[at]) | (static_cast<std::uint8_t>(body[at + 1]) << 8));
      if (unit != 0) {
        name.push_back(unit);
        continue;
      }
      // Each name ends at its NUL: a name never holds one.
      if (named == entries.size()) fail("the names do not match the entries");
      auto utf8 = platform::utf16_to_utf8(name);
      if (!utf8) {
        refuse(reader_error("an entry name is not valid UTF-16 (a lone surrogate), in the entry after " +
                            (named == 0 ? std::string("none") : quoted_path(entries[named - 1].name))));
      }
      entries[named++].name = std::move(*utf8);
      name.clear();
    }
    if (!name.empty() || named != entries.size()) fail("the names do not match the entries");
  }

  // The entries into `header`.
  void files(std::size_t contents, ArchiveHeader& header) {
    // Each entry takes at least the two bytes of its name's NUL.
    const auto files = count(number(), "files", 2);
    take_memory(files, sizeof(ArchiveEntry), "files");
    std::vector<ArchiveEntry>& entries = header.entries;
    entries.resize(files);
    std::vector<bool> empty_stream(files), empty_file, anti;
    std::uint64_t empty_streams = 0;  // counted once for the properties that follow
    bool named = false;
    const auto times = [&](std::string_view body, auto member) {
      per_entry<std::uint64_t>(
          body, files, [](HeaderWalk& walk) { return walk.uint64(); },
          [&](std::uint64_t i, std::optional<std::uint64_t> time) {
            entries[i].times.*member = time ? std::optional(time_of_file_time(*time)) : std::nullopt;
          });
    };
    for (auto id = number(); id != property::end; id = number()) {
      const auto body = take(number());
      switch (id) {
        case property::empty_stream:
          empty_stream = bits_for(body, files);
          empty_streams = static_cast<std::uint64_t>(std::ranges::count(empty_stream, true));
          break;
        case property::empty_file: empty_file = bits_for(body, empty_streams); break;
        case property::anti: anti = bits_for(body, empty_streams); break;
        case property::name:
          // UTF-8 takes at most the bytes of the UTF-16 and a half.
          take_memory(body.size() + body.size() / 2, 1, "name bytes");
          names(body, entries);
          named = true;
          break;
        case property::creation_time: times(body, &platform::FileTimes::created); break;
        case property::access_time: times(body, &platform::FileTimes::last_access); break;
        case property::write_time: times(body, &platform::FileTimes::last_write); break;
        case property::attributes:
          header.attributes_by_bits = per_entry<std::uint32_t>(
              body, files, [](HeaderWalk& walk) { return walk.uint32(); },
              [&](std::uint64_t i, std::optional<std::uint32_t> value) { entries[i].attributes = value; });
          break;
        default: break;  // a property this reader does not need
      }
    }
    if (files > 0 && !named) fail("the entries have no names");
    std::size_t next_content = 0;
    std::size_t empty_index = 0;
    for (std::uint64_t i = 0; i < files; ++i) {
      ArchiveEntry& entry = entries[i];
      if (empty_stream[i]) {
        const bool is_file = empty_index < empty_file.size() && empty_file[empty_index];
        entry.anti = empty_index < anti.size() && anti[empty_index];
        entry.kind = is_file ? EntryKind::file : EntryKind::folder;
        ++empty_index;
      } else {
        if (next_content == contents) fail("the entries do not match the streams");
        entry.content = next_content++;
      }
    }
  }

  // Counts what the header's items take in memory before they are made:
  // at most what the limits give an archive of its length, and what the
  // machine has.
  void take_memory(std::uint64_t items, std::uint64_t item_bytes, std::string_view what) {
    const std::uint64_t bytes = items * item_bytes;  // items <= the header's bytes: no overflow
    if (bytes > limits_.memory - std::min(taken_, limits_.memory)) {
      const std::string holds = "more than an archive of " + std::to_string(limits_.length) + " bytes holds";
      // Alone, or with what the header counted before them.
      if (bytes > limits_.memory) {
        fail("the header counts " + counted(items, what) + ", " + holds);
      }
      fail("the header's counts add up to " + holds + ", at its " + std::string(what));
    }
    if (limits_.available && taken_ + bytes > *limits_.available) {
      refuse(io_error(platform::windows_errors::not_enough_memory, quoted_path(limits_.path)));
    }
    taken_ += bytes;
  }

  HeaderCursor cursor_;
  const HeaderLimits limits_;
  std::uint64_t taken_ = 0;  // of limits_.memory
};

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
std::string unpacked_header(const Streams& streams, FileReader& file, std::string_view path, std::uint64_t length) {
  if (std::ranges::any_of(streams.folders, is_encrypted)) {
    refuse(reader_error("the archive is encrypted and needs a password"));
  }
  if (streams.folders.size() != 1 || streams.pack_sizes.empty()) fail("the packed header is not one stream");
  const Folder& folder = streams.folders[0];
  const std::uint64_t room = std::max(kPackedHeaderFloor, kPackedHeaderGrowth * length);
  // Every coder's output is bounded, as each dictionary is cut to it: a
  // filter in front must not leave the coder behind it free.
  std::uint64_t largest = folder.unpacked_size;
  for (const auto size : folder.output_sizes) largest = std::max(largest, size);
  if (largest > room) {
    fail("the packed header unpacks to " + std::to_string(largest) + " bytes, more than an archive of " +
         std::to_string(length) + " bytes holds");
  }
  const auto chain = chain_of(folder);
  if (!chain) fail("the packed header's coder is unknown");
  const PackedStream packed{kSignatureHeaderSize + streams.pack_position, streams.pack_sizes[folder.first_packed]};
  DecoderWorkspace workspace;
  FolderDecoder decoder(file, packed, *chain, folder.unpacked_size, workspace);
  std::string header;
  constexpr std::size_t kStep = 1 << 16;
  while (true) {
    // Grown as it is decoded, so a size that lies costs nothing.
    const std::size_t done = header.size();
    header.resize(done + kStep);
    const auto count = decoder.read(std::span(header).subspan(done));
    if (!count) {
      if (count.error().io) refuse(io_error(*count.error().io, quoted_path(path)));
      fail("the packed header does not decode");
    }
    header.resize(done + *count);
    if (*count == 0) break;
  }
  if (folder.crc && crc_of(header) != *folder.crc) fail("the packed header fails its CRC");
  return header;
}

ArchiveHeader read(FileReader& file, std::string_view path, std::uint64_t length) {
  const auto io_failed = [&](WindowsError error) { refuse(io_error(error, quoted_path(path))); };
  const auto start = read_at(file, 0, kSignatureHeaderSize);
  if (!start) io_failed(start.error());
  if (start->size() < kSignatureHeaderSize || !start->starts_with(kSignature)) {
    refuse(reader_error("the file is not a 7z archive"));
  }
  if ((*start)[6] != 0) {
    refuse(reader_error("the archive's format version " + std::to_string(static_cast<std::uint8_t>((*start)[6])) + "." +
                        std::to_string(static_cast<std::uint8_t>((*start)[7])) + " is not supported"));
  }
  HeaderCursor fields(std::string_view(*start).substr(8));
  const auto start_crc = fields.uint32();
  const auto next_offset = fields.uint64();
  const auto next_size = fields.uint64();
  const auto next_crc = fields.uint32();
  const std::uint64_t room = length - kSignatureHeaderSize;
  if (*next_offset > room || *next_size > room - *next_offset) {
    // 7z names a split archive's volumes .001 on; the first holds the start
    // header, the last the header.
    if (path.ends_with(".001")) {
      refuse(reader_error("split archives are not read: " + quoted_path(path) +
                          " is the first of its volumes, and the header is in the last"));
    }
    fail("the header lies beyond the archive's end");
  }
  if (*next_size == 0) return {};  // an empty archive
  const auto bytes = read_at(file, kSignatureHeaderSize + *next_offset, *next_size);
  if (!bytes) io_failed(bytes.error());
  // The limits first, then the CRCs: a forged count is told as such.
  const auto check_crcs = [&] {
    if (crc_of(std::string_view(*start).substr(12)) != *start_crc) fail("the start header fails its CRC");
    if (crc_of(*bytes) != *next_crc) fail("the header fails its CRC");
  };
  const HeaderLimits limits{.packed_room = room,
                            .length = length,
                            .memory = std::max(kHeaderMemoryFloor, kHeaderMemoryGrowth * length),
                            .available = platform::available_memory(),
                            .path = path};
  HeaderWalk walk(*bytes, limits);
  const auto id = walk.byte();
  if (id == property::header) {
    auto header = walk.header();
    check_crcs();
    return header;
  }
  if (id != property::encoded_header) fail("the header is neither plain nor packed");
  const auto streams = walk.streams();
  check_crcs();
  const std::string header = unpacked_header(streams, file, path, length);
  HeaderWalk unpacked(header, limits);
  if (unpacked.byte() != property::header) fail("the packed header holds no header");
  return unpacked.header();
}

}  // namespace

std::expected<ArchiveHeader, std::string> read_header(FileReader& file, std::string_view path) {
  const auto length = file.seek(0, SeekFrom::end);
  if (!length) return std::unexpected(io_error(length.error(), quoted_path(path)));
  try {
    return read(file, path, *length);
  } catch (const Refused& refused) {
    return std::unexpected(refused.text);
  }
}

}  // namespace tarvelix::archive
