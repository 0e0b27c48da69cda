#pragma once
// The Windows service control manager: a connection to it, services opened
// through it by name, and what a service handle can do. Names are matched
// without regard to case. Handles close when they go; access is checked per
// call against what the open asked for, as Windows does.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

using ServiceAccessMask = std::uint32_t;

namespace manager_access {
inline constexpr ServiceAccessMask connect = 0x0001;
inline constexpr ServiceAccessMask create_service = 0x0002;
}  // namespace manager_access

namespace service_access {
inline constexpr ServiceAccessMask query_config = 0x0001;
inline constexpr ServiceAccessMask query_status = 0x0004;
inline constexpr ServiceAccessMask start = 0x0010;
inline constexpr ServiceAccessMask stop = 0x0020;
inline constexpr ServiceAccessMask remove = 0x10000;  // DELETE
inline constexpr ServiceAccessMask all = 0xF01FF;
}  // namespace service_access

// Values of ServiceStatus::current_state; other values may be reported too.
namespace service_states {
inline constexpr std::uint32_t stopped = 1;
inline constexpr std::uint32_t start_pending = 2;
inline constexpr std::uint32_t stop_pending = 3;
inline constexpr std::uint32_t running = 4;
inline constexpr std::uint32_t continue_pending = 5;
inline constexpr std::uint32_t pause_pending = 6;
inline constexpr std::uint32_t paused = 7;
}  // namespace service_states

namespace service_types {
inline constexpr std::uint32_t kernel_driver = 0x1;
inline constexpr std::uint32_t own_process = 0x10;
}  // namespace service_types

namespace service_start_types {
inline constexpr std::uint32_t boot = 0;
inline constexpr std::uint32_t system = 1;
inline constexpr std::uint32_t automatic = 2;
inline constexpr std::uint32_t on_demand = 3;
inline constexpr std::uint32_t disabled = 4;
}  // namespace service_start_types

inline constexpr std::uint32_t service_error_normal = 1;

struct ServiceStatus {
  std::uint32_t service_type = service_types::own_process;
  std::uint32_t current_state = service_states::stopped;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint = 0;  // milliseconds
  std::uint32_t process_id = 0;

  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

struct ServiceConfig {
  std::uint32_t service_type = service_types::own_process;
  std::uint32_t start_type = service_start_types::on_demand;
  std::uint32_t error_control = service_error_normal;
  std::string binary_path{};
  std::string load_order_group{};
  std::uint32_t tag = 0;
  std::string display_name{};

  friend bool operator==(const ServiceConfig&, const ServiceConfig&) = default;
};

// An open service. Errors: access_denied when the open did not ask for the
// call's right, service_marked_for_delete once the service has gone.
class Service {
 public:
  virtual ~Service() = default;

  virtual std::expected<ServiceStatus, WindowsError> query_status() = 0;
  virtual std::expected<ServiceConfig, WindowsError> query_config() = 0;
  // service_already_running unless stopped, service_disabled,
  // service_marked_for_delete.
  virtual std::expected<void, WindowsError> start() = 0;
  // The status right after the request. service_not_active when stopped,
  // service_cannot_accept_ctrl while a start or stop is pending.
  virtual std::expected<ServiceStatus, WindowsError> stop() = 0;
  // Marks the service for deletion; it goes once it is stopped.
  // service_marked_for_delete when it already is.
  virtual std::expected<void, WindowsError> remove() = 0;
};

class ServiceManagerConnection {
 public:
  virtual ~ServiceManagerConnection() = default;

  // service_does_not_exist, invalid_name (empty, a slash or a backslash).
  virtual std::expected<std::unique_ptr<Service>, WindowsError> open_service(std::string_view name,
                                                                             ServiceAccessMask access) = 0;
  // A new stopped service. service_exists, service_marked_for_delete (the
  // name's service is still going), duplicate_service_name (the display
  // name is another service's), invalid_name, invalid_parameter (no binary
  // path).
  virtual std::expected<std::unique_ptr<Service>, WindowsError> create_service(std::string_view name,
                                                                               const ServiceConfig& config,
                                                                               ServiceAccessMask access) = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;

  virtual std::expected<std::unique_ptr<ServiceManagerConnection>, WindowsError> connect(ServiceAccessMask access) = 0;
};

// The registry key that holds a service's configuration, under
// HKEY_LOCAL_MACHINE.
std::string service_registry_path(std::string_view name);

}  // namespace tarvelix::platform
