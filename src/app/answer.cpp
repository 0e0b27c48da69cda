#include "app/answer.h"

namespace tarvelix::app {
namespace {

// The failure text of a value that cannot be written as JSON, if any.
std::optional<std::string> writing_error(const core::Json& value) {
  try {
    (void)value.dump();
    return std::nullopt;
  } catch (const core::Json::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace

core::Json map_command_error(const core::NativeLogError& error) {
  core::Json value = core::native_log_error_to_json(error);
  if (auto failure = writing_error(value)) return core::Json(*failure);
  return value;
}

void answer(shell::Responder& responder, core::Json result) {
  if (auto failure = writing_error(result)) return responder.reject(core::Json(*failure));
  responder.resolve(std::move(result));
}

void reject(shell::Responder& responder, std::string text) { responder.reject(core::Json(std::move(text))); }

void reject(shell::Responder& responder, const core::NativeLogError& error) {
  responder.reject(map_command_error(error));
}

}  // namespace tarvelix::app
