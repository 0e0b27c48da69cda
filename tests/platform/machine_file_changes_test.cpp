// The count of changes in the machine file's lock file: its text as hosts
// of this build and of older ones write and read it, its stamps, and what
// tells a host that the file may have been written since it looked.

#include "platform/standin/machine_file_changes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "platform/file_lock.h"
#include "test_support.h"

namespace tarvelix::platform::standin {

void PrintTo(const MachineFileChanges& changes, std::ostream* out) {
  *out << "{count " << changes.count << ", stamp " << changes.stamp << "}";
}

namespace {

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

TEST(MachineFileChangesTest, TheTextIsTheCountInDecimalAndItsStampInHexadecimal) {
  const struct {
    MachineFileChanges changes;
    const char* text;
  } cases[] = {
      {{0, 0}, "0\n"},
      {{12, 0}, "12\n"},  // as a host that keeps no stamp writes it
      {{12, 0xff}, "12 ff\n"},
      {{UINT64_MAX, UINT64_MAX}, "18446744073709551615 ffffffffffffffff\n"},
  };
  for (const auto& [changes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(changes.text(), text);
    EXPECT_EQ(MachineFileChanges::from_text(text), changes);
  }
}

TEST(MachineFileChangesTest, AnythingButACountReadsAsNone) {
  const struct {
    const char* text;
    MachineFileChanges changes;
  } cases[] = {
      {"", {0, 0}},         {"notes", {0, 0}},     {"-1\n", {0, 0}},      {"99999999999999999999999\n", {0, 0}},
      {"12 zz\n", {12, 0}}, {"12x ff\n", {12, 0}}, {"12 ff", {12, 0xff}},
  };
  for (const auto& [text, changes] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(MachineFileChanges::from_text(text), changes);
  }
}

// A count set back and counted on again reaches a count seen before, but
// never with its stamp.
TEST(MachineFileChangesTest, EachCountMovedOnHasAStampOfItsOwn) {
  const MachineFileChanges seen{.count = 5, .stamp = 7};
  const auto one = seen.next();
  const auto other = seen.next();
  EXPECT_EQ(one.count, 6u);
  EXPECT_EQ(other.count, 6u);
  EXPECT_NE(one.stamp, 0u);
  EXPECT_NE(one.stamp, other.stamp);

  EXPECT_FALSE(one.moved_since(one));
  EXPECT_TRUE(one.moved_since(seen));
  EXPECT_TRUE(one.moved_since(other));
  EXPECT_TRUE(seen.moved_since(one)) << "a count gone back";
  EXPECT_TRUE(seen.moved_since(std::nullopt)) << "no count seen";
}

TEST(MachineFileChangesTest, TheCountIsWrittenThroughTheLockAndOutlivesItsReplacement) {
  const TempFolder folder;
  const auto lock_file = folder.path() / "machine.json.lock";
  const TempFolder elsewhere;
  const auto outside = elsewhere.path() / "notes.txt";
  write_file(outside, "7 ab\nnotes of another program");
  std::filesystem::create_hard_link(outside, lock_file);

  auto lock = FileLock::open(lock_file, carried_changes);
  ASSERT_TRUE(lock) << lock.error();
  const auto taken = lock->lock_until(std::chrono::steady_clock::now());
  ASSERT_TRUE(taken && *taken);
  EXPECT_EQ(read_file(lock_file), "7 ab\n");
  EXPECT_EQ(read_changes(*lock), (MachineFileChanges{7, 0xab}));

  ASSERT_TRUE(write_changes(*lock, {123456, 0xabcdef}));
  ASSERT_TRUE(write_changes(*lock, {8, 0xc}));
  EXPECT_EQ(read_file(lock_file), "8 c\n");
  EXPECT_EQ(read_changes(*lock), (MachineFileChanges{8, 0xc}));
  EXPECT_EQ(read_file(outside), "7 ab\nnotes of another program");
}

}  // namespace
}  // namespace tarvelix::platform::standin
