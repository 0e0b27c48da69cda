#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <string>

#include "core/json.h"
#include "platform/standin/machine_file.h"
#include "platform/standin/registry_standin.h"
#include "platform/standin/service_manager_standin.h"
#include "test_support.h"

namespace tarvelix::platform::standin {
namespace {

using core::Json;
using test_support::error_code;
using test_support::read_file;
using test_support::TempFolder;
using test_support::write_file;

const RegistryKey services_key{RegistryHive::local_machine, "SYSTEM\\CurrentControlSet\\Services"};
// Ends in the name that create_tool gives its service, so the two have to change together.
const RegistryKey tool_key{RegistryHive::local_machine, "SYSTEM\\CurrentControlSet\\Services\\Tool"};

// The key test spells these fields out as registry values (type 16, start 2, error control 1), so
// a change here needs the same change there. The quotes and the space in the path have to come
// back unaltered.
const ServiceConfig tool_config{.service_type = service_types::own_process,
                                .start_type = service_start_types::automatic,
                                .error_control = service_error_normal,
                                .binary_path = "\"C:\\Program Files\\Tool\\tool.exe\" --service",
                                .display_name = "The Tool"};

// Hands back a service handle that outlives the connection it was made on, since the connection
// ends with this function. The EXPECTs record a failure without leaving the function, and a
// refused create gives null, so callers assert on the pointer before they use it.
std::unique_ptr<Service> create_tool(ServiceManager& manager, ServiceAccessMask access = service_access::all) {
  auto connection = manager.connect(manager_access::create_service);
  EXPECT_TRUE(connection);
  auto created = (*connection)->create_service("Tool", tool_config, access);
  EXPECT_TRUE(created) << error_code(created);
  return created ? *std::move(created) : nullptr;
}

// A refused connection comes back as the same kind of error as a refused open, so a test can check
// either with error_code. The name is passed on as spelled, which lets tests open Tool as "tool"
// or "TOOL".
std::expected<std::unique_ptr<Service>, WindowsError> open(ServiceManager& manager, std::string_view name,
                                                           ServiceAccessMask access) {
  auto connection = manager.connect(manager_access::connect);
  if (!connection) return std::unexpected(connection.error());
  return (*connection)->open_service(name, access);
}

TEST(ServiceManagerStandinTest, EachServiceKeepsItsKeyInTheRegistry) {
  auto registry = std::make_shared<RegistryStandin>();
  ServiceManagerStandin manager(registry);
  ASSERT_TRUE(create_tool(manager));

  // Vector equality compares position by position, so the order of these values is part of what is
  // checked, not only their content.
  const std::vector<RegistryValueEntry> values{
      {"Type", RegistryValue::dword(16)},
      {"Start", RegistryValue::dword(2)},
      {"ErrorControl", RegistryValue::dword(1)},
      {"ImagePath", RegistryValue::expand_string(tool_config.binary_path)},
      {"DisplayName", RegistryValue::string("The Tool")},
      {"ObjectName", RegistryValue::string("LocalSystem")},
  };
  EXPECT_EQ(registry->list_values(tool_key), values);

  // Starting changes no configuration, so the key stays as it is; a mark
  // for deletion shows as DeleteFlag, and the key goes with the service.
  auto tool = open(manager, "tool", service_access::all);
  ASSERT_TRUE(tool);
  ASSERT_TRUE((*tool)->start());
  EXPECT_EQ(registry->list_values(tool_key), values);
  // The service was started above and has not stopped, so this only marks it. On a stopped service
  // the key would go at once and there would be no DeleteFlag to read.
  ASSERT_TRUE((*tool)->remove());
  EXPECT_EQ(registry->read_value(tool_key, "DeleteFlag"), RegistryValue::dword(1));
  // A stop during start_pending is refused with 1061, so the service has to be read through to
  // running first.
  while ((*tool)->query_status()->current_state != service_states::running) {
  }
  ASSERT_TRUE((*tool)->stop());
  // This loop ends on an error, not on a state: one read still shows the marked service as
  // stopped, after which it is gone and the next read fails.
  while ((*tool)->query_status()) {
  }
  // Code 2 is Windows' "file not found", which registry calls also give for a missing key.
  EXPECT_EQ(error_code(registry->open_key(tool_key, RegistryAccess::read)), 2u);
  // The parent key stays behind: listing it succeeds with no names instead of failing with 2.
  EXPECT_EQ(registry->list_subkeys(services_key), std::vector<std::string>{});
}

TEST(ServiceManagerStandinTest, HandlesAllowOnlyWhatTheOpenAskedFor) {
  auto registry = std::make_shared<RegistryStandin>();
  ServiceManagerStandin manager(registry);
  ASSERT_TRUE(create_tool(manager));

  auto query_only = open(manager, "TOOL", service_access::query_status);
  ASSERT_TRUE(query_only);
  EXPECT_TRUE((*query_only)->query_status());
  // Code 5 is access denied. The handle was opened with query_status alone, and reading the
  // configuration is a separate right.
  EXPECT_EQ(error_code((*query_only)->query_config()), 5u);
  EXPECT_EQ(error_code((*query_only)->start()), 5u);
  // The service is stopped, so the state rules alone would answer 1062. Getting 5 shows that the
  // handle's rights are checked before the state.
  EXPECT_EQ(error_code((*query_only)->stop()), 5u);
  EXPECT_EQ(error_code((*query_only)->remove()), 5u);

  auto connection = manager.connect(manager_access::connect);
  ASSERT_TRUE(connection);
  // What counts here is the access the connection was opened with; asking for service_access::all
  // on the new service does not make up for it.
  EXPECT_EQ(error_code((*connection)->create_service("Other", tool_config, service_access::all)), 5u);
  EXPECT_EQ(error_code(open(manager, "Missing", service_access::query_status)), 1060u);
  // An empty name is refused as invalid (123) and not reported as missing (1060), so the name is
  // checked before the lookup.
  EXPECT_EQ(error_code(open(manager, "", service_access::query_status)), 123u);

  // A handle whose service has gone answers as Windows does for one
  // marked for deletion.
  auto remover = open(manager, "Tool", service_access::remove);
  ASSERT_TRUE(remover);
  // The service was never started, so it is deleted at once while query_only still holds a handle
  // to it.
  ASSERT_TRUE((*remover)->remove());
  EXPECT_EQ(error_code((*query_only)->query_status()), 1072u);
}

TEST(ServiceManagerStandinTest, ConfigurationReadsBackAsCreated) {
  ServiceManagerStandin manager(std::make_shared<RegistryStandin>());
  auto tool = create_tool(manager);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->query_config(), tool_config);
  // The whole status is compared, so every field other than the state has to hold the default of
  // ServiceStatus.
  EXPECT_EQ(tool->query_status(), (ServiceStatus{.current_state = service_states::stopped}));
}

class ServiceMachineFileTest : public ::testing::Test {
 protected:
  std::filesystem::path machine_file() const { return folder.path() / "machine.json"; }

