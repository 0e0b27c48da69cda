#pragma once
// The failure texts of the 7z commands. Each names its kind first:
//   I/O error: <system message> (os error <code>): <path or step>
//   7z error: <the reader's text>
//   unsafe entry: <why>: "<entry name>"

#include <expected>
#include <string>
#include <string_view>

#include "platform/windows/windows_error.h"

namespace tarvelix::machine {

std::string io_error(platform::WindowsError error, std::string_view context);
// A path in double quotes, as failure texts carry it.
std::string quoted_path(std::string_view path);
std::string reader_error(std::string_view text);
std::string unsafe_entry_error(std::string_view why, std::string_view name);

// The commands' answer: true, or the failure's text.
std::expected<bool, std::string> answered_true(std::expected<void, std::string> outcome);

}  // namespace tarvelix::machine
