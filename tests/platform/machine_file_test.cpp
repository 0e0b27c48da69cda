// Stores made inside a batch of the machine file, as a service's change makes
// its key's (each value of the key a store of the registry section): each
// section is turned into JSON once, when the batch writes. A plain hold
// gathers nothing.

#include <gtest/gtest.h>

#include <memory>
#include <string>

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
    EXPECT_TRUE(hold) << hold.error();
    return hold ? *std::move(hold) : MachineFile::Hold();
  }

  MachineFile::Batch batch() {
    auto batch = file->batch();
    EXPECT_TRUE(batch) << batch.error();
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

}  // namespace
}  // namespace tarvelix::platform::standin
