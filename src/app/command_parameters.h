#pragma once
// The parameters of a command, in the order it decodes them: JSON arguments
// by key, the page's channels, managed state looked up by type, facilities
// of the host's platform, the application handle and the command's own name;
// any of them may be marked as the placement's (placed). `take` decodes one
// from a call, with the page's texts.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/argument_types.h"
#include "app/arguments.h"
#include "app/host_context.h"
#include "app/managed_state.h"
#include "core/log_context.h"
#include "platform/platform.h"

namespace tarvelix::app::arg {

template <auto Decode>
struct Required {
  std::string_view key;
};
template <auto Decode>
struct Optional {
  std::string_view key;
};
struct Channel {
  std::string_view key;
};
template <class T>
struct State {
  std::string_view field;  // names the state in the missing-state text
};
// One facility of the host's platform (Platform::*Member), or the whole
// platform with the member pointer nullptr.
template <auto Member>
struct Facility {};
struct Application {};
struct HostTelemetry {};
struct HostRuntime {};
struct CommandName {};
struct CalledAt {};
// A parameter whose value goes to the operation's placement, not to its handler.
template <class P>
struct Placed {
  P param;
};

// What a facility parameter hands the handler: the facility, while the
// platform that owns it is held for the call.
template <class F>
class Lent {
 public:
  Lent(std::shared_ptr<platform::Platform> owner, F& facility) : owner_(std::move(owner)), facility_(&facility) {}
  operator F&() const { return *facility_; }

 private:
  std::shared_ptr<platform::Platform> owner_;
  F* facility_;
};

template <auto Decode>
constexpr Required<Decode> required(std::string_view key) {
  return {key};
}
template <auto Decode>
constexpr Optional<Decode> optional(std::string_view key) {
  return {key};
}
constexpr Channel channel(std::string_view key) { return {key}; }
template <class T>
constexpr State<T> state(std::string_view field) {
  return {field};
}
// facility<&platform::Platform::registry>() hands over platform::Registry&.
template <auto Member>
constexpr Facility<Member> facility() {
  return {};
}
constexpr Facility<nullptr> whole_platform() { return {}; }
constexpr Application application() { return {}; }
// The host's telemetry (the process's without a host context).
constexpr HostTelemetry host_telemetry() { return {}; }
// The host's task runtime (the process's without a host context).
constexpr HostRuntime host_runtime() { return {}; }
// The name the command is declared with, for work that names itself.
constexpr CommandName command_name() { return {}; }
// When the host took the call (platform::SteadyTime, on the platform's
// clock), for time limits that count from the call, queue time included.
constexpr CalledAt called_at() { return {}; }
// placed(state<usb::UngState>("state")) hands the state to the placement.
template <class P>
constexpr Placed<P> placed(P param) {
  return {param};
}
// The optional `logContext` that native commands take last.
constexpr Optional<core::decode_log_context> context() { return {"logContext"}; }

template <auto Decode>
auto take(const Required<Decode>& param, const Arguments& args) {
  return args.required(param.key, Decode);
}
template <auto Decode>
auto take(const Optional<Decode>& param, const Arguments& args) {
  return args.optional(param.key, Decode);
}
inline auto take(const Channel& param, const Arguments& args) { return args.channel(param.key); }
template <class T>
decode::Result<std::shared_ptr<T>> take(const State<T>& param, const Arguments& args) {
  return managed<T>(args.invocation(), param.field);
}
template <auto Member>
auto take(Facility<Member>, const Arguments& args) {
  auto host = managed<platform::Platform>(args.invocation(), "platform");
  if constexpr (Member == nullptr) {
    using Result = decode::Result<Lent<platform::Platform>>;
    if (!host) return Result(std::unexpect, std::move(host.error()));
    auto& whole = **host;
    return Result(std::in_place, std::move(*host), whole);
  } else {
    using F = typename std::remove_cvref_t<decltype(std::declval<platform::Platform&>().*Member)>::element_type;
    using Result = decode::Result<Lent<F>>;
    if (!host) return Result(std::unexpect, std::move(host.error()));
    auto& lent = *((**host).*Member);
    return Result(std::in_place, std::move(*host), lent);
  }
}
// The shell always calls with its application; only a bare invocation has none.
inline decode::Result<std::reference_wrapper<shell::Shell>> take(Application, const Arguments& args) {
  if (args.invocation().app == nullptr) return std::unexpected("command " + args.command() + " has no application");
  return std::ref(*args.invocation().app);
}

inline decode::Result<std::reference_wrapper<telemetry::Telemetry>> take(HostTelemetry, const Arguments& args) {
  return std::ref(telemetry_of(args.invocation().app));
}
inline decode::Result<std::reference_wrapper<core::TaskRuntime>> take(HostRuntime, const Arguments& args) {
  return std::ref(runtime_of(args.invocation().app));
}

inline decode::Result<std::string_view> take(CommandName, const Arguments& args) { return args.command(); }
inline decode::Result<platform::SteadyTime> take(CalledAt, const Arguments& args) {
  return args.invocation().called_at;
}
template <class P>
auto take(const Placed<P>& placed, const Arguments& args) {
  return take(placed.param, args);
}

// The value type a parameter decodes to.
template <class Param>
using Taken = typename decltype(take(std::declval<const Param&>(), std::declval<const Arguments&>()))::value_type;

}  // namespace tarvelix::app::arg
