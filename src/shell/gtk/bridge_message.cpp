#include "shell/gtk/bridge_message.h"

#include "core/base64.h"

namespace tarvelix::shell::gtk {
namespace {

std::unexpected<std::string> invalid(std::string_view why) {
  return std::unexpected("invalid bridge message: " + std::string(why));
}

std::expected<BridgeMessage, std::string> parse_call(Json& message) {
  if (!message.at("cmd").is_string()) return invalid("\"cmd\" is not a text");
  BridgeCall call{message.at("cmd").get<std::string>(), Json::object()};
  const bool has_args = message.contains("args");
  const bool has_bytes = message.contains("bytes_base64");
  if (has_args && has_bytes) return invalid("\"args\" and \"bytes_base64\" exclude each other");
  if (has_bytes) {
    if (!message.at("bytes_base64").is_string()) return invalid("\"bytes_base64\" is not a text");
    auto bytes = core::base64_decode(message.at("bytes_base64").get<std::string>());
    if (!bytes) return invalid("\"bytes_base64\": " + bytes.error());
    call.body = RawBody{std::move(*bytes)};
  } else if (has_args) {
    call.body = std::move(message.at("args"));
  }
  return call;
}

}  // namespace

std::expected<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  auto message = core::read_json(text);
  if (!message)
    return invalid(message.error().kind == core::JsonReadError::Kind::too_deep ? message.error().message : "not JSON");
  if (!message->is_object()) return invalid("not an object");
  if (message->contains("cmd")) return parse_call(*message);
  if (message->contains("close_channel")) {
    if (!message->at("close_channel").is_number_unsigned()) return invalid("\"close_channel\" is not a channel number");
    return BridgeCloseChannel{message->at("close_channel").get<std::uint64_t>()};
  }
  if (auto icon = message->find("window_icon"); icon != message->end() && *icon == true) return BridgeWindowIcon{};
  return invalid("no \"cmd\", \"close_channel\" or \"window_icon\"");
}

Json answer_envelope(bool ok, Json value) {
  Json envelope = Json::object();
  envelope["ok"] = ok;
  envelope[ok ? "value" : "error"] = std::move(value);
  return envelope;
}

}  // namespace tarvelix::shell::gtk
