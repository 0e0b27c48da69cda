// Windows administration: services, registry values and the installation
// state. The service commands report most Windows failures inside their
// command output; the codes below mean there was nothing to do.

#include "app/command_declaration.h"
#include "native_system/installation_state.h"
#include "native_system/registry_commands.h"
#include "native_system/service_commands.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::app {
namespace {

using namespace arg;
using telemetry::SkipRule;
namespace errors = platform::windows_errors;

constexpr SkipRule kNotInstalled{errors::service_does_not_exist.code, "service_not_installed"};
constexpr SkipRule kQuerySkips[] = {kNotInstalled};
constexpr SkipRule kStopSkips[] = {kNotInstalled, {errors::service_not_active.code, "service_already_stopped"}};
constexpr SkipRule kDeleteSkips[] = {kNotInstalled,
                                     {errors::service_marked_for_delete.code, "service_pending_deletion"}};
constexpr telemetry::OutcomeRules kQueryOutcome{.skipped = kQuerySkips};

}  // namespace

std::vector<Command> service_registry_commands() {
  const auto name = required<text>("name");
  const auto host_platform = state<platform::Platform>("platform");
  const auto records = host_telemetry();
  return {
      operation("delete_registry_value", Kind::Async,
                params(required<text>("path"), required<text>("valueName"), state<platform::Platform>("platform")),
                native_system::delete_registry_value),
      operation("native_installation_state", Kind::Async,
                params(required<installation_state_query>("query"), host_platform),
                native_system::native_installation_state),
      operation("native_registry_write_values", Kind::Async,
                params(required<registry_hive>("hive"), required<text>("path"), required<registry_values>("values"),
                       state<platform::Platform>("platform")),
                native_system::native_registry_write_values),
      operation("native_service_config", Kind::Async, params(name, host_platform, records),
                native_system::native_service_config, {.outcome = kQueryOutcome}),
      operation("native_service_create", Kind::Async,
                params(name, required<text>("binPath"), required<text>("displayName"), host_platform, records),
                native_system::native_service_create),
      operation("native_service_delete", Kind::Async, params(name, host_platform, records),
                native_system::native_service_delete, {.outcome = {.skipped = kDeleteSkips}}),
      operation("native_service_query", Kind::Async, params(name, host_platform, records),
                native_system::native_service_query, {.query = true, .outcome = kQueryOutcome}),
      operation("native_service_query_many", Kind::Async, params(required<text_list>("names"), host_platform, records),
                native_system::native_service_query_many, {.query = true, .outcome = {.each_member = &kQueryOutcome}}),
      operation("native_service_start", Kind::Async, params(name, host_platform, records),
                native_system::native_service_start),
      operation("native_service_stop", Kind::Async, params(name, host_platform, records),
                native_system::native_service_stop, {.outcome = {.skipped = kStopSkips}}),
      operation("read_registry_value", Kind::Async,
                params(required<text>("path"), required<text>("valueName"), state<platform::Platform>("platform")),
                native_system::read_registry_value),
  };
}

}  // namespace tarvelix::app
