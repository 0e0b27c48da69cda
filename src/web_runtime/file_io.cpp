#include "web_runtime/file_io.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/regular_file.h"
#include "platform/windows/os_error_text.h"

namespace tarvelix::web_runtime {
namespace {

// The system would cut such a name short at the NUL and reach another file.
bool names_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

std::string nul_name_text() { return platform::errno_error_text(EINVAL); }

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  auto file = platform::open_regular_file(path, O_RDONLY, platform::Links::follow);
  if (!file) return std::unexpected(platform::errno_error_text(file.error()));
  auto content = platform::read_to_end(file->handle);
  if (!content) return std::unexpected(platform::errno_error_text(content.error()));
  return std::move(*content);
}

Outcome write_whole_file(const std::filesystem::path& path, std::string_view content) {
  if (names_nul(path)) return std::unexpected(nul_name_text());
  std::FILE* raw = std::fopen(path.c_str(), "wb");
  if (!raw) return std::unexpected(platform::errno_error_text(errno));
  File file(raw);
  if (std::fwrite(content.data(), 1, content.size(), raw) != content.size()) {
    return std::unexpected(platform::errno_error_text(errno));
  }
  if (std::fclose(file.release()) != 0) return std::unexpected(platform::errno_error_text(errno));
  return {};
}

}  // namespace tarvelix::web_runtime
