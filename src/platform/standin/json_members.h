#pragma once
// Small checks that the stand-ins' JSON readers share, with their texts.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/json.h"

namespace tarvelix::platform::standin {

// The name in double quotes, as error texts show it.
std::string quoted_name(std::string_view name);

// "unknown member \"x\"" for the first member of `object` not in `known`.
std::expected<void, std::string> only_members(const core::Json& object,
                                              std::initializer_list<std::string_view> known);

// `value` as a 32-bit unsigned number; the error names it as `name`.
std::expected<std::uint32_t, std::string> unsigned_32(const core::Json& value, std::string_view name);

}  // namespace tarvelix::platform::standin
