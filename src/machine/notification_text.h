#pragma once
// Texts for the notification area, which keeps them in fixed UTF-16 buffers.

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvelix::machine {

// `text` in UTF-16, character by character up to the last one whose units
// still fit in `max_units`: a surrogate pair is never split.
std::u16string utf16_within(std::string_view text, std::size_t max_units);

}  // namespace tarvelix::machine
