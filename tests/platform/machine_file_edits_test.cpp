// The note a writer of the machine file leaves after its count: its text,
// refused when cut or changed; a host that saw the file as the writer found
// it reads only the stretches the note names, and any other host, or one
// that finds the file replaced since, reads the whole file.

#include "platform/standin/machine_file_edits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/json.h"

#include "machine_file_host.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

const MachineFileEdits kEdits{
    .before = {.count = 41, .stamp = 0xabc},
    .version_before = {.device = 1, .inode = 2, .size = 3, .modified_ns = 4, .changed_ns = -5},
    .after = {.count = 42, .stamp = 0xdef},
    .version = {.device = 1, .inode = 7, .size = 8, .modified_ns = 9, .changed_ns = 10},
    .sections = {{.index = 0, .old_size = 100, .size = 120, .head = 30, .tail = 50, .offset = 16},
                 {.index = 2, .old_size = 900, .size = 800, .head = 0, .tail = 800, .offset = 300}},
};

TEST(MachineFileEditsTest, TheNoteReadsBackAndACutOrChangedOneIsRefused) {
  const auto text = kEdits.text();
  EXPECT_EQ(MachineFileEdits::from_text(text), kEdits);
  ASSERT_TRUE(text.ends_with('\n'));
  const auto digest_at = text.rfind(' ');
  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"cut before its line end", text.substr(0, text.size() - 1)},
      {"cut before its digest", text.substr(0, digest_at) + "\n"},
      {"a number changed", std::string(text).replace(text.find(" 120 "), 5, " 121 ")},
      {"a count's line", "42 def\n"},
      {"nothing", ""},
  };
  for (const auto& [name, line] : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(MachineFileEdits::from_text(line));
  }
}

TEST(MachineFileEditsTest, ANoteIsReadOnlyAfterTheCountItMovedOnTo) {
  TempFolder folder;
  auto lock = FileLock::open(folder.path() / "machine.json.lock", carried_changes);
  ASSERT_TRUE(lock) << lock.error();
  ASSERT_TRUE(write_notes(*lock, kEdits));
  auto notes = read_notes(*lock);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->changes, kEdits.after);
  EXPECT_EQ(notes->edits, kEdits);
  // A host of an older kind moved the count on, the note left behind.
  write_file(folder.path() / "machine.json.lock", "43\n" + kEdits.text());
  notes = read_notes(*lock);
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->changes, (MachineFileChanges{.count = 43}));
  EXPECT_FALSE(notes->edits);
}

class SharedMachineFileEditsTest : public ::testing::Test {
 protected:
  void SetUp() override { write_file(path(), "{}"); }
  std::filesystem::path path() const { return folder.path() / "machine.json"; }

  TempFolder folder;
};

// The file's version stays the same when a test edits it in place, so that
// only the note tells what changed.
std::optional<FileVersion> same_version(const std::filesystem::path&) { return FileVersion{.inode = 12}; }

TEST_F(SharedMachineFileEditsTest, AHostThatSawTheFileAsTheWriterFoundItReadsOnlyWhatChanged) {
  HostModel host(path(), same_version);
  HostModel other(path(), same_version);
  ASSERT_TRUE(other.create("Kept"));
  EXPECT_EQ(host.state_of("Kept"), service_states::stopped);
  ASSERT_TRUE(other.create("Added"));
  const auto lock_text = read_file(folder.path() / "machine.json.lock");
  EXPECT_NE(lock_text.find("\nedits "), std::string::npos) << lock_text;
  // An edit outside the stretches the note names, in place, is not read.
  auto text = read_file(path());
  const auto kept_path = text.rfind("C:\\\\Kept.exe");
  ASSERT_NE(kept_path, std::string::npos);
  text.replace(kept_path, 12, "C:\\\\Kxpt.exe");
  write_file(path(), text);

  EXPECT_EQ(host.state_of("Added"), service_states::stopped);
  auto connection = host.manager->connect(manager_access::connect);
  ASSERT_TRUE(connection);
  auto kept = (*connection)->open_service("Kept", service_access::query_config);
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)->query_config()->binary_path, "C:\\Kept.exe");
  const auto added_key = host.registry->read_value(service_key("Added"), "ImagePath");
  EXPECT_TRUE(added_key);
}

