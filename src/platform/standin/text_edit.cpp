/*
 * Both lengths are found in the same way: whole blocks are compared with memcmp while one still
 * fits in the shorter text, then single bytes up to the first difference. The shorter size bounds
 * both loops, so neither reads past a text.
 */
#include "platform/standin/text_edit.h"

#include <algorithm>
#include <cstring>

namespace tarvelix::platform::standin {
namespace {

constexpr std::size_t kBlock = 256;

}  // namespace

std::size_t common_length(std::string_view a, std::string_view b) {
  const std::size_t size = std::min(a.size(), b.size());
  std::size_t at = 0;
  while (at + kBlock <= size && std::memcmp(a.data() + at, b.data() + at, kBlock) == 0) at += kBlock;
  while (at < size && a[at] == b[at]) ++at;
  return at;
}

std::size_t common_tail_length(std::string_view a, std::string_view b) {
  // The head is not considered here: for "aa" and "aaa" both functions return 2, so the two
  // stretches can overlap.
  const std::size_t size = std::min(a.size(), b.size());
  const char* a_end = a.data() + a.size();
  const char* b_end = b.data() + b.size();
  std::size_t length = 0;
  while (length + kBlock <= size && std::memcmp(a_end - length - kBlock, b_end - length - kBlock, kBlock) == 0) {
    length += kBlock;
  }
  while (length < size &&
         a_end[-1 - static_cast<std::ptrdiff_t>(length)] == b_end[-1 - static_cast<std::ptrdiff_t>(length)]) {
    ++length;
  }
  return length;
}

}  // namespace tarvelix::platform::standin
