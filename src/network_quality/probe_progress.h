#pragma once
// Progress messages {total, sent, received} on the page's channel.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "core/json.h"

namespace tarvelix::network_quality {

// A measurement counts as running as long as a strong handle to its flag lives.
using CancelFlag = std::atomic<bool>;

// Sends one JSON message to the page; fails when the page no longer listens.
using ProgressSink = std::function<std::expected<void, std::string>(const core::Json&)>;

struct NetworkQualityProgress {
  std::uint32_t total = 0;
  std::uint32_t sent = 0;
  std::uint32_t received = 0;
};

core::Json progress_to_json(const NetworkQualityProgress& progress);

// A page that stops listening stops the measurement: a failed send sets the
// cancel flag instead of failing the run.
void send_probe_progress(const ProgressSink& sink, CancelFlag& cancel, const NetworkQualityProgress& progress);

}  // namespace tarvelix::network_quality
