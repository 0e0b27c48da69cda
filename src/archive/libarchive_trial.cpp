/*
 * Rehearses the reading of an archive's leading entries and keeps only the verdict. It first finds
 * how many entries have to be walked, then takes each through a fresh LibarchiveReader: next(),
 * pairing with the header, and reading to the end. The first failure stops the walk and is
 * returned, reworded when it comes from decoding a folder on trial.
 */
#include "archive/libarchive_trial.h"

#include <array>

#include "archive/archive_errors.h"
#include "archive/coder_support.h"
#include "archive/libarchive_pairing.h"
#include "archive/libarchive_reader.h"

namespace tarvelix::archive {
namespace {

// The entry's content, read to its end and dropped.
std::expected<void, std::string> read_through(LibarchiveReader& reader) {
  std::array<char, 1 << 16> buffer;
  while (true) {
    const auto count = reader.read(buffer);
    if (!count) return std::unexpected(count.error());
    // Stopping any earlier would miss the CRC check, which comes at the content's end.
    if (*count == 0) return {};
  }
}

}  // namespace

std::expected<void, std::string> try_libarchive_folders(platform::FileReader& file, const std::string& path,
                                                        const ArchiveHeader& header, std::size_t trial_folders) {
  // The entries up to the last one with content on trial: the contents
  // are in the folders' order.
  std::size_t entries = 0;
  // With trial_folders 2 and entries whose contents lie in folders 0, 1, 1 and 2, `entries`
  // becomes 3. Entries without content are walked only when they stand before the last match, as
  // the pairing must not lose step.
  for (std::size_t i = 0; i < header.entries.size(); ++i) {
    const auto content = header.entries[i].content;
    if (content && header.contents[*content].folder < trial_folders) entries = i + 1;
  }
  // LibarchiveReader expects the file at its start, wherever earlier reads left it.
  if (auto start = file.seek(0, platform::SeekFrom::start); !start) {
    return std::unexpected(io_error(start.error(), quoted_path(path)));
  }
  LibarchiveReader reader(file, path);
  for (std::size_t i = 0; i < entries; ++i) {
    const ArchiveEntry& entry = header.entries[i];
    const auto read = reader.next();
    if (!read) return std::unexpected(read.error());
    // An end of libarchive's entries is passed as null, which pairing refuses since the header
    // still has one here.
    if (auto paired = pair_entries(header, &entry, *read ? &**read : nullptr); !paired) return paired;
    if (!entry.content) continue;
    auto decoded = read_through(reader);
    // A failure of the file below is told as it is.
    if (!decoded && decoded.error().starts_with(reader_error(""))) {
      const Folder& folder = header.folders[header.contents[*entry.content].folder];
      // Folders not on trial can lie among the walked ones; their failure keeps its own text and
      // leaves below.
      if (libarchive_decodes_on_trial(folder)) {
        return std::unexpected(reader_error("unsupported coder " + described(folder) +
                                            ": libarchive, which decodes it on some content only, does not decode "
                                            "this one (" +
                                            decoded.error().substr(reader_error("").size()) + ")"));
      }
    }
    // Also returns file failures, unchanged.
    if (!decoded) return decoded;
  }
  return {};
}

}  // namespace tarvelix::archive
