// Two hosts on one machine file: each read answers as the file is, right
// after the other host's change, without a change of its own first; a delete
// of what only the other host made deletes it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/json.h"

#include "machine_file_host.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using test_support::error_code;
using test_support::TempFolder;
using test_support::write_file;

// Each name gets a key of its own, so trials that share one file do not touch each other's values.
RegistryKey vendor_key(const std::string& name) { return {RegistryHive::local_machine, "SOFTWARE\\Vendor\\" + name}; }

class SharedMachineFileReadsTest : public ::testing::Test {
 protected:
  // Runs before each test body, so the file is there when the hosts are opened on it.
  void SetUp() override { write_file(folder.path() / "machine.json", "{}"); }

  TempFolder folder;
};

TEST_F(SharedMachineFileReadsTest, EachReadAnswersAsTheOtherHostLeftTheFile) {
  HostModel host(folder.path() / "machine.json");
  // Both hosts are open before anything changes, so what one makes later can reach the other only
  // through the file.
  HostModel other(folder.path() / "machine.json");
  // Before each check, `host` has read what it checks, so that a copy of
  // its own would answer the old way.
  struct Case {
    const char* name;
    std::function<void(const std::string& name)> before;  // by either host, read by `host`
    std::function<void(const std::string& name)> change;  // by `other`
    std::function<void(const std::string& name)> check;   // of `host`
  };
  const Case cases[] = {
      {"a service created", [&](const std::string& name) { EXPECT_EQ(error_code(host.state_of(name)), 1060u); },
       [&](const std::string& name) { ASSERT_TRUE(other.create(name)); },
       [&](const std::string& name) { EXPECT_EQ(host.state_of(name), service_states::stopped); }},
      {"a service deleted",
       [&](const std::string& name) {
         // Made and read by host itself, so host knows the service well before the other one
         // deletes it.
         ASSERT_TRUE(host.create(name));
         EXPECT_EQ(host.state_of(name), service_states::stopped);
       },
       [&](const std::string& name) { ASSERT_EQ(error_code(other.remove(name)), 0u); },
       [&](const std::string& name) { EXPECT_EQ(error_code(host.state_of(name)), 1060u); }},
      {"a registry value written",
       [&](const std::string& name) { EXPECT_EQ(error_code(host.registry->read_value(vendor_key(name), "v")), 2u); },
       [&](const std::string& name) {
         ASSERT_TRUE(other.registry->create_key(vendor_key(name)));
         ASSERT_TRUE(other.registry->write_value(vendor_key(name), "v", RegistryValue::string("other")));
       },
       [&](const std::string& name) {
         EXPECT_EQ(host.registry->read_value(vendor_key(name), "v"), RegistryValue::string("other"));
         // A listing of the parent has to be as fresh as the read of a single value, so the new
         // key must show up here too.
         const auto subkeys = host.registry->list_subkeys({RegistryHive::local_machine, "SOFTWARE\\Vendor"});
         ASSERT_TRUE(subkeys);
         EXPECT_NE(std::ranges::find(*subkeys, name), subkeys->end());
       }},
      {"a registry value deleted",
       [&](const std::string& name) {
         // Here host is the writer, so the value it must stop answering with is one it wrote
         // itself.
         ASSERT_TRUE(host.registry->create_key(vendor_key(name)));
         ASSERT_TRUE(host.registry->write_value(vendor_key(name), "v", RegistryValue::string("host")));
         EXPECT_TRUE(host.registry->read_value(vendor_key(name), "v"));
       },
       [&](const std::string& name) { ASSERT_TRUE(other.registry->delete_value(vendor_key(name), "v")); },
       [&](const std::string& name) { EXPECT_EQ(error_code(host.registry->read_value(vendor_key(name), "v")), 2u); }},
      {"a firewall rule added", [&](const std::string& name) { EXPECT_FALSE(host.firewall->item(name)); },
       [&](const std::string& name) { ASSERT_TRUE(other.firewall->add({.name = name, .local_ports = "80"})); },
       [&](const std::string& name) {
         const auto rule = host.firewall->item(name);
         ASSERT_TRUE(rule);
         EXPECT_EQ(rule->local_ports, "80");
       }},
      {"a firewall rule removed",
       [&](const std::string& name) {
         ASSERT_TRUE(host.firewall->add({.name = name}));
         EXPECT_TRUE(host.firewall->item(name));
       },
       [&](const std::string& name) { ASSERT_TRUE(other.firewall->remove(name)); },
       [&](const std::string& name) { EXPECT_FALSE(host.firewall->item(name)); }},
      {"a device added",
       [&](const std::string& name) { EXPECT_FALSE(host.devices->locate("USB\\" + name, DeviceLookup::normal)); },
       [&](const std::string& name) { ASSERT_TRUE(other.devices->add_device({.id = "USB\\" + name})); },
       [&](const std::string& name) { EXPECT_TRUE(host.devices->locate("usb\\" + name, DeviceLookup::normal)); }},
  };
  int case_number = 0;
  for (const auto& [what, before, change, check] : cases) {
    ++case_number;
    // Trials follow each other at once on the same file, each with a new name: the first trial of
    // the third case uses Item3x0. What earlier trials left in the file stays there.
    for (int trial = 0; trial < 10; ++trial) {
      const std::string name = "Item" + std::to_string(case_number) + "x" + std::to_string(trial);
      SCOPED_TRACE(std::string(what) + ", trial " + std::to_string(trial));
      // A failed ASSERT inside one of these functions leaves only that function. The remaining
      // steps still run and may report failures that merely follow from the first.
      before(name);
      change(name);
      check(name);
    }
  }
}

