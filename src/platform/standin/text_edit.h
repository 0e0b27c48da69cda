#pragma once
// Where two texts hold the same bytes, the stretch at their start and at
// their end, compared a block at a time; and an edit of a text, which
// replaces what lies between such stretches.

#include <cstddef>
#include <string_view>

namespace tarvelix::platform::standin {

// The length of the stretch at the start of both texts where they agree.
std::size_t common_length(std::string_view a, std::string_view b);
// The same at their end.
std::size_t common_tail_length(std::string_view a, std::string_view b);

// Of a text: what lies between its first `head` and its last `tail` bytes
// becomes `middle`.
struct TextEdit {
  std::size_t head = 0;
  std::size_t tail = 0;
  std::string_view middle;
};

}  // namespace tarvelix::platform::standin