  // The registry and the service manager of one run, on one machine file.
  std::pair<std::shared_ptr<RegistryStandin>, std::shared_ptr<ServiceManagerStandin>> run() {
    // The registry is opened before the manager because the manager is given it to keep the
    // service keys in. Both get the same MachineFile, so their sections end up in one file. The
    // error texts are only evaluated when a check fails, so error() is not called on a success.
    auto file = MachineFile::open(machine_file());
    EXPECT_TRUE(file) << file.error();
    auto registry = RegistryStandin::open(*file);
    EXPECT_TRUE(registry) << registry.error();
    auto manager = ServiceManagerStandin::open(*file, *registry);
    EXPECT_TRUE(manager) << manager.error();
    return {*registry, *manager};
  }

  // The test framework builds the fixture anew for each test, so no test sees another's machine
  // file.
  TempFolder folder;
};

TEST_F(ServiceMachineFileTest, DatabaseAndKeysSurviveARestart) {
  write_file(machine_file(), "{}");
  {
    // The first registry, manager and handle end with this block, so the second run can know only
    // what the file holds.
    auto [registry, manager] = run();
    ASSERT_TRUE(manager->add_service(
        {.name = "Seeded",
         .config = {.binary_path = "C:\\s.exe"},
         .status = {.state = service_states::stopped},
         .start_walk = {{.state = service_states::start_pending, .checkpoint = 3, .wait_hint = 900, .reads = 2},
                        {.state = service_states::stopped}}}));
    auto tool = create_tool(*manager);
    ASSERT_TRUE(tool->start());
    ASSERT_TRUE(tool->query_status());  // pending; running from the next read
    ASSERT_TRUE(tool->remove());
  }
  auto [registry, manager] = run();
  const auto tool = manager->service("TOOL");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->name, "Tool");
  EXPECT_EQ(tool->config, tool_config);
  // The single read before the restart used up the pending step. The stored state is therefore
  // running already, although no call had shown it yet.
  EXPECT_EQ(tool->status.state, service_states::running);
  EXPECT_NE(tool->process_id, 0u);
  EXPECT_TRUE(tool->marked_for_delete);
  EXPECT_EQ(registry->read_value(tool_key, "DeleteFlag"), RegistryValue::dword(1));
  const auto seeded = manager->service("Seeded");
  ASSERT_TRUE(seeded);
  EXPECT_EQ(seeded->start_walk.size(), 2u);
  // Seeded was never started, so its walk is saved with no step used: the first one still has both
  // of its reads.
  EXPECT_EQ(seeded->start_walk[0], (StatusStep{.state = 2, .checkpoint = 3, .wait_hint = 900, .reads = 2}));
  // An entry put in with add_service gets its registry key too, just as a created one does.
  EXPECT_EQ(
      registry->read_value({RegistryHive::local_machine, "SYSTEM\\CurrentControlSet\\Services\\Seeded"}, "ImagePath"),
      RegistryValue::expand_string("C:\\s.exe"));
  // What a restart reads is exactly what was saved.
  EXPECT_EQ(Json::parse(read_file(machine_file()))["services"], manager->to_json());
}

