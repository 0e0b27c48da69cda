#include "web_runtime/package_extraction.h"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/os_error_text.h"
#include "web_runtime/cache_slots.h"
#include "web_runtime/file_io.h"
#include "web_runtime/zip_entry_rules.h"
#include "web_runtime/zip_stored_names.h"

namespace tarvelix::web_runtime {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kCopyBufferBytes = 8192;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

std::expected<Archive, std::string> open_archive(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(platform::errno_error_text(errno));
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!archive) {
    ::close(fd);  // zip_fdopen keeps the descriptor only when it succeeds
    return std::unexpected(zip_error_text(code));
  }
  return Archive(archive);
}

Outcome create_folders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(platform::errno_error_text(error));
  return {};
}

Outcome copy_entry(zip_file_t* entry, const fs::path& target) {
  if (auto parents = create_folders(target.parent_path()); !parents) return parents;
  File file(std::fopen(target.c_str(), "wb"));
  if (!file) return std::unexpected(platform::errno_error_text(errno));
  char buffer[kCopyBufferBytes];
  for (;;) {
    const zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
    if (got < 0) return std::unexpected(std::string(zip_file_strerror(entry)));
    if (got == 0) break;
    if (std::fwrite(buffer, 1, static_cast<std::size_t>(got), file.get()) != static_cast<std::size_t>(got)) {
      return std::unexpected(platform::errno_error_text(errno));
    }
  }
  if (std::fclose(file.release()) != 0) return std::unexpected(platform::errno_error_text(errno));
  return {};
}

// libzip's names are those stored with each NUL shown as a space; any other
// difference means the two readings found different directories.
bool names_agree(zip_t* archive, const std::vector<std::string>& stored) {
  if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(stored.size())) return false;
  for (std::size_t index = 0; index < stored.size(); ++index) {
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    std::string shown = stored[index];
    std::replace(shown.begin(), shown.end(), '\0', ' ');
    if (!name || name != shown) return false;
  }
  return true;
}

Outcome extract_entry(zip_t* archive, zip_uint64_t index, std::string_view stored_name, const fs::path& destination) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::unexpected(std::string(zip_strerror(archive)));
  const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
  if (!raw_name) return std::unexpected(std::string(zip_strerror(archive)));
  std::string name = raw_name;
  if (entry_escapes_destination(stored_name) || entry_escapes_destination(name)) {
    return std::unexpected(std::string("zip entry escapes destination"));
  }

  zip_uint8_t creator_system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &creator_system, &attributes) != 0) {
    return std::unexpected(std::string(zip_strerror(archive)));
  }
  if (is_symbolic_link_entry(creator_system, attributes)) {
    return std::unexpected(std::string("zip symbolic links are not allowed"));
  }

  // "\" separates folders in a package as it does on Windows; written as
  // is, it would make one file with an odd name.
  std::replace(name.begin(), name.end(), '\\', '/');
  const fs::path target = destination / name;
  if (is_folder_entry(raw_name)) return create_folders(target);
  return copy_entry(entry.get(), target);
}

}  // namespace

Outcome install_web_package(const fs::path& archive_path, const fs::path& destination) {
  if (auto removed = remove_path(destination); !removed) return removed;
  if (auto created = create_folders(destination); !created) return created;
  auto archive = open_archive(archive_path);
  if (!archive) return std::unexpected(std::move(archive.error()));

  auto stored_names = read_stored_entry_names(archive_path);
  if (!stored_names) return std::unexpected(std::move(stored_names.error()));
  if (!names_agree(archive->get(), *stored_names)) return std::unexpected(zip_error_text(ZIP_ER_INCONS));
  for (std::size_t index = 0; index < stored_names->size(); ++index) {
    if (auto extracted = extract_entry(archive->get(), index, (*stored_names)[index], destination); !extracted) {
      return extracted;
    }
  }
  std::error_code ignored;
  if (!fs::is_regular_file(destination / kStartPage, ignored)) {
    return std::unexpected(std::string("web package has no root index.html"));
  }
  return {};
}

}  // namespace tarvelix::web_runtime
