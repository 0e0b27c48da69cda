// Writes records into the store at the given folder until it is killed.
// Prints "instance <source_instance_id>" once, then "stored <event_id>" for
// every record whose submission the writer answered as stored.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "logstore/record.h"
#include "logstore/telemetry_store.h"

namespace logstore = tarvelix::logstore;

namespace {

void print(const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto opened = logstore::open_telemetry_store(argv[1], "crash-child", logstore::RecordJson::object());
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  logstore::TelemetryStore& store = **opened;
  print("instance " + store.source_instance_id() + "\n");
  for (int round = 0;; ++round) {
    std::vector<logstore::TelemetryRecord> records;
    std::string ids;
    for (int i = 0; i < 8; ++i) {
      records.push_back(logstore::build_record(store, "info", "test", "test.crash.waited", "waited", {},
                                               logstore::RecordJson{{"round", round}, {"pad", std::string(300, 'p')}}));
      ids += "stored " + records.back()["event_id"].get<std::string>() + "\n";
    }
    // Records without a reply share the writer's batches with the waited ones.
    logstore::log_record(store, "info", "test", "test.crash.logged", "logged", {},
                         logstore::RecordJson{{"round", round}});
    if (logstore::submit_records_and_wait(store, std::move(records))) print(ids);
  }
}