TEST_F(ServiceMachineFileTest, BrokenSectionsAreClearErrors) {
  // The second member is only the tail of the message; the check in the loop puts the file's path
  // and "services: " in front. In the case listed twice, "A" and "a" are different members to
  // JSON, so the clash only shows once names are compared without case.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"services": []})", "invalid type: sequence, expected a map of services by name"},
      {R"({"services": {"A": {}}})", "service \"A\": missing field `binaryPath`"},
      {R"({"services": {"A": {"binaryPath": 1}}})",
       "service \"A\": `binaryPath`: invalid type: integer `1`, expected a string"},
      {R"({"services": {"A": {"binaryPath": "x", "state": -1}}})",
       "service \"A\": `state`: invalid value: integer `-1`, expected u32"},
      {R"({"services": {"A": {"binaryPath": "x", "walk": [1]}}})",
       "service \"A\": `walk`: invalid type: integer `1`, expected struct StatusStep"},
      {R"({"services": {"A": {"binaryPath": "x", "markedForDelete": 1}}})",
       "service \"A\": `markedForDelete`: invalid type: integer `1`, expected a boolean"},
      {R"({"services": {"A": {"binaryPath": "x"}, "a": {"binaryPath": "y"}}})",
       "service \"a\": is listed twice (names ignore case)"},
      {R"({"services": {"a/b": {"binaryPath": "x"}}})", "service \"a/b\": is not a valid service name"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    write_file(machine_file(), text);
    auto file = MachineFile::open(machine_file());
    // Each text is well-formed JSON, so the file itself opens. The error comes from the manager
    // when it reads its section.
    ASSERT_TRUE(file);
    const auto manager = ServiceManagerStandin::open(*file, std::make_shared<RegistryStandin>());
    ASSERT_FALSE(manager);
    EXPECT_EQ(manager.error(), "machine file " + machine_file().string() + ": services: " + error);
  }
}

TEST_F(ServiceMachineFileTest, AChangeTheRegistryRefusesIsUndone) {
  write_file(machine_file(), "{}");
  auto [registry, manager] = run();
  ASSERT_TRUE(registry->create_key(services_key));
  // Permissions are set on a key that exists, hence the create_key before it. With the parent
  // read-only, the service's own key cannot be made below it.
  ASSERT_TRUE(registry->set_key_permissions(services_key, KeyPermissions::read_only));
  auto connection = manager->connect(manager_access::create_service);
  ASSERT_TRUE(connection);
  // The connection does have the right to create, so this 5 is the registry's refusal handed on to
  // the caller.
  EXPECT_EQ(error_code((*connection)->create_service("Tool", tool_config, service_access::all)), 5u);
  EXPECT_FALSE(manager->service("Tool"));
  EXPECT_EQ(manager->to_json(), Json::object());
}

