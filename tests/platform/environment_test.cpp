/*
 * Checks variable lookup in two environments: one in memory, filled from a map, and one over the
 * running Linux process. Both find a name whatever its case and answer folder variables with
 * Windows texts; a missing name gives nullopt, which differs from a variable set to empty text.
 * The process test changes the real environment of the test program and removes its two variables
 * again.
 */
#include "platform/environment.h"
#include "platform/testing/memory_environment.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tarvelix::platform {
namespace {

struct Lookup {
  const char* name;
  std::optional<std::string> value;
};

TEST(MemoryEnvironment, NamesMatchWithoutRegardToCaseAndFoldersAreWindowsTexts) {
  auto variables = windows_folder_variables("tech", "bench-07");
  variables.insert({{"Path", "C:\\Windows\\system32"},
                    {"HOME", "upper"},
                    {"Home", "mixed"},
                    {"home", "lower"},
                    {"cOlOr", "blue"},
                    {"Empty", ""}});
  const auto environment = make_memory_environment(std::move(variables));
  // For hOME no spelling matches exactly, so the first in byte order wins: HOME comes before Home
  // and home because capitals have the lower byte values.
  const Lookup table[] = {
      // folder variables, in any spelling
      {"ProgramData", "C:\\ProgramData"},
      {"PROGRAMDATA", "C:\\ProgramData"},
      {"ProgramFiles", "C:\\Program Files"},
      {"programfiles(x86)", "C:\\Program Files (x86)"},
      {"CommonProgramFiles", "C:\\Program Files\\Common Files"},
      {"SystemRoot", "C:\\Windows"},
      {"WINDIR", "C:\\Windows"},
      {"windir", "C:\\Windows"},
      {"SystemDrive", "C:"},
      {"UserProfile", "C:\\Users\\tech"},
      {"APPDATA", "C:\\Users\\tech\\AppData\\Roaming"},
      {"LocalAppData", "C:\\Users\\tech\\AppData\\Local"},
      {"TEMP", "C:\\Users\\tech\\AppData\\Local\\Temp"},
      {"tmp", "C:\\Users\\tech\\AppData\\Local\\Temp"},
      {"USERNAME", "tech"},
      {"ComputerName", "BENCH-07"},
      // process variables
      {"PATH", "C:\\Windows\\system32"},
      {"color", "blue"},
      {"Empty", ""},
      // several spellings: the exact one, else the first by bytes
      {"HOME", "upper"},
      {"Home", "mixed"},
      {"home", "lower"},
      {"hOME", "upper"},
      // missing names
      {"", std::nullopt},
      {"NoSuchVariable", std::nullopt},
      {"ProgramData2", std::nullopt},
      {"Program", std::nullopt},
      {"Path=C", std::nullopt},
  };
  for (const auto& [name, value] : table) EXPECT_EQ(environment->get(name), value) << name;
}

TEST(LinuxEnvironment, FoldersAreWindowsTextsAndOtherNamesComeFromTheProcess) {
  const auto environment = make_process_environment();
  const std::string user = ::getpwuid(::getuid())->pw_name;
  char host[256] = {};
  // One byte less than the buffer, which starts zeroed, so the text stays terminated even when the
  // host name fills it.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string computer = host;
  // toupper takes the value of an unsigned char; a negative plain char would be undefined
  // behaviour.
  for (char& c : computer) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  EXPECT_EQ(environment->get("username"), user);
  EXPECT_EQ(environment->get("COMPUTERNAME"), computer);
  EXPECT_EQ(environment->get("temp"), windows_temp_folder(user));
  EXPECT_EQ(windows_temp_folder(user), "C:\\Users\\" + user + "\\AppData\\Local\\Temp");

  // Set after the environment was made and asked for in lower case, so a copy taken at the start
  // would not have it.
  ASSERT_EQ(::setenv("TARVELIX_ENVIRONMENT_TEST", "set after start", 1), 0);
  EXPECT_EQ(environment->get("tarvelix_environment_test"), "set after start") << "read live";
  ASSERT_EQ(::setenv("ProgramData", "/srv/data", 1), 0);
  EXPECT_EQ(environment->get("ProgramData"), "C:\\ProgramData") << "folder variables are Windows texts";
  ::unsetenv("ProgramData");
  ::unsetenv("TARVELIX_ENVIRONMENT_TEST");
  EXPECT_EQ(environment->get("TARVELIX_ENVIRONMENT_TEST"), std::nullopt);
  // PATH must be set in the test process, since a std::string cannot be built from the null getenv
  // returns otherwise.
  EXPECT_EQ(environment->get("Path"), std::string(std::getenv("PATH")));
}

}  // namespace
}  // namespace tarvelix::platform
