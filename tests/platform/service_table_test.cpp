/*
 * These tests put the service rules to ServiceTable directly, with no handles, registry or file in
 * between. One test replays lists of calls, each list on a table of its own, and compares the
 * Windows code and the state of every call; the others look at status fields those lists leave
 * out, such as process ids, checkpoints and wait hints. Reading a status can move the service to
 * its next state, so the number and order of reads matter throughout.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/standin/service_table.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

namespace states = service_states;

enum class Op { create, start, stop, remove, read };

// One call of the rules: what it answers (a Windows code) and, for reads and
// stops, the state shown.
struct Call {
  // The cases fill these members by position, so their order counts: {Op::create, 1078, 0, "Svc",
  // "SEEDED"} means code 1078, state 0, the name Svc and the display name SEEDED.
  Op op;
  std::uint32_t code = 0;
  // Compared only for reads and stops that succeed; elsewhere it stays 0 as a filler.
  std::uint32_t state = 0;
  std::string name = "Svc";
  std::string display_name = "Some Service";
  std::string binary_path = "C:\\svc.exe";
};

struct Case {
  const char* what;
  std::vector<ServiceEntry> seeded;
  std::vector<Call> calls;
};

// The display name is the same for every seeded entry, and the case on what create refuses relies
// on it to provoke a clash. Without a start_walk, a start goes through start_pending to running.
ServiceEntry seeded(std::string name, std::uint32_t state, std::vector<StatusStep> start_walk = {}) {
  return {.name = std::move(name),
          .config = {.binary_path = "C:\\seeded.exe", .display_name = "Seeded"},
          .status = {.state = state},
          .start_walk = std::move(start_walk)};
}

// Brings every call to one result type: the state for reads and stops, 0 for calls that show none,
// and the table's own error otherwise.
std::expected<std::uint32_t, WindowsError> run(ServiceTable& table, const Call& call) {
  // Create is handled before key_of because it takes the name as given and has to refuse a bad one
  // itself. Behind key_of, the cases for 123 would no longer test create.
  if (call.op == Op::create) {
    const auto created = table.create(call.name, {.binary_path = call.binary_path, .display_name = call.display_name});
    if (!created) return std::unexpected(created.error());
    return 0;
  }
  // The table's other calls take a key in place of a name. The key is the same for any spelling in
  // upper or lower case; for Svc it is SVC, which the later tests pass directly.
  const auto key = ServiceTable::key_of(call.name);
  if (!key) return std::unexpected(key.error());
  const auto shown = [](const auto& status) -> std::expected<std::uint32_t, WindowsError> {
    if (!status) return std::unexpected(status.error());
    return status->current_state;
  };
  const auto plain = [](const auto& done) -> std::expected<std::uint32_t, WindowsError> {
    if (!done) return std::unexpected(done.error());
    return 0;
  };
  switch (call.op) {
    case Op::start: return plain(table.start(*key));
    case Op::stop: return shown(table.stop(*key));
    case Op::remove: return plain(table.mark_for_delete(*key));
    case Op::read: return shown(table.read_status(*key));
    // Already answered above; it is listed so that the switch names every Op.
    case Op::create: break;
  }
  return 0;
}

TEST(ServiceTableTest, CallsFollowWindowsRulesAndScriptedWalks) {
  // Calls within a case build on each other. With .reads = 3, three reads show start_pending and
  // the fourth shows running; the last step of a walk then stays for further reads. Service names
  // and display names share one space without regard to case: the display name "taken" clashes
  // with the service Taken, and the name "seeded" with the display name Seeded. Empty display
  // names do not clash with each other. A name may have 256 characters, but not 257.
  const Case cases[] = {
      {"a created service is stopped and starts through its pending state",
       {},
       {{Op::create},
        {Op::read, 0, states::stopped},
        {Op::start},
        {Op::read, 0, states::start_pending},
        {Op::read, 0, states::running},
        {Op::read, 0, states::running},
        {Op::start, 1056}}},
      {"names match without regard to case",
       {},
       {{Op::create, 0, 0, "MySvc"},
        {Op::start, 0, 0, "MYSVC"},
        {Op::read, 0, states::start_pending, "mysvc"},
        {Op::create, 1073, 0, "mysvc", "Other"}}},
      {"a start while pending is already running; a stop while pending cannot be taken",
       {seeded("Svc", states::stopped, {{.state = states::start_pending}})},
       {{Op::start}, {Op::start, 1056}, {Op::stop, 1061}}},
      {"a stop answers the state right after it, and reads walk on to stopped",
       {seeded("Svc", states::running)},
       {{Op::stop, 0, states::stop_pending},
        {Op::stop, 1061},
        {Op::read, 0, states::stop_pending},
        {Op::read, 0, states::stopped},
        {Op::stop, 1062}}},
      {"a scripted start that stops while starting",
       {seeded("Svc", states::stopped,
               {{.state = states::start_pending, .checkpoint = 1},
                {.state = states::start_pending, .checkpoint = 2},
                {.state = states::stopped}})},
       {{Op::start},
        {Op::read, 0, states::start_pending},
        {Op::read, 0, states::start_pending},
        {Op::read, 0, states::stopped},
        {Op::read, 0, states::stopped},
        {Op::start}}},
      {"a step shows for as many reads as it is scripted for",
       {seeded("Svc", states::stopped, {{.state = states::start_pending, .reads = 3}, {.state = states::running}})},
       {{Op::start},
        {Op::read, 0, states::start_pending},
        {Op::read, 0, states::start_pending},
        {Op::read, 0, states::start_pending},
        {Op::read, 0, states::running}}},
      {"a running service deleted is marked, keeps running and goes once it has stopped",
       {seeded("Svc", states::running)},
       {{Op::remove},
        {Op::read, 0, states::running},
        {Op::remove, 1072},
        {Op::start, 1072},
        {Op::create, 1072, 0, "SVC", "Other"},
        {Op::stop, 0, states::stop_pending},
        {Op::read, 0, states::stop_pending},
        {Op::read, 0, states::stopped},
        {Op::read, 1060},
        {Op::create}}},
      {"a stopped service deleted goes at once",
       {},
       {{Op::create}, {Op::remove}, {Op::read, 1060}, {Op::remove, 1060}, {Op::start, 1060}, {Op::create}}},
      {"what create refuses",
       {seeded("Taken", states::stopped)},
       {{Op::create, 123, 0, ""},
        {Op::create, 123, 0, "a\\b"},
        {Op::create, 123, 0, "a/b"},
        {Op::create, 123, 0, std::string(257, 'n')},
        {Op::create, 87, 0, "Svc", "Display", ""},
        {Op::create, 1078, 0, "Svc", "SEEDED"},
        {Op::create, 1078, 0, "Svc", "taken"},
        {Op::create, 1078, 0, "seeded", ""},
        {Op::create, 0, 0, std::string(256, 'n'), ""},
        {Op::create, 0, 0, "Svc", ""}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // A new table for each case, so no services or used-up steps carry over.
    ServiceTable table;
    for (const auto& entry : test.seeded) ASSERT_TRUE(table.add(entry));
    for (std::size_t i = 0; i < test.calls.size(); ++i) {
      SCOPED_TRACE("call " + std::to_string(i));
      const auto& call = test.calls[i];
      const auto result = run(table, call);
      EXPECT_EQ(test_support::error_code(result), call.code);
      // A refused call has no state to look at, so the value is read only after a success.
      if (result && (call.op == Op::read || call.op == Op::stop)) {
        EXPECT_EQ(*result, call.state);
      }
    }
  }
}

TEST(ServiceTableTest, ProcessIdsComeWithAStartAndGoWithTheStop) {
  ServiceTable table;
  ASSERT_TRUE(table.add(seeded("Svc", states::stopped)));
  // This entry is never started here; its id 9000 only sets the point from which new ids count.
  ASSERT_TRUE(table.add({.name = "Kept",
                         .config = {.binary_path = "C:\\k.exe"},
                         .status = {.state = states::running},
                         .process_id = 9000}));
  ASSERT_TRUE(table.start("SVC"));
  const auto pending = table.read_status("SVC");
  ASSERT_TRUE(pending);
  // Past the highest id the table holds, a multiple of four like Windows'.
  EXPECT_EQ(pending->process_id, 9004u);
  EXPECT_EQ(table.read_status("SVC")->process_id, 9004u);
  // The two reads above took Svc through pending to running, without which the stop would be
  // refused.
  ASSERT_TRUE(table.stop("SVC"));
  // While the stop is pending the process still has its id; the next read shows stopped, and with
  // it 0.
  EXPECT_EQ(table.read_status("SVC")->process_id, 9004u);
  EXPECT_EQ(table.read_status("SVC")->process_id, 0u);
  ASSERT_TRUE(table.start("SVC"));
  // 9004 is not given out again. After the stop the highest id left in the table is 9000, so the
  // count has to remember what it handed out and goes on to 9008.
  EXPECT_EQ(table.read_status("SVC")->process_id, 9008u);
}

// Another host's changes loaded into the table: the next start counts on
// from the highest id the table then holds, as after a load of the whole.
TEST(ServiceTableTest, AStartAfterLoadedChangesCountsOnFromTheLoadedIds) {
  ServiceTable table;
  ASSERT_TRUE(table.add(seeded("Svc", states::stopped)));
  ASSERT_TRUE(table.add({.name = "Old", .status = {.state = states::running}, .process_id = 9000}));
  // Each change is a key with the entry it now has, or nullopt for a service that is gone. The
  // keys are in the upper-case form that the table uses.
  std::vector<std::pair<std::string, std::optional<ServiceEntry>>> changes;
  changes.emplace_back("OLD", std::nullopt);
  changes.emplace_back("NEW", ServiceEntry{.name = "New", .status = {.state = states::running}, .process_id = 7000});
  table.load_changes(std::move(changes));
  ASSERT_TRUE(table.start("SVC"));
  // The 9000 left with OLD, so the highest id is New's 7000 and the next is 7004. Counting on from
  // the earlier highest would give 9004.
  EXPECT_EQ(table.read_status("SVC")->process_id, 7004u);
}

TEST(ServiceTableTest, StatusCarriesTheScriptedCheckpointAndWaitHint) {
  ServiceTable table;
  ASSERT_TRUE(table.add(seeded(
      "Svc", states::stopped, {{.state = states::start_pending, .checkpoint = 7, .wait_hint = 30'000}, {.state = 9}})));
  ASSERT_TRUE(table.start("SVC"));
  const auto first = table.read_status("SVC");
  ASSERT_TRUE(first);
  // The expected process id is taken from the answer itself, so this compares the other fields;
  // the check after it makes sure that the id is not 0.
  EXPECT_EQ(*first, (ServiceStatus{.service_type = service_types::own_process,
                                   .current_state = states::start_pending,
                                   .checkpoint = 7,
                                   .wait_hint = 30'000,
                                   .process_id = first->process_id}));
  EXPECT_NE(first->process_id, 0u);
  // A state outside Windows' seven is shown as scripted.
  EXPECT_EQ(table.read_status("SVC")->current_state, 9u);
}

}  // namespace
}  // namespace tarvelix::platform::standin
