#pragma once
// The one error of every socket operation: the operating system's own code
// and sentence, and the Winsock code a Windows host reports for the same
// failure, so logic written against Windows' codes can be written once.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

struct SocketError {
  // The OS's number (errno here); none for a failure the OS did not report,
  // such as a wait of our own that ran out or a peer that closed early.
  std::optional<int> os_code;
  std::optional<WindowsError> windows_code;
  // The sentence alone: "Connection refused".
  std::string message;

  // An OS error number with its sentence and its Winsock code.
  static SocketError from_os(int os_code);
  // The error the last failed socket call of this thread left.
  static SocketError last_os_error();
  // A failure found by our own code, described by `message`.
  static SocketError own(std::string message, std::optional<WindowsError> windows_code = std::nullopt);

  // "Connection refused (os error 111)", or the message alone without an OS code.
  std::string text() const;

  bool operator==(const SocketError&) const = default;
};

// The Winsock codes the socket operations can answer.
namespace winsock_errors {
// WSA_NOT_ENOUGH_MEMORY is the Win32 code itself.
inline constexpr WindowsError not_enough_memory = windows_errors::not_enough_memory;
inline constexpr WindowsError interrupted{10004};
inline constexpr WindowsError bad_descriptor{10009};
inline constexpr WindowsError access_denied{10013};
inline constexpr WindowsError bad_address{10014};
inline constexpr WindowsError invalid_argument{10022};
inline constexpr WindowsError too_many_sockets{10024};
inline constexpr WindowsError would_block{10035};
inline constexpr WindowsError in_progress{10036};
inline constexpr WindowsError already_in_progress{10037};
inline constexpr WindowsError not_a_socket{10038};
inline constexpr WindowsError destination_required{10039};
inline constexpr WindowsError message_too_long{10040};
inline constexpr WindowsError wrong_protocol_type{10041};
inline constexpr WindowsError bad_protocol_option{10042};
inline constexpr WindowsError protocol_not_supported{10043};
inline constexpr WindowsError socket_type_not_supported{10044};
inline constexpr WindowsError operation_not_supported{10045};
inline constexpr WindowsError protocol_family_not_supported{10046};
inline constexpr WindowsError address_family_not_supported{10047};
inline constexpr WindowsError address_in_use{10048};
inline constexpr WindowsError address_not_available{10049};
inline constexpr WindowsError network_down{10050};
inline constexpr WindowsError network_unreachable{10051};
inline constexpr WindowsError network_reset{10052};
inline constexpr WindowsError connection_aborted{10053};
inline constexpr WindowsError connection_reset{10054};
inline constexpr WindowsError no_buffer_space{10055};
inline constexpr WindowsError already_connected{10056};
inline constexpr WindowsError not_connected{10057};
inline constexpr WindowsError shut_down{10058};
inline constexpr WindowsError timed_out{10060};
inline constexpr WindowsError connection_refused{10061};
inline constexpr WindowsError too_many_links{10062};
inline constexpr WindowsError name_too_long{10063};
inline constexpr WindowsError host_down{10064};
inline constexpr WindowsError host_unreachable{10065};
inline constexpr WindowsError service_type_not_found{10109};  // WSATYPE_NOT_FOUND
inline constexpr WindowsError host_not_found{11001};
inline constexpr WindowsError try_again{11002};
inline constexpr WindowsError no_recovery{11003};
inline constexpr WindowsError no_data{11004};
}  // namespace winsock_errors

// The Winsock code of an OS error number of a socket call; none when Winsock
// has no counterpart.
std::optional<WindowsError> winsock_error_for(int os_code);

}  // namespace tarvelix::platform
