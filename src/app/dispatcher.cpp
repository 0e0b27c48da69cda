#include "app/dispatcher.h"

#include "app/command_table.h"
#include "app/host_context.h"
#include "core/panic.h"

namespace tarvelix::app {
namespace {

// A command whose work panics still answers its call, with the panic message.
void run_entry(const Command& command, shell::Invocation invocation) {
  shell::Responder responder = invocation.responder;
  if (auto failure = core::catch_panic([&] { command.entry(std::move(invocation)); })) {
    responder.reject(core::Json(*failure));
  }
}

}  // namespace

bool invoke_handler(shell::Invocation invocation) {
  const Command* command = find_command(invocation.command);
  if (command == nullptr) return false;
  // Before any queue, so that a call's own time limit includes its wait there.
  invocation.called_at = steady_now_of(invocation.app);
  if (command->kind == Kind::sync) {
    run_entry(*command, std::move(invocation));
  } else {
    // Every asynchronous command waits (on its work, a lock or a peer), so
    // its task runs on its family's lane, where a wait holds no thread of
    // another family; the table names one for each.
    core::TaskRuntime& runtime = runtime_of(invocation.app);
    runtime.spawn_blocking(*command->lane, [command, invocation = std::move(invocation)]() mutable {
      run_entry(*command, std::move(invocation));
    });
  }
  return true;
}

}  // namespace tarvelix::app
