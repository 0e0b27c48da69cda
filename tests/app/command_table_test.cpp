/*
 * Checks the finished command table as its callers see it, by walking command_table() and by
 * asking find_command() for single names. The tests hold the number and spelling of the names, the
 * exactness of the lookup, the kind of chosen commands and the rule that the shutdown lane has a
 * single user. Adding or removing a command means changing the counts here.
 */
#include "app/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

namespace tarvelix::app {
namespace {

TEST(CommandTable, HoldsTheHostsNinetyEightCommands) {
  auto table = command_table();
  ASSERT_EQ(table.size(), 98u);
  // Collects the names already seen; insert reports false for a repeated one.
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& command : table) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    // The bounds fit the present names exactly: get_env has 7 letters and
    // query_network_connectivity_by_adapter_guids has 43.
    EXPECT_GE(command.name.size(), 7u) << command.name;
    EXPECT_LE(command.name.size(), 43u) << command.name;
    EXPECT_EQ(command.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string_view::npos)
        << command.name;
    if (command.kind == Kind::sync) ++sync;
  }
  // With 98 commands in all, this leaves 80 async ones.
  EXPECT_EQ(sync, 18);
}

TEST(CommandTable, LookupIsExact) {
  // Near misses in case, spaces and length. The last one begins with a real name and is 43 letters
  // long, so a length limit alone would not reject it.
  for (std::string_view unknown : {"Exit_app", "exit_app ", " exit_app", "exit_ap", "", "exit_a", "EXIT_APP",
                                   "ov_client_check_tcp_ack_optimization_extra_"}) {
    EXPECT_EQ(find_command(unknown), nullptr) << '"' << unknown << '"';
  }
  for (const auto& command : command_table()) {
    // The copy puts the name at another address, so the lookup has to compare letters, not
    // pointers.
    const Command* found = find_command(std::string(command.name));
    ASSERT_NE(found, nullptr) << command.name;
    EXPECT_EQ(found->name, command.name);
  }
  // Both names have 15 letters and the same ending, so a lookup by length or tail would confuse
  // them.
  ASSERT_NE(find_command("start_bootstrap"), find_command("retry_bootstrap"));
  EXPECT_EQ(find_command("start_bootstrap")->name, "start_bootstrap");
  EXPECT_EQ(find_command("retry_bootstrap")->name, "retry_bootstrap");
}

TEST(CommandTable, KindsFollowTheTable) {
  for (std::string_view name : {"exit_app", "get_env", "telemetry_page_ready", "native_process_has_visible_window",
                                "ov_client_init", "ung_require_restart", "native_network_quality_cancel"}) {
    // The names must be in the table, because find_command answers nullptr for others and the
    // result is dereferenced here.
    EXPECT_EQ(find_command(name)->kind, Kind::sync) << name;
  }
  for (std::string_view name : {"telemetry_append", "telemetry_shutdown", "get_computer_status", "compress"}) {
    EXPECT_EQ(find_command(name)->kind, Kind::async) << name;
  }
}

// exit_app runs at once on the shell's thread, telemetry_shutdown on a lane
// of its own: no other command's wait can hold either up.
TEST(CommandTable, TheShutdownRunsWhereNoOtherCommandWaits) {
  EXPECT_EQ(find_command("exit_app")->kind, Kind::sync);
  std::vector<std::string_view> beside_shutdown;
  for (const auto& command : command_table()) {
    // An empty lane compares unequal to any lane.
    if (command.kind == Kind::async && command.lane == core::Lane::shutdown) beside_shutdown.push_back(command.name);
  }
  EXPECT_EQ(beside_shutdown, std::vector<std::string_view>{"telemetry_shutdown"});
}

}  // namespace
}  // namespace tarvelix::app
