/*
 * Answers an error code with Windows' English sentence from a table compiled into the program. A
 * lookup first reduces an HRESULT that wraps a Win32 code to that code, so one entry serves both
 * forms. Other HRESULTs and the SetupAPI codes are found under their full 32-bit value. The table
 * is built on first use and only read afterwards, so lookups need no lock. A code without an entry
 * gives no text, and the caller has to deal with that.
 */
#include "platform/windows/system_messages.h"

#include <map>
#include <string_view>

#include "platform/windows/windows_error_text.h"

namespace tarvelix::platform {
namespace {

// The codes that the platform's facilities and the operations above them
// can meet, worded as Windows words them.
const std::map<std::uint32_t, std::string_view>& message_table() {
  // Win32, socket, SetupAPI and COM codes share one map because their numbers do not overlap; the
  // keys are unsigned, so values such as 0xE0000003 keep their high bit without turning negative.
  // Each code must appear once: a repeated key would still compile, but the map would silently
  // keep just one of its sentences. An HRESULT that wraps a Win32 code belongs here under the
  // plain code, since the lookup converts it before searching and would not reach an entry such as
  // 0x80070005. The views point to string literals, which live as long as the program. Adjacent
  // literals join without a separator, so a split sentence needs its space inside the quotes.
  static const std::map<std::uint32_t, std::string_view> table = {
      {0, "The operation completed successfully."},
      {1, "Incorrect function."},
      {2, "The system cannot find the file specified."},
      {3, "The system cannot find the path specified."},
      {5, "Access is denied."},
      {6, "The handle is invalid."},
      {8, "Not enough memory resources are available to process this command."},
      {13, "The data is invalid."},
      {14, "Not enough memory resources are available to complete this operation."},
      {15, "The system cannot find the drive specified."},
      {17, "The system cannot move the file to a different disk drive."},
      {19, "The media is write protected."},
      {31, "A device attached to the system is not functioning."},
      {32, "The process cannot access the file because it is being used by another process."},
      {33,
       "The process cannot access the file because another process has locked a portion of the "
       "file."},
      {50, "The request is not supported."},
      {53, "The network path was not found."},
      {67, "The network name cannot be found."},
      {80, "The file exists."},
      {87, "The parameter is incorrect."},
      {109, "The pipe has been ended."},
      {111, "The file name is too long."},
      {112, "There is not enough space on the disk."},
      {121, "The semaphore timeout period has expired."},
      {122, "The data area passed to a system call is too small."},
      {123, "The filename, directory name, or volume label syntax is incorrect."},
      {131, "An attempt was made to move the file pointer before the beginning of the file."},
      {145, "The directory is not empty."},
      {161, "The specified path is invalid."},
      {183, "Cannot create a file when that file already exists."},
      {193, "%1 is not a valid Win32 application."},
      {206, "The filename or extension is too long."},
      {222, "The file type being saved or retrieved has been blocked."},
      {231, "All pipe instances are busy."},
      {232, "The pipe is being closed."},
      {233, "No process is on the other end of the pipe."},
      {234, "More data is available."},
      {258, "The wait operation timed out."},
      {259, "No more data is available."},
      {267, "The directory name is invalid."},
      {995,
       "The I/O operation has been aborted because of either a thread exit or an application "
       "request."},
      {997, "Overlapped I/O operation is in progress."},
      {1016,
       "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
       "write out, or flush, one of the files that contain the system's image of the registry."},
      // The service manager.
      {1051, "A stop control has been sent to a service that other running services are dependent on."},
      {1052, "The requested control is not valid for this service."},
      {1053, "The service did not respond to the start or control request in a timely fashion."},
      {1055, "The service database is locked."},
      {1056, "An instance of the service is already running."},
      {1058,
       "The service cannot be started, either because it is disabled or because it has no enabled "
       "devices associated with it."},
      {1060, "The specified service does not exist as an installed service."},
      {1061, "The service cannot accept control messages at this time."},
      {1062, "The service has not been started."},
      {1069, "The service did not start due to a logon failure."},
      {1072, "The specified service has been marked for deletion."},
      {1073, "The specified service already exists."},
      {1078, "The name is already in use as either a service name or a service display name."},
      {1117, "The request could not be performed because of an I/O device error."},
      {1168, "Element not found."},
      {1222, "The network is not present or not started."},
      {1223, "The operation was canceled by the user."},
      {1231,
       "The network location cannot be reached. For information about network troubleshooting, see "
       "Windows Help."},
      {1232,
       "The network location cannot be reached. For information about network troubleshooting, see "
       "Windows Help."},
      {1460, "This operation returned because the timeout period expired."},
      {1722, "The RPC server is unavailable."},
      {1753, "There are no more endpoints available from the endpoint mapper."},
      {1812, "The specified image file did not contain a resource section."},
      {1813, "The specified resource type cannot be found in the image file."},
      {1920, "The file cannot be accessed by the system."},
      {1921, "The name of the file cannot be resolved by the system."},
      {3010,
       "The requested operation is successful. Changes will not be effective until the system is "
       "rebooted."},
      {4551, "An Application Control policy has blocked this file."},
      {5010, "The object already exists."},
      // SetupAPI's INF codes.
      {0xE0000003, "The syntax of the INF is invalid."},
      {0xE0000101, "The required section was not found in the INF."},
      {0xE0000102, "The required line was not found in the INF."},
      // Windows sockets.
      {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
      {10013, "An attempt was made to access a socket in a way forbidden by its access permissions."},
      {10022, "An invalid argument was supplied."},
      {10035, "A non-blocking socket operation could not be completed immediately."},
      {10038, "An operation was attempted on something that is not a socket."},
      {10040,
       "A message sent on a datagram socket was larger than the internal message buffer or some "
       "other network limit, or the buffer used to receive a datagram into was smaller than the "
       "datagram itself."},
      {10048,
       "Only one usage of each socket address (protocol/network address/port) is normally "
       "permitted."},
      {10049, "The requested address is not valid in its context."},
      {10050, "A socket operation encountered a dead network."},
      {10051, "A socket operation was attempted to an unreachable network."},
      {10053, "An established connection was aborted by the software in your host machine."},
      {10054, "An existing connection was forcibly closed by the remote host."},
      {10057,
       "A request to send or receive data was disallowed because the socket is not connected and "
       "(when sending on a datagram socket using a sendto call) no address was supplied."},
      {10060,
       "A connection attempt failed because the connected party did not properly respond after a "
       "period of time, or established connection failed because connected host has failed to "
       "respond."},
      {10061, "No connection could be made because the target machine actively refused it."},
      {10065, "A socket operation was attempted to an unreachable host."},
      {11001, "No such host is known."},
      {11002,
       "This is usually a temporary error during hostname resolution and means that the local "
       "server did not receive a response from an authoritative server."},
      {11004, "The requested name is valid, but no data of the requested type was found."},
      // HRESULTs of COM itself. WMI's own codes (0x8004 10xx) are not in the
      // system table: Windows describes them through WMI, not FormatMessage.
      {0x80004001, "Not implemented"},
      {0x80004002, "No such interface supported"},
      {0x80004003, "Invalid pointer"},
      {0x80004004, "Operation aborted"},
      {0x80004005, "Unspecified error"},
      {0x8000FFFF, "Catastrophic failure"},
      {0x80010106, "Cannot change thread mode after it is set."},
      {0x80010119,
       "Security must be initialized before any interfaces are marshalled or unmarshalled. It "
       "cannot be changed once initialized."},
      {0x80040154, "Class not registered"},
      {0x800401F0, "CoInitialize has not been called."},
  };
  // The reference stays valid for later calls because the table is a function-local static. C++
  // initializes it once even when several threads make the first call together.
  return table;
}

}  // namespace

// The sentence comes back alone, without the number, and placeholders are not filled in: code 193
// gives "%1 is not a valid Win32 application." with the %1 still there. Code 0 is an ordinary
// entry and gives the success sentence, so a result does not by itself mean that something failed.
// Sentences do not identify codes either: 1231 and 1232 share the same one, so a caller that must
// tell them apart has to keep the number.
std::optional<std::string> system_message(std::uint32_t code) {
  const auto& table = message_table();
  // The conversion gives a Win32 code only for an HRESULT that wraps one; otherwise value_or
  // searches for the code as it came. So 0x80070005 is looked up as 5 and gives "Access is
  // denied.", and a plain 5 gives the same. The COM code 0x80004005 is looked up whole and gives
  // "Unspecified error". Without the conversion, each wrapped Win32 error would need a second
  // entry.
  const auto it = table.find(win32_code_of_hresult(code).value_or(code));
  // A missing entry is an expected outcome, not a failure: code 4, for example, is not in the
  // table. Returning nullopt rather than an empty string or a made-up sentence lets the caller
  // tell that there is no text and choose its own fallback.
  if (it == table.end()) return std::nullopt;
  // The view is copied into a string, so the caller owns the text and may append to it, for
  // instance the error number, without touching the table.
  return std::string(it->second);
}

}  // namespace tarvelix::platform
