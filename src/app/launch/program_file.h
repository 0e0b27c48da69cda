#pragma once
// Program paths in one resolved form, so that a second start made through a
// link to the program (an installed link on the PATH, a desktop launcher's
// link) is known for the same program file.

#include <filesystem>
#include <optional>
#include <string>

namespace tarvelix::app {

// This process's own program file, links resolved; nullopt when unknown.
std::optional<std::string> running_program_file();

// `written` in the same form: taken from `working_directory` when relative,
// links resolved. A path that names no file here stays as written.
std::string resolved_program_path(const std::string& written, const std::filesystem::path& working_directory);

}  // namespace tarvelix::app
