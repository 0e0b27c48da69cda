// Argument decoding as the page sees it: the exact failure texts, answered
// before any work starts.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/answer.h"
#include "call_command.h"
#include "platform/testing/memory_environment.h"
#include "platform_host.h"

namespace tarvelix::app {
namespace {

using test_support::call_command;
using test_support::call_json;
using test_support::PlatformHost;

struct DecodeCase {
  const char* command;
  const char* args;
  const char* answer;  // the rejection text; once decoded, the not-available or missing-state text
};

class ArgumentDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(ArgumentDecoding, AnswersTheExactText) {
  const auto& c = GetParam();
  auto answer = call_json(c.command, c.args);
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, core::Json(c.answer)) << c.command << " " << c.args;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ArgumentDecoding,
    ::testing::Values(
        DecodeCase{"get_env", "{}",
                   "invalid args `key` for command `get_env`: command get_env missing required key key"},
        DecodeCase{"get_env", R"({"key":null})",
                   "invalid args `key` for command `get_env`: invalid type: null, expected a borrowed string"},
        DecodeCase{"get_env", R"({"key":5})",
                   "invalid args `key` for command `get_env`: invalid type: integer `5`, expected a borrowed string"},
        DecodeCase{
            "native_find_process_by_pid", R"({"pid":-1})",
            "invalid args `pid` for command `native_find_process_by_pid`: invalid value: integer `-1`, expected u32"},
        DecodeCase{"native_find_process_by_pid", R"({"pid":1.0})",
                   "invalid args `pid` for command `native_find_process_by_pid`: invalid type: floating point `1.0`, "
                   "expected u32"},
        DecodeCase{"native_find_process_by_pid", R"({"pid":4294967296})",
                   "invalid args `pid` for command `native_find_process_by_pid`: invalid value: integer `4294967296`, "
                   "expected u32"},
        DecodeCase{"native_find_process_by_pid", R"({"pid":4294967295})",
                   "state not managed for field `platform` on command `native_find_process_by_pid`"},
        DecodeCase{
            "native_tcp_port_probe", R"({"host":"127.0.0.1","port":65536,"timeoutMs":10})",
            "invalid args `port` for command `native_tcp_port_probe`: invalid value: integer `65536`, expected u16"},
        DecodeCase{"native_tcp_port_probe", R"({"host":"127.0.0.1","port":80,"timeoutMs":10,"expectedLocalIp":null})",
                   "state not managed for field `platform` on command `native_tcp_port_probe`"},
        DecodeCase{"native_tcp_port_probe", R"({"host":"127.0.0.1","port":80,"timeoutMs":10,"expectedLocalIp":7})",
                   "invalid args `expectedLocalIp` for command `native_tcp_port_probe`: invalid type: integer `7`, "
                   "expected a string"},
        DecodeCase{"ung_require_restart", R"({"logContext":5})",
                   "invalid args `logContext` for command `ung_require_restart`: invalid type: integer `5`, expected "
                   "struct LogContext"},
        DecodeCase{"ung_require_restart", R"({"logContext":null})",
                   "state not managed for field `state` on command `ung_require_restart`"},
        DecodeCase{"ung_require_restart", R"({"logContext":{"trace_id":1}})",
                   "invalid args `logContext` for command `ung_require_restart`: invalid type: integer `1`, expected a "
                   "string"},
        DecodeCase{"native_registry_write_values", R"({"hive":"hklm","path":"x","values":[]})",
                   "invalid args `hive` for command `native_registry_write_values`: unknown variant `hklm`, expected "
                   "`HKLM` or `HKCU`"},
        DecodeCase{"native_registry_write_values", R"({"hive":{"HKCU":null},"path":"x","values":[]})",
                   "state not managed for field `platform` on command `native_registry_write_values`"},
        DecodeCase{"native_registry_write_values", R"({"hive":{"HKCU":null,"HKLM":null},"path":"x","values":[]})",
                   "invalid args `hive` for command `native_registry_write_values`: invalid value: map, expected map "
                   "with a single key"},
        DecodeCase{"native_registry_write_values", R"({"hive":1,"path":"x","values":[]})",
                   "invalid args `hive` for command `native_registry_write_values`: invalid type: integer `1`, "
                   "expected string or map"},
        DecodeCase{"native_registry_write_values",
                   R"({"hive":"HKLM","path":"x","values":[{"type":"qword","name":"a","value":1}]})",
                   "invalid args `values` for command `native_registry_write_values`: unknown variant `qword`, "
                   "expected `dword` or `binary`"},
        DecodeCase{"native_registry_write_values", R"({"hive":"HKLM","path":"x","values":[{"name":"a","value":1}]})",
                   "invalid args `values` for command `native_registry_write_values`: missing field `type`"},
        DecodeCase{"native_registry_write_values", R"({"hive":"HKLM","path":"x","values":[["dword","a"]]})",
                   "invalid args `values` for command `native_registry_write_values`: invalid length 1, expected "
                   "struct variant RegistryValue::Dword with 2 elements"},
        DecodeCase{"native_registry_write_values",
                   R"({"hive":"HKLM","path":"x","values":[["binary","b","00ff","00"]]})",
                   "invalid args `values` for command `native_registry_write_values`: invalid length 3, expected "
                   "struct variant RegistryValue::Binary with 2 elements"},
        DecodeCase{"native_registry_write_values", R"({"hive":"HKLM","path":"x","values":[5]})",
                   "invalid args `values` for command `native_registry_write_values`: invalid type: integer `5`, "
                   "expected internally tagged enum RegistryValue"},
        DecodeCase{
            "native_registry_write_values",
            R"({"hive":"HKLM","path":"x","values":[{"type":"dword","name":"a","value":1},["binary","b","00ff"]]})",
            "state not managed for field `platform` on command `native_registry_write_values`"},
        DecodeCase{"set_network_adapter_ipv4_settings", R"({"setting":["Ethernet","dhcp",null,null,null]})",
                   "state not managed for field `platform` on command `set_network_adapter_ipv4_settings`"},
        DecodeCase{"set_network_adapter_ipv4_settings", R"({"setting":["Ethernet","dhcp",null,null]})",
                   "invalid args `setting` for command `set_network_adapter_ipv4_settings`: invalid length 4, expected "
                   "struct NetworkAdapterIpv4Apply with 5 elements"},
        DecodeCase{"set_network_adapter_ipv4_settings", R"({"setting":"Ethernet"})",
                   "invalid args `setting` for command `set_network_adapter_ipv4_settings`: invalid type: string "
                   "\"Ethernet\", expected struct NetworkAdapterIpv4Apply"},
        DecodeCase{
            "native_cleanup_driver_remnants",
            R"({"plan":{"publishers":[],"blockedServices":[],"driverFiles":[],"driverServices":[["svc"]],"driverPackages":[],"rebootMarker":"m"}})",
            "invalid args `plan` for command `native_cleanup_driver_remnants`: invalid length 1, expected struct "
            "DriverServiceTarget with 2 elements"},
        DecodeCase{
            "native_cleanup_driver_remnants",
            R"({"plan":{"publishers":[],"blockedServices":[],"driverFiles":[],"driverServices":[],"driverPackages":[],"extra":{}}})",
            "invalid args `plan` for command `native_cleanup_driver_remnants`: missing field `rebootMarker`"},
        DecodeCase{"native_installation_state", R"({"query":[[],[],[],[],[]]})",
                   "invalid args `query` for command `native_installation_state`: invalid length 5, expected fewer "
                   "elements in array"},
        DecodeCase{"native_firewall_add_block_rule", R"({"name":"r","dir":"in","ports":[80,-1],"protocol":"tcp"})",
                   "invalid args `ports` for command `native_firewall_add_block_rule`: invalid value: integer `-1`, "
                   "expected u32"},
        DecodeCase{"telemetry_append", R"({"events":[{},5]})",
                   "invalid args `events` for command `telemetry_append`: invalid type: integer `5`, expected a map"},
        DecodeCase{
            "stage_legacy_storage", R"({"payload":{"local":{"a":"1"},"session":{"b":2}}})",
            "invalid args `payload` for command `stage_legacy_storage`: invalid type: integer `2`, expected a string"},
        DecodeCase{
            "native_network_quality_test",
            R"({"options":{"host":"h","port":1,"count":1,"batchSize":1,"batchWaitMs":10,"responsesWaitMs":100,"roundTimeoutMs":100,"extra":1}})",
            "invalid args `options` for command `native_network_quality_test`: unknown field `extra`, expected one of "
            "`host`, `port`, `count`, `batchSize`, `batchWaitMs`, `responsesWaitMs`, `roundTimeoutMs`"},
        // Only the first failing argument in the command's order is reported.
        DecodeCase{
            "native_service_create", R"({"name":1,"binPath":2})",
            "invalid args `name` for command `native_service_create`: invalid type: integer `1`, expected a string"},
        DecodeCase{"ung_create_remote_enum_usb", R"({"remoteIp":"127.0.0.1","timeoutMs":4294967296})",
                   "invalid args `timeoutMs` for command `ung_create_remote_enum_usb`: invalid value: integer "
                   "`4294967296`, expected u32"}));

TEST(ArgumentDecoding, RawBytesBodyFailsTheFirstJsonArgument) {
  auto answer = call_command("native_service_start", shell::RawBody{{1, 2, 3}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, core::Json("invalid args `name` for command `native_service_start`: command "
                                      "native_service_start expected a value for key name but the IPC call used a "
                                      "bytes payload"));
  auto optional_only = call_command("ung_require_restart", shell::RawBody{{}});
  EXPECT_EQ(optional_only->value, core::Json("invalid args `logContext` for command `ung_require_restart`: command "
                                             "ung_require_restart expected a value for key logContext but the IPC "
                                             "call used a bytes payload"));
  auto no_arguments = call_command("is_debug_build", shell::RawBody{{}});
  EXPECT_TRUE(no_arguments->ok);
  EXPECT_EQ(no_arguments->value, core::Json(false));
}

TEST(ArgumentDecoding, UnknownTopLevelMembersAreIgnored) {
  auto answer = call_json("is_debug_build", R"({"anything":[1,2]})");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, core::Json(false));
}

TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  EXPECT_FALSE(call_json("exit_ap", "{}").has_value());
  EXPECT_FALSE(call_json("Exit_app", "{}").has_value());
}

