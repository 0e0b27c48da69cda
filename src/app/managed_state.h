#pragma once
// Injected arguments: managed state objects looked up by type.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace tarvelix::app {

// The managed object of type T, or the text that names the missing argument.
template <class T>
std::expected<std::shared_ptr<T>, std::string> managed(const shell::Invocation& invocation, std::string_view argument) {
  auto object = invocation.app ? invocation.app->state<T>() : nullptr;
  if (!object) {
    return std::unexpected("state not managed for field `" + std::string(argument) + "` on command `" +
                           invocation.command + "`");
  }
  return object;
}

}  // namespace tarvelix::app
