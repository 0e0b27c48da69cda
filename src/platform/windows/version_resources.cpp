/*
 * Takes the bytes of a PE image down to its version block and looks values up in that block by key
 * path. Building a VersionInfo reads the headers, maps the resource directory from its image
 * address to file bytes, descends its three levels and copies the data found. Each query then
 * parses the copied block again from its root, so the image's bytes are no longer needed by then.
 * Reads go through Bytes, so a truncated or inconsistent file ends in an error or nullopt.
 */
#include "platform/windows/version_resources.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarvelix::platform {
namespace {

constexpr std::uint32_t rt_version = 16;
constexpr std::size_t resource_directory_index = 2;
constexpr std::uint32_t high_bit = 0x80000000;

// Little-endian reads that fail past the end instead of reading beyond it.
class Bytes {
 public:
  explicit Bytes(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint16_t> u16(std::size_t at) const {
    // The subtraction comes after the check on `at`, so it cannot wrap below zero. In 10 bytes,
    // `at` 9 leaves 1 byte and fails, while `at` 8 leaves 2 and succeeds.
    if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
    return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
  }
  std::optional<std::uint32_t> u32(std::size_t at) const {
    const auto low = u16(at);
    const auto high = u16(at + 2);
    if (!low || !high) return std::nullopt;
    return static_cast<std::uint32_t>(*low) | static_cast<std::uint32_t>(*high) << 16;
  }
  std::optional<std::string_view> slice(std::size_t at, std::size_t size) const {
    if (at > bytes_.size() || bytes_.size() - at < size) return std::nullopt;
    return bytes_.substr(at, size);
  }
  std::size_t size() const { return bytes_.size(); }

 private:
  // Does no range check of its own: u16 calls it once both bytes are known to exist. The cast
  // keeps bytes from 0x80 up from turning negative and spoiling the combined value.
  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  std::string_view bytes_;
};

struct Section {
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
};

struct Image {
  std::uint32_t resource_rva = 0;
  std::uint32_t resource_size = 0;
  std::vector<Section> sections;
};

std::expected<Image, WindowsError> read_headers(const Bytes& file) {
  const auto bad = std::unexpected(windows_errors::bad_exe_format);
  if (file.slice(0, 2) != "MZ") return bad;
  const auto pe = file.u32(0x3C);
  // The length is given because the signature holds NUL bytes; a string_view made from the bare
  // literal would end after "PE".
  if (!pe || file.slice(*pe, 4) != std::string_view("PE\0\0", 4)) return bad;
  const std::size_t coff = *pe + 4;
  const auto section_count = file.u16(coff + 2);
  const auto optional_size = file.u16(coff + 16);
  if (!section_count || !optional_size) return bad;
  // The COFF header follows the 4-byte signature and is 20 bytes long; the optional header starts
  // right behind it.
  const std::size_t optional = coff + 20;
  const auto magic = file.u16(optional);
  if (magic != 0x10B && magic != 0x20B) return bad;
  // The data directories start at byte 96 of a PE32 optional header (0x10B) and at byte 112 of a
  // PE32+ one (0x20B). In both, the four bytes before them hold the number of directories.
  const std::size_t directories = optional + (magic == 0x10B ? 96 : 112);
  const auto directory_count = file.u32(directories - 4);
  if (!directory_count) return bad;

  Image image;
  // The resource entry counts when the image declares at least three directories and the entry
  // ends inside the optional header. Otherwise address and size stay 0, which version_block
  // reports as an image without resources, not as a bad one.
  if (*directory_count > resource_directory_index &&
      directories + 8 * (resource_directory_index + 1) <= optional + *optional_size) {
    image.resource_rva = file.u32(directories + 8 * resource_directory_index).value_or(0);
    image.resource_size = file.u32(directories + 8 * resource_directory_index + 4).value_or(0);
  }
  // The section table follows the optional header at its declared size, not at a fixed place. Each
  // row takes 40 bytes, and a row cut off by the end of the file makes the image bad.
  const std::size_t table = optional + *optional_size;
  for (std::size_t i = 0; i < *section_count; ++i) {
    const std::size_t at = table + 40 * i;
    const auto virtual_size = file.u32(at + 8);
    const auto virtual_address = file.u32(at + 12);
    const auto raw_size = file.u32(at + 16);
    const auto raw_offset = file.u32(at + 20);
    if (!virtual_size || !virtual_address || !raw_size || !raw_offset) return bad;
    image.sections.push_back({*virtual_address, *virtual_size, *raw_size, *raw_offset});
  }
  return image;
}

// The file bytes behind an address range of the loaded image.
std::optional<std::string_view> at_rva(const Bytes& file, const Image& image, std::uint32_t rva, std::uint32_t size) {
  for (const auto& section : image.sections) {
    // Either size can be the larger one: raw data is padded to the file alignment, and a section
    // in memory can go on past its raw data.
    const std::uint32_t extent = std::max(section.virtual_size, section.raw_size);
    if (rva < section.virtual_address || rva - section.virtual_address >= extent) continue;
    const std::uint32_t offset = rva - section.virtual_address;
    // Addresses past the raw data belong to the section but have no bytes in the file, so the
    // search ends here. With a section at 0x1000 and raw offset 0x400, address 0x1010 is read from
    // file offset 0x410.
    if (offset > section.raw_size || section.raw_size - offset < size) return std::nullopt;
    return file.slice(std::size_t{section.raw_offset} + offset, size);
  }
  return std::nullopt;
}

// The entry of a resource directory level to descend into: the one with
// `id`, or the first entry when `id` is none (the name and language levels).
std::optional<std::uint32_t> directory_entry(const Bytes& resources, std::uint32_t directory,
                                             std::optional<std::uint32_t> id) {
  const auto named = resources.u16(directory + 12);
  const auto numbered = resources.u16(directory + 14);
  if (!named || !numbered) return std::nullopt;
  // Named entries stand before numbered ones in a single array, so both counts are added. Entries
  // are 8 bytes each behind a 16-byte header, which puts the second at `directory` + 24.
  for (std::size_t i = 0; i < std::size_t{*named} + *numbered; ++i) {
    const std::size_t at = directory + 16 + 8 * i;
    const auto name = resources.u32(at);
    const auto target = resources.u32(at + 4);
    if (!name || !target) return std::nullopt;
    // A set high bit marks a name given as a string, whose low bits are an offset; such an entry
    // must not be taken for a number.
    if (!id || (!(*name & high_bit) && *name == *id)) return *target;
  }
  return std::nullopt;
}

std::expected<std::string, WindowsError> version_block(std::string_view image_bytes) {
  const Bytes file(image_bytes);
  auto image = read_headers(file);
  if (!image) return std::unexpected(image.error());
  if (image->resource_rva == 0 || image->resource_size == 0) {
    return std::unexpected(windows_errors::resource_data_not_found);
  }
  const auto directory_bytes = at_rva(file, *image, image->resource_rva, image->resource_size);
  if (!directory_bytes) return std::unexpected(windows_errors::resource_data_not_found);
  const Bytes resources(*directory_bytes);

  // Three levels: type, name, language; each but the last points to a subdirectory.
  std::uint32_t entry = 0;
  std::optional<std::uint32_t> id = rt_version;
  for (int level = 0; level < 3; ++level) {
    const auto target = directory_entry(resources, entry, id);
    if (!target) return std::unexpected(windows_errors::resource_type_not_found);
    const bool subdirectory = (*target & high_bit) != 0;
    // The type and name levels must lead to a subdirectory and the language level to a data entry.
    // Anything else would have the wrong structure read at the offset.
    if (subdirectory != (level < 2)) return std::unexpected(windows_errors::resource_type_not_found);
    entry = *target & ~high_bit;
    // The type is the one level searched by number; the name and language levels take their first
    // entry.
    id.reset();
  }
  const auto data_rva = resources.u32(entry);
  const auto data_size = resources.u32(entry + 4);
  if (!data_rva || !data_size) return std::unexpected(windows_errors::resource_type_not_found);
  // The data entry holds an address in the image, not an offset into the resource directory, so it
  // is mapped through the sections again.
  const auto data = at_rva(file, *image, *data_rva, *data_size);
  if (!data) return std::unexpected(windows_errors::resource_type_not_found);
  return std::string(*data);
}

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
constexpr std::size_t align4(std::size_t offset) { return (offset + 3) & ~std::size_t{3}; }

// One block of VS_VERSIONINFO: wLength, wValueLength, wType, the key as
// NUL-ended UTF-16, the value and the child blocks, each 32-bit aligned.
struct Block {
  std::u16string key;
  VersionValue value;
  std::size_t children = 0;  // offsets in the whole block
  std::size_t end = 0;
};

// Reads the block at `at`, which must end by `limit`, the end of its parent. The minimum length of
// 6 covers the three header fields and also guarantees that a walk over sibling blocks moves
// forward.
std::optional<Block> read_block(const Bytes& bytes, std::size_t at, std::size_t limit) {
  const auto length = bytes.u16(at);
  const auto value_length = bytes.u16(at + 2);
  const auto type = bytes.u16(at + 4);
  if (!length || !value_length || !type || *length < 6 || at + *length > limit) return std::nullopt;
  Block block;
  block.end = at + *length;
  std::size_t offset = at + 6;
  for (;; offset += 2) {
    // The key has to end inside its own block; without a NUL before `block.end` the block is
    // refused.
    const auto unit = offset + 2 <= block.end ? bytes.u16(offset) : std::nullopt;
    if (!unit) return std::nullopt;
    if (*unit == 0) break;
    block.key.push_back(static_cast<char16_t>(*unit));
  }
  // Steps over the NUL, then over the padding. For the root key VS_VERSION_INFO, 15 units from
  // offset 6 put the NUL at 36, so the value starts at align4(38), which is 40.
  offset = align4(offset + 2);
  block.value.is_text = *type == 1;
  block.value.length = *value_length;
  // Text lengths count UTF-16 units, so 5 means 10 bytes. The result is cut to what the block
  // still holds, and is 0 when padding has already carried `offset` to the end or beyond.
  const std::size_t value_bytes =
      std::min<std::size_t>(block.value.is_text ? std::size_t{*value_length} * 2 : *value_length,
                            offset < block.end ? block.end - offset : 0);
  block.value.bytes = std::string(bytes.slice(offset, value_bytes).value_or(""));
  block.children = align4(offset + value_bytes);
  return block;
}

char16_t fold(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit - u'A' + u'a' : unit; }

bool same_key(std::u16string_view key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (fold(key[i]) != fold(static_cast<char16_t>(static_cast<unsigned char>(name[i])))) return false;
  }
  return true;
}

}  // namespace

