#pragma once
// The calls on one connection object of this Linux machine. The connection
// is the adapter whose GUID (adapter_view.h) it carries, looked up afresh
// in the calling thread's network namespace. Its name is the interface
// alias, so a rename sets the alias, which keeps the kernel name and with
// it the GUID, and refuses a name another connection has, as Windows does;
// disconnect and connect set the link down and up. Setting the
// proxy blanket only checks that the connection is still there.

#include <expected>
#include <string_view>

#include "platform/linux/linux_adapters.h"
#include "platform/network_connections.h"

namespace tarvelix::platform {

enum class LinuxConnectionCall { set_proxy_blanket, rename, disconnect, connect };

// A connection that is gone fails with com_results::not_found, a taken
// name with com_results::already_exists; a change the
// kernel refuses with the HRESULT of the Windows code for its errno and the
// kernel's reason as the description.
std::expected<void, ComError> call_linux_connection(const LinuxAdapterSource& source, LinuxConnectionCall call,
                                                    const Guid& connection, std::string_view new_name = {});

}  // namespace tarvelix::platform
