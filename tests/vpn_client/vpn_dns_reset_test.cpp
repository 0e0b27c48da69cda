// The VPN adapter rows from WMI, their query on its own thread, and the DNS
// reset of the VPN connection: the native attempt through the test IP
// Helper library, then the netsh stand-in program, placed at netsh's Windows
// path in the Windows drives, run for real.

#include "vpn_client/vpn_dns_reset.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/thread.h"
#include "network/dns_library/dns_library_controls.h"
#include "platform/linux/linux_dynamic_libraries.h"
#include "platform/platform.h"
#include "platform/standin/wmi_standin.h"
#include "platform/windows/guid.h"
#include "support/build_paths.h"
#include "support/host_harness.h"
#include "vpn_client/client_commands.h"
#include "vpn_client/vpn_adapter_rows.h"

namespace tarvelix::vpn_client {
namespace {

using core::Json;
using platform::WmiError;
using platform::WmiRow;
using platform::WmiValue;
using test_support::StoredRecord;

const platform::WmiClass kAdapters{"Win32_NetworkAdapter", {"NetConnectionID", "MACAddress", "GUID", "Name"}};
constexpr const char* kGuidText = "{9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5D}";
constexpr platform::Guid kGuid{0x9D3C1A2B, 0x4E5F, 0x4A6B, {0x8C, 0x7D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};
constexpr const char* kWarningEvent = "native.ov_client_cmd.ov.client.code.source.message";

WmiValue text_or_null(const std::optional<std::string>& text) { return text ? WmiValue::text(*text) : WmiValue(); }

WmiRow adapter_row(std::optional<std::string> name, std::optional<std::string> mac, std::optional<std::string> guid) {
  return WmiRow({{"NetConnectionID", text_or_null(name)},
                 {"MACAddress", text_or_null(mac)},
                 {"GUID", text_or_null(guid)},
                 {"Name", WmiValue::text("Ostrevan VPN Client Adapter")}});
}

// What a test sets up: the rows WMI answers, the library's answer, and how
// the netsh stand-in behaves.
struct DnsMachine {
  std::vector<WmiRow> rows{};
  bool library = true;
  std::uint32_t native_code = 0;
  int netsh_status = 0;
  std::string netsh_stdout{};
  std::string netsh_stderr{};
  bool netsh_present = true;
};

class VpnDnsReset : public ::testing::Test {
 protected:
  void start(const DnsMachine& machine) {
    dns_.answer(machine.native_code);
    test_support::HostOptions options;
    options.real.processes = true;
    options.seed = [&](platform::TestPlatform& platform) {
      platform.standins().wmi->seed_rows(platform::wmi_namespaces::cimv2, kAdapters, machine.rows);
    };
    host_.emplace(options);
    if (machine.netsh_present) {
      netsh_ = test_support::place_netsh_stand_in(*host_);
      write(".status", std::to_string(machine.netsh_status));
      write(".stdout", machine.netsh_stdout);
      write(".stderr", machine.netsh_stderr);
    }
    ASSERT_EQ(host_->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    ASSERT_TRUE(host_->wait_for_store());
    entry_.emplace(
        platform::make_linux_dynamic_libraries(),
        machine.library ? std::filesystem::path(test_support::build_paths::test_dns_library) : std::filesystem::path());
  }

  std::expected<void, softether::CommandError> reset(const std::string& name) {
    return reset_vpn_adapter_dns(host_->telemetry(), host_->platform(), *entry_, name);
  }

  std::optional<std::vector<std::string>> netsh_arguments() const { return test_support::netsh_arguments(netsh_); }

  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const auto& record : test_support::client_records(*host_, 0)) {
      if (record.event == kWarningEvent) found.push_back(record.message);
    }
    return found;
  }

  static std::vector<std::string> netsh_for(const std::string& name) {
    return {"interface", "ipv4", "set", "dnsservers", "name=" + name, "source=dhcp"};
  }

  test_support::DnsLibrary dns_{test_support::build_paths::test_dns_library};

 private:
  void write(const std::string& suffix, const std::string& content) {
    std::ofstream(netsh_.string() + suffix, std::ios::binary) << content;
  }

  std::filesystem::path netsh_;
  std::optional<test_support::Host> host_;
  std::optional<network::DnsSettingsEntry> entry_;
};

TEST_F(VpnDnsReset, TheNativeCallOnTheFirstRowOfTheNameEndsTheResetWithoutNetsh) {
  start({.rows = {adapter_row("Ethernet", "00-11-22-33-44-55", "{11111111-2222-3333-4444-555555555555}"),
                  adapter_row("Tarvelix VPN", "5E-01-02-03-04-05", kGuidText),
                  adapter_row("Tarvelix VPN", "5E-01-02-03-04-06", "{22222222-2222-3333-4444-555555555555}")}});
  const auto result = reset("Tarvelix VPN");
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_EQ(dns_.calls(), 1u);
  const auto [guid, settings] = dns_.call(0);
  EXPECT_EQ(guid, kGuid);
  EXPECT_EQ(settings.version, 1u);
  EXPECT_EQ(settings.flags, 0x2u);
  EXPECT_EQ(settings.name_server, nullptr);
  EXPECT_EQ(netsh_arguments(), std::nullopt);
  EXPECT_TRUE(warnings().empty());
}

struct FallbackCase {
  const char* label;
  DnsMachine machine;
  std::string name;
  std::string warning;                 // the "dns_native" warning's message
  std::optional<std::string> failure;  // the final message; none: success
};

class VpnDnsResetFallback : public VpnDnsReset, public ::testing::WithParamInterface<FallbackCase> {};

const std::string kNotFound = "[OV_CLIENT][dns_native] code=-1 source=wmi message=network adapter not found: VPN";

INSTANTIATE_TEST_SUITE_P(
    VpnDnsReset, VpnDnsResetFallback,
    ::testing::Values(
        FallbackCase{"NoRows", {}, "VPN", kNotFound, std::nullopt},
        FallbackCase{
            "NameInOtherCase", {.rows = {adapter_row("vpn", "5E", kGuidText)}}, "VPN", kNotFound, std::nullopt},
        FallbackCase{"RowWithoutGuid",
                     {.rows = {adapter_row("VPN", "5E", std::nullopt), adapter_row("VPN", "5E", kGuidText)}},
                     "VPN",
                     "[OV_CLIENT][dns_native] code=-1 source=wmi message=network adapter guid missing: VPN",
                     std::nullopt},
        FallbackCase{"GuidWithoutHyphens",
                     {.rows = {adapter_row("VPN", "5E", "{9D3C1A2B4E5F4A6B8C7D0E1F2A3B4C5D}")}},
                     "VPN",
                     "[OV_CLIENT][dns_native] code=-1 source=wmi message=failed to parse network adapter guid "
                     "9D3C1A2B4E5F4A6B8C7D0E1F2A3B4C5D: The parameter is incorrect. (0x80070057)",
                     std::nullopt},
        FallbackCase{"EntryMissing",
                     {.rows = {adapter_row("VPN", "5E", kGuidText)}, .library = false},
                     "VPN",
                     "[OV_CLIENT][dns_native] code=-1 source=dns-native message=SetInterfaceDnsSettings is "
                     "unavailable on this system",
                     std::nullopt},
        FallbackCase{"EntryRefuses",
                     {.rows = {adapter_row("VPN", "5E", kGuidText)}, .native_code = 87},
                     "VPN",
                     "[OV_CLIENT][dns_native] code=-1 source=dns-native message=SetInterfaceDnsSettings failed with "
                     "code 87",
                     std::nullopt},
        FallbackCase{"NetshComplainsOnStdoutOnly",
                     {.netsh_status = 1,
                      .netsh_stdout = "The filename, directory name, or volume label syntax is "
                                      "incorrect.\n"},
                     "VPN",
                     kNotFound,
                     "failed to reset dns for VPN: native=network adapter not found: VPN, netsh=netsh failed: "},
        FallbackCase{"NetshStderrDecodedAndTrimmed",
                     {.netsh_status = 2, .netsh_stderr = " \n\tElement not found \xff.\r\n"},
                     "VPN",
                     kNotFound,
                     "failed to reset dns for VPN: native=network adapter not found: VPN, netsh=netsh failed: "
                     "Element not found \xEF\xBF\xBD."},
        FallbackCase{"NetshMissing",
                     {.netsh_present = false},
                     "VPN",
                     kNotFound,
                     "failed to reset dns for VPN: native=network adapter not found: VPN, netsh=failed to execute "
                     "netsh: The system cannot find the file specified. (os error 2)"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_P(VpnDnsResetFallback, TheNativeErrorIsWarnedAboutAndNetshDecides) {
  const auto& param = GetParam();
  start(param.machine);
  const auto result = reset(param.name);
  if (param.failure) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, -1);
    EXPECT_EQ(result.error().source, "dns");
    EXPECT_EQ(result.error().message, *param.failure);
    EXPECT_EQ(result.error().cause, std::nullopt);
    EXPECT_EQ(result.error().operation, std::nullopt);
  } else {
    EXPECT_TRUE(result) << result.error().message;
  }
  EXPECT_EQ(warnings(), std::vector<std::string>{param.warning});
  if (param.machine.netsh_present) {
    EXPECT_EQ(netsh_arguments(), netsh_for(param.name));
  }
}

TEST_F(VpnDnsReset, AMissingEntryIsNotLookedForAgainAndWmiIsNotAsked) {
  start({.library = false});
  // A query would fail loudly; the missing entry must come first.
  ASSERT_TRUE(reset("Tarvelix VPN"));
  ASSERT_TRUE(reset("Tarvelix VPN"));
  EXPECT_EQ(warnings(), std::vector<std::string>(2,
                                                 "[OV_CLIENT][dns_native] code=-1 source=dns-native "
                                                 "message=SetInterfaceDnsSettings is unavailable on this system"));
  EXPECT_EQ(netsh_arguments(), netsh_for("Tarvelix VPN"));
  EXPECT_EQ(dns_.calls(), 0u);
}

TEST(VpnAdapterGuid, BracesBlanksAndCaseGiveTheSameGuidAndAnythingElseIsRefused) {
  for (const char* text : {"{9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5D}", "9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5D",
                           "  {{9d3c1a2b-4e5f-4a6b-8c7d-0e1f2a3b4c5d}}\t"}) {
    const auto guid = parse_adapter_guid(text);
    ASSERT_TRUE(guid) << text;
    EXPECT_EQ(*guid, kGuid) << text;
  }
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"9D3C1A2B4E5F4A6B8C7D0E1F2A3B4C5D", "9D3C1A2B4E5F4A6B8C7D0E1F2A3B4C5D"},
      {"{9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5D}x", "9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5D}x"},
      {"(9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5D)", "(9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5D)"},
      {"{9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5G}", "9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5G"},
      {"", ""}};
  for (const auto& [text, stripped] : refused) {
    const auto guid = parse_adapter_guid(text);
    ASSERT_FALSE(guid) << text;
    EXPECT_EQ(guid.error().source, "wmi");
    EXPECT_EQ(guid.error().message,
              "failed to parse network adapter guid " + stripped + ": The parameter is incorrect. (0x80070057)");
  }
}

// Notes the thread each query ran on and answers the stand-in's rows.
class ThreadNotingWmi final : public platform::Wmi {
 public:
  explicit ThreadNotingWmi(std::shared_ptr<platform::Wmi> inner) : inner_(std::move(inner)) {}
  std::expected<std::vector<WmiRow>, WmiError> query(std::string_view name_space, std::string_view wql) override {
    threads.push_back(core::current_thread_name());
    queries.emplace_back(wql);
    return inner_->query(name_space, wql);
  }
  std::expected<std::optional<WmiRow>, WmiError> exec_method(std::string_view, std::string_view, std::string_view,
                                                             std::string_view, const WmiRow&) override {
    return std::unexpected(WmiError{});
  }
  std::vector<std::string> threads;
  std::vector<std::string> queries;

