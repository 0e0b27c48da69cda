#pragma once
// One declaration per command: its name, kind, placement, parameters in
// decoding order and handler; a native operation adds the traits of its
// records. The entry made here decodes the parameters once, answers the
// first failure's text (no work, no records), and otherwise calls the
// handler with the decoded values and answers what it returns: nothing
// (null), a JSON value, or a std::expected whose error is a text (or, from
// an operation, NativeLogError).
//
//   operation("native_sample_stop", Kind::async, on_lane(core::Lane::service_waits),
//             params(required<text>("name"), facility<&platform::Platform::service_manager>()),
//             stop_service, {.outcome = {.skipped = kStopSkips}})
//
// runs stop_service(ServiceManager&, name) on a thread of the service
// waits' lane.
//
// Where a command runs is its kind and its placement, declared together and
// checked against each other when the table is built (command_table.h). A
// sync command runs in the call, on the thread that received it (the event
// loop's), and names no lane. An async command's task runs on the lane of
// the family it waits among, and its placement names that lane: one that
// runs the work as a worker on the lane's thread (on_lane, on_named_thread,
// on_bare_named_thread) puts the command on the general lane unless it names
// another, as above; a handler run in the call names its lane with
// in_lane(lane); a feature's placement names its own.
//
// What a handler may wait for on its lane thread (core/task_runtime.h): a
// lock, a timer, a peer or a device, for as long as the wait takes, and work
// it runs in place (TaskRuntime::block_in_place). It must not wait for a job
// it spawns onto its own lane, or onto a lane whose jobs wait for this one:
// a full lane then deadlocks, and nothing here prevents it.
//
// The handler takes the facilities first (the platform's, the host's
// telemetry and task runtime, in declared order), then the other values in
// declared order: the parameters are declared in the order the page's
// arguments are checked, and the operations take what they work on first. A
// handler that cannot be called so fails to compile with a message that says
// this. A native operation takes the optional `logContext` after its
// parameters, and its handler runs inside the operation's records with that
// context current: in the call itself, or as a worker run in place on the
// command's own lane thread (on_lane, TaskRuntime::block_in_place), whose
// panic fails that work alone, and further on a thread of its own named after
// the command (on_named_thread carries the context there too,
// on_bare_named_thread does not). The handler returns a value or a
// std::expected<T, E>; away from the call, E is the error text.
//
// A handler that waits on something other than a thread (a socket among
// many on one poll loop) answers later: with the placement
// answers_later<T>(lane), it takes after its own values the operation's
// answer, a std::function<void(std::expected<T, std::string>)> it calls
// once, from any thread; the completion record and the page's answer then
// follow on `lane`, the command's, with the call's log context.
//
// A feature may offer a placement of its own: any value called as
//
//   placement(name, placed values..., work)
//
// that runs `work` with the command's name and hands it the values the
// handler takes before the declared ones (the SDK runner lends the SDK
// state). The placed values are the parameters declared placed(...), in
// declared order; `work` owns the handler's values, so it may outlive the call.
// Its `lane` names the lane of the commands it places, and `listed_as` how
// the table lists it.
//
//   operation("native_sample_share", Kind::async, usb::on_ung_runner,
//             params(required<i64>("devPtr"), placed(state<usb::UngState>("state"))),
//             usb::ung_share_server_device)
//
// runs ung_share_server_device(UngState&, devPtr) where the runner says, on
// the USB SDK's lane.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/answer.h"
#include "app/command_parameters.h"
#include "app/command_table.h"
#include "core/panic.h"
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

// Where a handler runs, and the lane of its command (above). In the call:
// on the call's own thread, or on `lane`, the async command's.
struct InCall {
  static constexpr std::string_view listed_as = "in_call";
  std::optional<core::Lane> lane;
};
// Run as a worker in place on the command's lane thread: the general
// lane's, or the one named, as in on_lane(core::Lane::archive).
template <class Placement>
struct ChosenLane {
  core::Lane lane = core::Lane::general;
  constexpr Placement operator()(core::Lane named) const {
    Placement placement;
    placement.lane = named;
    return placement;
  }
};
struct OnLane : ChosenLane<OnLane> {
  static constexpr std::string_view listed_as = "on_lane";
};
struct OnNamedThread : ChosenLane<OnNamedThread> {
  static constexpr std::string_view listed_as = "on_named_thread";
};
struct OnBareNamedThread : ChosenLane<OnBareNamedThread> {
  static constexpr std::string_view listed_as = "on_bare_named_thread";
};
inline constexpr InCall in_call{};
inline constexpr OnLane on_lane{};
inline constexpr OnNamedThread on_named_thread{};
inline constexpr OnBareNamedThread on_bare_named_thread{};
// A handler run in the call, on its async command's lane.
constexpr InCall in_lane(core::Lane lane) { return {lane}; }
// A handler run in the call on its async command's `lane` that answers
// later (below).
template <class T>
struct AnswersLater {
  static constexpr std::string_view listed_as = "answers_later";
  core::Lane lane;
};
template <class T>
constexpr AnswersLater<T> answers_later(core::Lane lane) {
  return {lane};
}

