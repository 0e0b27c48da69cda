#include "platform/linux/sandbox_own_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <random>
#include <string_view>

#include "platform/linux/sandbox_folder_scope.h"
#include "platform/windows/windows_path.h"

namespace tarvelix::platform {
namespace {

constexpr std::string_view kOwnNamePrefix = "~tvx";
constexpr std::size_t kOwnNameDigits = 16;

bool is_own_file_name(std::string_view name) {
  if (!name.starts_with(kOwnNamePrefix) || name.size() < kOwnNamePrefix.size() + kOwnNameDigits) return false;
  const auto digits = name.substr(kOwnNamePrefix.size(), kOwnNameDigits);
  if (!std::ranges::all_of(digits, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  const auto suffix = name.substr(kOwnNamePrefix.size() + kOwnNameDigits);
  return suffix == ".tmp" || suffix == ".lock";
}

// One that only this user can have made, marked as ours, and that nothing
// outside reaches through another name.
bool is_plain_file_of_ours(const struct stat& found) {
  return S_ISREG(found.st_mode) && (found.st_mode & kOwnFileMark) && found.st_nlink == 1 && found.st_uid == ::geteuid();
}

// Removes `name` when no one holds it. Each holder checks after locking that
// the name is still its file, so a file that can be locked was left by a
// killed process, or is one a new holder has not locked yet and will find
// gone.
void remove_when_unheld(const SandboxFolder& folder, const std::string& name) {
  const int fd = folder.fd.get();
  struct stat named {};
  if (::fstatat(fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !is_plain_file_of_ours(named)) return;
  const UniqueFd file = open_beneath(fd, name.c_str(), O_RDONLY | O_NONBLOCK);
  if (!file || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat opened {};
  if (names_open_file(fd, name, file.get(), opened) && ::unlinkat(fd, name.c_str(), 0) == 0) {
    note_removed(folder, name);
  }
}

}  // namespace

std::string own_file_name(std::uint64_t digits, std::string_view suffix) {
  char hex[kOwnNameDigits + 1];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digits));
  return std::string(kOwnNamePrefix) + hex + std::string(suffix);
}

namespace {

std::mutex chosen_names_mutex;
std::deque<std::uint64_t> chosen_names;

std::optional<std::uint64_t> next_chosen_name() {
  std::lock_guard lock(chosen_names_mutex);
  if (chosen_names.empty()) return std::nullopt;
  const std::uint64_t digits = chosen_names.front();
  chosen_names.pop_front();
  return digits;
}

}  // namespace

std::string random_temporary_name() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  const auto chosen = next_chosen_name();
  return own_file_name(chosen ? *chosen : random(), ".tmp");
}

void choose_next_temporary_names(std::vector<std::uint64_t> digits) {
  std::lock_guard lock(chosen_names_mutex);
  chosen_names.assign(digits.begin(), digits.end());
}

// FNV-1a of the folded name.
std::string own_name_beside(const std::string& target, const char* suffix) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : fold_windows_name(target)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return own_file_name(hash, suffix);
}

bool names_open_file(int folder, const std::string& name, int file, struct stat& opened) {
  struct stat named {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(file, &opened) == 0 &&
         named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

void sweep_left_files(const SandboxFolder& folder) {
  if (!sweep_due(folder)) return;
  const auto names = folder_names(folder.fd.get());
  if (!names) return;
  for (const auto& name : *names) {
    if (is_own_file_name(name)) remove_when_unheld(folder, name);
  }
}

// A lock taken on a file that is no longer the name's, or a file its last
// holder removed between our open and our look at it, is let go and the
// name opened again. Opened without waiting, so that a pipe put under the
// name is seen for what it is rather than waited on.
std::expected<std::optional<UniqueFd>, WindowsError> try_lock_file_beside(int folder, const std::string& name) {
  while (true) {
    UniqueFd file = open_beneath(folder, name.c_str(), O_RDONLY | O_CREAT | O_NONBLOCK, 0644 | kOwnFileMark);
    if (!file) return open_beneath_failed();
    struct stat found {};
    if (::fstat(file.get(), &found) != 0) return failed();
    if (found.st_nlink == 0) continue;  // its holder removed it as it let go
    if (!is_plain_file_of_ours(found)) return std::unexpected(windows_errors::access_denied);
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::nullopt;
      if (errno != EINTR) return failed();
    }
    struct stat opened {};
    if (names_open_file(folder, name, file.get(), opened)) return file;
  }
}

}  // namespace tarvelix::platform
