#include "machine/compress_archive.h"

#include <optional>

#include "archive/archive_errors.h"
#include "archive/archive_writer.h"
#include "machine/archive_errors.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::machine {
namespace {

using archive::io_error;
using archive::quoted_path;
using platform::FileSystem;
using platform::WindowsPath;

std::optional<WindowsPath> parsed(const FileSystem& files, std::string_view path) {
  auto result = files.full_path(path);
  return result ? std::optional(std::move(*result)) : std::nullopt;
}

// Both paths name the same entry once Windows has normalised them.
bool same_path(const FileSystem& files, const std::optional<WindowsPath>& a, std::string_view b) {
  const auto other = parsed(files, b);
  if (!a || !other || a->drive != other->drive || a->names.size() != other->names.size()) return false;
  for (std::size_t i = 0; i < a->names.size(); ++i) {
    if (!platform::same_windows_name(a->names[i], other->names[i])) return false;
  }
  return true;
}

// The writer's failure in the texts of the command: an entry's content by
// its name, the archive's own bytes by its path.
std::string write_error(const archive::WriteFailure& failure, std::string_view dest) {
  return io_error(failure.error, failure.entry ? "Encode entry: " + *failure.entry : quoted_path(dest));
}

class TreePacker {
 public:
  TreePacker(FileSystem& files, archive::ArchiveWriter& archive, std::string_view dest)
      : files_(files), archive_(archive), dest_(dest), archive_path_(parsed(files, dest)) {}

  platform::FileTimes times_of(std::string_view path) const {
    return files_.times(path).value_or(platform::FileTimes{});
  }

  std::expected<void, std::string> add_file(const std::string& path, const std::string& name, std::uint64_t size) {
    auto reader = files_.open_reader(path);
    if (!reader) return failed(io_error(reader.error(), quoted_path(path)));
    if (auto added = archive_.add_file(name, times_of(path), **reader, size); !added) {
      return std::unexpected(write_error(added.error(), dest_));
    }
    return {};
  }

  // A failure of the walk itself comes after those of the entries before it.
  std::unexpected<std::string> failed(std::string text) {
    if (auto flushed = archive_.flush(); !flushed) return std::unexpected(write_error(flushed.error(), dest_));
    return std::unexpected(std::move(text));
  }

  // The items of folder `path`, whose entry is `name` ("" for the root).
  std::expected<void, std::string> add_items(const std::string& path, const std::string& name) {
    const auto items = files_.list_folder(path);
    if (!items) return failed(io_error(items.error(), "error read dir"));
    for (const auto& item : *items) {
      const std::string item_path = platform::join_windows_path(path, {item.name});
      const std::string item_name = name.empty() ? item.name : name + "/" + item.name;
      // A junction is listed as a folder on Windows; its own attributes tell.
      const auto attributes = files_.attributes(item_path);
      if (attributes && attributes->reparse_point) continue;
      if (item.kind == platform::FileKind::folder) {
        archive_.add_folder(item_name, times_of(item_path));
        if (auto added = add_items(item_path, item_name); !added) return added;
      } else if (!same_path(files_, archive_path_, item_path)) {
        if (auto added = add_file(item_path, item_name, item.size); !added) return added;
      }
    }
    return {};
  }

 private:
  FileSystem& files_;
  archive::ArchiveWriter& archive_;
  const std::string_view dest_;
  // Left out of what it is made of.
  const std::optional<WindowsPath> archive_path_;
};

std::expected<void, std::string> create_parent_folder(FileSystem& files, const std::string& dest) {
  const auto dest_path = files.full_path(dest);
  if (!dest_path) return {};  // creating the file reports the bad path
  const std::string parent = dest_path->parent().text();
  if (platform::exists(files, parent)) return {};
  if (auto created = platform::create_folders(files, parent); !created) {
    return std::unexpected(io_error(created.error(), "Create dir failed: " + quoted_path(dest)));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> compress_archive(FileSystem& files, const std::string& src, const std::string& dest,
                                                  const archive::WriterLimits& limits) {
  // Creating the archive would empty the file it is to be made of.
  if (same_path(files, parsed(files, src), dest)) {
    return std::unexpected(io_error(platform::windows_errors::invalid_parameter,
                                    "the archive would replace its own source: " + quoted_path(dest)));
  }
  if (auto parent = create_parent_folder(files, dest); !parent) return parent;
  auto out = files.create_file(dest);
  if (!out) return std::unexpected(io_error(out.error(), quoted_path(dest)));
  // create_file answers only for a path that parses.
  archive::SpillFile spill(files, files.full_path(dest)->parent().text());
  archive::ArchiveWriter archive(**out, spill, limits);
  if (auto begun = archive.begin(); !begun) return std::unexpected(write_error(begun.error(), dest));

  TreePacker packer(files, archive, dest);
  const auto source = files.status(src);
  if (!source) return std::unexpected(io_error(source.error(), quoted_path(src)));
  if (source->kind == platform::FileKind::folder) {
    archive.add_folder("", packer.times_of(src));
    if (auto added = packer.add_items(src, ""); !added) return added;
  } else {
    // status() answers only for a path that parses.
    const std::string name = files.full_path(src)->names.back();
    if (auto added = packer.add_file(src, name, source->size); !added) return added;
  }
  if (auto finished = archive.finish(); !finished) return std::unexpected(write_error(finished.error(), dest));
  // Answered once the archive is on the disk, as a replace is.
  if (auto flushed = (*out)->flush(); !flushed) return std::unexpected(io_error(flushed.error(), quoted_path(dest)));
  return {};
}

std::expected<bool, std::string> compress(platform::FileSystem& files, const std::string& src,
                                          const std::string& dest) {
  return answered_true(compress_archive(files, src, dest));
}

}  // namespace tarvelix::machine
