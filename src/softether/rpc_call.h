#pragma once
// One framed request and reply of the client's administration RPC on an
// open, authenticated connection: a u32 big-endian body length, then the
// PACK body, each way.

#include <expected>
#include <string_view>

#include "platform/sockets/tcp_stream.h"
#include "softether/command_error.h"
#include "softether/pack.h"

namespace tarvelix::softether {

// Adds "function_name" to the request, sends it and reads the reply. A reply
// whose "error" is not 0 becomes a CommandError with the operation and the
// reply-error cause. Leaves the connection open.
std::expected<SoftEtherPack, CommandError> rpc_call(platform::TcpStream& connection, std::string_view function,
                                                    SoftEtherPack request);

}  // namespace tarvelix::softether
