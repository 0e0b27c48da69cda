#pragma once
// Whole-file reads and writes that report failures the way the cache's
// callers word them: the system message and " (os error N)"
// (platform::errno_error_text).

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarvelix::web_runtime {

using Outcome = std::expected<void, std::string>;

// A C file closed when it goes out of scope.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Only a regular file is read (links followed): a FIFO or a device fails at
// once, with "Invalid argument (os error 22)".
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);
// Creates or truncates the file, then writes `content`.
Outcome write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace tarvelix::web_runtime
