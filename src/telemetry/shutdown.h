#pragma once
// The last chance of telemetry before the process ends; runs once.

namespace tarvelix::telemetry {

class Telemetry;

// Without a store: the buffered records go to the early log file. With one:
// query summaries and "app.shutdown.finished" are stored, the writer is
// flushed, and one more upload cycle is awaited until 2 s after the start.
// Later calls return at once.
void shutdown_app(Telemetry& telemetry);

}  // namespace tarvelix::telemetry
