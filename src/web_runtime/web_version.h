#pragma once
// The answer of the web-version check: which package is published, where
// its archive is and the archive's SHA-256 digest.

#include <string>
#include <string_view>

#include "core/decode.h"

namespace tarvelix::web_runtime {

struct WebVersion {
  std::string version;
  std::string url;
  std::string sha256;
};

// Exactly one JSON value (white space around it allowed): an object with the
// three texts (other members ignored) or an array of them in that order.
// Errors carry the position ("missing field `url` at line 1 column 20").
core::decode::Result<WebVersion> decode_web_version(std::string_view body);

// `url` begins with "https://" and `sha256` is 64 hexadecimal digits.
bool is_acceptable_web_version(const WebVersion& published);

}  // namespace tarvelix::web_runtime
