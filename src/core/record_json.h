#pragma once
// A record's JSON form from one table of its fields, so that every writer
// of the record (the page's ordered form, a stored sorted form) and its
// reader keep the same keys:
//   constexpr auto nic_fields = core::fields(core::field("name", &NicInfo::name), ...);
//   json = core::record_json(nic, nic_fields);
// An ordered value takes the keys in the table's order, a sorted one sorts
// them; an absent optional is null.
//
// A stored record's table drives both directions: each field also says how
// its value is read (json -> decode::Result<T>, or a codec that also writes
// it) and whether it may be left out,
//   constexpr auto rule_fields = core::fields(
//       core::field("name", &Rule::name, read_text, core::required),
//       core::field("ports", &Rule::ports, read_text, core::omissible));
//   decode::RecordDecoder<Rule> decoder("Rule");
//   core::read_fields(decoder, rule_fields);
//   json = core::record_json(rule, rule_fields);

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/decode.h"
#include "core/json.h"

namespace tarvelix::core {

// How a field is given. A required field must be there. A defaulted one may
// be left out on reading (the record keeps its starting value) and is always
// written. An omissible one is also left out on writing when it holds what a
// value-initialized record holds, which is what reading gives without it.
struct Required {};
struct Defaulted {};
struct Omissible {};
inline constexpr Required required{};
inline constexpr Defaulted defaulted{};
inline constexpr Omissible omissible{};

// A value's two directions: read(json) -> decode::Result<T>, write(value) ->
// what the JSON value is made from.
template <class Read, class Write>
struct Codec {
  Read read;
  Write write;
};

template <class Read, class Write>
constexpr Codec<Read, Write> codec(Read read, Write write) {
  return {read, write};
}

// Writes a value as JSON takes it.
struct AsIs {
  template <class T>
  constexpr const T& operator()(const T& value) const {
    return value;
  }
};

// The read side of a field that is only written (an answer's).
struct Unread {};

// The place of a field whose value is read into, and written from, the
// record as a whole: its codec's read(json, record&) -> decode::Result<void>
// fills the record and write(record) gives the value.
struct WholeRecord {};
inline constexpr WholeRecord whole_record{};

template <class Place, class FieldCodec, class Presence>
struct Field {
  std::string_view key;
  Place place;  // a member pointer, a callable that gives the member's place, or whole_record
  FieldCodec codec;
};

namespace detail {
template <class T>
inline constexpr bool is_codec = false;
template <class Read, class Write>
inline constexpr bool is_codec<Codec<Read, Write>> = true;

template <class Read>
constexpr auto as_codec(Read read) {
  if constexpr (is_codec<Read>) {
    return read;
  } else {
    return Codec<Read, AsIs>{read, {}};
  }
}
}  // namespace detail

// A field that is only written.
template <class Record, class Member>
constexpr auto field(std::string_view key, Member Record::*member) {
  return Field<Member Record::*, Codec<Unread, AsIs>, Required>{key, member, {}};
}

// A field that is read and written; `read` is a reader, written as JSON
// takes the value, or a codec.
template <class Place, class Read, class Presence>
constexpr auto field(std::string_view key, Place place, Read read, Presence) {
  using FieldCodec = decltype(detail::as_codec(read));
  return Field<Place, FieldCodec, Presence>{key, place, detail::as_codec(read)};
}

template <class... Fields>
constexpr std::tuple<Fields...> fields(Fields... table) {
  return {table...};
}

namespace detail {
// What a value-initialized record holds, which an omissible field is compared with.
template <class Record>
const Record& starting_record() {
  static const Record record{};
  return record;
}

template <class J, class Write, class T>
J field_value(const Write& write, const T& value) {
  return J(write(value));
}
template <class J, class Write, class T>
J field_value(const Write& write, const std::optional<T>& value) {
  return value ? J(write(*value)) : J(nullptr);
}

template <class J, class Record, class Place, class FieldCodec, class Presence>
void write_field(J& json, const Record& record, const Field<Place, FieldCodec, Presence>& field) {
  if constexpr (std::is_same_v<Place, WholeRecord>) {
    static_assert(!std::is_same_v<Presence, Omissible>, "a field of the whole record is always written");
    json[std::string(field.key)] = J(field.codec.write(record));
  } else {
    const auto& value = std::invoke(field.place, record);
    if constexpr (std::is_same_v<Presence, Omissible>) {
      if (value == std::invoke(field.place, starting_record<Record>())) return;
    }
    json[std::string(field.key)] = field_value<J>(field.codec.write, value);
  }
}

template <class Record, class Place, class FieldCodec, class Presence>
void read_field(decode::RecordDecoder<Record>& decoder, const Field<Place, FieldCodec, Presence>& field) {
  static_assert(!std::is_same_v<decltype(FieldCodec::read), Unread>, "this field is only written");
  if constexpr (std::is_same_v<Place, WholeRecord>) {
    if constexpr (std::is_same_v<Presence, Required>) {
      decoder.required(field.key, field.codec.read);
    } else {
      decoder.defaulted(field.key, field.codec.read);
    }
  } else if constexpr (std::is_same_v<Presence, Required>) {
    decoder.required(field.key, field.place, field.codec.read);
  } else {
    decoder.defaulted(field.key, field.place, field.codec.read);
  }
}
}  // namespace detail

// Adds the table's fields to `json`, after the members it holds.
template <class J, class Record, class... Fields>
void write_fields(J& json, const Record& record, const std::tuple<Fields...>& table) {
  std::apply([&](const auto&... f) { (detail::write_field(json, record, f), ...); }, table);
}

template <class J = Json, class Record, class... Fields>
J record_json(const Record& record, const std::tuple<Fields...>& table) {
  J json = J::object();
  write_fields(json, record, table);
  return json;
}

// Adds the table's fields to `decoder`, in the table's order (the order in
// which its errors list the keys).
template <class Record, class... Fields>
decode::RecordDecoder<Record>& read_fields(decode::RecordDecoder<Record>& decoder, const std::tuple<Fields...>& table) {
  std::apply([&](const auto&... f) { (detail::read_field(decoder, f), ...); }, table);
  return decoder;
}

}  // namespace tarvelix::core
