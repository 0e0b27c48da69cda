// Stores made inside a batch of the machine file, as a service's change makes
// its key's (each value of the key a store of the registry section): each
// section is turned into JSON once, when the batch writes. A plain hold
// gathers nothing. The wait for another program's lock, and the
// temporaries a killed writer left, at the file's opening.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "platform/standin/json_text.h"
#include "platform/standin/machine_file.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

class MachineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(path(), "{}");
    auto opened = MachineFile::open(path());
    ASSERT_TRUE(opened) << opened.error();
    file = *opened;
  }

  std::filesystem::path path() const { return folder.path() / "machine.json"; }

  MachineFile::Hold held() {
    auto hold = file->hold();
    EXPECT_TRUE(hold) << hold.error().text;
    return hold ? *std::move(hold) : MachineFile::Hold();
  }

  MachineFile::Batch batch() {
    auto batch = file->batch();
    EXPECT_TRUE(batch) << batch.error().text;
    return batch ? *std::move(batch) : MachineFile::Batch();
  }

  // Three stores of the registry section, each inside a hold of its own
  // within the caller's, the model changed before each.
  void store_three_changes() {
    for (int change = 1; change <= 3; ++change) {
      const auto inner = held();
      changes = change;
      ASSERT_TRUE(file->store_section("registry", [this](std::string& out) {
        ++registry_renders;
        out += json_text(Json{{"changes", changes}}, 1);
      }));
    }
  }

  TempFolder folder;
  std::shared_ptr<MachineFile> file;
  int changes = 0;
  int registry_renders = 0;
};

TEST_F(MachineFileTest, StoresInABatchAreTurnedIntoJsonOnceWhenItWrites) {
  {
    auto outer = batch();
    store_three_changes();
    ASSERT_TRUE(file->store_section("services", [](std::string& out) { out += "{}"; }));
    EXPECT_EQ(registry_renders, 0);
    EXPECT_EQ(read_file(path()), "{}");

    ASSERT_TRUE(outer.write());
    EXPECT_EQ(registry_renders, 1);
    EXPECT_EQ(read_file(path()), "{\n  \"registry\": {\n    \"changes\": 3\n  },\n  \"services\": {}\n}\n");
  }
  EXPECT_EQ(registry_renders, 1);
}

TEST_F(MachineFileTest, StoresThatTheBatchDidNotWriteAreWrittenOnceAtItsEnd) {
  {
    const auto outer = batch();
    store_three_changes();
  }
  EXPECT_EQ(registry_renders, 1);
  EXPECT_EQ(read_file(path()), "{\n  \"registry\": {\n    \"changes\": 3\n  }\n}\n");
  EXPECT_EQ(file->section("registry"), Json({{"changes", 3}}));
}

TEST_F(MachineFileTest, StoresUnderAPlainHoldAreWrittenAtOnce) {
  const auto outer = held();
  store_three_changes();
  EXPECT_EQ(registry_renders, 3);
  EXPECT_EQ(read_file(path()), "{\n  \"registry\": {\n    \"changes\": 3\n  }\n}\n");
}

TEST_F(MachineFileTest, AHoldThatAnotherProgramKeepsFromTheFileFailsAfterTheBound) {
  using namespace std::chrono_literals;
  auto bounded = MachineFile::open(path(), file_version, 200ms);
  ASSERT_TRUE(bounded) << bounded.error();
  // Another program's lock: an open file of its own, as flock sees it.
  const int other = ::open((folder.path() / "machine.json.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const std::string in_use =
      "machine file " + path().string() + " is in use by another program: it was not let go within 200 ms";

  // The first waits the bound out; while it stays taken, the next tries once.
  for (const bool waits : {true, false}) {
    const auto started = std::chrono::steady_clock::now();
    const auto held = (*bounded)->hold();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(took >= 200ms, waits);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().text, in_use);
    EXPECT_TRUE(held.error().in_use);
  }

  ::close(other);
  EXPECT_TRUE((*bounded)->hold());
}

TEST_F(MachineFileTest, OpeningRemovesTheFilesOwnTemporariesAndNothingElse) {
  const char* const temporaries[] = {"machine.json.a1B2c3", "machine.json.ZZZZZZ"};
  const char* const kept[] = {"machine.json.bak", "machine.json.a1B2c3d", "machine.json.a1-2c3", "other.json.a1B2c3",
                              "machine.jsonXa1B2c3"};
  for (const auto* name : temporaries) write_file(folder.path() / name, "{");
  for (const auto* name : kept) write_file(folder.path() / name, "{");
  std::filesystem::create_directory(folder.path() / "machine.json.Dir123");
  std::filesystem::create_symlink(folder.path() / "machine.json.bak", folder.path() / "machine.json.Lnk123");

  ASSERT_TRUE(MachineFile::open(path()));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  std::vector<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(expected.end(), {"machine.json", "machine.json.Dir123", "machine.json.Lnk123", "machine.json.lock"});
  std::ranges::sort(expected);
  EXPECT_EQ(names, expected);
}

}  // namespace
}  // namespace tarvelix::platform::standin
