// The stand-in restart queue: deletions appended to the Session Manager's
// PendingFileRenameOperations as Windows writes them, after what is queued.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/standin/registry_restart_queue.h"
#include "platform/standin/registry_standin.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

const RegistryKey session_manager{.hive = RegistryHive::local_machine, .path = std::string(session_manager_key)};

TEST(RegistryRestartQueue, AppendsDeletionPairsAfterWhatIsQueued) {
  auto registry = std::make_shared<RegistryStandin>();
  RegistryRestartQueue queue(registry);
  ASSERT_TRUE(queue.delete_at_restart("c:/windows/system32/drivers/acme.sys"));
  // A deletion is a pair: the path, then an empty string where a rename would have its new name.
  const std::vector<std::string> first = {"\\??\\C:\\windows\\system32\\drivers\\acme.sys", ""};
  EXPECT_EQ(registry->read_value(session_manager, pending_file_renames_value), RegistryValue::multi_string(first));

  // Another program's rename stays in front.
  const std::vector<std::string> seeded = {"\\??\\C:\\old.txt", "!\\??\\C:\\new.txt"};
  // Replaces the value written above, so the list starts from the seeded pair alone.
  ASSERT_TRUE(registry->write_value(session_manager, pending_file_renames_value, RegistryValue::multi_string(seeded)));
  ASSERT_TRUE(queue.delete_at_restart("C:\\ProgramData\\Acme\\driver.required"));
  // The same path again adds a second pair: repeats are not merged, and the list grows from 2
  // strings to 6.
  ASSERT_TRUE(queue.delete_at_restart("C:\\ProgramData\\Acme\\driver.required"));
  const std::vector<std::string> all = {"\\??\\C:\\old.txt",
                                        "!\\??\\C:\\new.txt",
                                        "\\??\\C:\\ProgramData\\Acme\\driver.required",
                                        "",
                                        "\\??\\C:\\ProgramData\\Acme\\driver.required",
                                        ""};
  EXPECT_EQ(registry->read_value(session_manager, pending_file_renames_value), RegistryValue::multi_string(all));
}

TEST(RegistryRestartQueue, AnEmptyListAndPathsWindowsRefuses) {
  auto registry = std::make_shared<RegistryStandin>();
  ASSERT_TRUE(registry->create_key(session_manager));
  // This value exists but has no strings; the first pair has to start the list, with no empty
  // string left in front of it.
  ASSERT_TRUE(registry->write_value(session_manager, pending_file_renames_value, RegistryValue::multi_string({})));
  RegistryRestartQueue queue(registry);
  ASSERT_TRUE(queue.delete_at_restart("C:\\a.sys"));
  const std::vector<std::string> one = {"\\??\\C:\\a.sys", ""};
  EXPECT_EQ(registry->read_value(session_manager, pending_file_renames_value), RegistryValue::multi_string(one));

  // A refused path leaves the list alone: a relative one answers bad_pathname, one with a
  // character that names may not contain answers invalid_name, and the last check finds the list
  // as it was.
  EXPECT_EQ(queue.delete_at_restart("drivers\\a.sys").error(), windows_errors::bad_pathname);
  EXPECT_EQ(queue.delete_at_restart("C:\\a|b.sys").error(), windows_errors::invalid_name);
  EXPECT_EQ(registry->read_value(session_manager, pending_file_renames_value), RegistryValue::multi_string(one));
}

}  // namespace
}  // namespace tarvelix::platform::standin
