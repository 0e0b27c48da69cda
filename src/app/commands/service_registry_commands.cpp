// Windows administration: services, registry values and the installation
// state. The service commands report most Windows failures inside their
// command output; the codes below mean there was nothing to do.

#include "app/command_declaration.h"
#include "native_system/arguments.h"
#include "native_system/installation_state.h"
#include "native_system/registry_values.h"
#include "native_system/service_commands.h"
#include "platform/platform.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::app {
namespace {

using namespace arg;
using telemetry::SkipRule;
namespace errors = platform::windows_errors;

// Kept apart from the tables because the query, stop and delete tables below all begin with it; a
// service that is not installed therefore gets the same reason in each.
constexpr SkipRule kNotInstalled{errors::service_does_not_exist.code, "service_not_installed"};
constexpr SkipRule kQuerySkips[] = {kNotInstalled};
// The two codes keep separate reasons, so a service that is absent can be told from one that is
// installed but not running. The start entry uses no skip table.
constexpr SkipRule kStopSkips[] = {kNotInstalled, {errors::service_not_active.code, "service_already_stopped"}};
// Windows gives the second code when an earlier delete has already marked the service, which then
// disappears once its open handles are closed. Another delete has nothing to add.
constexpr SkipRule kDeleteSkips[] = {kNotInstalled,
                                     {errors::service_marked_for_delete.code, "service_pending_deletion"}};
// Shared by the configuration and the single query, and passed by address as each_member to the
// batch query. It must keep static storage, as it has at namespace scope: a local object would
// leave that pointer dangling after the table is built.
constexpr telemetry::OutcomeRules kQueryOutcome{.skipped = kQuerySkips};

}  // namespace

// Builds the service, registry and installation state entries. The handlers get their access to
// Windows through the facilities passed in params(...), and the lane is chosen for each entry by
// what it may have to wait for.
std::vector<Command> service_registry_commands() {
  using platform::Platform;
  // Six service entries take this key. The batch query reads a list under "names" instead.
  const auto name = required<text>("name");
  const auto registry = facility<&Platform::registry>();
  // The start entry does not use this. It answers later and asks for the whole platform state,
  // while the stop entry keeps its place in the service_waits lane and uses this facility.
  const auto services = facility<&Platform::service_manager>();
  // The two service queries take records but no clock, and the start entry takes called_at() in
  // its place.
  const auto clock = facility<&Platform::clock>();
  const auto records = host_telemetry();
  // Every one but the service's start and stop meets the machine file's
  // lock, which another program may keep: their waits fill a lane of their
  // own.
  const auto machine_file = on_lane(core::Lane::machine_file);
  // The names native_service_query and native_service_query_many both match a prefix in
  // query_name_prefixes(), so both have to keep .query = true. The installation state and the
  // registry write use the same lane as the others here but run on a bare named thread.
  return {
      operation("delete_registry_value", Kind::async, machine_file,
                params(required<text>("path"), required<text>("valueName"), registry),
                native_system::delete_registry_value_in_hives),
      operation("native_installation_state", Kind::async, on_bare_named_thread(core::Lane::machine_file),
                params(required<native_system::decode_installation_state_query>("query"), whole_platform()),
                native_system::query_installation_state),
      operation("native_registry_write_values", Kind::async, on_bare_named_thread(core::Lane::machine_file),
                params(required<native_system::decode_registry_hive>("hive"), required<text>("path"),
                       required<native_system::decode_registry_values>("values"), registry),
                native_system::write_registry_values),
      operation("native_service_config", Kind::async, machine_file, params(name, services, clock, records),
                native_system::timed_service_config, {.outcome = kQueryOutcome}),
      operation("native_service_create", Kind::async, machine_file,
                params(name, required<text>("binPath"), required<text>("displayName"), services, clock, records),
                native_system::timed_service_create),
      operation("native_service_delete", Kind::async, machine_file, params(name, services, clock, records),
                native_system::timed_service_delete, {.outcome = {.skipped = kDeleteSkips}}),
      operation("native_service_query", Kind::async, machine_file, params(name, services, records),
                native_system::observed_service_query, {.query = true, .outcome = kQueryOutcome}),
      operation("native_service_query_many", Kind::async, machine_file,
                params(required<text_list>("names"), services, records), native_system::observed_service_queries,
                {.query = true, .outcome = {.each_member = &kQueryOutcome}}),
      // Both wait for the service to reach its state.
      operation("native_service_start", Kind::async,
                answers_later<native_system::NativeCommandOutput>(core::Lane::service_waits),
                params(name, state<Platform>("platform"), records, host_runtime(), command_name(), called_at()),
                native_system::timed_service_start),
      operation("native_service_stop", Kind::async, on_lane(core::Lane::service_waits),
                params(name, services, clock, records), native_system::timed_service_stop,
                {.outcome = {.skipped = kStopSkips}}),
      operation("read_registry_value", Kind::async, machine_file,
                params(required<text>("path"), required<text>("valueName"), registry),
                native_system::read_registry_string),
  };
}

}  // namespace tarvelix::app
