/*
 * Builds the JSON messages of the headless protocol and writes them out one per line. The builder
 * functions only assemble values and share no state; LineWriter::write alone touches the stream,
 * so it is the one place that needs a lock.
 */
#include "shell/headless_output.h"

#include "core/base64.h"

namespace tarvelix::shell {

void LineWriter::write(const Json& message) {
  // Rendered outside the lock; only the write itself is serialised.
  std::string line = core::to_json_text(message);
  // The newline joins the text before the lock is taken, so a line and its end go out as one
  // piece.
  line += '\n';
  std::lock_guard g(mutex_);
  out_ << line;
  // Flushed per message, still under the lock, so that whoever reads the output need not wait for
  // a buffer to fill.
  out_.flush();
}

Json answer_line(const Json& id, bool ok, Json value) {
  Json line = Json::object();
  line["id"] = id;
  // The value goes under one key or the other, so the key alone tells success from failure.
  line[ok ? "ok" : "err"] = std::move(value);
  return line;
}

Json error_line(const std::optional<Json>& id, std::string_view message) {
  Json line = Json::object();
  // Without an id the member is left out rather than written as null, since null can itself be an
  // id.
  if (id) line["id"] = *id;
  line["error"] = message;
  return line;
}

Json event_line(std::string_view event, const Json& payload) {
  Json line = Json::object();
  line["event"] = event;
  line["payload"] = payload;
  return line;
}

Json channel_line(std::uint64_t channel, const Json& message) {
  Json line = Json::object();
  line["channel"] = channel;
  line["message"] = message;
  return line;
}

Json fetch_line(const Json& id, const SchemeResponse& response) {
  Json headers = Json::object();
  for (const auto& [name, value] : response.headers) headers[name] = value;
  Json line = Json::object();
  line["id"] = id;
  line["status"] = response.status;
  line["headers"] = std::move(headers);
  // Base64 because a body may hold arbitrary bytes, which a JSON string cannot carry.
  line["body_base64"] = core::base64_encode(response.body);
  return line;
}

Json navigate_line(std::string_view window, std::string_view url) {
  Json line = Json::object();
  line["window"] = window;
  line["navigate"] = url;
  return line;
}

Json page_load_line(std::string_view window, const PageLoad& load) {
  Json detail = Json::object();
  detail["phase"] = load.phase == PageLoadPhase::started ? "Started" : "Finished";
  detail["url"] = load.url;
  Json line = Json::object();
  line["window"] = window;
  line["page_load"] = std::move(detail);
  return line;
}

namespace {

std::string_view action_name(WindowAction action) {
  switch (action) {
    case WindowAction::show: return "show";
    case WindowAction::unminimize: return "unminimize";
    case WindowAction::focus: return "focus";
  }
  // Reached only for a value outside the three above; the switch has no default, so compilers can
  // warn when an action is added.
  return "unknown";
}

}  // namespace

Json window_action_line(std::string_view window, WindowAction action) {
  Json line = Json::object();
  line["window"] = window;
  line["do"] = action_name(action);
  return line;
}

}  // namespace tarvelix::shell
