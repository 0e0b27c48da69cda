#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "native_system/service_operations.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"

namespace tarvelix::native_system {
namespace {

using platform::standin::ServiceEntry;

class ServiceOperationsTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::standin::ServiceManagerStandin> manager =
      std::make_shared<platform::standin::ServiceManagerStandin>(
          std::make_shared<platform::standin::RegistryStandin>());
};

TEST_F(ServiceOperationsTest, CreateChecksOnlyBlankNamesAndHandsTheTextsOverAsGiven) {
  struct Case {
    const char* what;
    std::string name, bin_path;
    NativeCommandOutput answer;
  };
  // Order matters, because the cases share one manager: " Agent " must exist before " AGENT " can
  // collide with it. The first case leaves both texts blank, which fixes that the name is checked
  // before the path. The third name is U+00A0 and U+2003 in UTF-8, and these count as blank too.
  // The hexadecimal numbers carry the code in their low 16 bits: 1073 is 0x431, hence 0x80070431.
  const Case cases[] = {
      {"a name of spaces, whatever the path", "   ", "", NativeCommandOutput::failure(87, "service name is required")},
      {"a path of a tab", "Agent", "\t", NativeCommandOutput::failure(87, "service binPath is required")},
      {"a name with no-break spaces only", "\xc2\xa0\xe2\x80\x83", "C:\\a.exe",
       NativeCommandOutput::failure(87, "service name is required")},
      {"surrounding spaces are kept", " Agent ", "C:\\a.exe",
       NativeCommandOutput::success("[SC] CreateService SUCCESS name= Agent \r\n")},
      {"a name that exists, in other case", " AGENT ", "C:\\b.exe",
       NativeCommandOutput::failure(1073,
                                    "failed to create service  AGENT : The specified service already exists. "
                                    "(0x80070431)")},
      {"a name Windows refuses", "a\\b", "C:\\a.exe",
       NativeCommandOutput::failure(123,
                                    "failed to create service a\\b: The filename, directory name, or volume "
                                    "label syntax is incorrect. (0x8007007B)")},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(create_service(*manager, test.name, test.bin_path, ""), test.answer);
  }
  // Looked up in a third spelling, the entry still has the name and path of the first create, so
  // the refused one for b.exe overwrote nothing. The empty display name stays empty and is not
  // filled from the service name.
  const auto created = manager->service(" agent ");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, " Agent ");
  EXPECT_EQ(
      created->config,
      (platform::ServiceConfig{
          .service_type = 16, .start_type = 2, .error_control = 1, .binary_path = "C:\\a.exe", .display_name = ""}));
  EXPECT_EQ(created->status.state, platform::service_states::stopped);
}

TEST_F(ServiceOperationsTest, TextsShowEveryFieldAsStored) {
  // Added directly because create_service takes no type, start type, group, tag or state.
  ASSERT_TRUE(manager->add_service({.name = "Drv",
                                    .config = {.service_type = 1,
                                               .start_type = 0,
                                               .error_control = 3,
                                               .binary_path = "\\SystemRoot\\System32\\drivers\\drv.sys",
                                               .load_order_group = "Boot Bus Extender",
                                               .tag = 7,
                                               .display_name = "Drv"},
                                    .status = {.state = 9},
                                    .process_id = 12}));
  // SERVICE_NAME repeats the name as the caller spelled it, while DISPLAY_NAME comes from the
  // stored entry.
  EXPECT_EQ(query_service_config(*manager, "drv"),
            NativeCommandOutput::success("[SC] QueryServiceConfig SUCCESS\r\n"
                                         "SERVICE_NAME: drv\r\n"
                                         "        TYPE               : 1\r\n"
                                         "        START_TYPE         : 0\r\n"
                                         "        ERROR_CONTROL      : 3\r\n"
                                         "        BINARY_PATH_NAME   : \\SystemRoot\\System32\\drivers\\drv.sys\r\n"
                                         "        LOAD_ORDER_GROUP   : Boot Bus Extender\r\n"
                                         "        TAG                : 7\r\n"
                                         "        DISPLAY_NAME       : Drv\r\n"));
  EXPECT_EQ(query_service(*manager, "DRV"),
            NativeCommandOutput::success("SERVICE_NAME: DRV\r\n        STATE              : 9  UNKNOWN\r\n"
                                         "        PID                : 12\r\n"));
  // Unlike a create, a query has no blank check of its own answering 87: the empty name ends in
  // the open error 123.
  EXPECT_EQ(query_service(*manager, ""),
            NativeCommandOutput::failure(123,
                                         "failed to open service : The filename, directory name, or volume "
                                         "label syntax is incorrect. (0x8007007B)"));
}

}  // namespace
}  // namespace tarvelix::native_system
