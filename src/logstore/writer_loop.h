#pragma once
// The body of the "telemetry-writer" thread.

#include <memory>

#include "logstore/store_connection.h"
#include "logstore/telemetry_store.h"
#include "logstore/writer_queue.h"

namespace tarvelix::logstore {

struct WriterContext {
  WriterQueueReceiver receiver;
  StoreConnection connection;
  std::weak_ptr<TelemetryStore> store;  // never keeps the store alive
  std::shared_ptr<WriterCounters> counters;
};

// Returns when the queue is closed and drained; the connection closes with it.
void run_writer_loop(WriterContext context);

}  // namespace tarvelix::logstore
