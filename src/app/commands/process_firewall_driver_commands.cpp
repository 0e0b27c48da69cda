// Windows administration: processes, firewall rules, driver remnants and
// PnP device status.

#include "app/command_declaration.h"
#include "native_system/arguments.h"
#include "native_system/driver_cleanup.h"
#include "native_system/firewall_commands.h"
#include "native_system/pnp_device_status.h"
#include "native_system/process_inventory.h"
#include "native_system/process_termination.h"
#include "platform/platform.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::app {
namespace {

using namespace arg;
using telemetry::SkipRule;
namespace errors = platform::windows_errors;

// The kill tools' codes for "no such process".
constexpr SkipRule kKillSkips[] = {{errors::wait_no_children.code, "process_not_running"},
                                   {errors::element_not_found.code, "process_not_running"}};
// Both codes lead to the same reason, so the check reports a missing rule in one way whichever of
// the two comes back. The table is attached to native_firewall_rule_exists alone; the deletion
// entry has no skip rules, so a missing rule is not turned into a skip there.
constexpr SkipRule kRuleExistsSkips[] = {{errors::file_not_found.code, "firewall_rule_not_found"},
                                         {errors::element_not_found.code, "firewall_rule_not_found"}};

}  // namespace

// Builds the entries for this group. Each one ties a name the page calls to a handler and says
// through params(...) which decoded arguments and platform facilities that handler receives. The
// specs shared by several entries are built once at the top and copied into each entry.
std::vector<Command> process_firewall_driver_commands() {
  using platform::Platform;
  // Used by the lookup, the tree kill and the window check, so a changed key or type here changes
  // what the page must send to all three.
  const auto pid = required<u32>("pid");
  const auto image_name = required<text>("imageName");
  // The four firewall entries share this key, which names the rule and not the program.
  const auto rule_name = required<text>("name");
  const auto processes = facility<&Platform::processes>();
  const auto firewall = facility<&Platform::firewall>();
  // Goes to the handlers with timed_ in their names: the four firewall ones and the two kills.
  const auto clock = facility<&Platform::clock>();
  // The process lookups, the device status and the window check are declared without it.
  const auto records = host_telemetry();
  // The driver remnants, the firewall's rules and the devices are kept in
  // the machine file: their waits on its lock fill a lane of their own.
  const auto machine_file = on_bare_named_thread(core::Lane::machine_file);
  // The two process lookups set .query themselves because their names start with none of the
  // prefixes in query_name_prefixes(). The kills share kKillSkips, so a process that has already
  // gone is a skip. The device status waits in the machine file's lane too, but through on_lane
  // and not through the bare named thread. The window check is the one synchronous entry and is
  // declared with command, so it names no lane.
  return {
      operation("native_cleanup_driver_remnants", Kind::async, machine_file,
                params(required<native_system::decode_driver_cleanup_plan>("plan"), whole_platform(), records),
                native_system::cleanup_driver_remnants),
      operation("native_find_process_by_pid", Kind::async, on_lane, params(pid, processes),
                native_system::found_process_by_pid, {.query = true}),
      operation("native_firewall_add_allow_program_rule", Kind::async, machine_file,
                params(rule_name, required<text>("programPath"), firewall, clock, records),
                native_system::timed_firewall_allow_program_rule),
      operation("native_firewall_add_block_rule", Kind::async, machine_file,
                params(rule_name, required<text>("dir"), required<u32_list>("ports"), required<text>("protocol"),
                       firewall, clock, records),
                native_system::timed_firewall_block_rule),
      operation("native_firewall_delete_rule", Kind::async, machine_file, params(rule_name, firewall, clock, records),
                native_system::timed_firewall_rule_deletion),
      operation("native_firewall_rule_exists", Kind::async, machine_file, params(rule_name, firewall, clock, records),
                native_system::timed_firewall_rule_check, {.outcome = {.skipped = kRuleExistsSkips}}),
      operation("native_kill_process_tree_by_pid", Kind::async, on_lane, params(pid, processes, clock, records),
                native_system::timed_kill_process_tree_by_pid, {.outcome = {.skipped = kKillSkips}}),
      operation("native_kill_processes_by_image_name", Kind::async, on_lane,
                params(image_name, processes, clock, records), native_system::timed_kill_processes_by_image_name,
                {.outcome = {.skipped = kKillSkips}}),
      operation("native_list_processes_by_image_name", Kind::async, on_lane, params(image_name, processes),
                native_system::listed_processes_by_image_name, {.query = true}),
      operation("native_pnp_device_status_by_id", Kind::async, on_lane(core::Lane::machine_file),
                params(required<text>("deviceId"), facility<&Platform::device_nodes>()),
                native_system::pnp_device_status_answer),
      command("native_process_has_visible_window", Kind::sync,
              params(pid, required<text>("className"), facility<&Platform::windows>()),
              native_system::process_has_visible_window),
  };
}

}  // namespace tarvelix::app
