#include "core/json.h"

namespace tarvelix::core {
namespace {

// The library's own value builder, with the nesting counted on the way in:
// building stops at the first level too deep, before that level exists.
template <class BasicJson>
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(BasicJson& result) : builder_(result, /*allow_exceptions=*/false) {}

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(typename BasicJson::number_integer_t value) { return builder_.number_integer(value); }
  bool number_unsigned(typename BasicJson::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(typename BasicJson::number_float_t value, const typename BasicJson::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(typename BasicJson::string_t& value) { return builder_.string(value); }
  bool binary(typename BasicJson::binary_t& value) { return builder_.binary(value); }
  bool key(typename BasicJson::string_t& value) { return builder_.key(value); }
  bool start_object(std::size_t size) { return enter() && builder_.start_object(size); }
  bool start_array(std::size_t size) { return enter() && builder_.start_array(size); }
  bool end_object() {
    --depth_;
    return builder_.end_object();
  }
  bool end_array() {
    --depth_;
    return builder_.end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& error) {
    error_ = JsonReadError{JsonReadError::Kind::syntax, error.what()};
    return false;
  }

  std::optional<JsonReadError> error() && { return std::move(error_); }

 private:
  bool enter() {
    if (++depth_ <= kMaxJsonDepth) return true;
    error_ =
        JsonReadError{JsonReadError::Kind::too_deep, "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<BasicJson> builder_;
  std::size_t depth_ = 0;
  std::optional<JsonReadError> error_;
};

}  // namespace

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

template <class BasicJson>
std::expected<BasicJson, JsonReadError> read_json_as(std::string_view text) {
  BasicJson value;
  DepthLimitedBuilder<BasicJson> builder(value);
  if (BasicJson::sax_parse(text, &builder)) return value;
  // A part built before the failure goes without recursing: the library
  // takes its values apart iteratively.
  return std::unexpected(
      std::move(builder).error().value_or(JsonReadError{JsonReadError::Kind::syntax, "invalid JSON"}));
}

template std::expected<Json, JsonReadError> read_json_as<Json>(std::string_view);
template std::expected<nlohmann::json, JsonReadError> read_json_as<nlohmann::json>(std::string_view);

std::optional<Json> parse_json(std::string_view text) {
  auto value = read_json(text);
  if (!value) return std::nullopt;
  return *std::move(value);
}

}  // namespace tarvelix::core