 private:
  std::shared_ptr<platform::Wmi> inner_;
};

TEST(VpnAdapterRows, TheQueryRunsOnItsThreadAndKeepsEveryRowInWmisOrder) {
  auto standin = std::make_shared<platform::standin::WmiStandin>();
  standin->seed_rows(
      platform::wmi_namespaces::cimv2, kAdapters,
      {adapter_row("Wi-Fi", "00:11:22:33:44:55", std::nullopt), adapter_row("Bluetooth", std::nullopt, std::nullopt),
       adapter_row("Ethernet", std::nullopt, kGuidText)});
  ThreadNotingWmi wmi(standin);
  const auto rows = query_adapters_on_thread(wmi);
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<NetworkAdapterInfo>{{"Wi-Fi", "00:11:22:33:44:55", std::nullopt},
                                                    {"Bluetooth", std::nullopt, std::nullopt},
                                                    {"Ethernet", std::nullopt, kGuidText}}));
  EXPECT_EQ(wmi.threads, std::vector<std::string>{"ov-client-query-network-adapters"});
  EXPECT_EQ(wmi.queries, std::vector<std::string>{"SELECT NetConnectionID, MACAddress, GUID FROM Win32_NetworkAdapter "
                                                  "WHERE NetConnectionID IS NOT NULL"});
}