// One write that changes a section far apart spans all between: no note is
// left, and the other host finds each change by comparing the whole file.
TEST_F(SharedMachineFileEditsTest, ChangesFarApartInOneWriteAreReadWithoutANote) {
  HostModel host(path());
  HostModel other(path());
  const auto key = [](int index) {
    return RegistryKey{RegistryHive::local_machine, "SOFTWARE\\Vendor\\K" + std::to_string(1000 + index)};
  };
  const std::string filler(200, 'f');
  for (int index = 0; index < 100; ++index) {
    ASSERT_TRUE(other.registry->create_key(key(index)));
    ASSERT_TRUE(other.registry->write_value(key(index), "v", RegistryValue::string(filler)));
  }
  EXPECT_EQ(host.registry->read_value(key(0), "v"), RegistryValue::string(filler));
  const auto note_left = [&] {
    auto lock = FileLock::open(folder.path() / "machine.json.lock", carried_changes);
    auto notes = lock ? read_notes(*lock) : std::unexpected(lock.error());
    return notes && notes->edits.has_value();
  };
  {
    auto batch = other.file->batch();
    ASSERT_TRUE(batch);
    ASSERT_TRUE(other.registry->write_value(key(0), "v", RegistryValue::string("first")));
    ASSERT_TRUE(other.registry->write_value(key(99), "v", RegistryValue::string("last")));
  }
  EXPECT_FALSE(note_left());
  EXPECT_EQ(host.registry->read_value(key(0), "v"), RegistryValue::string("first"));
  EXPECT_EQ(host.registry->read_value(key(99), "v"), RegistryValue::string("last"));
  ASSERT_TRUE(other.registry->write_value(key(50), "v", RegistryValue::string("near")));
  EXPECT_TRUE(note_left());
  EXPECT_EQ(host.registry->read_value(key(50), "v"), RegistryValue::string("near"));
}

TEST_F(SharedMachineFileEditsTest, AnyOtherHostReadsTheWholeFile) {
  const auto set_running = [this](const std::string& name) {
    auto file = core::Json::parse(read_file(path()));
    file["services"][name]["state"] = service_states::running;
    file["services"][name]["processId"] = 6000;
    write_file(path(), file.dump(2) + "\n");
  };
  struct Case {
    const char* name;
    // Between the host's last look and its read: by other hosts, or by a
    // program that takes no lock.
    std::function<void(HostModel& middle, HostModel& last)> change;
    std::function<void(HostModel& host)> check;
  };
  const Case cases[] = {
      {"a change the host did not see before the note's",
       [](HostModel& middle, HostModel& last) {
         ASSERT_TRUE(middle.create("Middle"));
         ASSERT_TRUE(last.create("Last"));
       },
       [](HostModel& host) {
         EXPECT_EQ(host.state_of("Middle"), service_states::stopped);
         EXPECT_EQ(host.state_of("Last"), service_states::stopped);
       }},
      {"the file replaced after the note",
       [&](HostModel&, HostModel& last) {
         ASSERT_TRUE(last.create("Last"));
         set_running("First");
       },
       [](HostModel& host) {
         EXPECT_EQ(host.state_of("First"), service_states::running);
         EXPECT_EQ(host.state_of("Last"), service_states::stopped);
       }},
  };
  for (const auto& [name, change, check] : cases) {
    SCOPED_TRACE(name);
    write_file(path(), "{}");
    HostModel host(path());
    HostModel middle(path());
    HostModel last(path());
    ASSERT_TRUE(last.create("First"));
    EXPECT_EQ(host.state_of("First"), service_states::stopped);
    change(middle, last);
    check(host);
  }
}

}  // namespace
}  // namespace tarvelix::platform::standin
