#include "web_runtime/file_io.h"

#include <cerrno>
#include <cstdio>
#include <memory>

namespace tarvelix::web_runtime {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The system would cut such a name short at the NUL and reach another file.
bool names_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

std::string nul_name_text() { return io_error_text(EINVAL); }

}  // namespace

std::string io_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string io_error_text(int error_number) { return io_error_text(std::error_code(error_number, std::generic_category())); }

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
  if (names_nul(path)) return std::unexpected(nul_name_text());
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(io_error_text(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  // Reading a folder opens fine on Linux and fails here with EISDIR.
  if (std::ferror(file.get())) return std::unexpected(io_error_text(errno));
  return content;
}

Outcome write_whole_file(const std::filesystem::path& path, std::string_view content) {
  if (names_nul(path)) return std::unexpected(nul_name_text());
  std::FILE* raw = std::fopen(path.c_str(), "wb");
  if (!raw) return std::unexpected(io_error_text(errno));
  File file(raw);
  if (std::fwrite(content.data(), 1, content.size(), raw) != content.size()) return std::unexpected(io_error_text(errno));
  if (std::fclose(file.release()) != 0) return std::unexpected(io_error_text(errno));
  return {};
}

}  // namespace tarvelix::web_runtime
