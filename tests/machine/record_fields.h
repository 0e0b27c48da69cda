#pragma once
// The parts of an operation's stored records that repeat exactly from run
// to run: level, module, message and fields, without the elapsed time.

#include <string_view>
#include <vector>

#include "support/host_harness.h"

namespace tarvelix::machine {

inline logstore::RecordJson stable(const logstore::RecordJson& record) {
  auto fields = logstore::RecordJson::parse(record.value("details_json", "{}"));
  fields.erase("elapsedMs");
  return {{"level", record["level"]}, {"module", record["module"]}, {"message", record["message"]}, {"fields", fields}};
}

// The stable parts of the event's records once `count` of them are stored.
inline std::vector<logstore::RecordJson> stable_records(test_support::Host& host, std::string_view event,
                                                        std::size_t count) {
  std::vector<logstore::RecordJson> rows;
  for (const auto& record : host.records(event, count)) rows.push_back(stable(record));
  return rows;
}

}  // namespace tarvelix::machine
