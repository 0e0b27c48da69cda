/*
 * Builds the progress message and hands it to the sink. An empty sink counts as a failed send,
 * because calling an empty std::function would throw.
 */
#include "network_quality/probe_progress.h"

namespace tarvelix::network_quality {

core::Json progress_to_json(const NetworkQualityProgress& progress) {
  core::Json json = core::Json::object();
  json["total"] = progress.total;
  json["sent"] = progress.sent;
  json["received"] = progress.received;
  return json;
}

void send_probe_progress(const ProgressSink& sink, CancelFlag& cancel, const NetworkQualityProgress& progress) {
  if (!sink || !sink(progress_to_json(progress))) cancel.store(true);
}

}  // namespace tarvelix::network_quality
