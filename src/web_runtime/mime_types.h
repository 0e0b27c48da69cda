#pragma once
// Content types of the files a web package serves, by file extension.

#include <string_view>

namespace tarvelix::web_runtime {

// The extension (the text after the last ".", any letter case) of
// `file_name` looked up in the table; "application/octet-stream" for no
// extension or an unknown one.
std::string_view content_type_for(std::string_view file_name);

}  // namespace tarvelix::web_runtime
