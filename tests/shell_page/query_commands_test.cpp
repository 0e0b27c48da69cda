// The page's list of query commands and the host's are one rule: checked
// over every command of the host's table and every name the page lists.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/command_table.h"
#include "telemetry/operation_outcome.h"

namespace {

const char* const kPageList = TARVELIX_SOURCE_DIR "/dist/shell/src/query_commands.json";

struct PageRule {
  std::vector<std::string> prefixes;
  std::vector<std::string> names;

  bool is_query(std::string_view command) const {
    for (const auto& prefix : prefixes) {
      if (command.starts_with(prefix)) return true;
    }
    return std::ranges::find(names, command) != names.end();
  }
};

PageRule page_rule() {
  std::ifstream in(kPageList);
  const auto list = nlohmann::json::parse(in);
  return {list.at("prefixes").get<std::vector<std::string>>(), list.at("names").get<std::vector<std::string>>()};
}

TEST(QueryCommands, PageAndHostAgreeOnEveryCommandOfTheTable) {
  const auto page = page_rule();
  ASSERT_FALSE(tarvelix::app::command_table().empty());
  for (const auto& command : tarvelix::app::command_table()) {
    EXPECT_EQ(page.is_query(command.name), tarvelix::telemetry::is_query_operation(command.name)) << command.name;
  }
}

TEST(QueryCommands, EveryNameAndPrefixOfThePageIsAHostQuery) {
  const auto page = page_rule();
  for (const auto& name : page.names) EXPECT_TRUE(tarvelix::telemetry::is_query_operation(name)) << name;
  for (const auto& prefix : page.prefixes) {
    EXPECT_TRUE(tarvelix::telemetry::is_query_operation(prefix + "anything")) << prefix;
  }
}

}  // namespace
