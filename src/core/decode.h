#pragma once
// Decoding of JSON values into typed records with the error texts that the
// page and the logs rely on ("invalid type: null, expected a string", ...).
// Reasons carry no position; the text reader (json_text_reader.h) adds one.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace tarvelix::core::decode {

template <class T>
using Result = std::expected<T, std::string>;

// ---- texts --------------------------------------------------------------

// How a found value is named in reasons: "null", "boolean `true`",
// "integer `-1`", "floating point `1.0`", "string \"x\"", "sequence", "map".
std::string describe(const Json& found);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_type_text(std::string_view found_description, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// "unknown field `k`, expected one of `a`, `b`" (or "there are no fields")
std::string unknown_field(std::string_view field, std::span<const std::string_view> expected);
// "unknown variant `v`, expected `a` or `b`" (one of ..., for more than two)
std::string unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
std::string invalid_length(std::size_t count, std::string_view expected);

// ---- scalars ------------------------------------------------------------

Result<std::string> text(const Json& value, std::string_view expectation = "a string");
Result<bool> boolean(const Json& value);

// Name of an integer type in reasons: "u16", "u32", "u64", "i32", "i64", ...
template <std::integral T>
constexpr std::string_view integer_type_name() {
  constexpr bool is_signed = std::is_signed_v<T>;
  constexpr auto bits = sizeof(T) * 8;
  if constexpr (is_signed) {
    if constexpr (bits == 8) return "i8";
    else if constexpr (bits == 16) return "i16";
    else if constexpr (bits == 32) return "i32";
    else return "i64";
  } else {
    if constexpr (bits == 8) return "u8";
    else if constexpr (bits == 16) return "u16";
    else if constexpr (bits == 32) return "u32";
    else return "u64";
  }
}

// A number without fraction or exponent within [min, max]; a float is an
// invalid type, an integer out of range an invalid value.
Result<std::int64_t> signed_in_range(const Json& value, std::int64_t min, std::int64_t max,
                                     std::string_view expectation);
Result<std::uint64_t> unsigned_in_range(const Json& value, std::uint64_t max, std::string_view expectation);

template <std::integral T>
Result<T> integer(const Json& value) {
  if constexpr (std::is_signed_v<T>) {
    auto v =
        signed_in_range(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), integer_type_name<T>());
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<T>(*v);
  } else {
    auto v = unsigned_in_range(value, std::numeric_limits<T>::max(), integer_type_name<T>());
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<T>(*v);
  }
}

// A float or an integer, as f64.
Result<double> number(const Json& value);

// ---- lists --------------------------------------------------------------

template <class F>
auto list(const Json& value, F&& element)
    -> Result<std::vector<typename std::invoke_result_t<F, const Json&>::value_type>> {
  using T = typename std::invoke_result_t<F, const Json&>::value_type;
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto decoded = element(item);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.push_back(std::move(*decoded));
  }
  return out;
}

Result<std::vector<std::string>> text_list(const Json& value);
// An array whose elements are all objects, each kept whole.
Result<std::vector<Json>> object_list(const Json& value);
// A map of text values (JSON object whose members are strings).
Result<std::vector<std::pair<std::string, std::string>>> text_map(const Json& value);

// ---- records ------------------------------------------------------------

// A record of named fields, read from an object by exact key, or from an
// array of all fields in declared order. Unknown object members are skipped,
// or refused when the record says so. Optional fields: missing or null is
// absent. Errors: "missing field `k`", "invalid length N, expected struct
// Name with M elements", "invalid length N, expected fewer elements in
// array", "invalid type: X, expected struct Name".
template <class Record>
class RecordDecoder {
 public:
  explicit RecordDecoder(std::string_view name, bool refuse_unknown_fields = false)
      : name_(name), refuse_unknown_(refuse_unknown_fields) {}

  // `into` is a member pointer, or a callable that gives the place in the
  // record (for a field kept in a nested part of it).
  template <class P, class F>
  RecordDecoder& required(std::string_view key, P into, F decode_field) {
    fields_.push_back({key, false, assign(std::move(into), std::move(decode_field))});
    return *this;
  }

  // A field that may be left out, keeping the record's starting value; null
  // is read like any other value.
  template <class P, class F>
  RecordDecoder& defaulted(std::string_view key, P into, F decode_field) {
    fields_.push_back({key, true, assign(std::move(into), std::move(decode_field))});
    return *this;
  }

  // A field read by `read(value, record)` -> Result<void>, which may fill
  // several members of the record.
  template <class F>
  RecordDecoder& required(std::string_view key, F read) {
    fields_.push_back({key, false, reading(std::move(read))});
    return *this;
  }
  template <class F>
  RecordDecoder& defaulted(std::string_view key, F read) {
    fields_.push_back({key, true, reading(std::move(read))});
    return *this;
  }

  // The record that decoding starts from (defaults other than the members').
  RecordDecoder& starting_with(Record initial) {
    initial_ = std::move(initial);
    return *this;
  }

