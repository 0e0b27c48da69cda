#include "archive/archive_reader.h"

#include <algorithm>

#include "archive/archive_errors.h"
#include "archive/header_reader.h"
#include "archive/libarchive_pairing.h"
#include "archive/libarchive_trial.h"

namespace tarvelix::archive {
namespace {

std::string decode_error(const DecodeFailure& failure, std::string_view name, std::string_view path) {
  if (failure.io) return io_error(*failure.io, quoted_path(path));
  return reader_error("the archive is damaged: the content of " + quoted_path(name) + " does not decode");
}

std::string crc_mismatch(std::string_view name) {
  return reader_error("CRC mismatch in the content of " + quoted_path(name));
}

// An empty content is checked too, against the CRC of nothing: its size may
// be what the damage changed.
std::expected<void, std::string> check_empty(const Content& content, std::string_view name) {
  constexpr std::uint32_t kCrcOfNothing = 0;
  if (content.size == 0 && content.crc && *content.crc != kCrcOfNothing) return std::unexpected(crc_mismatch(name));
  return {};
}

}  // namespace

std::expected<std::size_t, std::string> EntryContent::read(std::span<char> buffer) {
  if (left_ == 0) return 0;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
  const auto count = decoder_.read(buffer.first(wanted));
  if (!count) return std::unexpected(decode_error(count.error(), name_, path_));
  if (*count == 0) return std::unexpected(decode_error({}, name_, path_));
  left_ -= *count;
  if (left_ == 0 && crc_ && decoder_.decoded_crc(index_) != *crc_) {
    return std::unexpected(crc_mismatch(name_));
  }
  return *count;
}

std::expected<void, std::string> ArchiveReader::open() {
  auto header = read_header(file_, path_);
  if (!header) return std::unexpected(header.error());
  header_ = std::move(*header);
  auto plan = plan_decoding(header_);
  if (!plan) return std::unexpected(plan.error());
  plan_ = std::move(*plan);
  if (plan_.trial_folders > 0) {
    if (auto tried = try_libarchive_folders(file_, path_, header_, plan_.trial_folders); !tried) return tried;
  }
  split_own_folders();
  // libarchive steps through the entries up to the last of its contents, or
  // all of them where the last folder is its own.
  if (plan_.libarchive_folders > 0 && own_.folders.empty()) {
    libarchive_entries_ = header_.entries.size();
  } else {
    for (std::size_t i = 0; i < header_.entries.size(); ++i) {
      const auto content = header_.entries[i].content;
      if (content && *content < own_first_content_) libarchive_entries_ = i + 1;
    }
  }
  if (plan_.libarchive_folders == 0) {
    // An archive of empty entries only has nothing to decode.
    if (!own_.folders.empty()) start_prefetch();
    return {};
  }
  if (auto back = file_.seek(0, platform::SeekFrom::start); !back) {
    return std::unexpected(io_error(back.error(), quoted_path(path_)));
  }
  libarchive_ = std::make_unique<LibarchiveReader>(file_, path_);
  return {};
}

void ArchiveReader::split_own_folders() {
  const std::size_t first = plan_.libarchive_folders;
  own_first_content_ = static_cast<std::size_t>(
      std::ranges::find_if(header_.contents, [&](const Content& c) { return c.folder >= first; }) -
      header_.contents.begin());
  own_.folders.assign(std::make_move_iterator(header_.folders.begin() + static_cast<std::ptrdiff_t>(first)),
                      std::make_move_iterator(header_.folders.end()));
  own_.contents.assign(header_.contents.begin() + static_cast<std::ptrdiff_t>(own_first_content_),
                       header_.contents.end());
  for (Content& content : own_.contents) content.folder -= first;
  own_.packed = std::move(header_.packed);
  // libarchive's part of the header is what pairing its entries needs.
  header_.folders.resize(first);
  header_.contents.resize(own_first_content_);
}

const Content& ArchiveReader::content_of(std::size_t index) const {
  return index < own_first_content_ ? header_.contents[index] : own_.contents[index - own_first_content_];
}

void ArchiveReader::start_prefetch() {
  const PrefetchLimits limits = default_prefetch_limits(own_, plan_.chains);
  std::vector<platform::FileReader*> readers{&file_};
  while (more_readers_ && readers.size() < limits.threads) {
    auto more = more_readers_();
    if (!more) break;  // fewer threads then
    readers.push_back(more_files_.emplace_back(std::move(*more)).get());
  }
  prefetch_ = std::make_unique<FolderPrefetch>(own_, plan_.chains, readers, limits.held_bytes, limits.decoder_bytes);
}

std::expected<void, std::string> ArchiveReader::start_content(const ArchiveEntry& entry) {
  if (!entry.content) return {};
  const std::size_t index = *entry.content - own_first_content_;
  const Content& content = own_.contents[index];
  if (!folder_ || folder_->number() != content.folder) folder_.emplace(*prefetch_, content.folder);
  std::vector<char> skipped(std::min<std::uint64_t>(content.offset - folder_->given(), 1 << 16));
  while (folder_->given() < content.offset) {
    const auto wanted = std::min<std::uint64_t>(content.offset - folder_->given(), skipped.size());
    const auto count = folder_->read({skipped.data(), static_cast<std::size_t>(wanted)});
    if (!count) return std::unexpected(decode_error(count.error(), entry.name, path_));
    if (*count == 0) return std::unexpected(decode_error({}, entry.name, path_));
  }
  content_.emplace(*folder_, content, index, entry.name, path_);
  return {};
}

std::expected<void, std::string> ArchiveReader::step_libarchive(const ArchiveEntry* entry) {
  const auto read = libarchive_->next();
  if (!read) return std::unexpected(read.error());
  return pair_entries(header_, entry, *read ? &**read : nullptr);
}

std::expected<std::optional<ArchiveEntry>, std::string> ArchiveReader::next() {
  content_.reset();
  while (next_entry_ < header_.entries.size()) {
    const std::size_t at = next_entry_++;
    const ArchiveEntry& entry = header_.entries[at];
    by_libarchive_ = at < libarchive_entries_;
    if (!by_libarchive_ && libarchive_) {
      // Past libarchive's last content: our decoding takes the file over.
      libarchive_.reset();
      if (!own_.folders.empty()) start_prefetch();
    }
    // libarchive yields anti items too: each takes its step.
    if (auto started = by_libarchive_ ? step_libarchive(&entry) : start_content(entry); !started) {
      return std::unexpected(started.error());
    }
    if (entry.content) {
      if (auto checked = check_empty(content_of(*entry.content), entry.name); !checked) {
        return std::unexpected(checked.error());
      }
    }
    if (!entry.anti) return entry;
  }
  if (libarchive_) {
    if (auto ended = step_libarchive(nullptr); !ended) return std::unexpected(ended.error());
  }
  return std::nullopt;
}

std::expected<std::size_t, std::string> ArchiveReader::read(std::span<char> buffer) {
  if (by_libarchive_) return libarchive_->read(buffer);
  if (!content_) return 0;
  return content_->read(buffer);
}

}  // namespace tarvelix::archive
