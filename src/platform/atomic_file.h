#pragma once
// Replaces a file's content so that readers see the old or the new text,
// never a part, also after a power loss: the text goes to a temporary file
// beside it, of a name of its own so that writers in other processes never
// share one, flushed to the disk, then a rename, flushed with its folder.
// The file is made for our user only (mode 0600).

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tarvelix::platform {

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text);

std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path);

}  // namespace tarvelix::platform
