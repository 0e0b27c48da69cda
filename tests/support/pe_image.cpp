/*
 * Builds Windows images by running the MinGW tools as child processes: the assembler or the
 * resource compiler makes an object file, the linker turns it into an image, and its bytes are
 * read back. All steps write into the caller's folder, and the first tool that fails ends the
 * build with an error. A separate function writes a resource script that can be fed to the build.
 */
#include "support/pe_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace tarvelix::test_support {
namespace {

// A file that is missing or empty gives an empty string.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Runs a tool found on PATH with its output in `log`.
std::expected<void, std::string> run_tool(const std::filesystem::path& log, std::vector<std::string> arguments) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard output goes to the log first, then standard error is made a copy of it; the other way
  // round, errors would miss the log. O_TRUNC starts it afresh for each tool, so an error quotes
  // only the tool that failed.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // These pointers lead into `arguments`, which must stay unchanged until the spawn.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(arguments[0] + " cannot run (binutils-mingw-w64-x86-64 missing?)");
  int status = 0;
  waitpid(pid, &status, 0);
  // A tool ended by a signal counts as failed too; the exit status means something only after a
  // normal exit.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(arguments[0] + " failed: " + read_all(log));
  }
  return {};
}

// Four digits with leading zeros: 1033 gives "0409" and 1200 gives "04b0". The mask keeps the text
// within the buffer.
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
  return text;
}

}  // namespace

std::expected<std::string, std::string> build_pe_image(const std::filesystem::path& work, std::string_view rc_script) {
  std::filesystem::create_directories(work);
  const auto log = work / "tool.log";
  const auto object = work / "image.o";
  if (rc_script.empty()) {
    std::ofstream(work / "empty.s").flush();
    if (auto made = run_tool(log, {"x86_64-w64-mingw32-as", (work / "empty.s").string(), "-o", object.string()});
        !made) {
      return std::unexpected(made.error());
    }
  } else {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // the tool reads it.
    std::ofstream(work / "image.rc", std::ios::binary) << rc_script;
    if (auto made = run_tool(log, {"x86_64-w64-mingw32-windres", "--preprocessor=cpp", "-i",
                                   (work / "image.rc").string(), "-o", object.string()});
        !made) {
      return std::unexpected(made.error());
    }
  }
  const auto image = work / "image.sys";
  // The object has no code to start at, so the entry is the number 0 and not a symbol.
  if (auto linked = run_tool(
          log, {"x86_64-w64-mingw32-ld", "--subsystem", "native", "-e", "0", "-o", image.string(), object.string()});
      !linked) {
    return std::unexpected(linked.error());
  }
  return read_all(image);
}

// The pair appears twice and has to agree: by default as the block name "040904b0" and as the
// decimal translation 1033, 1200. Only quotes in the name are escaped; a backslash goes into the
// script as it is.
std::string company_name_script(std::string_view company_name, unsigned language, unsigned code_page) {
  std::string escaped;
  for (const char c : company_name) {
    if (c == '"') escaped += '"';  // a quote inside a resource string is doubled
    escaped += c;
  }
  return "1 VERSIONINFO\n"
         "FILEVERSION 1,0,0,0\n"
         "BEGIN\n"
         "  BLOCK \"StringFileInfo\"\n"
         "  BEGIN\n"
         "    BLOCK \"" +
         hex4(language) + hex4(code_page) +
         "\"\n"
         "    BEGIN\n"
         "      VALUE \"FileDescription\", \"Driver\"\n"
         "      VALUE \"CompanyName\", \"" +
         escaped +
         "\"\n"
         "    END\n"
         "  END\n"
         "  BLOCK \"VarFileInfo\"\n"
         "  BEGIN\n"
         "    VALUE \"Translation\", " +
         std::to_string(language) + ", " + std::to_string(code_page) +
         "\n"
         "  END\n"
         "END\n";
}

}  // namespace tarvelix::test_support
