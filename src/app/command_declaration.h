#pragma once
// One declaration per command: its name, kind, parameters in decoding order
// and handler; a native operation adds the traits of its records. The entry
// made here decodes the parameters once, answers the first failure's text
// (no work, no records), and otherwise calls the handler with the decoded
// values and answers what it returns: nothing (null), a JSON value, or a
// std::expected whose error is a text (or, from an operation, NativeLogError).
//
//   operation("native_service_stop", Kind::Async, params(required<text>("name")),
//             stop_service, {.outcome = {.skipped = kServiceStopSkips}})
//
// A native operation takes the optional `logContext` after its parameters,
// and its handler's work (returning std::expected<T, E>) runs inside the
// operation's records with that context current. A command whose work is
// not in this build yet has the handler `not_available`: it decodes exactly
// as the finished command will and answers "NAME is not available in this
// build", without records.

#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/answer.h"
#include "app/command_parameters.h"
#include "app/command_table.h"
#include "telemetry/operation_records.h"

namespace tarvelix::app {

template <class... P>
struct Params {
  std::tuple<P...> list;
};
template <class... P>
constexpr Params<P...> params(P... list) {
  return {{list...}};
}

// The traits of a read-only query with plain outcomes.
inline constexpr telemetry::OperationTraits kQuery{.query = true};

struct NotAvailable {};
inline constexpr NotAvailable not_available{};

namespace detail {

// Decodes every parameter in order; the first failure's text, else the values.
template <class... P>
decode::Result<std::tuple<arg::Taken<P>...>> take_all(const std::tuple<P...>& list, const Arguments& args) {
  std::optional<std::string> failure;
  std::tuple<std::optional<arg::Taken<P>>...> taken;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(... && [&] {
      auto value = arg::take(std::get<I>(list), args);
      if (!value) {
        failure = std::move(value.error());
        return false;
      }
      std::get<I>(taken).emplace(std::move(*value));
      return true;
    }());
  }(std::index_sequence_for<P...>{});
  if (failure) return std::unexpected(std::move(*failure));
  return std::apply([](auto&... value) { return std::tuple<arg::Taken<P>...>(std::move(*value)...); }, taken);
}

// Calls the handler with the first N values.
template <std::size_t N, class Handler, class Values>
decltype(auto) call_with_first(const Handler& handler, Values& values) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> decltype(auto) {
    return handler(std::move(std::get<I>(values))...);
  }(std::make_index_sequence<N>{});
}

inline void answer_not_available(shell::Responder& responder, std::string_view name) {
  reject(responder, std::string(name) + " is not available in this build");
}

}  // namespace detail

// A command without operation records.
template <class... P, class Handler>
Command command(std::string_view name, Kind kind, Params<P...> declared, Handler handler) {
  auto entry = [name, list = declared.list, handler](shell::Invocation invocation) {
    auto values = detail::take_all(list, Arguments(invocation));
    if (!values) return reject(invocation.responder, std::move(values.error()));
    if constexpr (std::is_same_v<Handler, NotAvailable>) {
      detail::answer_not_available(invocation.responder, name);
    } else if constexpr (std::is_void_v<decltype(detail::call_with_first<sizeof...(P)>(handler, *values))>) {
      detail::call_with_first<sizeof...(P)>(handler, *values);
      answer(invocation.responder, core::Json(nullptr));
    } else {
      answer(invocation.responder, detail::call_with_first<sizeof...(P)>(handler, *values));
    }
  };
  return {name, kind, std::move(entry), std::nullopt};
}

// A native operation: start and completion records by its traits, a
// failure answered as NativeLogError.
template <class... P, class Handler>
Command operation(std::string_view name, Kind kind, Params<P...> declared, Handler handler,
                  telemetry::OperationTraits traits = {}) {
  auto list = std::tuple_cat(declared.list, std::make_tuple(arg::context()));
  auto entry = [name, list, handler, traits](shell::Invocation invocation) {
    auto values = detail::take_all(list, Arguments(invocation));
    if (!values) return reject(invocation.responder, std::move(values.error()));
    if constexpr (std::is_same_v<Handler, NotAvailable>) {
      detail::answer_not_available(invocation.responder, name);
    } else {
      auto& context = std::get<sizeof...(P)>(*values);
      answer(invocation.responder,
             telemetry::run_native_operation(telemetry_of(invocation.app), name, traits, std::move(context), [&] {
               return detail::call_with_first<sizeof...(P)>(handler, *values);
             }));
    }
  };
  return {name, kind, std::move(entry), traits};
}

}  // namespace tarvelix::app
