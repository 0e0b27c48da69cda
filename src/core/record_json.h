#pragma once
// A record's JSON form written from one table of its fields, so that every
// writer of the record (the page's ordered form, a stored sorted form) keeps
// the same keys:
//   constexpr auto nic_fields = core::fields(core::field("name", &NicInfo::name), ...);
//   json = core::record_json(nic, nic_fields);
// An ordered value takes the keys in the table's order, a sorted one sorts
// them; an absent optional is null.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json.h"

namespace tarvelix::core {

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member};
}

template <class... Fields>
constexpr std::tuple<Fields...> fields(Fields... table) {
  return {table...};
}

namespace detail {
template <class J, class T>
J field_value(const T& value) {
  return J(value);
}
template <class J, class T>
J field_value(const std::optional<T>& value) {
  return value ? J(*value) : J(nullptr);
}
}  // namespace detail

// Adds the table's fields to `json`, after the members it holds.
template <class J, class Record, class... Fields>
void write_fields(J& json, const Record& record, const std::tuple<Fields...>& table) {
  std::apply([&](const auto&... f) { ((json[std::string(f.key)] = detail::field_value<J>(record.*f.member)), ...); },
             table);
}

template <class J = Json, class Record, class... Fields>
J record_json(const Record& record, const std::tuple<Fields...>& table) {
  J json = J::object();
  write_fields(json, record, table);
  return json;
}

}  // namespace tarvelix::core
