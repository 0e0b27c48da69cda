#include "archive/archive_writer.h"

#include <lzma.h>

#include <algorithm>
#include <optional>

#include "archive/header_encoding.h"
#include "archive/method_ids.h"
#include "archive/x86_program.h"
#include "platform/memory_status.h"
#include "platform/processor_count.h"
#include "platform/windows/utf16.h"

namespace tarvelix::archive {
namespace {

// The smallest first buffer, for a file listed as empty or tiny.
constexpr std::uint64_t kFirstRead = 1 << 16;

// A property's id and size, then its bytes.
void file_property(HeaderBytes& header, property::Id id, const HeaderBytes& body) {
  header.byte(id);
  header.number(body.bytes().size());
  header.append(body.bytes());
}

void time_property(HeaderBytes& header, property::Id id, const std::vector<std::optional<platform::FileTime>>& times) {
  std::vector<bool> defined;
  for (const auto& time : times) defined.push_back(time.has_value());
  if (std::ranges::none_of(defined, [](bool d) { return d; })) return;
  HeaderBytes body;
  if (std::ranges::all_of(defined, [](bool d) { return d; })) {
    body.byte(1);
  } else {
    body.byte(0);
    body.bits(defined);
  }
  body.byte(0);  // not external
  for (const auto& time : times) {
    if (time) body.uint64(file_time(*time));
  }
  file_property(header, id, body);
}

// Fills `block` from `content` up to `limit` bytes; short only at the end.
std::expected<void, platform::WindowsError> read_block(platform::FileReader& content, std::string& block,
                                                       std::size_t limit, std::uint64_t expected) {
  block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, std::max(expected + 1, kFirstRead))));
  std::size_t used = 0;
  while (true) {
    if (used == block.size()) {
      if (used == limit) break;
      block.resize(std::min(limit, 2 * used));
    }
    const auto count = content.read({block.data() + used, block.size() - used});
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    used += *count;
  }
  block.resize(used);
  return {};
}

}  // namespace

WriterLimits default_limits() {
  WriterLimits limits;
  const std::size_t hardware = platform::usable_processors();
  // A coder, the blocks waiting for it (each with the one before) and its output.
  const std::uint64_t per_thread = coder_memory() + 3 * std::uint64_t{limits.block_size};
  const std::uint64_t available = platform::available_memory().value_or(hardware * per_thread);
  limits.coder_threads = static_cast<std::size_t>(std::clamp<std::uint64_t>(available / per_thread, 1, hardware));
  return limits;
}

std::expected<void, WriteFailure> ArchiveWriter::begin() {
  if (auto written = out_.write(std::string(kSignatureHeaderSize, '\0')); !written) {
    return std::unexpected(WriteFailure{written.error(), std::nullopt});
  }
  return {};
}

void ArchiveWriter::add_folder(std::string_view name, const platform::FileTimes& times) {
  entries_.push_back({platform::utf8_to_utf16(name), false, true, times});
}

std::expected<void, WriteFailure> ArchiveWriter::add_file(std::string_view name, const platform::FileTimes& times,
                                                          platform::FileReader& content, std::uint64_t size_hint) {
  // A read failure comes after the failures of the blocks before it.
  const auto failed = [this, name](platform::WindowsError error) {
    auto flushed = flush();
    return std::unexpected(flushed ? WriteFailure{error, std::string(name)} : std::move(flushed.error()));
  };
  std::string block;
  if (auto read = read_block(content, block, limits_.block_size, size_hint); !read) return failed(read.error());
  entries_.push_back({platform::utf8_to_utf16(name), !block.empty(), false, times});
  if (block.empty()) return {};
  streams_.emplace_back();
  std::shared_ptr<const std::string> before;
  while (true) {
    // A full block may have more behind it: the next one tells whether this one is the last.
    std::string next;
    if (block.size() == limits_.block_size) {
      if (auto read = read_block(content, next, limits_.block_size, limits_.block_size); !read) {
        return failed(read.error());
      }
    }
    Stream& stream = streams_.back();
    stream.crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(block.data()), block.size(), stream.crc);
    stream.unpacked_size += block.size();
    const bool last = next.empty();
    // The filter goes over a file as one stream, so only a file of one block has it.
    stream.x86 = !before && last && x86_filter_pays(block);
    auto current = std::make_shared<const std::string>(std::move(block));
    if (auto submitted = submit(before, current, last, stream.x86, name); !submitted) return submitted;
    if (last) return {};
    before = std::move(current);
    block = std::move(next);
  }
}

