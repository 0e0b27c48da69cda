#pragma once
// Finding an adapter's interface GUID by its connection name in the IP
// Helper adapter list, for the calls that take a GUID value.

#include <expected>
#include <string>
#include <string_view>

#include "platform/ip_helper.h"
#include "platform/windows/guid.h"

namespace tarvelix::network {

struct AdapterGuid {
  std::string text;  // the adapter key of AdapterName
  platform::Guid value;

  friend bool operator==(const AdapterGuid&, const AdapterGuid&) = default;
};

// The first adapter whose FriendlyName is `name` exactly (no trimming, case
// counts) and that has an AdapterName. Errors: "network adapter `NAME` not
// found" (also for an empty list), "GetAdaptersAddresses failed: CODE",
// "adapter guid is not utf-8: ..." and "invalid adapter guid `TEXT`" (with
// ": invalid digit found in string" for a character that is no hexadecimal
// digit).
std::expected<AdapterGuid, std::string> find_adapter_guid_by_name(const platform::IpHelper& ip_helper,
                                                                  std::string_view name);

}  // namespace tarvelix::network
