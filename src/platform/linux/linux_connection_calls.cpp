/*
 * Carries out one call on a connection: reads the adapters, finds the one with the wanted GUID,
 * then asks the kernel for the change by interface index. The lookup and the name check come
 * first, so a call they reject changes nothing.
 */
#include "platform/linux/linux_connection_calls.h"

#include <algorithm>

#include "platform/linux/rtnetlink.h"
#include "platform/linux/windows_error_from_errno.h"
#include "platform/windows/com_error.h"

namespace tarvelix::platform {

std::expected<void, ComError> call_linux_connection(const LinuxAdapterSource& source, LinuxConnectionCall call,
                                                    const Guid& connection, std::string_view new_name) {
  const auto adapters = read_adapters(source);
  // A failed read gives another code than not_found, so a caller can tell an unknown state from a
  // connection that is gone.
  if (!adapters) return std::unexpected(ComError{com_results::unspecified, adapters.error()});
  const std::string guid = guid_text(connection);
  // Loopback is passed over even when its GUID matches, so it can be neither renamed nor taken
  // down from here.
  const auto adapter = std::ranges::find_if(*adapters, [&](const AdapterView& view) {
    return view.guid == guid && view.if_type != if_types::software_loopback;
  });
  if (adapter == adapters->end()) return std::unexpected(ComError{com_results::not_found, std::nullopt});
  // As Windows, one name per connection; the kernel would take a second.
  const bool taken =
      call == LinuxConnectionCall::rename && std::ranges::any_of(*adapters, [&](const AdapterView& view) {
        // The connection itself is left out of the comparison, so giving it the name it already
        // has is not refused as taken.
        return view.guid != guid && view.connection_name == new_name;
      });
  if (taken) return std::unexpected(ComError{com_results::already_exists, std::nullopt});
  // Starts out as success, which is what set_proxy_blanket returns once the lookup has passed.
  std::expected<void, RtnetlinkError> changed;
  switch (call) {
    case LinuxConnectionCall::set_proxy_blanket: break;
    case LinuxConnectionCall::rename: changed = set_link_alias(adapter->if_index, new_name); break;
    case LinuxConnectionCall::disconnect: changed = set_link_up(adapter->if_index, false); break;
    case LinuxConnectionCall::connect: changed = set_link_up(adapter->if_index, true); break;
  }
  if (!changed) {
    auto error = ComError::from_win32(windows_error_from_errno(changed.error().error, ErrnoContext::file));
    error.description = changed.error().text;
    return std::unexpected(std::move(error));
  }
  return {};
}

}  // namespace tarvelix::platform
