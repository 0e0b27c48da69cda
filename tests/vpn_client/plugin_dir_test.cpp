// ov_client_init: it only records whether the plugin folder exists and
// always answers null, outside the command frame.

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "vpn_client/client_commands.h"

namespace tarvelix::vpn_client {
namespace {

using core::Json;
using test_support::client_records;
using test_support::Host;
using test_support::StoredRecord;

// Each call must answer null whatever the path is; the difference between the cases shows in the
// recorded message alone.
TEST(OvClientInit, RecordsWhetherThePathExistsAndNeverFails) {
  Host host;
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  auto& files = *host.platform().file_system;
  ASSERT_TRUE(files.create_folder("C:\\Plugins"));
  ASSERT_TRUE(files.write_file("C:\\Plugins\\vpncmgr.exe", "MZ"));

  const std::string event = "native.ov_client_cmd.ov.client.init.native.softether.plugin.dir.exists";
  // The set-up above holds one folder with one file. The cases cover both of these, a missing
  // folder, a relative path, an empty one, and a path that treats the file as a folder.
  const struct {
    std::string plugin_dir;
    std::string exists;
  } cases[] = {
      {"C:\\Plugins", "true"},
      {"C:\\plugins\\VPNCMGR.EXE", "true"},  // a file counts, names compare without case
      {"C:\\Missing", "false"},
      {"relative\\folder", "false"},
      {"", "false"},
      {"C:\\Plugins\\vpncmgr.exe\\below", "false"},
  };
  // One info record is expected for each case, in call order. Comparing the complete list at the
  // end also catches a missing or doubled record.
  std::vector<StoredRecord> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(host.call("ov_client_init", {{"pluginDir", c.plugin_dir}}), Json({{"ok", nullptr}})) << c.plugin_dir;
    expected.push_back(
        {"info", event, "[OV_CLIENT] init native softether plugin_dir=" + c.plugin_dir + " exists=" + c.exists});
  }
  EXPECT_EQ(client_records(host, expected.size()), expected);
}

// Covers both ways the argument can fail to decode: the key is absent, or its value is a number
// instead of a string.
TEST(OvClientInit, AnUndecodablePluginDirIsRefusedBeforeTheBody) {
  Host host;
  ASSERT_EQ(host.call("telemetry_page_ready"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(host.wait_for_store());
  EXPECT_EQ(host.call("ov_client_init"),
            Json({{"err",
                   "invalid args `pluginDir` for command `ov_client_init`: command ov_client_init missing "
                   "required key pluginDir"}}));
  // Just the prefix is compared, which leaves the wording of the type error open.
  const Json answer = host.call("ov_client_init", {{"pluginDir", 7}});
  EXPECT_TRUE(answer["err"].get<std::string>().starts_with("invalid args `pluginDir` for command `ov_client_init`: "))
      << answer;
  // Neither refused call may leave a client record, since the body that writes it did not run.
  EXPECT_TRUE(client_records(host, 0).empty());
}

}  // namespace
}  // namespace tarvelix::vpn_client
