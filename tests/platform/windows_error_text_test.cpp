/*
 * Pins the exact wording of system error texts and the way a thread joins and leaves a COM
 * apartment. A Win32 code or an HRESULT is turned into a sentence where the system table has one,
 * and the text forms built on that differ in how they show the code and in what they say when no
 * sentence exists. The apartment checks each run on a thread of their own, because the COM mode
 * belongs to a thread and would otherwise carry over from one check to the next.
 */
#include "platform/windows/windows_error_text.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/windows/com_apartment.h"

namespace tarvelix::platform {
namespace {

TEST(Win32ErrorText, NamesTheFunctionTheMessageAndTheCodeTwice) {
  // Code 0 means success, so there is no failure to describe and no text at all.
  EXPECT_EQ(win32_error_text(0, "GetIpForwardTable2"), std::nullopt);
  EXPECT_EQ(win32_error_text(5, "SetInterfaceDnsSettings"),
            "SetInterfaceDnsSettings failed: Access is denied. (os error 5) (5)");
  EXPECT_EQ(win32_error_text(4242, "GetAdaptersAddresses"),
            "GetAdaptersAddresses failed: OS Error 4242 (os error 4242) (4242)");
}

TEST(SystemMessages, Win32HresultsAnswerTheSentenceOfTheirCode) {
  EXPECT_EQ(system_message(1060), "The specified service does not exist as an installed service.");
  // The low 16 bits of 0x80070424 are 0x0424, which is 1060, and the 0x8007 above them marks a
  // wrapped Win32 code.
  EXPECT_EQ(system_message(0x80070424), system_message(1060));
  EXPECT_EQ(system_message(0x80072746), system_message(10054));  // a socket code inside an HRESULT
  EXPECT_EQ(system_message(0x80004005), "Unspecified error");
  // Not FACILITY_WIN32, so not read as the Win32 code 0x0424.
  EXPECT_EQ(system_message(0x80040424), std::nullopt);
  // The same facility and code but without the failure bit on top, so it is not unwrapped to 1060.
  EXPECT_EQ(system_message(0x00070424), std::nullopt);
  // WMI's own codes are described by WMI, not by the system table.
  EXPECT_EQ(system_message(0x80041017), std::nullopt);
  EXPECT_EQ(system_message(4242), std::nullopt);
}

TEST(HresultText, EveryFormWithItsFallback) {
  struct Case {
    std::uint32_t code;
    const char* win32_hresult;  // win32_hresult_text(code)
    const char* os_error;       // os_error_text(code)
  };
  // Without a sentence the two forms part: the HRESULT form is left with the bare hex number,
  // while the other names the failed lookup and its error 317. The code in brackets is decimal in
  // one and hex in the other, as 4551 is 0x11C7.
  const std::vector<Case> cases = {
      {1060, "The specified service does not exist as an installed service. (0x80070424)",
       "The specified service does not exist as an installed service. (os error 1060)"},
      {5, "Access is denied. (0x80070005)", "Access is denied. (os error 5)"},
      {4551, "An Application Control policy has blocked this file. (0x800711C7)",
       "An Application Control policy has blocked this file. (os error 4551)"},
      {10061, "No connection could be made because the target machine actively refused it. (0x8007274D)",
       "No connection could be made because the target machine actively refused it. (os error 10061)"},
      {4242, "0x80071092", "OS Error 4242 (FormatMessageW() returned error 317) (os error 4242)"},
      // Only the low 16 bits of a Win32 code go into its HRESULT.
      {0x10005, "Access is denied. (0x80070005)",
       "OS Error 65541 (FormatMessageW() returned error 317) (os error 65541)"},
      // Above 0x7FFFFFFF a code already is an HRESULT.
      {0x80010106, "Cannot change thread mode after it is set. (0x80010106)",
       "Cannot change thread mode after it is set. (os error 2147549446)"},
      {0x80041017, "0x80041017", "OS Error 2147749911 (FormatMessageW() returned error 317) (os error 2147749911)"},
      {0, "The operation completed successfully. (0x00000000)", "The operation completed successfully. (os error 0)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32_hresult_text(c.code), c.win32_hresult) << c.code;
    EXPECT_EQ(os_error_text(c.code), c.os_error) << c.code;
  }
  EXPECT_EQ(hresult_from_win32(1060), 0x80070424u);
  EXPECT_EQ(hresult_from_win32(0), 0u);
  // Only 0xFFFF of 0x7FFFFFFF is kept under 0x8007, whereas 0 stays 0 so that success does not
  // turn into a failure code.
  EXPECT_EQ(hresult_from_win32(0x7FFFFFFF), 0x8007FFFFu);
  EXPECT_EQ(hresult_from_win32(0x80004005), 0x80004005u);
  // An HRESULT is a signed 32-bit number, so failures are negative; the text must still show the
  // unsigned hex digits.
  EXPECT_EQ(hresult_text(static_cast<std::int32_t>(0x80070002)),
            "The system cannot find the file specified. (0x80070002)");
  EXPECT_EQ(hresult_call_failed_text(0x8004100E), "HRESULT Call failed with: 0x8004100E");
}

TEST(ComApartment, SameModeAgainSucceedsAndOtherModeFails) {
  std::thread([] {
    // Both guards live until the end of the lambda, so the second call meets an apartment that is
    // already set up.
    auto first = init_com_apartment();
    auto second = init_com_apartment();
    EXPECT_TRUE(first.has_value());
    EXPECT_TRUE(second.has_value());  // S_FALSE counts as success
  }).join();
  std::thread([] {
    // Puts the thread in the multi-threaded mode first, so that the guard's own, different mode is
    // refused.
    ASSERT_EQ(co_initialize_ex(ComMode::multi_threaded), kS_OK);
    auto apartment = init_com_apartment();
    ASSERT_FALSE(apartment.has_value());
    EXPECT_EQ(apartment.error(), "CoInitializeEx failed: Cannot change thread mode after it is set. (0x80010106)");
    // Undoes the direct call above. The refused guard entered nothing, so one call is enough to
    // leave the apartment.
    co_uninitialize();
    // Balanced: once the thread has left its apartment, any mode may start anew.
    EXPECT_TRUE(init_com_apartment().has_value());
  }).join();
  std::thread([] {
    { auto scoped = init_com_apartment(); }
    // Had the guard stayed in its apartment, this other mode would be refused as in the check
    // before.
    EXPECT_EQ(co_initialize_ex(ComMode::multi_threaded), kS_OK);  // the guard uninitialised
    co_uninitialize();
  }).join();
}

}  // namespace
}  // namespace tarvelix::platform
