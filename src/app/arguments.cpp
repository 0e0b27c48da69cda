#include "app/arguments.h"

namespace tarvelix::app {

decode::Result<const Json*> Arguments::find(std::string_view key) const {
  if (std::holds_alternative<shell::RawBody>(invocation_.body)) {
    return std::unexpected("command " + invocation_.command + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  const Json& body = std::get<Json>(invocation_.body);
  if (!body.is_object()) return nullptr;
  auto it = body.find(std::string(key));
  if (it == body.end()) return nullptr;
  return &*it;
}

decode::Result<std::shared_ptr<shell::Channel>> Arguments::channel(std::string_view key) const {
  auto member = find(key);
  if (!member) return std::unexpected(invalid(key, member.error()));
  if (*member == nullptr) return std::unexpected(invalid(key, missing_key(key)));
  if (invocation_.app == nullptr) return std::unexpected(invalid(key, "no application to make channels"));
  auto made = invocation_.app->channel_from_argument(**member);
  if (!made) return std::unexpected(invalid(key, made.error()));
  return std::move(*made);
}

std::string Arguments::missing_key(std::string_view key) const {
  return "command " + invocation_.command + " missing required key " + std::string(key);
}

std::string Arguments::invalid(std::string_view key, const std::string& reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + invocation_.command + "`: " + reason;
}

}  // namespace tarvelix::app
