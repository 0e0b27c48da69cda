#pragma once
// One operation's connection: opened, used for its calls, closed on every path.

#include <expected>
#include <type_traits>

#include "softether/client_rpc.h"

namespace tarvelix::softether {

template <class Work>
auto with_client_rpc(const ClientRpcEnvironment& env, Work&& work) -> std::invoke_result_t<Work, platform::TcpStream&> {
  auto connection = connect_client_rpc(env);
  if (!connection) return std::unexpected(std::move(connection.error()));
  return work(*connection);  // the stream closes when it goes out of scope
}

}  // namespace tarvelix::softether
