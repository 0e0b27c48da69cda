#pragma once
// Where an archive entry is unpacked: the destination folder joined with
// the entry's name, or the reason the name is refused because it would lead
// outside the destination.

#include <expected>
#include <string>
#include <string_view>

namespace tarvelix::machine {

// "/" and "\" both separate the name's parts. Refused: a root or an
// absolute name, a drive (any ":"), a NUL, a ".." part, and any name that
// Windows' path rules would resolve outside `dest`. The entry "" (and ".")
// is `dest` itself.
std::expected<std::string, std::string> entry_target(std::string_view dest, std::string_view name);

}  // namespace tarvelix::machine