std::expected<VersionInfo, WindowsError> VersionInfo::from_image(std::string_view image) {
  auto block = version_block(image);
  if (!block) return std::unexpected(block.error());
  return VersionInfo(*std::move(block));
}

std::optional<VersionValue> VersionInfo::query(std::string_view sub_block) const {
  const Bytes bytes(block_);
  auto block = read_block(bytes, 0, bytes.size());
  if (!block) return std::nullopt;
  while (!sub_block.empty()) {
    const std::size_t start = sub_block.find_first_not_of('\\');
    // A path of nothing but backslashes, like an empty one, leaves the root block selected.
    if (start == std::string_view::npos) break;
    sub_block.remove_prefix(start);
    const std::string_view name = sub_block.substr(0, sub_block.find('\\'));
    sub_block.remove_prefix(name.size());
    std::optional<Block> found;
    for (std::size_t at = block->children; at < block->end;) {
      auto child = read_block(bytes, at, block->end);
      // An unreadable child ends the search on this level, since its length is needed to find the
      // next sibling.
      if (!child) break;
      at = align4(child->end);
      // Among siblings with equal keys the first one wins.
      if (same_key(child->key, name)) {
        found = std::move(child);
        break;
      }
    }
    if (!found) return std::nullopt;
    block = std::move(found);
  }
  return block->value;
}

}  // namespace tarvelix::platform
