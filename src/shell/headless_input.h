#pragma once
// One input line of the headless protocol, read into what it asks for.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "shell/shell.h"

namespace tarvelix::shell {

// {"id":N,"cmd":"name","args":{...}|"bytes_base64":"...","window":"label"}
struct CallLine {
  Json id;
  std::string command;
  std::variant<Json, RawBody> body;
  std::string window;
};

// {"id":N,"fetch":"URL","method":"GET","headers":{...},"body_base64":"..."}
struct FetchLine {
  Json id;
  SchemeRequest request;
};

// {"close_channel":K}
struct CloseChannelLine {
  std::uint64_t channel = 0;
};

// {"exit":true}
struct ExitLine {};

// {"notification_click":ID}: the user clicks the balloon of notification icon ID.
struct NotificationClickLine {
  std::uint32_t icon_id = 0;
};

using InputLine = std::variant<CallLine, FetchLine, CloseChannelLine, ExitLine, NotificationClickLine>;

struct InputError {
  std::optional<Json> id;  // echoed when the line had one
  std::string message;     // "invalid input line: ..."
};

inline constexpr std::string_view kDefaultWindow = "main";

std::expected<InputLine, InputError> parse_input_line(std::string_view line);

}  // namespace tarvelix::shell