TEST(GetEnv, AnswersTheProcessVariableOrNull) {
  PlatformHost host;
  const auto get_env = [&](const char* args) { return call_command("get_env", core::Json::parse(args), host.app()); };
  ASSERT_EQ(setenv("TARVELIX_TEST_VALUE", "a value", 1), 0);
  EXPECT_EQ(get_env(R"({"key":"TARVELIX_TEST_VALUE"})")->value, core::Json("a value"));
  EXPECT_EQ(get_env(R"({"key":"tarvelix_test_value"})")->value, core::Json("a value"));
  ASSERT_EQ(setenv("TARVELIX_TEST_VALUE", "\xff\xfe", 1), 0);
  EXPECT_EQ(get_env(R"({"key":"TARVELIX_TEST_VALUE"})")->value, core::Json(nullptr));
  unsetenv("TARVELIX_TEST_VALUE");
  auto unset = get_env(R"({"key":"TARVELIX_TEST_VALUE"})");
  EXPECT_TRUE(unset->ok);
  EXPECT_EQ(unset->value, core::Json(nullptr));
  EXPECT_EQ(get_env(R"({"key":"PATH"})")->value, core::Json(std::getenv("PATH")));
  EXPECT_EQ(get_env(R"({"key":"home"})")->value, core::Json(std::getenv("HOME")));
}

