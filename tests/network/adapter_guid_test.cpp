// Finding an adapter's GUID by connection name in the IP Helper list: the
// exact name match, the buffer growth, the GUID forms and every error text.

#include "network/adapter_guid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/standin/ip_helper_standin.h"

namespace tarvelix::network {
namespace {

using platform::Guid;
using platform::IpAdapterAddresses;
using platform::standin::IpHelperStandin;
using platform::standin::IpHelperTables;

// Sets the two fields these tests vary, plus a type. Passing nullopt makes an entry without an
// adapter name, which the lookup passes over.
IpAdapterAddresses adapter(std::string friendly_name, std::optional<std::string> adapter_name) {
  return {.adapter_name = std::move(adapter_name), .friendly_name = std::move(friendly_name), .if_type = 6};
}

// Binary form of the GUID on the second "Ethernet" entry below: the first three text groups become
// integers, and the last two become the eight bytes in reading order.
constexpr Guid kEthernetGuid{0x9D3C1A2B, 0x4E5F, 0x4A6B, {0x8C, 0x7D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};

TEST(FindAdapterGuidByName, TakesTheFirstNamedAdapterWithAnAdapterName) {
  // Three entries share one name to pin down the choice: the first has no adapter name, the second
  // must win, and the third would show up as the ones-to-fives GUID if the search ran on.
  std::vector<IpAdapterAddresses> adapters = {
      adapter("Ethernet", std::nullopt),  // passed over: no AdapterName
      adapter("Ethernet", "{{9d3c1a2b-4e5f-4a6b-8c7d-0e1f2a3b4c5d}}"),
      adapter("Ethernet", "{11111111-2222-3333-4444-555555555555}"),
  };
  // Enough adapters that the first 15,000-byte buffer is too small.
  for (int i = 0; i < 60; ++i)
    adapters.push_back(adapter("Filler " + std::to_string(i), "{00000000-0000-0000-0000-000000000000}"));
  // Placed behind the 60 fillers, so it is found only when the whole list was fetched. It is also
  // written without braces, a form the lookup must accept.
  adapters.push_back(adapter("Last", "6B29FC40-CA47-1067-B31D-00DD010662DA"));
  const IpHelperStandin ip_helper(IpHelperTables{.adapters = adapters});
  // Guards the premise of the test: with a smaller list the first buffer would do and the growth
  // would go untested.
  ASSERT_GT(platform::adapter_addresses_size(adapters), 15000u);

  // The text comes back upper-case and without the doubled braces, next to the parsed value.
  EXPECT_EQ(find_adapter_guid_by_name(ip_helper, "Ethernet"),
            (AdapterGuid{"9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5D", kEthernetGuid}));
  const auto last = find_adapter_guid_by_name(ip_helper, "Last");
  // Stops here on failure, because the next line dereferences the result.
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(last->value, (Guid{0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}}));
}

TEST(FindAdapterGuidByName, ErrorTexts) {
  struct Case {
    const char* what;
    IpHelperTables tables;
    const char* name;
    std::string error;
  };
  // The bad byte in "{6B29\xFF" is reported at index 5, so positions count the raw name with its
  // brace. Length is checked without dashes: the name ending in "-" has 31 digits left and fails
  // without a digit message. The last name has 31 digits and one two-byte letter, which makes 32
  // characters but 33 bytes; it passes the length check and fails as an invalid digit.
  const std::vector<Case> cases = {
      {"empty list", {}, "Ethernet", "network adapter `Ethernet` not found"},
      {"other case",
       {.adapters = {adapter("Ethernet", "{6B29FC40-CA47-1067-B31D-00DD010662DA}")}},
       "ethernet",
       "network adapter `ethernet` not found"},
      {"surrounding blanks",
       {.adapters = {adapter("Ethernet", "{6B29FC40-CA47-1067-B31D-00DD010662DA}")}},
       " Ethernet",
       "network adapter ` Ethernet` not found"},
      {"only without adapter name",
       {.adapters = {adapter("Ethernet", std::nullopt)}},
       "Ethernet",
       "network adapter `Ethernet` not found"},
      {"list call fails", {.adapters_result = 5}, "Ethernet", "GetAdaptersAddresses failed: 5"},
      {"not UTF-8",
       {.adapters = {adapter("Ethernet", "{6B29\xFF")}},
       "Ethernet",
       "adapter guid is not utf-8: invalid utf-8 sequence of 1 bytes from index 5"},
      {"too short",
       {.adapters = {adapter("Ethernet", "{6b29fc40-ca47}")}},
       "Ethernet",
       "invalid adapter guid `6B29FC40-CA47`"},
      {"dashes do not count",
       {.adapters = {adapter("Ethernet", "6B29FC40-CA47-1067-B31D-00DD010662D-")}},
       "Ethernet",
       "invalid adapter guid `6B29FC40-CA47-1067-B31D-00DD010662D-`"},
      {"not hexadecimal",
       {.adapters = {adapter("Ethernet", "{6B29FC40-CA47-1067-B31D-00DD010662DG}")}},
       "Ethernet",
       "invalid adapter guid `6B29FC40-CA47-1067-B31D-00DD010662DG`: invalid digit found in string"},
      {"32 characters, one of them two bytes",
       {.adapters = {adapter("Ethernet", "6B29FC40CA471067B31D00DD0106620\u00C4")}},
       "Ethernet",
       "invalid adapter guid `6B29FC40CA471067B31D00DD0106620\u00C4`: invalid digit found in string"},
  };
  for (const auto& test : cases) {
    const IpHelperStandin ip_helper(test.tables);
    // The whole message is compared, including the quoted name, so a change in wording breaks
    // these cases.
    EXPECT_EQ(find_adapter_guid_by_name(ip_helper, test.name), std::unexpected(test.error)) << test.what;
  }
}

}  // namespace
}  // namespace tarvelix::network
