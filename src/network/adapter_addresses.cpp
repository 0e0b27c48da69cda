#include "network/adapter_addresses.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "core/unicode_space.h"
#include "core/utf8.h"
#include "network/adapter_key.h"

namespace tarvelix::network {
namespace {

// Windows holds at most 8 bytes of a physical address.
constexpr std::size_t max_physical_address = 8;

std::optional<std::string> mac_address(const std::vector<std::uint8_t>& address) {
  if (address.empty()) return std::nullopt;
  return platform::physical_address_text(std::span(address).first(std::min(address.size(), max_physical_address)));
}

std::string braced_adapter_name(const std::string& adapter_name, const std::string& key) {
  if (!adapter_name.empty() && adapter_name.front() == '{' && adapter_name.back() == '}') return adapter_name;
  return "{" + key + "}";
}

}  // namespace

std::optional<AdapterAddressRecord> adapter_address_record(const platform::IpAdapterAddresses& adapter) {
  if (adapter.if_type == 24 || core::trim_unicode(adapter.friendly_name).empty() || !adapter.adapter_name) {
    return std::nullopt;
  }
  const std::string adapter_name = core::to_valid_utf8(*adapter.adapter_name);
  const std::string key = adapter_key_from_guid_text(adapter_name);
  return AdapterAddressRecord{
      .name = adapter.description.empty() ? adapter.friendly_name : adapter.description,
      .friendly_name = adapter.friendly_name,
      .guid = key,
      .adapter_name = braced_adapter_name(adapter_name, key),
      .mac_address = mac_address(adapter.physical_address),
      .luid = adapter.luid,
      .if_index = adapter.if_index,
      .oper_status = adapter.oper_status > std::numeric_limits<std::uint16_t>::max()
                         ? std::uint16_t{0}
                         : static_cast<std::uint16_t>(adapter.oper_status),
      .is_wireless = adapter.if_type == 71,
  };
}

platform::AdapterAddressesCall call_adapter_addresses(const platform::IpHelper& ip_helper) {
  auto call = ip_helper.get_adapters_addresses(first_adapter_buffer_size);
  while (call.result == platform::windows_errors::buffer_overflow.code) {
    call = ip_helper.get_adapters_addresses(call.size_needed);
  }
  return call;
}

std::expected<std::vector<platform::IpAdapterAddresses>, std::string> read_adapter_list(
    const platform::IpHelper& ip_helper) {
  auto call = call_adapter_addresses(ip_helper);
  if (call.result == platform::windows_errors::no_data.code) return std::vector<platform::IpAdapterAddresses>{};
  if (call.result != platform::windows_errors::success.code) {
    return std::unexpected("GetAdaptersAddresses failed: " + std::to_string(call.result));
  }
  return std::move(call.adapters);
}

std::expected<std::vector<AdapterAddressRecord>, std::string> list_adapter_addresses(
    const platform::IpHelper& ip_helper) {
  const auto adapters = read_adapter_list(ip_helper);
  if (!adapters) return std::unexpected(adapters.error());
  std::vector<AdapterAddressRecord> records;
  for (const auto& adapter : *adapters) {
    if (auto record = adapter_address_record(adapter)) records.push_back(*std::move(record));
  }
  return records;
}

}  // namespace tarvelix::network
