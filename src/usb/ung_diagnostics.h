#pragma once
// The numbered debug records of the SDK workers: event
// "native.ung.diagnostic.<number>", module "app::usb_ung", empty fields, the
// whole information in the message. Written with the worker's log context.
//
// The SDK workers' records go to the process's telemetry (the running host's):
// a worker hung in the SDK keeps its detached thread, which may outlive any
// host, and only the process's telemetry outlives every thread.

#include <string_view>

namespace tarvelix::usb {

void write_ung_diagnostic(int number, std::string_view message);

}  // namespace tarvelix::usb
