// The DNS reset to DHCP: SetInterfaceDnsSettings from a test library loaded
// by absolute path, the WMI fallback on the stand-in, the combined failure
// text, the one warning, and the entry point resolved once.

#include "network/dns_reset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "network/dns_library/dns_library_controls.h"
#include "platform/linux/linux_dynamic_libraries.h"
#include "platform/platform.h"
#include "platform/standin/ip_helper_standin.h"
#include "platform/standin/wmi_standin.h"
#include "platform/windows/com_apartment.h"
#include "support/build_paths.h"
#include "support/host_harness.h"
#include "support/telemetry_options.h"
#include "support/temp_folder.h"
#include "telemetry/telemetry.h"

namespace tarvelix::network {
namespace {

using core::Json;
using logstore::RecordJson;
using platform::DnsInterfaceSettings;
using platform::Guid;
using platform::WmiError;
using platform::WmiRow;
using platform::WmiValue;

// The event of the warning that accompanies each switch from the native call to WMI; its absence
// shows that the native way was enough.
constexpr const char* kWarning = "native.common.common.native.dns.reset.failed.for.fallback.to.wmi";
constexpr const char* kConfigurationClass = "Win32_NetworkAdapterConfiguration";
// Rows and query failures are seeded under this class and property list. __PATH names the object
// that the method is called on, while IPEnabled and SettingID decide which row is taken.
const platform::WmiClass kConfigurations{kConfigurationClass, {"__PATH", "IPEnabled", "SettingID"}};
// The binary form of the GUID text that adapters() gives Ethernet 2, so a match shows that the
// adapter's name was parsed correctly.
constexpr Guid kResetAdapterGuid{0x9D3C1A2B, 0x4E5F, 0x4A6B, {0x8C, 0x7D, 0x0E, 0x1F, 0x2A, 0x3B, 0x4C, 0x5D}};

std::string path_of(int index) {
  return "\\\\TECH-PC\\root\\cimv2:Win32_NetworkAdapterConfiguration.Index=" + std::to_string(index);
}

// The setting id is a WmiValue instead of a string so that a row can carry a null one.
WmiRow configuration(int index, bool ip_enabled, WmiValue setting_id) {
  return WmiRow({{"__PATH", WmiValue::text(path_of(index))},
                 {"IPEnabled", WmiValue::boolean(ip_enabled)},
                 {"SettingID", std::move(setting_id)}});
}

platform::standin::IpHelperTables adapters() {
  const auto adapter = [](const char* name, const char* guid) {
    return platform::IpAdapterAddresses{.adapter_name = guid, .friendly_name = name, .if_type = 6};
  };
  // Wi-Fi comes first, so taking the first adapter instead of looking up the name would fail the
  // tests for Ethernet 2.
  return {.adapters = {adapter("Wi-Fi", "{11111111-2222-3333-4444-555555555555}"),
                       adapter("Ethernet 2", "{9d3c1a2b-4e5f-4a6b-8c7d-0e1f2a3b4c5d}")}};
}

// The configurations in WMI's order: the IP-disabled row of the Ethernet
// adapter comes first, and Wi-Fi has only a disabled one.
std::vector<WmiRow> configurations() {
  // For Ethernet 2, row 3 has the right GUID but is disabled, row 5 is enabled but has a null
  // SettingID, and row 7 belongs to Wi-Fi, which leaves row 12. For Wi-Fi the one matching row, 7,
  // is disabled, so nothing is found.
  return {configuration(3, false, WmiValue::text("{9D3C1A2B-4E5F-4A6B-8C7D-0E1F2A3B4C5D}")),
          configuration(5, true, WmiValue()),
          configuration(7, false, WmiValue::text("{11111111-2222-3333-4444-555555555555}")),
          configuration(12, true, WmiValue::text("{9d3c1a2b-4e5f-4a6b-8c7d-0e1f2a3b4c5d}"))};
}

using MethodAnswer = std::expected<std::optional<WmiRow>, WmiError>;

// A method answer is an error, an empty optional for no output, or a row. The cases count the
// return values 0 and 1 as success, 1 meaning that a restart is required, and 84 as a refusal.
MethodAnswer returns(std::uint32_t code) { return WmiRow({{"ReturnValue", WmiValue::uint32(code)}}); }

using test_support::DnsLibrary;

// The defaults describe a machine on which the native call succeeds, so a case names only what
// differs from that.
struct Machine {
  std::string library = test_support::build_paths::test_dns_library;
  std::uint32_t native_code = 0;
  MethodAnswer method = returns(0);
  bool configuration_class = true;
};

class DnsResetCommand : public ::testing::Test {
 protected:
  // A host whose stand-ins and library `setup` describes; the store is open.
  std::unique_ptr<test_support::Host> start(const Machine& setup) {
    // The library's code and call list are shared by everything in the process that uses the
    // loaded copy, so each start sets the code anew and drops the calls of earlier tests.
    dns_.answer(setup.native_code);
    test_support::HostOptions options;
    // The callback holds setup by reference, so it has to run before start() returns. The method's
    // answer is copied into its own lambda because it is needed later, when the command runs.
    options.seed = [&](platform::TestPlatform& platform) {
      platform.ip_helper_library = setup.library;
      platform.standins().ip_helper->seed(adapters());
      auto& wmi = *platform.standins().wmi;
      // Without the class the query fails with 0x80041010, WMI's invalid class error. The method
      // is added either way.
      if (setup.configuration_class) wmi.seed_rows(platform::wmi_namespaces::cimv2, kConfigurations, configurations());
      wmi.add_method(platform::wmi_namespaces::cimv2, kConfigurationClass, "SetDNSServerSearchOrder",
                     [answer = setup.method](const WmiRow&, const WmiRow&) { return answer; });
    };
    auto host = std::make_unique<test_support::Host>(options);
    // EXPECT instead of ASSERT, because ASSERT needs a function that returns void and this one
    // returns the host.
    EXPECT_EQ(host->call("telemetry_page_ready"), Json({{"ok", nullptr}}));
    EXPECT_TRUE(host->wait_for_store());
    return host;
  }

