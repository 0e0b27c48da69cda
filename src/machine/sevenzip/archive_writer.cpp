/*
 * Streams coded file contents to the output as they are read and holds back only the metadata,
 * because sizes and CRCs are known after coding. The calls run begin, then the adds, then finish.
 * entries_ holds every item, streams_ only the files that had bytes; the headers match the two by
 * order through the empty-stream bits, so both must grow in the same sequence. packed_total_
 * counts the packed bytes and tells finish where the headers start.
 */
#include "machine/sevenzip/archive_writer.h"

#include <lzma.h>

#include <algorithm>
#include <optional>

#include "machine/sevenzip/header_encoding.h"
#include "platform/windows/utf16.h"

namespace tarvelix::machine::sevenzip {
namespace {

constexpr std::size_t kReadBuffer = 1 << 20;
constexpr std::uint8_t kLzma2MethodId = 0x21;
// A coder with a one-byte method id (low bits) and properties (0x20).
constexpr std::uint8_t kLzma2CoderFlags = 0x20 | 1;

// A property's id and size, then its bytes.
void property(HeaderBytes& header, Id id, const HeaderBytes& body) {
  header.byte(id);
  // The size goes before the bytes and its own length varies, so a body has to be complete before
  // it is added here.
  header.number(body.bytes().size());
  header.append(body.bytes());
}

// Leaves the property out when no entry has the time. Otherwise a flag byte of 1 means all have
// it, and 0 is followed by one bit per entry. For three entries where the middle one has no time,
// the body is 0, the bits 101 (byte 0xA0), 0, then two times.
void time_property(HeaderBytes& header, Id id, const std::vector<std::optional<std::chrono::system_clock::time_point>>& times) {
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
  property(header, id, body);
}

}  // namespace

std::expected<void, platform::WindowsError> ArchiveWriter::begin() {
  // Reserves the first 32 bytes: 6 of signature, 2 of version, 4 of CRC and 20 of start header.
  // They stay zero until finish, so an archive cut short does not carry the signature.
  return out_.write(std::string(kSignatureHeaderSize, '\0'));
}

void ArchiveWriter::add_folder(std::string_view name, const platform::FileTimes& times) {
  entries_.push_back({platform::utf8_to_utf16(name), false, true, times});
}

std::expected<void, platform::WindowsError> ArchiveWriter::add_file(std::string_view name,
                                                                    const platform::FileTimes& times,
                                                                    platform::FileReader& content,
                                                                    std::uint64_t size_hint) {
  std::string buffer(kReadBuffer, '\0');
  // The first read decides whether the file gets a stream, not size_hint, which only goes to the
  // coder. A file with no bytes skips the coder and becomes an entry without a stream.
  auto count = content.read(buffer);
  if (!count) return std::unexpected(count.error());
  Entry entry{platform::utf8_to_utf16(name), *count > 0, false, times};
  if (*count > 0) {
    const auto out = [this](std::string_view bytes) { return write(bytes); };
    if (auto begun = coder_.begin(size_hint); !begun) return begun;
    while (*count > 0) {
      if (auto coded = coder_.code({buffer.data(), *count}, out); !coded) return coded;
      count = content.read(buffer);
      if (!count) return std::unexpected(count.error());
    }
    auto stream = coder_.finish(out);
    if (!stream) return std::unexpected(stream.error());
    // Recorded only once the coder has finished, as the packed size and CRC are not final before
    // that.
    streams_.push_back(*stream);
  }
  entries_.push_back(std::move(entry));
  return {};
}

std::expected<void, platform::WindowsError> ArchiveWriter::write(std::string_view bytes) {
  // Only coder output passes through here. The placeholder and the headers go straight to out_, so
  // the total stays the distance from the end of the signature header to the headers.
  packed_total_ += bytes.size();
  return out_.write(bytes);
}

std::expected<void, platform::WindowsError> ArchiveWriter::finish() {
  const std::string header = headers();
  if (auto written = out_.write(header); !written) return written;
  HeaderBytes start;
  // The start header is 20 bytes: the headers' offset counted from byte 32, their size and their
  // CRC. With 150 packed bytes the offset is 150 and the headers begin at byte 182 of the file.
  start.uint64(packed_total_);
  start.uint64(header.size());
  start.uint32(lzma_crc32(reinterpret_cast<const std::uint8_t*>(header.data()), header.size(), 0));
  HeaderBytes signature;
  signature.append(kSignature);
  signature.byte(0);  // format version 0.4
  signature.byte(4);
  // This CRC covers just the 20 start header bytes, so they must be complete before it is taken.
  signature.uint32(lzma_crc32(reinterpret_cast<const std::uint8_t*>(start.bytes().data()), start.bytes().size(), 0));
  signature.append(start.bytes());
  return out_.write_at(0, signature.bytes());
}

std::string ArchiveWriter::headers() const {
  HeaderBytes header;
  header.byte(kHeader);
  if (!streams_.empty()) {
    header.byte(kMainStreamsInfo);
    header.byte(kPackInfo);
    header.number(0);  // the packed streams start right after the signature header
    header.number(streams_.size());
    header.byte(kSize);
    // Sizes alone place the streams, which lie end to end: with packed sizes 100 and 50, the
    // second begins at byte 132.
    for (const auto& stream : streams_) header.number(stream.packed_size);
    header.byte(kEnd);

    header.byte(kUnpackInfo);
    header.byte(kFolder);
    header.number(streams_.size());
    header.byte(0);  // not external
    for (const auto& stream : streams_) {
      header.number(1);  // one coder
      header.byte(kLzma2CoderFlags);
      header.byte(kLzma2MethodId);
      // The length of the coder's properties, a single byte for LZMA2.
      header.number(1);
      header.byte(stream.properties);
    }
    header.byte(kCodersUnpackSize);
    for (const auto& stream : streams_) header.number(stream.unpacked_size);
    header.byte(kEnd);

    // One file per folder: only the CRCs are told.
    header.byte(kSubStreamsInfo);
    header.byte(kCrc);
    header.byte(1);  // all defined
    for (const auto& stream : streams_) header.uint32(stream.crc);
    // The first end closes the substreams section, the second the main streams section.
    header.byte(kEnd);
    header.byte(kEnd);
  }

  header.byte(kFilesInfo);
  header.number(entries_.size());
  std::vector<bool> empty_stream;
  std::vector<bool> empty_file;
  for (const auto& entry : entries_) {
    empty_stream.push_back(!entry.has_stream);
    // This vector has one bit per entry without a stream, not one per entry. For a folder, a file
    // with bytes and an empty file, empty_stream is 101 and empty_file is 01.
    if (!entry.has_stream) empty_file.push_back(!entry.folder);
  }
  if (!empty_file.empty()) {
    HeaderBytes body;
    body.bits(empty_stream);
    property(header, kEmptyStream, body);
    // When the entries without streams are all folders the property is left out, as a folder is
    // what a reader assumes for them.
    if (std::ranges::any_of(empty_file, [](bool e) { return e; })) {
      HeaderBytes files;
      files.bits(empty_file);
      property(header, kEmptyFile, files);
    }
  }
  HeaderBytes names;
  names.byte(0);  // not external
  for (const auto& entry : entries_) names.name(entry.name);
  property(header, kName, names);
  std::vector<std::optional<std::chrono::system_clock::time_point>> created, accessed, written;
  for (const auto& entry : entries_) {
    created.push_back(entry.times.created);
    accessed.push_back(entry.times.last_access);
    written.push_back(entry.times.last_write);
  }
  time_property(header, kCreationTime, created);
  time_property(header, kAccessTime, accessed);
  time_property(header, kWriteTime, written);
  // Closes the files section; the next one closes the header itself.
  header.byte(kEnd);
  header.byte(kEnd);
  return header.bytes();
}

}  // namespace tarvelix::machine::sevenzip
