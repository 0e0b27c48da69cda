#pragma once
// Unicode white space (the White_Space property) and trimming it from UTF-8
// text. Bytes that are not valid UTF-8 count as text, never as space.

#include <string_view>

namespace tarvelix::core {

bool is_unicode_white_space(char32_t c);

std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
std::string_view trim_unicode(std::string_view text);

}  // namespace tarvelix::core
