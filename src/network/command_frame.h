#pragma once
// Where a network command's Windows work runs: on a thread of the blocking
// pool with the call's log context current (run_blocking_operation), and for
// most commands further on a new thread named after the command, which
// carries a copy of that context while the work runs (run_in_named_thread).
//
//   return run_in_named_thread("query_ipv4_route_table", [wmi] { return query_default_routes_wmi(*wmi); });
//
// Work returns a value or a std::expected<value, error text>; both give
// std::expected<value, error text>. A thread that cannot start answers
// "<operation> thread spawn failed: <reason>", work that ends abnormally on
// the named thread "<operation> thread panicked", and a pool job that fails
// "<operation> worker failed: <reason>".

#include <string>
#include <string_view>
#include <utility>

#include "core/log_context.h"
#include "telemetry/native_worker.h"

namespace tarvelix::network {

template <class Work>
auto run_blocking_operation(std::string_view operation, Work work) {
  return telemetry::run_worker(operation, std::move(work));
}

template <class Work>
auto run_in_named_thread(std::string_view operation, Work work) {
  return telemetry::run_worker_on_named_thread(operation, std::move(work));
}

}  // namespace tarvelix::network