namespace detail {

// How the table lists a placement; a feature's placement may name itself.
template <class Placement>
constexpr std::string_view listed_placement() {
  if constexpr (requires { Placement::listed_as; }) {
    return Placement::listed_as;
  } else {
    return "feature";
  }
}

// The lane a placement names, if it names one.
template <class Placement>
constexpr std::optional<core::Lane> lane_of(const Placement& placement) {
  if constexpr (requires { placement.lane; }) {
    return placement.lane;
  } else {
    return std::nullopt;
  }
}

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
inline constexpr bool is_facility = false;
template <auto Member>
inline constexpr bool is_facility<arg::Facility<Member>> = true;
template <>
inline constexpr bool is_facility<arg::HostTelemetry> = true;
template <>
inline constexpr bool is_facility<arg::HostRuntime> = true;

template <class Param>
inline constexpr bool is_placed = false;
template <class P>
inline constexpr bool is_placed<arg::Placed<P>> = true;

// Positions of the placed parameters in declared order.
template <class... P>
constexpr auto placed_positions() {
  constexpr bool placed[] = {is_placed<P>..., false};
  std::array<std::size_t, (std::size_t{0} + ... + (is_placed<P> ? 1 : 0))> at{};
  std::size_t next = 0;
  for (std::size_t i = 0; i < sizeof...(P); ++i) {
    if (placed[i]) at[next++] = i;
  }
  return at;
}

// Positions of the other parameters in the order the handler takes them:
// the facilities first.
template <class... P>
constexpr auto handler_positions() {
  constexpr bool placed[] = {is_placed<P>..., false};
  constexpr bool facility[] = {is_facility<P>..., false};
  std::array<std::size_t, (std::size_t{0} + ... + (is_placed<P> ? 0 : 1))> at{};
  std::size_t next = 0;
  for (bool facilities : {true, false}) {
    for (std::size_t i = 0; i < sizeof...(P); ++i) {
      if (!placed[i] && facility[i] == facilities) at[next++] = i;
    }
  }
  return at;
}

// The values at `at`, moved out of the decoded ones.
template <auto at, class Values>
auto take_values(Values& values) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return std::tuple<std::tuple_element_t<at[I], Values>...>(std::move(std::get<at[I]>(values))...);
  }
  (std::make_index_sequence<at.size()>{});
}

// Whether the handler takes what the placement lends, then the own values.
template <class Handler, class Own, class... Lent>
struct TakesOwnValues;
template <class Handler, class... O, class... Lent>
struct TakesOwnValues<Handler, std::tuple<O...>, Lent...> : std::is_invocable<const Handler&, Lent..., O&&...> {};

// Calls the handler with what the placement lends, then its own values.
template <class Handler, class Own, class... Lent>
decltype(auto) call_handler(const Handler& handler, Own&& own, Lent&&... lent) {
  static_assert(TakesOwnValues<Handler, std::remove_cvref_t<Own>, Lent...>::value,
                "the handler cannot be called with what its placement lends, then the facilities in "
                "declared order, then the other values in declared order (placed ones left out)");
  return std::apply(
      [&](auto&&... value) -> decltype(auto) {
        return handler(std::forward<Lent>(lent)..., std::forward<decltype(value)>(value)...);
      },
      std::forward<Own>(own));
}

template <class Work>
decltype(auto) run_placed(InCall, core::TaskRuntime&, std::string_view, Work&& work, std::tuple<>) {
  return work();
}
template <class Work>
auto run_placed(OnLane, core::TaskRuntime& runtime, std::string_view name, Work&& work, std::tuple<>) {
  return telemetry::run_worker(runtime, name, std::forward<Work>(work));
}
template <class Work>
auto run_placed(OnNamedThread, core::TaskRuntime& runtime, std::string_view name, Work&& work, std::tuple<>) {
  return telemetry::run_worker_on_named_thread(runtime, name, std::forward<Work>(work));
}
template <class Work>
auto run_placed(OnBareNamedThread, core::TaskRuntime& runtime, std::string_view name, Work&& work, std::tuple<>) {
  return telemetry::run_worker(
      runtime, name, [name, &work] { return telemetry::run_on_named_thread(name, [&work] { return work(); }); });
}
// A feature's placement.
template <class Placement, class Work, class... Placed>
decltype(auto) run_placed(const Placement& placement, core::TaskRuntime&, std::string_view name, Work&& work,
                          std::tuple<Placed...> placed) {
  return std::apply(
      [&](Placed&... value) -> decltype(auto) {
        return placement(name, std::move(value)..., std::forward<Work>(work));
      },
      placed);
}

}  // namespace detail

