#pragma once
// A query that may stall, run on a short-lived thread of its own named
// "network-adapter-<short name>" that carries the caller's log context; the
// caller waits at most 1.2 s from the start of its wait on `clock`. Every
// outcome but a map in time is one warning record and the empty map; the
// thread is left to finish alone and a late result is dropped.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/thread.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "telemetry/telemetry.h"

namespace tarvelix::network {

inline constexpr std::chrono::nanoseconds bounded_query_limit =
    std::chrono::seconds(1) + std::chrono::nanoseconds(200'000'000);

// The four warnings (module "app::common", empty fields), written by the
// caller's thread.
void warn_spawn_failed(telemetry::Telemetry& telemetry, std::string_view short_name, std::string_view reason);
void warn_query_failed(telemetry::Telemetry& telemetry, std::string_view short_name, std::string_view error);
void warn_query_timeout(telemetry::Telemetry& telemetry, std::string_view short_name);
void warn_worker_disconnected(telemetry::Telemetry& telemetry, std::string_view short_name);

template <class Map>
Map run_bounded_query(platform::Clock& clock, telemetry::Telemetry& telemetry, std::string_view short_name,
                      std::function<std::expected<Map, std::string>()> query) {
  using Result = std::expected<Map, std::string>;
  auto channel = std::make_shared<platform::Channel<Result>>();
  auto body = [channel, query = std::move(query)] {
    // Closed however the body ends, so that a worker that dies unanswered is told apart from a slow one.
    struct CloseOnExit {
      platform::Channel<Result>& channel;
      ~CloseOnExit() { channel.close(); }
    } close_on_exit{*channel};
    channel->send(query());
  };
  auto thread =
      core::spawn_thread_with_log_context({.name = "network-adapter-" + std::string(short_name)}, std::move(body));
  if (!thread) {
    warn_spawn_failed(telemetry, short_name, thread.error());
    return {};
  }
  thread->detach();
  auto received = channel->receive_until(clock, clock.deadline_after(bounded_query_limit));
  if (received && *received) return *std::move(*received);
  if (received) {
    warn_query_failed(telemetry, short_name, received->error());
  } else if (received.error() == platform::ReceiveError::timed_out) {
    warn_query_timeout(telemetry, short_name);
  } else {
    warn_worker_disconnected(telemetry, short_name);
  }
  return {};
}

}  // namespace tarvelix::network
