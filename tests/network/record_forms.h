#pragma once
// The parts of the network commands' log records that a run repeats
// exactly: level, module, message and fields (times and ids left out).

#include <string>
#include <string_view>
#include <vector>

#include "support/host_harness.h"

namespace tarvelix::network {

inline logstore::RecordJson stable(const logstore::RecordJson& record) {
  return {{"level", record["level"]},
          {"module", record["module"]},
          {"message", record["message"]},
          {"fields", logstore::RecordJson::parse(record.value("details_json", "{}"))}};
}

// The stable parts of the event's records, waiting for `count` of them.
inline std::vector<logstore::RecordJson> stable_records(test_support::Host& host, std::string_view event,
                                                        std::size_t count = 0) {
  std::vector<logstore::RecordJson> rows;
  for (const auto& record : host.records(event, count)) rows.push_back(stable(record));
  return rows;
}

inline logstore::RecordJson warning(const std::string& message) {
  return {
      {"level", "warn"}, {"module", "app::common"}, {"message", message}, {"fields", logstore::RecordJson::object()}};
}

inline logstore::RecordJson observation(std::size_t count) {
  return {{"level", "debug"},
          {"module", "native"},
          {"message", "Native query observation"},
          {"fields", {{"count", count}}}};
}

}  // namespace tarvelix::network
