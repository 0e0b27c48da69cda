#pragma once
// The calls the sandbox file system makes on its folders, with failures as
// Windows errors: names opened beneath a folder, never through a link; a
// folder's names; whole writes; times as the calls take them.

#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/linux/unique_fd.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

WindowsError file_error(int error);
// The failure errno names now.
std::unexpected<WindowsError> failed();

// A folder by its device and inode.
struct FolderId {
  dev_t device = 0;
  ino_t inode = 0;
  friend auto operator<=>(const FolderId&, const FolderId&) = default;
};

std::optional<FolderId> folder_id(int folder);

// A drive as a walk from it found it: its id, and the path the kernel
// gave its folder then (empty where it gave none).
struct DrivePlace {
  FolderId id;
  std::string path;
};

// A folder open in the sandbox, shared by what was found in it and by the
// folder-name scope that holds it. `id` is known for a folder a scope holds;
// `drive` for one a walk from its drive reached.
struct SandboxFolder {
  UniqueFd fd;
  std::optional<FolderId> id;
  std::shared_ptr<const DrivePlace> drive;
};
using SharedFolder = std::shared_ptr<const SandboxFolder>;

// `id`, else read from the folder.
std::optional<FolderId> folder_id(const SandboxFolder& folder);

// One name inside `folder`, never through a link and never above it.
UniqueFd open_beneath(int folder, const char* name, int flags, mode_t mode = 0);
// The failure errno names after open_beneath: a name exchanged meanwhile
// with one outside the folder (EXDEV) is refused (access_denied) as any
// name is that leads outside.
std::unexpected<WindowsError> open_beneath_failed();
// The plain file `name` in `folder`, opened without waiting and made
// blocking once it is known to be one: anything else put under the name
// after the caller looked (a pipe, whose open would wait for a partner for
// ever, a device, a folder) is access_denied.
std::expected<UniqueFd, WindowsError> open_plain_file_beneath(int folder, const char* name, int flags, mode_t mode = 0);
// A missing folder (or a file in its place) is path_not_found.
std::expected<UniqueFd, WindowsError> open_folder_beneath(int folder, const std::string& name);

// The link the kernel keeps for each descriptor, which calls that take a
// path follow to the open file itself.
std::string descriptor_link(int fd);
// Where that link leads: the path the kernel gives the open file now, after
// any rename that has returned; empty where it gives none (no /proc, or a
// path longer than it writes).
std::string current_path(int fd);

// The names in a folder, without "." and "..".
std::expected<std::vector<std::string>, WindowsError> folder_names(int folder);

// A file without a name in `folder`; none (and no failure) where the file
// system or the kernel makes no such files.
std::expected<UniqueFd, WindowsError> open_unnamed_beneath(int folder, int flags, mode_t mode);

std::expected<void, WindowsError> write_all(int fd, std::string_view bytes);
// One read at `offset`, leaving the read position as it was.
std::expected<std::size_t, WindowsError> read_at(int fd, std::uint64_t offset, std::span<char> buffer);

// A time the file system reports, the nearest one a FileTime holds where it
// lies beyond them.
FileTime time_of(std::int64_t seconds, std::int64_t nanoseconds);
// A time not given leaves the file's as it is.
timespec timespec_of(const std::optional<FileTime>& time);

}  // namespace tarvelix::platform
