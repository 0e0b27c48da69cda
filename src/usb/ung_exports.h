#pragma once
// Calls into the held SDK library. Every call looks its export up by name
// afresh (nothing is cached between calls), and a lookup failure is the
// worker operation's error text:
//   "load <export> failed: GetProcAddress failed"
//   "load <export> failed: GetProcAddress failed, but system did not report the error"
//
//   auto removed = call_export(library, sdk::kServerRemoveEnumUsbDev, server);
//   if (!removed) return std::unexpected(removed.error());
//   auto shared = timed_call_export(library, clock, sdk::kServerShareUsbDev, ...);  // also elapsed_ms

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.h"
#include "platform/dynamic_library.h"
#include "usb/ung_sdk.h"

namespace tarvelix::usb {

// The export's address, or the lookup failure's text above.
std::expected<void*, std::string> resolve_export_address(const platform::DynamicLibrary& library,
                                                         std::string_view name);

template <class R, class... P>
std::expected<R (*)(P...), std::string> resolve_export(const platform::DynamicLibrary& library,
                                                       sdk::Export<R(P...)> exported) {
  auto address = resolve_export_address(library, exported.name);
  if (!address) return std::unexpected(std::move(address.error()));
  return reinterpret_cast<R (*)(P...)>(*address);
}

// Looks the export up and calls it; its BOOL as a bool.
template <class... P, class... A>
std::expected<bool, std::string> call_export(const platform::DynamicLibrary& library,
                                             sdk::Export<sdk::Bool(P...)> exported, A&&... args) {
  auto function = resolve_export(library, exported);
  if (!function) return std::unexpected(std::move(function.error()));
  return (*function)(std::forward<A>(args)...) != 0;
}

struct TimedResult {
  bool result;
  // Whole milliseconds (truncated) from after the lookup to just after the
  // call returned, on the steady clock.
  std::uint64_t elapsed_ms;
};

template <class... P, class... A>
std::expected<TimedResult, std::string> timed_call_export(const platform::DynamicLibrary& library,
                                                          const platform::Clock& clock,
                                                          sdk::Export<sdk::Bool(P...)> exported, A&&... args) {
  auto function = resolve_export(library, exported);
  if (!function) return std::unexpected(std::move(function.error()));
  const auto start = clock.steady_now();
  const bool result = (*function)(std::forward<A>(args)...) != 0;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start);
  return TimedResult{result, static_cast<std::uint64_t>(elapsed.count())};
}

}  // namespace tarvelix::usb
