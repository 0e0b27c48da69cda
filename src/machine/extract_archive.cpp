#include "machine/extract_archive.h"

#include <memory>
#include <span>

#include "archive/archive_errors.h"
#include "archive/archive_reader.h"
#include "machine/archive_errors.h"
#include "machine/entry_target.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::machine {
namespace {

using archive::ArchiveEntry;
using archive::ArchiveReader;
using archive::io_error;
using archive::quoted_path;
using platform::FileSystem;

constexpr std::size_t kCopyBuffer = 1 << 16;

std::expected<void, std::string> create_missing_folders(FileSystem& files, const std::string& path) {
  if (auto created = platform::create_folders(files, path); !created) {
    return std::unexpected(io_error(created.error(), quoted_path(path)));
  }
  return {};
}

std::expected<void, std::string> unpack_file(FileSystem& files, ArchiveReader& archive, const ArchiveEntry& entry,
                                             const std::string& target, std::span<char> buffer) {
  // Left in the system's cache: an extraction can be run again, and a
  // failing entry still leaves the file it would replace as it was.
  auto out = files.open_writer(target, platform::Durability::cached);
  // The folders an entry's name implies are made when missing; a failure
  // there shows when the file is created again.
  if (!out && out.error() == platform::windows_errors::path_not_found) {
    if (const auto path = files.full_path(target); path && !path->is_drive_root()) {
      (void)platform::create_folders(files, path->parent().text());
    }
    out = files.open_writer(target, platform::Durability::cached);
  }
  if (!out) return std::unexpected(io_error(out.error(), quoted_path(target)));
  while (true) {
    const auto count = archive.read(buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    if (auto written = (*out)->write({buffer.data(), *count}); !written) {
      return std::unexpected(io_error(written.error(), quoted_path(target)));
    }
  }
  (*out)->set_times(entry.times);
  if (auto committed = (*out)->commit(); !committed) {
    return std::unexpected(io_error(committed.error(), quoted_path(target)));
  }
  return {};
}

std::expected<void, std::string> unpack(FileSystem& files, ArchiveReader& archive, const ArchiveEntry& entry,
                                        const std::string& target, std::span<char> buffer) {
  if (entry.kind == archive::EntryKind::folder) return create_missing_folders(files, target);
  return unpack_file(files, archive, entry, target, buffer);
}

}  // namespace

std::expected<void, std::string> extract_archive(FileSystem& files, const std::string& src, const std::string& dest) {
  auto file = files.open_reader(src);
  if (!file) return std::unexpected(io_error(file.error(), quoted_path(src)));
  ArchiveReader archive(**file, src, [&files, &src] { return files.open_reader(src); });
  if (auto opened = archive.open(); !opened) return opened;
  auto entry = archive.next();
  if (!entry) return std::unexpected(entry.error());
  // Each new name would otherwise cost a reading of its folder.
  const auto folder_names = files.hold_folder_names();
  if (auto created = create_missing_folders(files, dest); !created) return created;
  // One for every entry: a buffer made for each small file would cost more
  // than its content.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBuffer);
  // The last folder written into may yet be found moved off its drive; the
  // last file written there is then named, as a later one would be.
  std::string last_file = dest;
  while (*entry) {
    const auto target = entry_target(dest, (**entry).name);
    if (!target) return std::unexpected(target.error());
    if (auto unpacked = unpack(files, archive, **entry, *target, {buffer.get(), kCopyBuffer}); !unpacked) {
      return unpacked;
    }
    if ((**entry).kind != archive::EntryKind::folder) last_file = *target;
    entry = archive.next();
    if (!entry) return std::unexpected(entry.error());
  }
  if (auto finished = folder_names->finish(); !finished) {
    return std::unexpected(io_error(finished.error(), quoted_path(last_file)));
  }
  return {};
}

std::expected<bool, std::string> extract(platform::FileSystem& files, const std::string& src, const std::string& dest) {
  return answered_true(extract_archive(files, src, dest));
}

}  // namespace tarvelix::machine