TEST(VpnAdapterRows, FailuresOfWmiAndOfARowAreWmiErrors) {
  struct Case {
    std::function<void(platform::standin::WmiStandin&)> seed;
    std::string message;
  };
  const std::vector<Case> cases = {
      {[](auto&) {}, "failed to query network adapters: HRESULT Call failed with: 0x80041010"},
      {[](auto& wmi) {
         wmi.seed_failure(platform::wmi_namespaces::cimv2, kAdapters, WmiError{platform::wbem_errors::failed, ""});
       },
       "failed to query network adapters: HRESULT Call failed with: 0x80041001"},
      {[](auto& wmi) {
         wmi.seed_rows(
             platform::wmi_namespaces::cimv2, kAdapters,
             {adapter_row("Wi-Fi", std::nullopt, std::nullopt), WmiRow({{"NetConnectionID", WmiValue::uint32(7)}})});
       },
       ""},
  };
  for (const auto& test : cases) {
    platform::standin::WmiStandin wmi;
    test.seed(wmi);
    const auto rows = query_adapter_ids_wmi(wmi);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().source, "wmi");
    EXPECT_EQ(rows.error().code, -1);
    if (test.message.empty()) {
      EXPECT_TRUE(rows.error().message.starts_with("failed to query network adapters: property NetConnectionID"))
          << rows.error().message;
    } else {
      EXPECT_EQ(rows.error().message, test.message);
    }
  }
}

}  // namespace
}  // namespace tarvelix::vpn_client
