#pragma once
// The control-character rule of the config checks.

#include <string_view>

namespace tarvelix::softether {

// Whether `text` holds a control character (below U+0020 or U+007F..U+009F);
// a byte that is not part of valid UTF-8 counts as the code point of its value.
bool contains_control(std::string_view text);

}  // namespace tarvelix::softether
