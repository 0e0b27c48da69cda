/*
 * Builds the refusal text for an archive entry, forcing the quoted name into valid UTF-8, and
 * turns an outcome without a value into true or its error.
 */
#include "machine/archive_errors.h"

#include <utility>

#include "archive/archive_errors.h"
#include "core/utf8.h"

namespace tarvelix::machine {

std::string unsafe_entry_error(std::string_view why, std::string_view name) {
  return "unsafe entry: " + std::string(why) + ": " + core::to_valid_utf8(archive::quoted_path(name));
}

std::expected<bool, std::string> answered_true(std::expected<void, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return true;
}

}  // namespace tarvelix::machine
