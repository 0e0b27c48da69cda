#pragma once
// Which archive entries a package may hold: names that stay inside the
// destination and no symbolic links.

#include <cstdint>
#include <string_view>

namespace tarvelix::web_runtime {

// Read as a Windows path ("/" and "\" both separate): a NUL, a drive or
// share prefix, a root, or a ".." that climbs above the start.
bool entry_escapes_destination(std::string_view name);

// A Unix-made entry whose mode has the link type (0xA000). Entries of other
// creator systems never count as links.
bool is_symbolic_link_entry(std::uint8_t creator_system, std::uint32_t external_attributes);

// A folder entry's name ends with "/" or "\".
bool is_folder_entry(std::string_view name);

}  // namespace tarvelix::web_runtime