  // For a record kept in a file of ours: a field's reason starts with its
  // key ("`key`: reason"), as nothing else would locate it, and operator()
  // (a record read from a parsed JSON value) reads only the object form;
  // the text reader reads the array form all the same.
  RecordDecoder& stored_form() {
    stored_form_ = true;
    return *this;
  }

  template <class M, class F>
  RecordDecoder& optional(std::string_view key, std::optional<M> Record::*member, F decode_field) {
    fields_.push_back({key, true, [member, decode_field](const Json& v, Record& r) -> std::optional<std::string> {
                         if (v.is_null()) {
                           r.*member = std::nullopt;
                           return std::nullopt;
                         }
                         auto d = decode_field(v);
                         if (!d) return std::move(d.error());
                         r.*member = std::move(*d);
                         return std::nullopt;
                       }});
    return *this;
  }

  std::string_view name() const { return name_; }
  std::size_t field_count() const { return fields_.size(); }
  // How the record names itself in reasons: "struct Name".
  std::string expectation() const { return "struct " + name_; }

  // One decoding fed member by member (or element by element). The record
  // rules live here once: operator() drives it over a Json value, and the
  // text reader (json_text_reader.h) drives it over text that may repeat a
  // key and whose errors carry a position.
  class Walk {
   public:
    explicit Walk(const RecordDecoder& decoder)
        : decoder_(decoder), seen_(decoder.fields_.size(), false), record_(decoder.initial_) {}

    // The field that an object member fills; nullopt for a skipped member.
    // Fails for a refused unknown member and for a field seen before.
    Result<std::optional<std::size_t>> member(std::string_view key) {
      std::size_t index = decoder_.find(key);
      if (index == decoder_.fields_.size()) {
        if (decoder_.refuse_unknown_) return std::unexpected(unknown_field(key, decoder_.keys()));
        return std::nullopt;
      }
      if (seen_[index]) return std::unexpected(duplicate_field(key));
      seen_[index] = true;
      return index;
    }

    // Decodes the value of field `index` (its member, or array element `index`).
    std::optional<std::string> read(std::size_t index, const Json& value) {
      auto reason = decoder_.fields_[index].read(value, record_);
      if (reason && decoder_.stored_form_) return "`" + std::string(decoder_.fields_[index].key) + "`: " + *reason;
      return reason;
    }

    // After the last member: the first required field that did not occur.
    std::optional<std::string> missing_field() const {
      for (std::size_t i = 0; i < seen_.size(); ++i) {
        if (!seen_[i] && !decoder_.fields_[i].optional) return decode::missing_field(decoder_.fields_[i].key);
      }
      return std::nullopt;
    }

    // After the elements of an array of `count` elements: too few of them.
    std::optional<std::string> short_array(std::size_t count) const {
      if (count >= decoder_.fields_.size()) return std::nullopt;
      return invalid_length(count,
                            decoder_.expectation() + " with " + std::to_string(decoder_.fields_.size()) + " elements");
    }

    Record take() && { return std::move(record_); }

   private:
    const RecordDecoder& decoder_;
    std::vector<bool> seen_;
    Record record_;
  };

  Result<Record> operator()(const Json& value) const {
    Walk walk(*this);
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end(); ++it) {
        auto field = walk.member(it.key());
        if (!field) return std::unexpected(std::move(field.error()));
        if (!*field) continue;
        if (auto err = walk.read(**field, it.value())) return std::unexpected(std::move(*err));
      }
      if (auto err = walk.missing_field()) return std::unexpected(std::move(*err));
      return std::move(walk).take();
    }
    if (value.is_array() && !stored_form_) {
      const std::size_t count = value.size() < fields_.size() ? value.size() : fields_.size();
      for (std::size_t i = 0; i < count; ++i) {
        if (auto err = walk.read(i, value[i])) return std::unexpected(std::move(*err));
      }
      if (auto err = walk.short_array(value.size())) return std::unexpected(std::move(*err));
      if (value.size() > fields_.size()) {
        return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
      }
      return std::move(walk).take();
    }
    return std::unexpected(invalid_type(value, expectation()));
  }

 private:
  struct Field {
    std::string_view key;
    bool optional;
    std::function<std::optional<std::string>(const Json&, Record&)> read;
  };

  template <class P, class F>
  static auto assign(P into, F decode_field) {
    return [into, decode_field](const Json& v, Record& r) -> std::optional<std::string> {
      auto d = decode_field(v);
      if (!d) return std::move(d.error());
      std::invoke(into, r) = std::move(*d);
      return std::nullopt;
    };
  }

  template <class F>
  static auto reading(F read) {
    return [read](const Json& v, Record& r) -> std::optional<std::string> {
      auto done = read(v, r);
      if (!done) return std::move(done.error());
      return std::nullopt;
    };
  }

  std::size_t find(std::string_view key) const {
    for (std::size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].key == key) return i;
    return fields_.size();
  }

  std::vector<std::string_view> keys() const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_) out.push_back(f.key);
    return out;
  }

  std::string name_;
  bool refuse_unknown_;
  bool stored_form_ = false;
  Record initial_{};
  std::vector<Field> fields_;
};

}  // namespace tarvelix::core::decode
