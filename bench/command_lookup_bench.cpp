// Command-name lookup: every table name, and names that miss.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/command_table.h"

namespace {

using tarvelix::app::command_table;
using tarvelix::app::find_command;

// Each iteration is one pass over a copy of the table's names, made before the loop so that the
// copying is not timed.
void BM_LookupEveryCommand(benchmark::State& state) {
  std::vector<std::string> names;
  for (const auto& command : command_table()) names.emplace_back(command.name);
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(find_command(name));
  }
  // Counted per name, so the reported rate is lookups per second and stays comparable when the
  // table grows.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_LookupEveryCommand);

void BM_LookupMisses(benchmark::State& state) {
  // These names must stay out of the command table: results are discarded, so one that became a
  // command would be timed as a hit without an error.
  const std::vector<std::string> names = {"exit_ap", "Exit_app", "native_service_starts", "x",
                                          "query_network_adapter_info_"};
  for (auto _ : state) {
    for (const auto& name : names) benchmark::DoNotOptimize(find_command(name));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}
BENCHMARK(BM_LookupMisses);

}  // namespace

BENCHMARK_MAIN();
