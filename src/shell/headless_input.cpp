/*
 * Turns one line of JSON text into a typed request, or into an error that carries the line's id
 * where one can be found. The text is parsed, exactly one kind-naming member is looked for, and
 * the reader for that kind checks the members it needs and stops at the first fault. All readers
 * share a LineReader, which picks up the id before anything else is checked, so that their errors
 * can echo it. Members that a kind does not use are ignored.
 */
#include "shell/headless_input.h"

#include <array>

#include "core/base64.h"
#include "shell/headless_line_id.h"

namespace tarvelix::shell {
namespace {

// The order decides how a conflict is worded: a line with both "exit" and "cmd" is reported as
// "cmd" and "exit", whichever came first in the text.
constexpr std::array<std::string_view, 5> kKinds = {"cmd", "fetch", "close_channel", "exit", "notification_click"};

class LineReader {
 public:
  explicit LineReader(const Json& line) : line_(line) {
    // Any JSON type is accepted as an id. The optional tells a missing id from one that is present
    // but null.
    if (auto id = line.find("id"); id != line.end()) id_ = *id;
  }

  std::unexpected<InputError> fail(std::string reason) const {
    return std::unexpected(InputError{id_, "invalid input line: " + std::move(reason)});
  }

  std::expected<Json, InputError> id() const {
    if (!id_) return fail("\"id\" is missing");
    return *id_;
  }

  // A text member; `fallback` when absent, an error when absent without one.
  std::expected<std::string, InputError> text(std::string_view key,
                                              std::optional<std::string> fallback = std::nullopt) const {
    auto it = line_.find(key);
    if (it == line_.end()) {
      if (fallback) return *fallback;
      return fail("\"" + std::string(key) + "\" is missing");
    }
    if (!it->is_string()) return fail("\"" + std::string(key) + "\" must be a string");
    return it->get<std::string>();
  }

  std::expected<std::optional<Bytes>, InputError> base64_member(std::string_view key) const {
    auto it = line_.find(key);
    // Absence is a success holding an empty optional, so callers check twice: first for an error,
    // then for bytes.
    if (it == line_.end()) return std::nullopt;
    if (!it->is_string()) return fail("\"" + std::string(key) + "\" must be a string");
    auto bytes = core::base64_decode(it->get_ref<const std::string&>());
    if (!bytes) return fail("\"" + std::string(key) + "\": " + bytes.error());
    return std::optional<Bytes>(std::move(*bytes));
  }

  const Json& json() const { return line_; }

 private:
  // Only a reference, so the parsed line must outlive the reader.
  const Json& line_;
  std::optional<Json> id_;
};

std::expected<InputLine, InputError> read_call(const LineReader& line) {
  auto id = line.id();
  if (!id) return std::unexpected(id.error());
  auto command = line.text("cmd");
  if (!command) return std::unexpected(command.error());
  auto window = line.text("window", std::string(kDefaultWindow));
  if (!window) return std::unexpected(window.error());
  auto raw = line.base64_member("bytes_base64");
  if (!raw) return std::unexpected(raw.error());

  auto args = line.json().find("args");
  std::variant<Json, RawBody> body;
  // The error case is already gone, so this asks whether "bytes_base64" was present at all.
  if (*raw) {
    if (args != line.json().end()) return line.fail("\"args\" and \"bytes_base64\" exclude each other");
    body = RawBody{std::move(**raw)};
  } else {
    // Without "args" the command gets an empty object, so {"id":1,"cmd":"x"} has the body {}.
    // Given "args" pass through whatever their JSON type.
    body = args != line.json().end() ? *args : Json::object();
  }
  return CallLine{std::move(*id), std::move(*command), std::move(body), std::move(*window)};
}

std::expected<InputLine, InputError> read_fetch(const LineReader& line) {
  auto id = line.id();
  if (!id) return std::unexpected(id.error());
  auto url = line.text("fetch");
  if (!url) return std::unexpected(url.error());
  auto method = line.text("method", std::string("GET"));
  if (!method) return std::unexpected(method.error());
  auto body = line.base64_member("body_base64");
  if (!body) return std::unexpected(body.error());

  // An absent "body_base64" becomes an empty body; from here on the two cases look the same.
  SchemeRequest request{
      .method = std::move(*method), .url = std::move(*url), .headers = {}, .body = body->value_or(Bytes{})};
  if (auto headers = line.json().find("headers"); headers != line.json().end()) {
    if (!headers->is_object()) return line.fail("\"headers\" must be an object of strings");
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return line.fail("header \"" + name + "\" must be a string");
      request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  return FetchLine{std::move(*id), std::move(request)};
}

std::expected<InputLine, InputError> read_close_channel(const LineReader& line) {
  // at() finds the member because parse_input_line comes here only when the line has it; the exit
  // and notification click readers rely on the same.
  const Json& channel = line.json().at("close_channel");
  if (!channel.is_number_unsigned()) return line.fail("\"close_channel\" must be a channel number");
  return CloseChannelLine{channel.get<std::uint64_t>()};
}

std::expected<InputLine, InputError> read_exit(const LineReader& line) {
  // Only the literal true will do; false, 1 and "true" are refused.
  if (line.json().at("exit") != Json(true)) return line.fail("\"exit\" must be true");
  return ExitLine{};
}

std::expected<InputLine, InputError> read_notification_click(const LineReader& line) {
  const Json& icon = line.json().at("notification_click");
  // The type is checked before the value is read, and the value is compared as 64 bits: 4294967296
  // is refused here, where narrowing first would turn it into 0.
  if (!icon.is_number_unsigned() || icon.get<std::uint64_t>() > UINT32_MAX) {
    return line.fail("\"notification_click\" must be an icon id from 0 to 4294967295");
  }
  return NotificationClickLine{icon.get<std::uint32_t>()};
}

}  // namespace

std::expected<InputLine, InputError> parse_input_line(std::string_view text) {
  auto json = core::read_json(text);
  if (!json) {
    const bool too_deep = json.error().kind == core::JsonReadError::Kind::too_deep;
    // There is no parsed value to take the id from, so it is looked for in the raw text. Only the
    // depth error keeps its own message.
    return std::unexpected(InputError{id_of_unreadable_line(text),
                                      "invalid input line: " + (too_deep ? json.error().message : "not JSON")});
  }
  if (!json->is_object()) return std::unexpected(InputError{std::nullopt, "invalid input line: not a JSON object"});

  const LineReader line(*json);
  std::optional<std::string_view> kind;
  for (std::string_view candidate : kKinds) {
    if (!json->contains(candidate)) continue;
    // A second kind is an error rather than a matter of precedence, so the order of the list
    // cannot silently decide what a line does.
    if (kind)
      return line.fail("\"" + std::string(*kind) + "\" and \"" + std::string(candidate) + "\" exclude each other");
    kind = candidate;
  }
  if (!kind) {
    return line.fail("expected one of \"cmd\", \"fetch\", \"close_channel\", \"exit\", \"notification_click\"");
  }
  if (*kind == "cmd") return read_call(line);
  if (*kind == "fetch") return read_fetch(line);
  if (*kind == "close_channel") return read_close_channel(line);
  if (*kind == "notification_click") return read_notification_click(line);
  // "exit" is the one kind left. A kind added to the list needs its own test above this line, or
  // it would be read as an exit.
  return read_exit(line);
}

}  // namespace tarvelix::shell
