/*
 * Maps a JSON object onto Options through a table of key, member and value decoder. Only shape and
 * integer type are settled here; the numeric limits belong to validate_probe_options, which has to
 * run before the values are used.
 */
#include "network_quality/options.h"

namespace tarvelix::network_quality {

core::decode::Result<Options> decode_options(const core::Json& value) {
  namespace decode = core::decode;
  // Built on the first call and reused afterwards; initialisation of a local static is thread-safe
  // in C++.
  static const auto decoder =
      decode::RecordDecoder<Options>("Options", /*refuse_unknown_fields=*/true)
          .required("host", &Options::host, [](const core::Json& v) { return decode::text(v); })
          .required("port", &Options::port, decode::integer<std::uint16_t>)
          .required("count", &Options::count, decode::integer<std::uint32_t>)
          .required("batchSize", &Options::batchSize, decode::integer<std::uint32_t>)
          .required("batchWaitMs", &Options::batchWaitMs, decode::integer<std::uint64_t>)
          .required("responsesWaitMs", &Options::responsesWaitMs, decode::integer<std::uint64_t>)
          .required("roundTimeoutMs", &Options::roundTimeoutMs, decode::integer<std::uint64_t>);
  return decoder(value);
}

}  // namespace tarvelix::network_quality