  static platform::standin::WmiStandin& wmi(test_support::Host& host) { return *host.standins().wmi; }

  // The record keeps its details as a string of JSON text, which has to be parsed a second time.
  static RecordJson details(const logstore::RecordJson& record) {
    return RecordJson::parse(record["details_json"].get<std::string>());
  }

  // Held by the fixture for the whole test, so the loaded copy and its call list stay alive after
  // a host lets go of the library.
  DnsLibrary dns_{test_support::build_paths::test_dns_library};
};

TEST_F(DnsResetCommand, TheNativeWayDropsTheStaticServersOfTheAdaptersGuid) {
  auto host = start({});
  EXPECT_EQ(host->call("reset_interface_dns_to_dhcp",
                       {{"interfaceName", "Ethernet 2"}, {"logContext", {{"trace_id", "t-4"}}}}),
            Json::parse(R"({"ok": {"interfaceName": "Ethernet 2", "method": "native"}})"));
  // The entry has to exist before call(0) asks for it, because the library looks it up with at(),
  // which throws when the index is out of range.
  ASSERT_EQ(dns_.calls(), 1u);
  const auto [guid, settings] = dns_.call(0);
  EXPECT_EQ(guid, kResetAdapterGuid);
  EXPECT_EQ(settings.version, 1u);
  // Flag 0x2 marks the name server field as the one to apply. With a null name_server below, that
  // removes the static servers and leaves the other settings alone.
  EXPECT_EQ(settings.flags, 0x2u);
  EXPECT_EQ(settings.domain, nullptr);
  EXPECT_EQ(settings.name_server, nullptr);
  EXPECT_EQ(settings.search_list, nullptr);
  EXPECT_EQ(settings.profile_name_server, nullptr);
  // The four values are joined with OR, so the result is 0 only if each of them is 0.
  EXPECT_EQ(settings.registration_enabled | settings.register_adapter_name | settings.enable_llmnr |
                settings.query_adapter_name,
            0u);
  EXPECT_TRUE(wmi(*host).sent_queries().empty());
  EXPECT_TRUE(wmi(*host).sent_methods().empty());

  EXPECT_EQ(host->records("native.reset_interface_dns_to_dhcp.started", 1).size(), 1u);
  const auto finished = host->records("native.reset_interface_dns_to_dhcp.finished", 1);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0]["trace_id"], "t-4");
  EXPECT_EQ(details(finished[0])["result"], RecordJson({{"interfaceName", "Ethernet 2"}, {"method", "native"}}));
  EXPECT_TRUE(host->records(kWarning).empty());
}