std::expected<void, WriteFailure> ArchiveWriter::submit(std::shared_ptr<const std::string> before,
                                                        std::shared_ptr<const std::string> content, bool last, bool x86,
                                                        std::string_view entry) {
  // Enough blocks wait for the coders to keep every one of them busy.
  while (coders_.outstanding() >= 2 * limits_.coder_threads) {
    collect(true);
    if (auto written = write_ready(); !written) return written;
  }
  pending_.push_back({.stream = streams_.size() - 1, .entry = std::string(entry)});
  const std::uint64_t number = next_block_ + pending_.size() - 1;
  if (auto submitted = coders_.submit({number, std::move(before), std::move(content), last, x86}); !submitted) {
    return std::unexpected(WriteFailure{submitted.error(), std::string(entry)});
  }
  collect(false);
  return write_ready();
}

void ArchiveWriter::collect(bool wait) {
  for (auto& result : coders_.take_coded(wait)) {
    Pending& block = pending_[result.number - next_block_];
    block.coded = true;
    if (!result.coded) {
      block.error = result.coded.error();
      continue;
    }
    block.properties = result.coded->properties;
    const std::uint64_t size = result.coded->bytes.size();
    if (result.number == next_block_ || held_ + size <= limits_.held_bytes) {
      held_ += size;
      block.bytes = std::move(result.coded->bytes);
    } else if (auto placed = spill_.put(result.coded->bytes); placed) {
      block.spilled = *placed;
    } else {
      block.error = placed.error();
    }
  }
}

std::expected<void, WriteFailure> ArchiveWriter::write_ready() {
  while (!pending_.empty() && pending_.front().coded) {
    if (auto written = write_block(pending_.front()); !written) return written;
    pending_.pop_front();
    ++next_block_;
  }
  return {};
}

std::expected<void, WriteFailure> ArchiveWriter::write_block(Pending& block) {
  if (block.error) return std::unexpected(WriteFailure{*block.error, block.entry});
  const std::uint64_t size = block.spilled ? block.spilled->size : block.bytes.size();
  const auto written = block.spilled ? spill_.copy(*block.spilled, out_) : out_.write(block.bytes);
  if (!written) return std::unexpected(WriteFailure{written.error(), block.entry});
  if (!block.spilled) held_ -= size;
  Stream& stream = streams_[block.stream];
  stream.packed_size += size;
  stream.properties = std::max(stream.properties, block.properties);
  packed_total_ += size;
  return {};
}

std::expected<void, WriteFailure> ArchiveWriter::flush() {
  while (!pending_.empty()) {
    collect(true);
    if (auto written = write_ready(); !written) return written;
  }
  return {};
}

std::expected<void, WriteFailure> ArchiveWriter::finish() {
  if (auto flushed = flush(); !flushed) return flushed;
  const auto failed = [](platform::WindowsError error) { return std::unexpected(WriteFailure{error, std::nullopt}); };
  std::string header = headers();
  std::uint64_t header_offset = packed_total_;
  auto packed = packed_header(header);
  if (!packed) return failed(packed.error());
  if (!packed->bytes.empty()) {
    if (auto written = out_.write(packed->bytes); !written) return failed(written.error());
    header_offset += packed->bytes.size();
    header = std::move(packed->header);
  }
  if (auto written = out_.write(header); !written) return failed(written.error());
  HeaderBytes start;
  start.uint64(header_offset);
  start.uint64(header.size());
  start.uint32(lzma_crc32(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), 0));
  HeaderBytes signature;
  signature.append(kSignature);
  signature.byte(0);  // format version 0.4
  signature.byte(4);
  signature.uint32(lzma_crc32(reinterpret_cast<const std::uint8_t*>(start.bytes().data()), start.bytes().size(), 0));
  signature.append(start.bytes());
  if (auto written = out_.write_at(0, signature.bytes()); !written) return failed(written.error());
  return {};
}

