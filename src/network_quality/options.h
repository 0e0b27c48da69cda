#pragma once
// The page's description of one network-quality measurement.

#include <cstdint>
#include <string>

#include "core/decode.h"

namespace tarvelix::network_quality {

struct Options {
  std::string host;
  std::uint16_t port = 0;
  std::uint32_t count = 0;
  std::uint32_t batchSize = 0;
  std::uint64_t batchWaitMs = 0;
  std::uint64_t responsesWaitMs = 0;
  std::uint64_t roundTimeoutMs = 0;
};

// All seven keys required; unknown keys are refused.
core::decode::Result<Options> decode_options(const core::Json& value);

}  // namespace tarvelix::network_quality
