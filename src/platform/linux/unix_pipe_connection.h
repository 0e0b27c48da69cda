#pragma once
// A connected Unix stream socket as the client end of a message pipe. Each
// message is a 4-byte little-endian length and that many bytes. The reads
// and writes run on the connection's own thread, so that a caller waits for
// them on any Clock and can cancel them, as with overlapped I/O.

#include <expected>
#include <memory>
#include <string>

#include "platform/linux/unique_fd.h"
#include "platform/pipes.h"

namespace tarvelix::platform {

// Takes the connected socket; an error text when the I/O thread cannot start.
std::expected<std::unique_ptr<PipeConnection>, std::string> make_unix_pipe_connection(UniqueFd socket);

}  // namespace tarvelix::platform
