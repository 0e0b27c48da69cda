/*
 * Holds the parts of the runner that do not depend on the work's result type: starting a worker
 * thread and recording how a command and its worker parted. The run template starts the worker and
 * calls stop_for_restart when no answer comes; the worker itself logs a result that nobody awaits
 * any more.
 */
#include "usb/ung_runner.h"

#include "core/thread.h"
#include "telemetry/records.h"

namespace tarvelix::usb {

UngRunner::UngRunner(std::shared_ptr<platform::Clock> clock, std::chrono::milliseconds reply_timeout)
    : clock_(std::move(clock)), reply_timeout_(reply_timeout) {}

std::expected<void, std::string> UngRunner::start_worker(std::string_view operation, std::function<void()> body) {
  auto thread = core::spawn_thread_with_log_context({.name = std::string(operation)}, std::move(body));
  // A failed spawn fails this command alone: the restart flag stays unset, since no SDK call
  // began.
  if (!thread) return std::unexpected(std::string(operation) + " worker spawn failed: " + thread.error());
  // Never joined: a hung SDK call keeps its thread, not the command.
  thread->detach();
  return {};
}

void UngRunner::stop_for_restart(std::string_view operation, Stop reason) {
  require_restart();
  logstore::RecordJson fields = logstore::RecordJson::object();
  fields["operation"] = operation;
  // A plain number of milliseconds, so the default timeout is written as 15000.
  fields["timeoutMs"] = reply_timeout_.count();
  fields["reason"] = reason == Stop::timeout ? "timeout" : "worker_exited";
  fields["outcome"] = "reboot_required";
  telemetry::emit_log_record("error", "native.ung", "native.ung.command.restart_required",
                             "UNG worker timed out or exited; further SDK calls are blocked until restart",
                             std::move(fields));
}

void UngRunner::log_late_result(std::string_view operation) {
  logstore::RecordJson fields = logstore::RecordJson::object();
  fields["operation"] = operation;
  telemetry::emit_log_record("warn", "native.ung", "native.ung.command.late_result",
                             "UNG returned after its caller stopped waiting; result ignored", std::move(fields));
}

}  // namespace tarvelix::usb
