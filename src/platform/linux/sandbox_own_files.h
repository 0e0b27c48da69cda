#pragma once
// The files the sandbox keeps beside a file while it works on it:
// temporary files of replaces ("~tvx<16 hex digits>.tmp", a new name each
// time) and lock files of updates (".lock", one name for each file). Each
// holder locks its file from when it makes it to when it removes or renames
// it, so one that no one holds was left by a killed process. Each is made
// with our mark, by which the sweep tells it from a user's file of such a
// name. Whatever else is found under such a name (a pipe, a link, another's
// file, an unmarked one) is never written to, waited on nor removed.

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/linux/sandbox_io.h"

namespace tarvelix::platform {

// Our mark: the sticky bit, which means nothing on a plain file and which
// nothing else here sets on one. A temporary loses it as it takes its
// target's name.
inline constexpr mode_t kOwnFileMark = S_ISVTX;

// "~tvx" + 16 hex digits + `suffix`: how each of our own names is spelled.
std::string own_file_name(std::uint64_t digits, std::string_view suffix);

// A temporary name no other writer is likely to choose.
std::string random_temporary_name();

// For tests, which plant things under the names the next temporaries take:
// the digits of the next ones, in turn, before random ones again.
void choose_next_temporary_names(std::vector<std::uint64_t> digits);

inline constexpr int kTemporaryNameTries = 8;

// What one try under a fresh name answers: nullopt when the name was taken.
template <class Made>
using FreshNameTry = std::optional<std::expected<Made, WindowsError>>;

// What `make` makes under a fresh temporary name. `make` answers nullopt
// for a name it found taken, and another is tried; after eight tries,
// sharing_violation.
template <class Make>
auto make_under_fresh_temporary_name(Make&& make) ->
    typename std::invoke_result_t<Make&, const std::string&>::value_type {
  for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
    if (auto made = make(random_temporary_name())) return *std::move(made);
  }
  return std::unexpected(windows_errors::sharing_violation);
}

// A name of our own beside `target`, the same for every spelling of it and
// in every run: "~tvx<hash>" + `suffix`.
std::string own_name_beside(const std::string& target, const char* suffix);

// Whether `name` in `folder` is still the file open as `file`, whose
// status `opened` then holds.
bool names_open_file(int folder, const std::string& name, int file, struct stat& opened);

// Removes the temporary and lock files that killed processes left in the
// folder: at each write, or once in a folder-name scope.
void sweep_left_files(const SandboxFolder& folder);

// The lock file `name` in `folder`, made when missing and locked; nullopt
// while another holds it. Its holder removes it before letting go.
// Anything under the name but a plain file of ours, marked and with no
// other name, is refused (access_denied).
std::expected<std::optional<UniqueFd>, WindowsError> try_lock_file_beside(int folder, const std::string& name);

}  // namespace tarvelix::platform
