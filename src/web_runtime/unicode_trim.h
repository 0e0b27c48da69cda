#pragma once
// Trimming of Unicode white space (the White_Space property) at both ends of
// UTF-8 text, as version texts and published digests are compared.

#include <string_view>

namespace tarvelix::web_runtime {

// `text` must be valid UTF-8.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace tarvelix::web_runtime
