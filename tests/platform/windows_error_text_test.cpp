#include "platform/windows_error_text.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/com_apartment.h"

namespace tarvelix::platform {
namespace {

TEST(Win32ErrorText, NamesTheFunctionTheMessageAndTheCodeTwice) {
  EXPECT_EQ(win32_error_text(0, "GetIpForwardTable2"), std::nullopt);
  EXPECT_EQ(win32_error_text(5, "SetInterfaceDnsSettings"),
            "SetInterfaceDnsSettings failed: Access is denied. (os error 5) (5)");
  EXPECT_EQ(win32_error_text(4242, "GetAdaptersAddresses"),
            "GetAdaptersAddresses failed: OS Error 4242 (os error 4242) (4242)");
}

TEST(ComApartment, SameModeAgainSucceedsAndOtherModeFails) {
  std::thread([] {
    auto first = init_com_apartment();
    auto second = init_com_apartment();
    EXPECT_TRUE(first.has_value());
    EXPECT_TRUE(second.has_value());  // S_FALSE counts as success
  }).join();
  std::thread([] {
    ASSERT_EQ(co_initialize_ex(ComMode::MultiThreaded), kS_OK);
    auto apartment = init_com_apartment();
    ASSERT_FALSE(apartment.has_value());
    EXPECT_EQ(apartment.error(), "CoInitializeEx failed: Cannot change thread mode after it is set. (0x80010106)");
    co_uninitialize();
    // Balanced: once the thread has left its apartment, any mode may start anew.
    EXPECT_TRUE(init_com_apartment().has_value());
  }).join();
  std::thread([] {
    { auto scoped = init_com_apartment(); }
    EXPECT_EQ(co_initialize_ex(ComMode::MultiThreaded), kS_OK);  // the guard uninitialised
    co_uninitialize();
  }).join();
}

}  // namespace
}  // namespace tarvelix::platform