TEST_F(DnsResetCommand, FallsBackToWmiWithOneWarningOrFailsWithBothErrors) {
  // native_error appears in every case because the warning quotes it even when WMI succeeds;
  // wmi_error also decides which half of the loop below applies.
  struct Case {
    const char* what;
    Machine setup;
    const char* name;
    std::string native_error;
    std::optional<std::string> wmi_error;  // none: the WMI way succeeds
  };
  const std::string unavailable = "SetInterfaceDnsSettings is unavailable on this system";
  const std::string code_87 = "SetInterfaceDnsSettings failed with code 87";
  // A missing export, a missing file and an empty path all give the same unavailable text. The
  // last two cases show that adapter names are matched exactly, including case and blanks, and
  // that both ways then report the same lookup error.
  const std::vector<Case> cases = {
      {"library without the export",
       {.library = test_support::build_paths::test_library},
       "Ethernet 2",
       unavailable,
       {}},
      {"no library file", {.library = "/nonexistent/iphlpapi.so"}, "Ethernet 2", unavailable, {}},
      {"no library on the machine", {.library = ""}, "Ethernet 2", unavailable, {}},
      {"native code, restart required", {.native_code = 87, .method = returns(1)}, "Ethernet 2", code_87, {}},
      {"method refuses",
       {.native_code = 87, .method = returns(84)},
       "Ethernet 2",
       code_87,
       "SetDNSServerSearchOrder returned 84"},
      {"method fails",
       {.native_code = 5, .method = std::unexpected(WmiError{0x80041001, "provider"})},
       "Ethernet 2",
       "SetInterfaceDnsSettings failed with code 5",
       "SetDNSServerSearchOrder failed: HRESULT Call failed with: 0x80041001"},
      {"method gives no output",
       {.native_code = 87, .method = std::nullopt},
       "Ethernet 2",
       code_87,
       "SetDNSServerSearchOrder failed: the method gave no output parameters"},
      {"return value of the wrong kind",
       {.native_code = 87, .method = WmiRow({{"ReturnValue", WmiValue::text("0")}})},
       "Ethernet 2",
       code_87,
       "SetDNSServerSearchOrder failed: property ReturnValue: expected an integer from 0 to 4294967295, found a "
       "string"},
      {"only an IP-disabled configuration",
       {.native_code = 87},
       "Wi-Fi",
       code_87,
       "adapter configuration `Wi-Fi` not found"},
      {"no configuration class",
       {.native_code = 87, .configuration_class = false},
       "Ethernet 2",
       code_87,
       "query adapter configuration failed: HRESULT Call failed with: 0x80041010"},
      {"name in another case",
       {},
       "ethernet 2",
       "network adapter `ethernet 2` not found",
       "network adapter `ethernet 2` not found"},
      {"name with blanks",
       {},
       " Ethernet 2",
       "network adapter ` Ethernet 2` not found",
       "network adapter ` Ethernet 2` not found"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    auto host = start(test.setup);
    const Json answer = host->call("reset_interface_dns_to_dhcp", {{"interfaceName", test.name}});
    const auto warnings = host->records(kWarning, 1);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]["level"], "warn");
    EXPECT_EQ(warnings[0]["module"], "app::common");
    // The warning gives the native error alone, whichever way the WMI attempt ends.
    EXPECT_EQ(warnings[0]["message"], "[COMMON] native dns reset failed for " + std::string(test.name) + ": " +
                                          test.native_error + "; fallback to WMI");
    EXPECT_EQ(details(warnings[0]), RecordJson::object());
    const auto finished = host->records("native.reset_interface_dns_to_dhcp.finished", 1);
    ASSERT_EQ(finished.size(), 1u);
    if (!test.wmi_error) {
      EXPECT_EQ(answer, Json({{"ok", {{"interfaceName", test.name}, {"method", "wmi"}}}}));
      EXPECT_EQ(details(finished[0])["result"], RecordJson({{"interfaceName", test.name}, {"method", "wmi"}}));
      // The IP-enabled configuration whose SettingID is the adapter's GUID in
      // another case and in braces, with no input parameter set.
      const auto methods = wmi(*host).sent_methods();
      ASSERT_EQ(methods.size(), 1u);
      EXPECT_EQ(methods[0].object_path, path_of(12));
      EXPECT_EQ(methods[0].method, "SetDNSServerSearchOrder");
      EXPECT_EQ(methods[0].inputs, WmiRow());
      continue;
    }
    // With code 87 and a method returning 84 this reads: failed to reset dns for Ethernet 2:
    // native=SetInterfaceDnsSettings failed with code 87; wmi=SetDNSServerSearchOrder returned 84.
    const std::string error = "failed to reset dns for " + std::string(test.name) + ": native=" + test.native_error +
                              "; wmi=" + *test.wmi_error;
    ASSERT_TRUE(answer["err"].is_object()) << answer;
    EXPECT_EQ(answer["err"]["original"], error);
    EXPECT_TRUE(answer["err"]["error_id"].is_string()) << answer;
    EXPECT_EQ(finished[0]["level"], "error");
    // The field holds the error as JSON text, so dump() adds the quotes to the expected value.
    EXPECT_EQ(details(finished[0])["error"], Json(error).dump());
  }
}

TEST_F(DnsResetCommand, AnUnknownAdapterRunsNoWmiQuery) {
  auto host = start({.native_code = 87});
  ASSERT_TRUE(host->call("reset_interface_dns_to_dhcp", {{"interfaceName", "VPN"}}).contains("err"));
  // The name lookup fails before the library is called, so code 87 is not reached; the WMI way
  // stops at the same lookup before it sends a query.
  EXPECT_EQ(dns_.calls(), 0u);
  EXPECT_TRUE(wmi(*host).sent_queries().empty());
}

