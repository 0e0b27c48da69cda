#pragma once

#include <filesystem>
#include <memory>

#include "platform/pipes.h"

namespace tarvelix::platform {

// Linux: the pipe \\.\pipe\NAME is the Unix stream socket `folder`/NAME,
// which its server (the peer) listens on. The folder is made 0700 where
// missing and must be our user's and closed to others; the peer must run as
// our user. A message travels as a 4-byte little-endian length and that many
// bytes, in both directions.
std::shared_ptr<Pipes> make_unix_socket_pipes(std::filesystem::path folder);

}  // namespace tarvelix::platform