std::expected<ArchiveWriter::PackedHeader, platform::WindowsError> ArchiveWriter::packed_header(
    std::string_view header) const {
  const std::atomic<bool> never_stopped = false;
  Lzma2Coder coder;
  auto coded = coder.code({}, header, true, false, never_stopped);
  if (!coded) return std::unexpected(coded.error());
  HeaderBytes encoded;
  encoded.byte(property::encoded_header);
  encoded.byte(property::pack_info);
  encoded.number(packed_total_);  // right after the files' packed streams
  encoded.number(1);
  encoded.byte(property::size);
  encoded.number(coded->bytes.size());
  encoded.byte(property::end);
  encoded.byte(property::unpack_info);
  encoded.byte(property::folder);
  encoded.number(1);
  encoded.byte(0);  // not external
  encoded.number(1);
  encoded.coder(method::lzma2, std::string(1, static_cast<char>(coded->properties)));
  encoded.byte(property::coders_unpack_size);
  encoded.number(header.size());
  encoded.byte(property::crc);
  encoded.byte(1);  // defined
  encoded.uint32(lzma_crc32(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), 0));
  encoded.byte(property::end);
  encoded.byte(property::end);
  // A small archive's header is smaller as it is.
  if (coded->bytes.size() + encoded.bytes().size() >= header.size()) return PackedHeader{};
  return PackedHeader{std::move(coded->bytes), encoded.bytes()};
}

std::string ArchiveWriter::headers() const {
  HeaderBytes header;
  header.byte(property::header);
  if (!streams_.empty()) {
    header.byte(property::main_streams_info);
    header.byte(property::pack_info);
    header.number(0);  // the packed streams start right after the signature header
    header.number(streams_.size());
    header.byte(property::size);
    for (const auto& stream : streams_) header.number(stream.packed_size);
    header.byte(property::end);

    header.byte(property::unpack_info);
    header.byte(property::folder);
    header.number(streams_.size());
    header.byte(0);  // not external
    for (const auto& stream : streams_) {
      header.number(stream.x86 ? 2 : 1);
      if (stream.x86) header.coder(method::bcj);
      header.coder(method::lzma2, std::string(1, static_cast<char>(stream.properties)));
      if (stream.x86) {
        header.number(0);  // the filter's input is bound to
        header.number(1);  // LZMA2's output
      }
    }
    header.byte(property::coders_unpack_size);
    for (const auto& stream : streams_) {
      header.number(stream.unpacked_size);
      if (stream.x86) header.number(stream.unpacked_size);
    }
    header.byte(property::end);

    // One file per folder: only the CRCs are told.
    header.byte(property::sub_streams_info);
    header.byte(property::crc);
    header.byte(1);  // all defined
    for (const auto& stream : streams_) header.uint32(stream.crc);
    header.byte(property::end);
    header.byte(property::end);
  }

  header.byte(property::files_info);
  header.number(entries_.size());
  std::vector<bool> empty_stream;
  std::vector<bool> empty_file;
  for (const auto& entry : entries_) {
    empty_stream.push_back(!entry.has_stream);
    if (!entry.has_stream) empty_file.push_back(!entry.folder);
  }
  if (!empty_file.empty()) {
    HeaderBytes body;
    body.bits(empty_stream);
    file_property(header, property::empty_stream, body);
    if (std::ranges::any_of(empty_file, [](bool e) { return e; })) {
      HeaderBytes files;
      files.bits(empty_file);
      file_property(header, property::empty_file, files);
    }
  }
  HeaderBytes names;
  names.byte(0);  // not external
  for (const auto& entry : entries_) names.name(entry.name);
  file_property(header, property::name, names);
  std::vector<std::optional<platform::FileTime>> created, accessed, written;
  for (const auto& entry : entries_) {
    created.push_back(entry.times.created);
    accessed.push_back(entry.times.last_access);
    written.push_back(entry.times.last_write);
  }
  time_property(header, property::creation_time, created);
  time_property(header, property::access_time, accessed);
  time_property(header, property::write_time, written);
  header.byte(property::end);
  header.byte(property::end);
  return header.bytes();
}

}  // namespace tarvelix::archive
