// Commands about the host process itself.

#include <cstdlib>

#include "app/answer.h"
#include "app/argument_types.h"
#include "app/command_table.h"
#include "core/utf8.h"

namespace tarvelix::app {
namespace {

// The variable's value; null when unset or not valid Unicode.
Json environment_value(const std::string& key) {
  const char* value = std::getenv(key.c_str());
  if (value == nullptr || !core::is_valid_utf8(value)) return nullptr;
  return Json(value);
}

void get_env(shell::Invocation invocation) {
  Arguments args(invocation);
  auto key = args.required("key", arg::borrowed_text);
  if (!key) return answer(invocation.responder, std::unexpected(std::move(key.error())));
  // A name holding NUL cannot name a variable.
  if (key->find('\0') != std::string::npos) return answer(invocation.responder, Json(nullptr));
  answer(invocation.responder, environment_value(*key));
}

void is_debug_build(shell::Invocation invocation) { answer(invocation.responder, Json(false)); }

}  // namespace

std::vector<Command> system_commands() {
  return {
      {"get_env", Kind::Sync, get_env},
      {"is_debug_build", Kind::Sync, is_debug_build},
  };
}

}  // namespace tarvelix::app