TEST_F(SharedMachineFileReadsTest, AValueOnlyTheOtherHostMadeIsDeleted) {
  HostModel host(folder.path() / "machine.json");
  HostModel other(folder.path() / "machine.json");
  for (int trial = 0; trial < 10; ++trial) {
    const std::string name = "Made" + std::to_string(trial);
    SCOPED_TRACE(name);
    ASSERT_TRUE(other.registry->create_key(vendor_key(name)));
    ASSERT_TRUE(other.registry->write_value(vendor_key(name), "v", RegistryValue::string("other")));

    // As delete_registry_value does: the key opened for writing, then the value deleted.
    EXPECT_TRUE(host.registry->open_key(vendor_key(name), RegistryAccess::write));
    // host never wrote this value or its key, so the delete has to work from what the file holds
    // now.
    EXPECT_TRUE(host.registry->delete_value(vendor_key(name), "v"));
    // A host opened after the delete has only the file to go by, so this shows that the delete was
    // saved and not just applied in host's memory.
    HostModel later(folder.path() / "machine.json");
    EXPECT_EQ(error_code(later.registry->read_value(vendor_key(name), "v")), 2u);
    // The host that wrote the value must not go on answering from its own copy either.
    EXPECT_EQ(error_code(other.registry->read_value(vendor_key(name), "v")), 2u);
  }
}

// Another program may write the file in a layout of its own, or put its
// sections in another order: each read then answers as the file holds it,
// and a later change keeps what that program wrote.
TEST_F(SharedMachineFileReadsTest, AFileRewrittenInAnotherLayoutReadsAsItHolds) {
  const auto path = folder.path() / "machine.json";
  HostModel host(path);
  HostModel other(path);
  struct Rewrite {
    const char* name;
    // Gets the parsed file and gives back the complete text to write in its place.
    std::function<std::string(const core::Json&)> text;
  };
  const Rewrite rewrites[] = {
      {"on one line", [](const core::Json& file) { return file.dump(); }},
      {"four spaces a level", [](const core::Json& file) { return file.dump(4); }},
      {"its sections in the other order",
       [](core::Json file) {
         // The other sections are copied first and services is added last, so the new order counts
         // on core::Json keeping members in the order they were added.
         core::Json reordered = core::Json::object();
         for (auto member = file.items().begin(); member != file.items().end(); ++member) {
           if (member.key() != "services") reordered[member.key()] = member.value();
         }
         reordered["services"] = file["services"];
         return reordered.dump(2);
       }},
  };
  int trial = 0;
  for (const auto& rewrite : rewrites) {
    SCOPED_TRACE(rewrite.name);
    const std::string name = "Rewritten" + std::to_string(++trial);
    ASSERT_TRUE(other.create(name));
    // Makes host read the file in its usual layout first, so that the rewrite below replaces
    // something it has already seen.
    EXPECT_EQ(host.state_of(name), service_states::stopped);
    auto file = core::Json::parse(test_support::read_file(path));
    // The edit goes into the file's text, past both hosts, and gives the service a state and a
    // process id that neither of them set: 6001 in the first trial.
    file["services"][name]["state"] = service_states::running;
    file["services"][name]["processId"] = 6000 + trial;
    write_file(path, rewrite.text(file));

    EXPECT_EQ(host.state_of(name), service_states::running);
    // This change saves the file again. It has to start from the rewritten content, or it would
    // put back the service as host last knew it.
    ASSERT_TRUE(host.create(name + "After"));
    HostModel later(path);
    // Had host saved an older copy, the service would be stopped here. Running shows that the
    // outside edit survived next to the new service.
    EXPECT_EQ(later.state_of(name), service_states::running);
    EXPECT_EQ(later.state_of(name + "After"), service_states::stopped);
  }
}

}  // namespace
}  // namespace tarvelix::platform::standin
