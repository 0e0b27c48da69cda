#pragma once
// Where two texts hold the same bytes: the stretch at their start and at
// their end, compared a block at a time, and what a caller already knows of
// them.

#include <cstddef>
#include <string_view>

namespace tarvelix::platform::standin {

// The length of the stretch at the start of both texts where they agree.
std::size_t common_length(std::string_view a, std::string_view b);
// The same at their end.
std::size_t common_tail_length(std::string_view a, std::string_view b);

// Of a text and one kept of it: they agree in their first `head` bytes and
// their last `tail` bytes (none known: both 0).
struct TextsAgree {
  std::size_t head = 0;
  std::size_t tail = 0;
};

}  // namespace tarvelix::platform::standin
