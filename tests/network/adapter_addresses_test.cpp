#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/adapter_addresses.h"
#include "network/adapter_key.h"
#include "platform/standin/ip_helper_standin.h"

namespace tarvelix::network {
namespace {

using platform::AdapterAddressesCall;
using platform::IpAdapterAddresses;
using platform::standin::IpHelperStandin;

// The type 6 here is neither 24, which gets an entry skipped, nor 71, which marks it wireless, so
// the unchanged entry yields a plain wired record.
IpAdapterAddresses ethernet() {
  return {
      .adapter_name = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
      .description = "Intel(R) Ethernet",
      .friendly_name = "Ethernet 2",
      .physical_address = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
      .luid = 1688849860263936,
      .if_index = 12,
      .if_type = 6,
      .oper_status = 1,
  };
}

// What ethernet() must become: the description serves as the name, the GUID loses its braces while
// adapter_name keeps them, and the six address bytes turn into upper-case hexadecimal pairs joined
// by colons.
AdapterAddressRecord ethernet_record() {
  return {
      .name = "Intel(R) Ethernet",
      .friendly_name = "Ethernet 2",
      .guid = "6B29FC40-CA47-1067-B31D-00DD010662DA",
      .adapter_name = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
      .mac_address = "00:1A:2B:3C:4D:5E",
      .luid = 1688849860263936,
      .if_index = 12,
      .oper_status = 1,
      .is_wireless = false,
  };
}

TEST(AdapterAddressRecord, RulesOfOneEntry) {
  struct Case {
    const char* what;
    // Plain function pointers suffice because no lambda in the table captures anything; a case
    // that needs a local value would not compile here.
    void (*change)(IpAdapterAddresses&);
    void (*expect)(AdapterAddressRecord&);  // null: the entry is skipped
  };
  // Rows that leave the expected record alone are meaningful too: a bare lower-case GUID must come
  // out exactly like the braced upper-case one of the base entry. A state above 65535 becomes 0
  // and is not wrapped, so 70000 gives 0 and not 70000 - 65536 = 4464.
  const Case cases[] = {
      {"as listed", [](IpAdapterAddresses&) {}, [](AdapterAddressRecord&) {}},
      {"loopback", [](IpAdapterAddresses& a) { a.if_type = 24; }, nullptr},
      {"blank friendly name", [](IpAdapterAddresses& a) { a.friendly_name = " \t\u3000"; }, nullptr},
      {"no adapter name", [](IpAdapterAddresses& a) { a.adapter_name.reset(); }, nullptr},
      {"friendly name kept untrimmed", [](IpAdapterAddresses& a) { a.friendly_name = " LAN "; },
       [](AdapterAddressRecord& r) { r.friendly_name = " LAN "; }},
      {"empty description", [](IpAdapterAddresses& a) { a.description.clear(); },
       [](AdapterAddressRecord& r) { r.name = "Ethernet 2"; }},
      {"description of blanks kept", [](IpAdapterAddresses& a) { a.description = "  "; },
       [](AdapterAddressRecord& r) { r.name = "  "; }},
      {"braced lower-case name keeps its case",
       [](IpAdapterAddresses& a) { a.adapter_name = "{6b29fc40-ca47-1067-b31d-00dd010662da}"; },
       [](AdapterAddressRecord& r) { r.adapter_name = "{6b29fc40-ca47-1067-b31d-00dd010662da}"; }},
      {"bare lower-case name is braced upper-case",
       [](IpAdapterAddresses& a) { a.adapter_name = "6b29fc40-ca47-1067-b31d-00dd010662da"; },
       [](AdapterAddressRecord&) {}},
      {"doubled braces trimmed for the key, name kept",
       [](IpAdapterAddresses& a) { a.adapter_name = "{{6B29FC40-CA47-1067-B31D-00DD010662DA}}"; },
       [](AdapterAddressRecord& r) { r.adapter_name = "{{6B29FC40-CA47-1067-B31D-00DD010662DA}}"; }},
      {"empty adapter name", [](IpAdapterAddresses& a) { a.adapter_name = ""; },
       [](AdapterAddressRecord& r) { r.guid = "", r.adapter_name = "{}"; }},
      {"invalid UTF-8 in the name replaced", [](IpAdapterAddresses& a) { a.adapter_name = "ab\xff"; },
       [](AdapterAddressRecord& r) { r.guid = "AB\uFFFD", r.adapter_name = "{AB\uFFFD}"; }},
      {"no physical address", [](IpAdapterAddresses& a) { a.physical_address.clear(); },
       [](AdapterAddressRecord& r) { r.mac_address.reset(); }},
      {"physical address cut to 8 bytes",
       [](IpAdapterAddresses& a) { a.physical_address = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; },
       [](AdapterAddressRecord& r) { r.mac_address = "01:02:03:04:05:06:07:08"; }},
      {"operational state beyond 16 bits", [](IpAdapterAddresses& a) { a.oper_status = 70000; },
       [](AdapterAddressRecord& r) { r.oper_status = 0; }},
      {"largest 16-bit state", [](IpAdapterAddresses& a) { a.oper_status = 65535; },
       [](AdapterAddressRecord& r) { r.oper_status = 65535; }},
      {"wireless, down", [](IpAdapterAddresses& a) { a.if_type = 71, a.oper_status = 2; },
       [](AdapterAddressRecord& r) { r.is_wireless = true, r.oper_status = 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh entry per case keeps one case's change from leaking into the next.
    auto adapter = ethernet();
    c.change(adapter);
    const auto record = adapter_address_record(adapter);
    // A null pointer means the entry must give no record; the continue also keeps the null pointer
    // from being called below.
    if (!c.expect) {
      EXPECT_FALSE(record);
      continue;
    }
    // Starting from the full record makes a case fail when its change disturbs a field it does not
    // name.
    auto expected = ethernet_record();
    c.expect(expected);
    EXPECT_EQ(record, expected);
  }
}

TEST(ListAdapterAddresses, ResultCodesOfTheListCall) {
  IpHelperStandin ip_helper;
  EXPECT_EQ(list_adapter_addresses(ip_helper), std::vector<AdapterAddressRecord>{});  // no_data

  // Here the call succeeds with one entry, and it is the loopback rule that leaves the list empty.
  auto loopback = ethernet();
  loopback.if_type = 24;
  ip_helper.seed({.adapters = {loopback}});
  EXPECT_EQ(list_adapter_addresses(ip_helper), std::vector<AdapterAddressRecord>{});

  // Both seeds still hold a usable adapter, so the result code alone decides: 8 becomes an error
  // that quotes the number, while 232 counts as an empty list and not as a failure.
  ip_helper.seed({.adapters = {ethernet()}, .adapters_result = 8});
  EXPECT_EQ(list_adapter_addresses(ip_helper), std::unexpected<std::string>("GetAdaptersAddresses failed: 8"));
  ip_helper.seed({.adapters = {ethernet()}, .adapters_result = 232});
  EXPECT_EQ(list_adapter_addresses(ip_helper), std::vector<AdapterAddressRecord>{});
}

// Counts the calls and their buffer sizes.
class CountingIpHelper final : public platform::IpHelper {
 public:
  explicit CountingIpHelper(std::vector<IpAdapterAddresses> adapters) : standin_({.adapters = std::move(adapters)}) {}
  AdapterAddressesCall get_adapters_addresses(std::uint32_t buffer_size) const override {
    // Noted before forwarding, so an attempt with too small a buffer is counted as well.
    sizes.push_back(buffer_size);
    return standin_.get_adapters_addresses(buffer_size);
  }
  // The remaining overrides complete the interface with empty tables and 0, and leave sizes
  // untouched.
  platform::ForwardTableCall get_ipv4_forward_table() const override { return {}; }
  platform::UnicastTableCall get_ipv4_unicast_table() const override { return {}; }
  std::uint32_t create_unicast_entry(const platform::Ipv4UnicastRow&) override { return 0; }
  std::uint32_t delete_unicast_entry(const platform::Ipv4UnicastRow&) override { return 0; }
  std::uint32_t create_forward_entry(const platform::Ipv4ForwardRow&) override { return 0; }
  std::uint32_t delete_forward_entry(const platform::Ipv4ForwardRow&) override { return 0; }

  // Mutable because the list call is const and the test holds the helper as a const object.
  mutable std::vector<std::uint32_t> sizes;

 private:
  IpHelperStandin standin_;
};

TEST(ListAdapterAddresses, GrowsTheBufferAsTheCallAsks) {
  // 40 adapters of about 600 bytes each overflow the first 15,000 bytes.
  std::vector<IpAdapterAddresses> adapters;
  std::vector<AdapterAddressRecord> expected;
  // Index and friendly name differ per adapter, so the comparison also fixes the order. GUID, LUID
  // and MAC are the same in all 40, which shows that entries sharing them are not merged.
  for (std::uint32_t index = 1; index <= 40; ++index) {
    auto adapter = ethernet();
    adapter.if_index = index;
    adapter.friendly_name = "Ethernet " + std::to_string(index);
    adapters.push_back(adapter);
    auto record = ethernet_record();
    record.if_index = index;
    record.friendly_name = adapter.friendly_name;
    expected.push_back(record);
  }
  const CountingIpHelper ip_helper(adapters);
  EXPECT_EQ(list_adapter_addresses(ip_helper), expected);
  // Exactly two calls are allowed: the first with 15000 bytes, the second with the size the full
  // list needs. Rounding that size up or asking a third time would fail here.
  EXPECT_EQ(ip_helper.sizes, (std::vector<std::uint32_t>{15000, platform::adapter_addresses_size(adapters)}));
}

TEST(AdapterKey, TrimsBracesAndUpperCasesAscii) {
  struct Case {
    const char* text;
    const char* key;
  };
  // Braces go from the ends only: "{a{b}" loses its outer pair and keeps the inner brace, giving
  // "A{B". Letters outside ASCII keep their case, so only the t between the two accented letters
  // changes.
  const Case cases[] = {
      {"{6b29fc40-ca47-1067-b31d-00dd010662da}", "6B29FC40-CA47-1067-B31D-00DD010662DA"},
      {"6B29FC40-CA47-1067-B31D-00DD010662DA", "6B29FC40-CA47-1067-B31D-00DD010662DA"},
      {"{{ab}}", "AB"},
      {"}{ab}{", "{AB"},  // "{" first (the end one), then "}" (both ends): the inner "{" stays
      {"{a{b}", "A{B"},
      {"\u00e9t\u00e9", "\u00e9T\u00e9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(adapter_key_from_guid_text(c.text), c.key) << c.text;
}

}  // namespace
}  // namespace tarvelix::network
