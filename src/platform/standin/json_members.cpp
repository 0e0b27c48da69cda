/*
 * Checks shared by JSON readers, which return the reason as text instead of throwing when a member
 * is unknown or a number does not fit.
 */
#include "platform/standin/json_members.h"

#include <algorithm>
#include <limits>

namespace tarvelix::platform::standin {

std::string quoted_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

std::expected<void, std::string> only_members(const core::Json& object,
                                              std::initializer_list<std::string_view> known) {
  for (const auto& [name, _] : object.items()) {
    // The first unknown name ends the search, so one error names one member.
    if (std::ranges::find(known, std::string_view(name)) == known.end()) {
      return std::unexpected("unknown member " + quoted_name(name));
    }
  }
  return {};
}

std::expected<std::uint32_t, std::string> unsigned_32(const core::Json& value, std::string_view name) {
  // Compares in 64 bits before narrowing, since 4294967296 would otherwise become 0.
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(quoted_name(name) + " must be a number from 0 to 4294967295");
  }
  return value.get<std::uint32_t>();
}

}  // namespace tarvelix::platform::standin
