#pragma once
// What work sees of the thread it runs on, for tests of where work runs and
// which log context it carries:
//
//   auto seen = run_worker(runtime, "name", view_this_thread);
//   EXPECT_EQ(seen->context, request_context("r-1"));

#include <string>
#include <utility>

#include "core/log_context.h"
#include "core/thread.h"

namespace tarvelix::test_support {

// A log context that only carries a request id.
inline core::LogContext request_context(std::string id) {
  core::LogContext context;
  context.request_id = std::move(id);
  return context;
}

struct ThreadView {
  core::LogContext context;
  std::string thread_name;
};

inline ThreadView view_this_thread() { return {core::current_log_context(), core::current_thread_name()}; }

}  // namespace tarvelix::test_support
