#pragma once
// Calls a command through the dispatcher as the shell would and waits for
// its one answer.

#include <chrono>
#include <future>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "core/json.h"

namespace tarvelix::test_support {

struct Answer {
  bool ok;
  core::Json value;
};

// nullopt when the dispatcher did not know the name.
inline std::optional<Answer> call_command(std::string command, std::variant<core::Json, shell::RawBody> body,
                                          shell::Shell* app = nullptr) {
  auto answered = std::make_shared<std::promise<Answer>>();
  auto future = answered->get_future();
  shell::Invocation invocation;
  invocation.command = std::move(command);
  invocation.body = std::move(body);
  invocation.window = "main";
  invocation.app = app;
  invocation.responder = shell::Responder([answered](bool ok, core::Json value) {
    answered->set_value(Answer{ok, std::move(value)});
  });
  if (!app::invoke_handler(std::move(invocation))) return std::nullopt;
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return Answer{false, "no answer"};
  return future.get();
}

inline std::optional<Answer> call_json(std::string command, std::string_view args_json) {
  return call_command(std::move(command), core::Json::parse(args_json));
}

}  // namespace tarvelix::test_support
