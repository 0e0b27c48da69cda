#pragma once
// Reads a 7z archive entry by entry in archive order. The headers are read
// first, always by header_reader (with its limits), and every entry is the
// header's (name, kind, times, attributes); the content is then decoded as
// the header's decoding plan says (decoding_plan.h): libarchive's folders
// first, by libarchive with its entries paired with the header's one to one
// (libarchive_pairing.h) up to the last of its contents, those on trial
// decoded once into nothing when the archive is opened
// (libarchive_trial.h), then ours by this reader over liblzma, libarchive
// left behind. A link entry is a file whose content is what the entry
// stores (its target), as a Windows reader writes it. Each entry's content
// is checked against its CRC at its end, an empty one's when the entry is
// reached.
// Our own decoding runs ahead of the entry being read, a folder a thread,
// on more readers of the archive when it may open them (folder_prefetch.h).

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/archive_header.h"
#include "archive/decoding_plan.h"
#include "archive/folder_decoder.h"
#include "archive/folder_prefetch.h"
#include "archive/libarchive_reader.h"
#include "platform/file_system.h"

namespace tarvelix::archive {

// One entry's content read from its folder's decoder, CRC checked at its
// end against the one the decoding thread took.
class EntryContent {
 public:
  // `decoder` stands at the start of the header's content `index`.
  EntryContent(PrefetchedFolder& decoder, const Content& content, std::size_t index, std::string name, std::string path)
      : decoder_(decoder),
        index_(index),
        left_(content.size),
        crc_(content.crc),
        name_(std::move(name)),
        path_(std::move(path)) {}

  // 0 at its end. Texts: "7z error: ..." naming the entry, or "I/O error: ...".
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

 private:
  PrefetchedFolder& decoder_;
  const std::size_t index_;
  std::uint64_t left_;
  std::optional<std::uint32_t> crc_;
  std::string name_;
  std::string path_;
};

// Another reader of the archive, from its start.
using ReaderSource = std::function<std::expected<std::unique_ptr<platform::FileReader>, platform::WindowsError>()>;

class ArchiveReader {
 public:
  // `path` names the file in I/O failure texts; `more_readers` (if any)
  // opens the archive again for each decoding thread beyond the first.
  ArchiveReader(platform::FileReader& file, std::string path, ReaderSource more_readers = {})
      : file_(file), path_(std::move(path)), more_readers_(std::move(more_readers)) {}

  // Reads the headers, the limits first, plans their decoding and tries the
  // folders on trial. Texts as read_header(), plan_decoding() and
  // try_libarchive_folders().
  std::expected<void, std::string> open();
  // After open(): who decodes the folders.
  const DecodingPlan& plan() const { return plan_; }

  // The next entry after open(); nullopt after the last one. Anti items are
  // passed over.
  std::expected<std::optional<ArchiveEntry>, std::string> next();
  // The current entry's content; 0 at its end, where its CRC is checked.
  std::expected<std::size_t, std::string> read(std::span<char> buffer);

 private:
  // Our decoding moved to the entry's content, if it has any; what an
  // entry before left unread is passed over.
  std::expected<void, std::string> start_content(const ArchiveEntry& entry);
  // libarchive's next entry, paired with `entry` (null: past the last).
  std::expected<void, std::string> step_libarchive(const ArchiveEntry* entry);
  void start_prefetch();
  // Moves the folders after libarchive's, with their contents (numbered
  // from 0 again) and the packed streams, into own_.
  void split_own_folders();
  // The header's content `index`, either part's.
  const Content& content_of(std::size_t index) const;

  platform::FileReader& file_;
  const std::string path_;
  const ReaderSource more_readers_;
  ArchiveHeader header_;  // the entries, and libarchive's folders and contents
  DecodingPlan plan_;
  ArchiveHeader own_;  // our folders and their contents, no entries
  std::size_t own_first_content_ = 0;
  std::unique_ptr<LibarchiveReader> libarchive_;
  std::size_t libarchive_entries_ = 0;  // the first entries, which libarchive steps through
  bool by_libarchive_ = false;          // the current entry
  std::size_t next_entry_ = 0;
  std::vector<std::unique_ptr<platform::FileReader>> more_files_;
  std::unique_ptr<FolderPrefetch> prefetch_;
  // The folder being read and how far.
  std::optional<PrefetchedFolder> folder_;
  std::optional<EntryContent> content_;
};

}  // namespace tarvelix::archive
