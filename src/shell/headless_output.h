#pragma once
// The output side of the headless protocol: each message is one JSON line,
// written whole under one lock, so lines from several threads never mix.

#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "shell/shell.h"

namespace tarvelix::shell {

class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}
  void write(const Json& message);

 private:
  std::mutex mutex_;
  std::ostream& out_;
};

// The messages, with their fixed key order.
Json answer_line(const Json& id, bool ok, Json value);
Json error_line(const std::optional<Json>& id, std::string_view message);
Json event_line(std::string_view event, const Json& payload);
Json channel_line(std::uint64_t channel, const Json& message);
Json fetch_line(const Json& id, const SchemeResponse& response);
Json navigate_line(std::string_view window, std::string_view url);
Json page_load_line(std::string_view window, const PageLoad& load);
Json window_action_line(std::string_view window, WindowAction action);

}  // namespace tarvelix::shell
