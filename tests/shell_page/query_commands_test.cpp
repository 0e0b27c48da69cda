// The page's list of query commands and the host's are one rule: checked
// over every command of the host's table (each declares whether it is a
// query) and every name and prefix the page lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "app/command_table.h"
#include "support/build_paths.h"

namespace {

const std::string kPageList =
    std::string(tarvelix::test_support::build_paths::shell_page_generated_dir) + "/query_commands.json";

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
    EXPECT_EQ(page.is_query(command.name), tarvelix::app::is_query(command)) << command.name;
  }
}

TEST(QueryCommands, EveryNameAndPrefixOfThePageIsAHostQuery) {
  const auto page = page_rule();
  for (const auto& name : page.names) {
    const auto* command = tarvelix::app::find_command(name);
    EXPECT_TRUE(command != nullptr && tarvelix::app::is_query(*command)) << name;
  }
  // A prefix that names no command of the table would be a stale rule.
  for (const auto& prefix : page.prefixes) {
    EXPECT_TRUE(std::ranges::any_of(tarvelix::app::command_table(), [&](const auto& command) {
      return command.name.starts_with(prefix);
    })) << prefix;
  }
}

}  // namespace
