#include "web_runtime/web_version.h"

#include <algorithm>

#include "core/ascii.h"
#include "core/json_text_reader.h"

namespace tarvelix::web_runtime {

namespace {

core::decode::Result<std::string> text_field(const core::Json& value) { return core::decode::text(value); }

}  // namespace

core::decode::Result<WebVersion> decode_web_version(std::string_view body) {
  static const auto decoder = core::decode::RecordDecoder<WebVersion>("WebVersion")
                                  .required("version", &WebVersion::version, text_field)
                                  .required("url", &WebVersion::url, text_field)
                                  .required("sha256", &WebVersion::sha256, text_field);
  return core::decode_record_text(body, decoder);
}

bool is_acceptable_web_version(const WebVersion& published) {
  const bool hex_digest = published.sha256.size() == 64 &&
                          std::all_of(published.sha256.begin(), published.sha256.end(), core::is_ascii_hex_digit);
  return published.url.starts_with("https://") && hex_digest;
}

}  // namespace tarvelix::web_runtime
