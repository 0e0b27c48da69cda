#pragma once
// Fatal errors. panic() runs the process-wide hook on the failing thread, then
// unwinds to the thread's boundary (a named thread, a pool job, a task, or
// main), which ends that piece of work.

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace tarvelix::core {

struct PanicInfo {
  std::string message;      // "unknown panic payload" when not a text
  std::string thread_name;  // "unknown" for an unnamed thread
  std::string location;     // "file:line:column" (file from the checkout, "src/..."), or "unknown"
  std::string backtrace;    // stack trace captured on the failing thread
};

// Thrown by panic(); caught only at thread, job and task boundaries.
struct PanicUnwind {
  std::string message;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Installs the process-wide hook (replacing the previous one). It may run on
// several threads at once. An empty hook restores the default report, which
// writes the panic text to standard error.
void set_panic_hook(PanicHook hook);

[[noreturn]] void panic(std::string message, std::source_location location = std::source_location::current());

// Runs the hook for a failure that did not come through panic() (an escaped
// exception at a boundary): message from the exception, location unknown.
void report_panic(std::string message, std::string location);

// The calling thread's stack trace, one frame a line.
std::string capture_stack_trace();

// The panic text: "[panic][ts=..][thread=..][location=..]", "message: ..",
// "backtrace:", the trace, and a final line end. Negative seconds count as 0.
std::string format_panic_text(const PanicInfo& info, std::int64_t unix_seconds);

// Runs `body`; a panic or escaped exception is reported (once) and returned
// as its message instead of propagating.
std::optional<std::string> catch_panic(const std::function<void()>& body);

}  // namespace tarvelix::core
