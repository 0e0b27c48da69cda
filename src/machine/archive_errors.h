#pragma once
// The failure texts the 7z commands add to those of the reader and writer
// (archive/archive_errors.h):
//   unsafe entry: <why>: "<entry name>"

#include <expected>
#include <string>
#include <string_view>

namespace tarvelix::machine {

std::string unsafe_entry_error(std::string_view why, std::string_view name);

// The commands' answer: true, or the failure's text.
std::expected<bool, std::string> answered_true(std::expected<void, std::string> outcome);

}  // namespace tarvelix::machine