// While it lives, a write of this process past `bytes` fails (EFBIG): the
// one way to fail a replace for root, whom permissions do not stop.
class FileSizeLimit {
 public:
  // Going past the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with EFBIG instead and the code under test can report it.
  explicit FileSizeLimit(rlim_t bytes) : ignored_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    // Only the soft limit is lowered. A process without privileges cannot raise its hard limit
    // again, so lowering that would make the change permanent.
    const rlimit limit{bytes, before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit goes back first, so that at no point is it in force with the old signal handling.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    std::signal(SIGXFSZ, ignored_);
  }

 private:
  rlimit before_{};
  // Holds the handler that was in place before the constructor, for the destructor to put back.
  void (*ignored_)(int);
};

TEST_F(ServiceMachineFileTest, ACreateThatCannotBeWrittenLeavesNeitherTheServiceNorItsKey) {
  write_file(machine_file(), "{}");
  auto [registry, manager] = run();
  auto connection = manager->connect(manager_access::create_service);
  ASSERT_TRUE(connection);
  {
    // The two bytes of "{}" just fit; a file that holds a service is longer, so writing it fails.
    const FileSizeLimit limit(2);
    // Code 31 is Windows' general failure, which is how the failed write reaches the caller.
    EXPECT_EQ(error_code((*connection)->create_service("Tool", tool_config, service_access::all)), 31u);
  }
  EXPECT_EQ(read_file(machine_file()), "{}");
  EXPECT_FALSE(manager->service("Tool"));
  EXPECT_EQ(error_code(registry->open_key(tool_key, RegistryAccess::read)), 2u);

  // The same name can be created now that the limit is lifted. A leftover of the failed attempt
  // would make this answer 1073, already exists.
  ASSERT_TRUE(create_tool(*manager));
  const auto saved = Json::parse(read_file(machine_file()));
  EXPECT_EQ(saved["services"], manager->to_json());
  EXPECT_EQ(saved["registry"], registry->to_json());
  EXPECT_EQ(registry->read_value(tool_key, "DisplayName"), RegistryValue::string("The Tool"));
}

TEST(ServiceManagerStandinTest, StartHookRunsForEachAcceptedStartOfItsServiceOnly) {
  auto registry = std::make_shared<RegistryStandin>();
  ServiceManagerStandin manager(registry);
  ASSERT_TRUE(create_tool(manager));
  // Other has the same display name as Tool. ServiceTable's create refuses that with 1078, while
  // add_service accepts it.
  ASSERT_TRUE(manager.add_service({.name = "Other", .config = tool_config}));
  int runs = 0;
  // The hook captures by reference, so runs and manager have to outlive it. It also calls back
  // into the manager from within start, so start must run it where such a call can complete.
  manager.set_start_hook_for_test("TOOL", [&] {
    // The service shows as started by the time the hook runs.
    EXPECT_NE(manager.service("Tool")->status.state, service_states::stopped);
    ++runs;
  });

  auto tool = open(manager, "tool", service_access::all);
  ASSERT_TRUE(tool);
  ASSERT_TRUE((*tool)->start());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(error_code((*tool)->start()), 1056u);  // refused: running already
  EXPECT_EQ(runs, 1);
  auto other = open(manager, "Other", service_access::all);
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->start());
  EXPECT_EQ(runs, 1);

  while ((*tool)->query_status()->current_state != service_states::running) {
  }
  ASSERT_TRUE((*tool)->stop());
  // This service is not marked for deletion, so the loop can wait for the stopped state. Without
  // the wait the last start would be refused, and the unchanged count would prove nothing.
  while ((*tool)->query_status()->current_state != service_states::stopped) {
  }
  // An empty function takes the hook away. It was set under "TOOL" and is cleared under "Tool", so
  // hooks are matched without regard to case.
  manager.set_start_hook_for_test("Tool", {});
  ASSERT_TRUE((*tool)->start());
  EXPECT_EQ(runs, 1);
  // Not part of what the machine file keeps.
  EXPECT_EQ(manager.to_json().dump().find("hook"), std::string::npos);
}

}  // namespace
}  // namespace tarvelix::platform::standin
