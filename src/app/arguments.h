#pragma once
// Reads a command's arguments by exact key from the call's body, with the
// texts the page receives: "invalid args `key` for command `cmd`: reason".

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "core/decode.h"
#include "core/json.h"
#include "shell/shell.h"

namespace tarvelix::app {

using core::Json;
namespace decode = core::decode;

class Arguments {
 public:
  explicit Arguments(const shell::Invocation& invocation) : invocation_(invocation) {}

  const std::string& command() const { return invocation_.command; }
  const shell::Invocation& invocation() const { return invocation_; }

  // A channel argument ({"__channel__":K}) made by the page through the shell.
  decode::Result<std::shared_ptr<shell::Channel>> channel(std::string_view key) const;

  // A required JSON argument, decoded by `decode_value(const Json&)`.
  template <class F>
  auto required(std::string_view key, F&& decode_value) const
      -> decode::Result<typename std::invoke_result_t<F, const Json&>::value_type> {
    auto member = find(key);
    if (!member) return std::unexpected(invalid(key, member.error()));
    if (*member == nullptr) return std::unexpected(invalid(key, missing_key(key)));
    auto decoded = decode_value(**member);
    if (!decoded) return std::unexpected(invalid(key, decoded.error()));
    return std::move(*decoded);
  }

  // An optional JSON argument: a missing member or null is absent.
  template <class F>
  auto optional(std::string_view key, F&& decode_value) const
      -> decode::Result<std::optional<typename std::invoke_result_t<F, const Json&>::value_type>> {
    using T = typename std::invoke_result_t<F, const Json&>::value_type;
    auto member = find(key);
    if (!member) return std::unexpected(invalid(key, member.error()));
    if (*member == nullptr || (*member)->is_null()) return std::optional<T>{};
    auto decoded = decode_value(**member);
    if (!decoded) return std::unexpected(invalid(key, decoded.error()));
    return std::optional<T>(std::move(*decoded));
  }

 private:
  // The member named `key`, nullptr when missing; a raw-bytes body is an error.
  decode::Result<const Json*> find(std::string_view key) const;
  std::string missing_key(std::string_view key) const;
  std::string invalid(std::string_view key, const std::string& reason) const;

  const shell::Invocation& invocation_;
};

}  // namespace tarvelix::app
