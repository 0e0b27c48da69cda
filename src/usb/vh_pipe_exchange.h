#pragma once
// One complete exchange with the VirtualHere client over its pipe
// \\.\pipe\vhclient: connect once, write the request as one message, read
// the reply message in 64 KiB steps up to 4 MiB, and give it as strict UTF-8
// text. Every step is bounded by the request's deadline; an I/O still
// pending after 2 s writes one "native.usb.pipe.slow" warning. Failures are
// the texts the page is answered with.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/pipes.h"
#include "telemetry/telemetry.h"

namespace tarvelix::usb {

inline constexpr std::string_view kVhPipeName = "\\\\.\\pipe\\vhclient";
inline constexpr std::chrono::milliseconds kVhConnectBudgetCap{5'000};
inline constexpr std::chrono::milliseconds kVhSlowIoAfter{2'000};
inline constexpr std::size_t kVhReadStep = 65'536;
inline constexpr std::size_t kVhReplyLimit = 4'194'304;

// The request up to its first ","; all of it when it holds none.
std::string_view vh_command_name(std::string_view request);

// Whole milliseconds from now to `deadline`; 0 once it has passed.
std::chrono::milliseconds remaining_until(const platform::Clock& clock, platform::SteadyTime deadline);

// Its slow-I/O warnings go to `telemetry`.
std::expected<std::string, std::string> send_vh_pipe_command(telemetry::Telemetry& telemetry, platform::Pipes& pipes,
                                                             platform::Clock& clock, std::string_view request,
                                                             platform::SteadyTime deadline);

}  // namespace tarvelix::usb