TEST(ResetInterfaceDns, WmiPreparationAndConnectionFailures) {
  struct Case {
    const char* what;
    // COM's mode belongs to a thread. When it is already single-threaded, asking for the other
    // mode fails with 0x80010106, RPC_E_CHANGED_MODE.
    bool thread_in_single_threaded_apartment;
    std::optional<WmiError> query_failure;
    std::vector<WmiRow> rows;
    std::string wmi_error;
  };
  // In the last case the row is enabled but its path is null, which fails the whole query instead
  // of passing the row over.
  const std::vector<Case> cases = {
      {"COM already in the other mode",
       true,
       {},
       configurations(),
       "failed to initialize COM: HRESULT Call failed with: 0x80010106"},
      {"namespace cannot be opened",
       false,
       WmiError{platform::wbem_errors::invalid_namespace, "down"},
       {},
       "failed to connect WMI: HRESULT Call failed with: 0x8004100E"},
      {"a row without a path",
       false,
       {},
       {WmiRow({{"__PATH", WmiValue()}, {"IPEnabled", WmiValue::boolean(true)}})},
       "query adapter configuration failed: property __PATH: expected a string, found null"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const platform::standin::IpHelperStandin ip_helper(adapters());
    platform::standin::WmiStandin wmi;
    if (test.query_failure) {
      wmi.seed_failure(platform::wmi_namespaces::cimv2, kConfigurations, *test.query_failure);
    } else {
      wmi.seed_rows(platform::wmi_namespaces::cimv2, kConfigurations, test.rows);
    }
    test_support::TempFolder folder;
    telemetry::Telemetry telemetry(test_support::telemetry_options_in(folder.path()));
    // An entry with an empty path finds no function, so every case takes the WMI way with the same
    // native error.
    DnsSettingsEntry absent(platform::make_linux_dynamic_libraries(), {});
    std::expected<DnsResetResult, std::string> result;
    // Each case gets a thread of its own so that its COM mode does not carry over to the next
    // case. The join comes before result is read, so the two threads do not touch it at once.
    std::thread([&] {
      std::optional<platform::ComApartment> apartment;
      // The apartment lives in the thread's outer scope, so it is still held while
      // reset_interface_dns runs.
      if (test.thread_in_single_threaded_apartment) apartment.emplace(*platform::init_com_apartment());
      result = reset_interface_dns(ip_helper, wmi, absent, telemetry, "Ethernet 2");
    }).join();
    EXPECT_EQ(result, std::unexpected("failed to reset dns for Ethernet 2: native=SetInterfaceDnsSettings is "
                                      "unavailable on this system; wmi=" +
                                      test.wmi_error));
  }
}

// Counts the libraries opened through it.
class CountingLibraries final : public platform::DynamicLibraries {
 public:
  std::expected<std::unique_ptr<platform::DynamicLibrary>, std::string> open(
      const std::filesystem::path& path) override {
    // Counted before the attempt, so an open that fails counts too.
    ++opened;
    return inner_->open(path);
  }
  // Atomic so that the count stays right if several threads open at the same time.
  std::atomic<int> opened{0};

 private:
  std::shared_ptr<platform::DynamicLibraries> inner_ = platform::make_linux_dynamic_libraries();
};

TEST(DnsSettingsEntry, ResolvesOnceAlsoWhenAbsentAndUnderConcurrentFirstUse) {
  for (const char* library :
       {test_support::build_paths::test_dns_library, test_support::build_paths::test_library, "/nonexistent/dns.so"}) {
    SCOPED_TRACE(library);
    auto libraries = std::make_shared<CountingLibraries>();
    DnsSettingsEntry entry(libraries, library);
    // Sized in advance, so each thread writes to a slot of its own and the vector does not move
    // while they run.
    std::vector<platform::SetInterfaceDnsSettingsFunction> seen(8);
    std::vector<std::thread> threads;
    for (auto& slot : seen) threads.emplace_back([&] { slot = entry.get(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(entry.get(), seen[0]);
    for (const auto function : seen) EXPECT_EQ(function, seen[0]);
    // Of the three paths only the test DNS library exports the function; the other two have to
    // give null. The std::string makes this a comparison of text, not of pointers.
    EXPECT_EQ(seen[0] != nullptr, std::string(library) == test_support::build_paths::test_dns_library);
    // Eight threads and one later call make nine uses of get() and a single open, also when the
    // result is null, so a failed lookup is remembered as well.
    EXPECT_EQ(libraries->opened, 1);
  }
}

}  // namespace
}  // namespace tarvelix::network
