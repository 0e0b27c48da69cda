#include "platform/linux/proc_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>

#include "core/utf8.h"
#include "platform/linux/unique_fd.h"
#include "platform/linux/windows_error_from_errno.h"

namespace tarvelix::platform::linux_host {
namespace {

struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

struct StatFields {
  std::string_view comm;
  char state = 0;
  std::uint32_t parent_pid = 0;
  std::uint64_t start_time = 0;
};

template <class Number>
bool parse_number(std::string_view text, Number& number) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size();
}

// "PID (comm) state ppid ... starttime ...": comm may hold blanks and
// parentheses, so the fields are counted from its last ')'.
std::optional<StatFields> parse_stat(std::string_view line) {
  const auto open = line.find('(');
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  StatFields fields{.comm = line.substr(open + 1, close - open - 1)};
  std::string_view rest = line.substr(close + 1);
  // Fields after comm, numbered as in proc(5): 3 is the state.
  for (int field = 3; field <= 22; ++field) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const auto end = std::min(rest.find(' '), rest.size());
    const auto value = rest.substr(0, end);
    if (field == 3) fields.state = value.front();
    if (field == 4 && !parse_number(value, fields.parent_pid)) return std::nullopt;
    if (field == 22 && !parse_number(value, fields.start_time)) return std::nullopt;
    rest.remove_prefix(end);
  }
  return fields;
}

// A zombie (exited, not yet reaped by its parent) or a dead process is no
// longer running: Windows lists no process that has ended.
bool has_exited(const StatFields& fields) { return fields.state == 'Z' || fields.state == 'X' || fields.state == 'x'; }

// Reads a small /proc file whole into `buffer`; empty when it is gone.
std::string_view read_small_file(int folder, const char* name, std::array<char, 1024>& buffer) {
  const UniqueFd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  const auto size = ::read(fd.get(), buffer.data(), buffer.size());
  return size > 0 ? std::string_view(buffer.data(), static_cast<std::size_t>(size)) : std::string_view();
}

std::optional<std::string> executable_file_name(int folder) {
  std::array<char, 4096> target;
  const auto size = ::readlinkat(folder, "exe", target.data(), target.size());
  if (size <= 0) return std::nullopt;
  std::string_view path(target.data(), static_cast<std::size_t>(size));
  // The kernel marks an executable whose file was removed or replaced.
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.remove_suffix(deleted.size());
  return std::string(path.substr(path.rfind('/') + 1));
}

std::optional<ProcessEntry> read_process(int proc, std::string_view name) {
  std::uint32_t pid = 0;
  if (!parse_number(name, pid)) return std::nullopt;
  const UniqueFd folder(::openat(proc, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  std::array<char, 1024> buffer;
  const auto stat = parse_stat(read_small_file(folder.get(), "stat", buffer));
  if (!stat || has_exited(*stat)) return std::nullopt;
  auto image = executable_file_name(folder.get());
  return ProcessEntry{
      .pid = pid,
      .parent_pid = stat->parent_pid,
      .image_name = core::to_valid_utf8(image ? *image : stat->comm),
      .start_time = stat->start_time,
  };
}

}  // namespace

std::expected<std::vector<ProcessEntry>, WindowsError> read_proc_snapshot() {
  const std::unique_ptr<DIR, CloseFolder> proc(::opendir("/proc"));
  if (!proc) return std::unexpected(windows_error_from_errno(errno, ErrnoContext::process));
  std::vector<ProcessEntry> processes;
  while (const dirent* item = ::readdir(proc.get())) {
    if (auto process = read_process(::dirfd(proc.get()), item->d_name)) {
      processes.push_back(*std::move(process));
    }
  }
  return processes;
}

std::optional<std::uint64_t> read_start_time(pid_t pid) {
  const UniqueFd folder(::open(("/proc/" + std::to_string(pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::nullopt;
  std::array<char, 1024> buffer;
  const auto stat = parse_stat(read_small_file(folder.get(), "stat", buffer));
  if (!stat) return std::nullopt;
  return stat->start_time;
}

}  // namespace tarvelix::platform::linux_host
