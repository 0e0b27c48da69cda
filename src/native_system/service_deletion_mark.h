#pragma once
// The mark Windows leaves on a service it was asked to delete while the
// service was in use: the REG_DWORD DeleteFlag under
// HKLM\SYSTEM\CurrentControlSet\Services\<name>, non-zero until the restart
// that removes the service.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "platform/registry.h"

namespace tarvelix::native_system {

struct ServiceDeletionMark {
  bool installed = false;                    // the service key exists
  std::optional<std::uint32_t> delete_flag;  // nullopt: no DeleteFlag value

  bool marked() const { return delete_flag.value_or(0) != 0; }

  friend bool operator==(const ServiceDeletionMark&, const ServiceDeletionMark&) = default;
};

// Which read failed, so that callers can word the failure.
enum class DeletionMarkStep { open_service_key, read_delete_flag };

struct DeletionMarkFailure {
  DeletionMarkStep step = DeletionMarkStep::open_service_key;
  platform::WindowsError error;

  friend bool operator==(const DeletionMarkFailure&, const DeletionMarkFailure&) = default;
};

// A missing key or a missing DeleteFlag is an answer; a DeleteFlag that is
// not a 4-byte REG_DWORD fails reading with invalid_data (13).
std::expected<ServiceDeletionMark, DeletionMarkFailure> read_service_deletion_mark(const platform::Registry& registry,
                                                                                   std::string_view name);

}  // namespace tarvelix::native_system