// A command without operation records, its handler run in the call.
template <class... P, class Handler>
Command command(std::string_view name, Kind kind, InCall placement, Params<P...> declared, Handler handler) {
  static_assert(!(detail::is_placed<P> || ...), "command(...): only an operation has a placement");
  auto entry = [name, list = declared.list, handler](shell::Invocation invocation) {
    auto values = detail::take_all(list, Arguments(invocation));
    if (!values) return reject(invocation.responder, std::move(values.error()));
    auto own = detail::take_values<detail::handler_positions<P...>()>(*values);
    if constexpr (std::is_void_v<decltype(detail::call_handler(handler, std::move(own)))>) {
      detail::call_handler(handler, std::move(own));
      answer(invocation.responder, core::Json(nullptr));
    } else {
      answer(invocation.responder, detail::call_handler(handler, std::move(own)));
    }
  };
  return {name, kind, std::move(entry), std::nullopt, placement.lane, InCall::listed_as};
}

// A command without operation records, its handler run on the call's own
// thread.
template <class... P, class Handler>
Command command(std::string_view name, Kind kind, Params<P...> declared, Handler handler) {
  return command(name, kind, in_call, std::move(declared), std::move(handler));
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
    auto work = [handler, own = detail::take_values<detail::handler_positions<P...>()>(*values)](
                    auto&&... lent) mutable -> decltype(auto) {
      return detail::call_handler(handler, std::move(own), std::forward<decltype(lent)>(lent)...);
    };
    auto placed = detail::take_values<detail::placed_positions<P...>()>(*values);
    answer(invocation.responder,
           telemetry::run_native_operation(telemetry_of(invocation.app), name, traits, std::move(context), [&] {
             return detail::run_placed(placement, runtime_of(invocation.app), name, std::move(work), std::move(placed));
           }));
  };
  return {name, kind, std::move(entry), traits, detail::lane_of(placement), detail::listed_placement<Placement>()};
}

namespace detail {

// The answer a handler of answers_later<T> calls once: it finishes the
// operation's records and answers the page on `lane`, where no other
// family's waits can hold it.
template <class T>
std::function<void(std::expected<T, std::string>)> answer_later(
    core::TaskRuntime& runtime, core::Lane lane, core::LogContext context,
    std::shared_ptr<const telemetry::NativeOperation> records, shell::Responder responder) {
  auto once = std::make_shared<std::atomic<bool>>(false);
  return [=, &runtime](std::expected<T, std::string> outcome) {
    if (once->exchange(true)) return;
    runtime.spawn_blocking(lane, [=, outcome = std::move(outcome)]() mutable {
      core::scope_log_context(context, [&] {
        auto answered = responder;
        answer(answered, records->complete(std::move(outcome)));
      });
    });
  };
}

}  // namespace detail

// A native operation whose handler answers later (answers_later<T>).
template <class T, class... P, class Handler>
Command operation(std::string_view name, Kind kind, AnswersLater<T> placement, Params<P...> declared, Handler handler,
                  telemetry::OperationTraits traits = {}) {
  static_assert(!(detail::is_placed<P> || ...), "answers_later: no parameter is placed");
  auto list = std::tuple_cat(declared.list, std::make_tuple(arg::context()));
  auto entry = [name, lane = placement.lane, list, handler, traits](shell::Invocation invocation) {
    auto values = detail::take_all(list, Arguments(invocation));
    if (!values) return reject(invocation.responder, std::move(values.error()));
    auto context = std::move(std::get<sizeof...(P)>(*values)).value_or(core::current_log_context());
    auto own = detail::take_values<detail::handler_positions<P...>()>(*values);
    core::TaskRuntime& runtime = runtime_of(invocation.app);
    core::scope_log_context(context, [&] {
      auto records = std::make_shared<const telemetry::NativeOperation>(telemetry_of(invocation.app), name, traits);
      auto done = detail::answer_later<T>(runtime, lane, context, std::move(records), invocation.responder);
      const auto failure = core::catch_panic([&] {
        std::apply([&](auto&&... value) { handler(std::forward<decltype(value)>(value)..., done); }, std::move(own));
      });
      if (failure) done(std::unexpected(telemetry::worker_failure_text(name, core::JobFailure{*failure})));
    });
  };
  return {name, kind, std::move(entry), traits, placement.lane, AnswersLater<T>::listed_as};
}

// A native operation run on the call's own thread.
template <class... P, class Handler>
Command operation(std::string_view name, Kind kind, Params<P...> declared, Handler handler,
                  telemetry::OperationTraits traits = {}) {
  return operation(name, kind, in_call, std::move(declared), std::move(handler), traits);
}

}  // namespace tarvelix::app
