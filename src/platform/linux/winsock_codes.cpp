// Linux error numbers and resolver statuses as the Winsock codes a Windows
// host reports for the same failures: the one place where they are mapped.

#include <netdb.h>

#include <cerrno>

#include "platform/linux/winsock_codes.h"
#include "platform/sockets/socket_error.h"

namespace tarvelix::platform {

std::optional<WindowsError> winsock_error_for(int os_code) {
  namespace w = winsock_errors;
  switch (os_code) {
    case EINTR: return w::interrupted;
    case EBADF: return w::bad_descriptor;
    // Linux answers EPERM where a packet filter refuses; Windows says access denied.
    case EACCES:
    case EPERM: return w::access_denied;
    case EFAULT: return w::bad_address;
    case EINVAL: return w::invalid_argument;
    case EMFILE:
    case ENFILE: return w::too_many_sockets;
    case EAGAIN: return w::would_block;  // EWOULDBLOCK is the same number
    case EINPROGRESS: return w::in_progress;
    case EALREADY: return w::already_in_progress;
    case ENOTSOCK: return w::not_a_socket;
    case EDESTADDRREQ: return w::destination_required;
    case EMSGSIZE: return w::message_too_long;
    case EPROTOTYPE: return w::wrong_protocol_type;
    case ENOPROTOOPT: return w::bad_protocol_option;
    case EPROTONOSUPPORT: return w::protocol_not_supported;
    case ESOCKTNOSUPPORT: return w::socket_type_not_supported;
    case EOPNOTSUPP: return w::operation_not_supported;
    case EPFNOSUPPORT: return w::protocol_family_not_supported;
    case EAFNOSUPPORT: return w::address_family_not_supported;
    case EADDRINUSE: return w::address_in_use;
    case EADDRNOTAVAIL: return w::address_not_available;
    case ENETDOWN: return w::network_down;
    case ENETUNREACH: return w::network_unreachable;
    case ENETRESET: return w::network_reset;
    case ECONNABORTED: return w::connection_aborted;
    // We never write after shutting our own side, so a broken pipe is a peer
    // that reset the connection, which Windows reports as such.
    case ECONNRESET:
    case EPIPE: return w::connection_reset;
    case ENOBUFS:
    case ENOMEM: return w::no_buffer_space;
    case EISCONN: return w::already_connected;
    case ENOTCONN: return w::not_connected;
    case ESHUTDOWN: return w::shut_down;
    case ETIMEDOUT: return w::timed_out;
    case ECONNREFUSED: return w::connection_refused;
    case ELOOP: return w::too_many_links;
    case ENAMETOOLONG: return w::name_too_long;
    case EHOSTDOWN: return w::host_down;
    case EHOSTUNREACH: return w::host_unreachable;
    default: return std::nullopt;
  }
}

std::optional<WindowsError> winsock_error_for_resolver(int eai_status) {
  namespace w = winsock_errors;
  switch (eai_status) {
    case EAI_NONAME: return w::host_not_found;
    case EAI_AGAIN: return w::try_again;
    case EAI_FAIL: return w::no_recovery;
    case EAI_NODATA: return w::no_data;
    case EAI_FAMILY: return w::address_family_not_supported;
    case EAI_SOCKTYPE: return w::socket_type_not_supported;
    case EAI_SERVICE: return w::service_type_not_found;
    case EAI_BADFLAGS: return w::invalid_argument;
    case EAI_MEMORY: return w::not_enough_memory;
    default: return std::nullopt;
  }
}

}  // namespace tarvelix::platform