TEST(GetEnv, NamesMatchAsOnWindows) {
  PlatformHost host;
  auto variables = platform::windows_folder_variables("tech", "bench");
  variables.insert({{"HOME", "/home/tech"}, {"Broken", "\xff"}});
  host.platform().environment = platform::make_memory_environment(std::move(variables));
  const auto get_env = [&](std::string key) {
    return call_command("get_env", core::Json{{"key", std::move(key)}}, host.app())->value;
  };
  EXPECT_EQ(get_env("home"), core::Json("/home/tech"));
  EXPECT_EQ(get_env("HOME"), get_env("home"));
  EXPECT_EQ(get_env("Home"), get_env("home"));
  EXPECT_EQ(get_env("programdata"), core::Json("C:\\ProgramData"));
  EXPECT_EQ(get_env("Temp"), core::Json("C:\\Users\\tech\\AppData\\Local\\Temp"));
  EXPECT_EQ(get_env("broken"), core::Json(nullptr)) << "not valid Unicode";
  EXPECT_EQ(get_env(std::string("HOME\0", 5)), core::Json(nullptr)) << "a NUL cannot be in a name";
  EXPECT_EQ(get_env("HOMEPATH"), core::Json(nullptr));
}

TEST(Answers, NativeLogErrorIsWrittenAsItsObject) {
  auto mapped = map_command_error({core::Json("boom"), std::string("abc")});
  EXPECT_EQ(core::to_json_text(mapped), R"({"__native_log_error":1,"original":"boom","error_id":"abc"})");
  auto without_id = map_command_error({core::Json::object(), std::nullopt});
  EXPECT_EQ(core::to_json_text(without_id), R"({"__native_log_error":1,"original":{},"error_id":null})");
  // An original that cannot be written becomes the writing error's text.
  auto unwritable = map_command_error({core::Json(std::string("\xff")), std::nullopt});
  ASSERT_TRUE(unwritable.is_string());
  EXPECT_NE(unwritable.get<std::string>().find("UTF-8"), std::string::npos);
}

}  // namespace
}  // namespace tarvelix::app
