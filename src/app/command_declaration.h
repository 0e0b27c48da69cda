#pragma once
// One declaration per command: its name, kind, parameters in decoding order
// and handler; a native operation adds where its work runs and the traits of
// its records. The entry made here decodes the parameters once, answers the
// first failure's text (no work, no records), and otherwise calls the
// handler with the decoded values and answers what it returns: nothing
// (null), a JSON value, or a std::expected whose error is a text (or, from
// an operation, NativeLogError).
//
//   operation("native_sample_stop", Kind::async, on_pool,
//             params(required<text>("name"), facility<&platform::Platform::service_manager>()),
//             stop_service, {.outcome = {.skipped = kStopSkips}})
//
// runs stop_service(ServiceManager&, name) on a pool worker.
//
// The handler takes the facilities first (the platform's, the host's
// telemetry and task runtime, in declared order), then the other values in
// declared order. A native operation takes the optional `logContext` after
// its parameters, and its handler runs inside the operation's records with
// that context current: in the call itself, or on a worker of the host's
// blocking pool that carries the context (on_pool) and further on a thread of
// its own named after the command (on_named_thread carries the context there
// too, on_bare_named_thread does not). The handler returns a value or a
// std::expected<T, E>; away from the call, E is the error text.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/answer.h"
#include "app/command_parameters.h"
#include "app/command_table.h"
#include "telemetry/native_worker.h"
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

// Where an operation's handler runs.
struct InCall {};
struct OnPool {};
struct OnNamedThread {};
struct OnBareNamedThread {};
inline constexpr InCall in_call{};
inline constexpr OnPool on_pool{};
inline constexpr OnNamedThread on_named_thread{};
inline constexpr OnBareNamedThread on_bare_named_thread{};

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
  }
  (std::index_sequence_for<P...>{});
  if (failure) return std::unexpected(std::move(*failure));
  return std::apply([](auto&... value) { return std::tuple<arg::Taken<P>...>(std::move(*value)...); }, taken);
}

// Facilities lead the handler's arguments, as the operations take what they
// work on first.
template <class Param>
inline constexpr bool leads = false;
template <auto Member>
inline constexpr bool leads<arg::Facility<Member>> = true;
template <>
inline constexpr bool leads<arg::HostTelemetry> = true;
template <>
inline constexpr bool leads<arg::HostRuntime> = true;

// Positions of the decoded values in the order the handler takes them.
template <class... P>
constexpr std::array<std::size_t, sizeof...(P)> call_order() {
  constexpr bool lead[] = {leads<P>..., false};
  std::array<std::size_t, sizeof...(P)> order{};
  std::size_t at = 0;
  for (bool facilities : {true, false}) {
    for (std::size_t i = 0; i < sizeof...(P); ++i) {
      if (lead[i] == facilities) order[at++] = i;
    }
  }
  return order;
}

// Calls the handler with the values of the declared parameters P.
template <class... P, class Handler, class Values>
decltype(auto) call_handler(const Handler& handler, Values& values) {
  [[maybe_unused]] static constexpr auto order = call_order<P...>();
  return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
    return handler(std::move(std::get<order[I]>(values))...);
  }
  (std::index_sequence_for<P...>{});
}

template <class Work>
decltype(auto) run_placed(InCall, core::TaskRuntime&, std::string_view, Work&& work) {
  return work();
}
template <class Work>
auto run_placed(OnPool, core::TaskRuntime& runtime, std::string_view name, Work&& work) {
  return telemetry::run_worker(runtime, name, std::forward<Work>(work));
}
template <class Work>
auto run_placed(OnNamedThread, core::TaskRuntime& runtime, std::string_view name, Work&& work) {
  return telemetry::run_worker_on_named_thread(runtime, name, std::forward<Work>(work));
}
template <class Work>
auto run_placed(OnBareNamedThread, core::TaskRuntime& runtime, std::string_view name, Work&& work) {
  return telemetry::run_worker(runtime, name, [name, &work] { return telemetry::run_on_named_thread(name, work); });
}

}  // namespace detail

// A command without operation records.
template <class... P, class Handler>
Command command(std::string_view name, Kind kind, Params<P...> declared, Handler handler) {
  auto entry = [name, list = declared.list, handler](shell::Invocation invocation) {
    auto values = detail::take_all(list, Arguments(invocation));
    if (!values) return reject(invocation.responder, std::move(values.error()));
    if constexpr (std::is_void_v<decltype(detail::call_handler<P...>(handler, *values))>) {
      detail::call_handler<P...>(handler, *values);
      answer(invocation.responder, core::Json(nullptr));
    } else {
      answer(invocation.responder, detail::call_handler<P...>(handler, *values));
    }
  };
  return {name, kind, std::move(entry), std::nullopt};
}

// A native operation run where `placement` says: start and completion
// records by its traits, a failure answered as NativeLogError.
template <class Placement, class... P, class Handler>
Command operation(std::string_view name, Kind kind, Placement placement, Params<P...> declared, Handler handler,
                  telemetry::OperationTraits traits = {}) {
  auto list = std::tuple_cat(declared.list, std::make_tuple(arg::context()));
  auto entry = [name, list, handler, traits, placement](shell::Invocation invocation) {
    auto values = detail::take_all(list, Arguments(invocation));
    if (!values) return reject(invocation.responder, std::move(values.error()));
    auto& context = std::get<sizeof...(P)>(*values);
    answer(invocation.responder,
           telemetry::run_native_operation(telemetry_of(invocation.app), name, traits, std::move(context), [&] {
             return detail::run_placed(placement, runtime_of(invocation.app), name,
                                       [&] { return detail::call_handler<P...>(handler, *values); });
           }));
  };
  return {name, kind, std::move(entry), traits};
}

// A native operation run in the call.
template <class... P, class Handler>
Command operation(std::string_view name, Kind kind, Params<P...> declared, Handler handler,
                  telemetry::OperationTraits traits = {}) {
  return operation(name, kind, in_call, std::move(declared), std::move(handler), traits);
}

}  // namespace tarvelix::app
