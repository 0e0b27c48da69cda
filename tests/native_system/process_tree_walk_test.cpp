// The walk that orders a tree's termination: pre-order, the child last in
// the snapshot first, loops taken once, and no adoption by a reused id.

#include <gtest/gtest.h>

#include <vector>

#include "native_system/process_termination.h"

namespace tarvelix::native_system {
namespace {

using platform::ProcessEntry;

struct WalkCase {
  const char* name;
  std::vector<ProcessEntry> processes;  // start times as given
  std::uint32_t root;
  std::vector<std::uint32_t> order;
};

class ProcessTreeWalk : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ProcessTreeWalk, VisitsInPreOrder) {
  EXPECT_EQ(collect_process_tree(GetParam().processes, GetParam().root), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessTreeWalk,
    ::testing::Values(WalkCase{"worked_example",
                               {{10, 1, "a", 1}, {20, 10, "b", 2}, {30, 10, "c", 3}, {40, 20, "d", 4}},
                               10,
                               {10, 30, 20, 40}},
                      WalkCase{"own_parent", {{10, 10, "a", 1}, {20, 10, "b", 2}}, 10, {10, 20}},
                      WalkCase{"parents_of_each_other", {{10, 20, "a", 1}, {20, 10, "b", 1}}, 10, {10, 20}},
                      WalkCase{"same_start_tick", {{10, 1, "a", 5}, {20, 10, "b", 5}}, 10, {10, 20}},
                      WalkCase{"reused_parent_id",
                               {{20, 10, "orphan", 1}, {10, 1, "newcomer", 2}, {30, 10, "child", 3}},
                               10,
                               {10, 30}},
                      WalkCase{"absent_root", {{10, 1, "a", 1}}, 99, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelix::native_system
