#pragma once
// Readers and codecs that several sections of the machine file share,
// written over core::decode so that every section's error texts read alike.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/record_json.h"

namespace tarvelix::platform::standin {

namespace decode = core::decode;

template <class T>
using Result = decode::Result<T>;

inline Result<std::string> text(const core::Json& value) { return decode::text(value); }
inline constexpr auto u32 = &decode::integer<std::uint32_t>;
inline constexpr auto u64 = &decode::integer<std::uint64_t>;

// An ordered object keeps its members in a vector, so writing a section of n
// keys through operator[] compares each key with every member before it (n²
// comparisons), and each growth of the vector copies every member whole, as a
// member's key is const and so cannot be moved. A section written from a
// map's keys (never twice the same) is made room for at once and added to
// at its end.

// An empty object with room for `count` members.
inline core::Json object_with_room(std::size_t count) {
  core::Json object = core::Json::object();
  object.get_ref<core::Json::object_t&>().reserve(count);
  return object;
}

// Adds `value` under `key` after the members of `object`, which holds no
// member of that key.
inline void append_new_member(core::Json& object, std::string key, core::Json value) {
  object.get_ref<core::Json::object_t&>().emplace_back(std::move(key), std::move(value));
}

// The place of `member` within the record's `part`, for a field that fills a
// member of a nested part (and, in a const record, is written from it).
// `part` is a member pointer, or a callable that gives the part's place in
// the record.
template <class Place, class Part, class Member>
constexpr auto nested(Place part, Member Part::*member) {
  return [part, member](auto& record) -> decltype(auto) { return (std::invoke(part, record).*member); };
}

// The reader of a record kept in the machine file, made from its field
// table; members the table does not name are refused unless told otherwise.
template <class Record, class Table>
decode::RecordDecoder<Record> stored_decoder(std::string_view name, const Table& table,
                                             bool refuse_unknown_fields = true) {
  decode::RecordDecoder<Record> decoder(name, refuse_unknown_fields);
  core::read_fields(decoder.stored_form(), table);
  return decoder;
}

// A list whose element reasons start with the element's place: "rule 1: ...".
template <class F>
auto numbered_list(const core::Json& value, std::string_view noun, const F& element)
    -> Result<std::vector<typename std::invoke_result_t<F, const core::Json&>::value_type>> {
  if (!value.is_array()) return std::unexpected(decode::invalid_type(value, "a sequence"));
  std::vector<typename std::invoke_result_t<F, const core::Json&>::value_type> out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto decoded = element(value[i]);
    if (!decoded) return std::unexpected(std::string(noun) + " " + std::to_string(i) + ": " + decoded.error());
    out.push_back(*std::move(decoded));
  }
  return out;
}

// A reader of such a list, for a member of a record.
template <class F>
auto numbered(std::string_view noun, F element) {
  return [noun, element = std::move(element)](const core::Json& value) { return numbered_list(value, noun, element); };
}

// A value written as one of `names`.
template <class T, std::size_t N>
Result<T> named_value(const core::Json& value, const std::array<std::pair<T, std::string_view>, N>& names) {
  if (!value.is_string()) return std::unexpected(decode::invalid_type(value, "a variant name"));
  const auto& text = value.get_ref<const std::string&>();
  std::vector<std::string_view> expected;
  for (const auto& [known, name] : names) {
    if (name == text) return known;
    expected.push_back(name);
  }
  return std::unexpected(decode::unknown_variant(text, expected));
}

// The name under which `value` is written in `names`.
template <class T, std::size_t N>
std::string_view name_of(T value, const std::array<std::pair<T, std::string_view>, N>& names) {
  for (const auto& [known, name] : names) {
    if (known == value) return name;
  }
  return {};
}

// A field's codec for a value written as one of `names`.
template <class T, std::size_t N>
constexpr auto named(const std::array<std::pair<T, std::string_view>, N>& names) {
  return core::codec([&names](const core::Json& value) { return named_value(value, names); },
                     [&names](T value) { return name_of(value, names); });
}

}  // namespace tarvelix::platform::standin
