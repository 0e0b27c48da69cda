#pragma once
// Unicode lower-casing of UTF-8 text by the full rules: the character
// mappings of the C.UTF-8 locale, U+0130 as "i" + U+0307, and a capital sigma
// that ends a word as the final form. Bytes that are not UTF-8 stay as they are.

#include <string>
#include <string_view>

namespace tarvelix::core {

std::string to_unicode_lower(std::string_view text);

}  // namespace tarvelix::core
