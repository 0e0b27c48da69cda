#pragma once
// Keys handed to the build rather than written in code (TARVELIX_SECRETS).

#include <optional>
#include <string>
#include <string_view>

namespace tarvelix::core {

// The text the build gave for `name`; nullopt when it gave none. Defined by
// the built-in settings library that the executable links.
std::optional<std::string> build_secret(std::string_view name);

}  // namespace tarvelix::core
