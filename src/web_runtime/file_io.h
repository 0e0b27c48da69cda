#pragma once
// Whole-file reads and writes that report failures the way the cache's
// callers word them: the system message and " (os error N)".

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tarvelix::web_runtime {

using Outcome = std::expected<void, std::string>;

// "No such file or directory (os error 2)".
std::string io_error_text(const std::error_code& error);
std::string io_error_text(int error_number);

// Only a regular file is read (links followed): a FIFO or a device fails at
// once, with "Invalid argument (os error 22)".
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);
// Creates or truncates the file, then writes `content`.
Outcome write_whole_file(const std::filesystem::path& path, std::string_view content);

}  // namespace tarvelix::web_runtime
