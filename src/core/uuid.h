#pragma once

#include <string>

namespace tarvelix::core {

// A random version-4 UUID as 32 lower-case hexadecimal digits, no dashes.
std::string new_uuid_v4_hex();

}  // namespace tarvelix::core
