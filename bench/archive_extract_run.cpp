// One extract of an archive through the machine's extract work (or one
// compress through its compress work), as a process of its own, so that an
// outside timer can run it beside `7z x` of the same archive (or `7z a` of the
// same input) on the same disk:
//   archive_extract_run prepare <root>   the inputs and our compress's archives
//                                        of them under <root>'s drive C:
//   archive_extract_run extract <root> <archive>
//                                        C:\<archive> into C:\out-<archive>-<pid>
//   archive_extract_run compress <root> <input>
//                                        C:\<input> into C:\<input>-<pid>.7z
// The host's start-up is not in it: a process that makes its platform and
// extracts or compresses, as the command does once the host is up.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "archive_inputs.h"
#include "machine/compress_archive.h"
#include "machine/extract_archive.h"
#include "platform/testing/test_platform.h"

namespace {

using namespace tarvelix;

int failed(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

int prepare(platform::FileSystem& files, const std::filesystem::path& drive) {
  bench::make_tree(drive / "tree");
  std::filesystem::create_directories(drive / "large");
  bench::make_large_file(drive / "large" / "large.txt");
  bench::make_many(drive / "many");
  for (const std::string name : {"tree", "large", "many"}) {
    if (auto made = machine::compress_archive(files, "C:\\" + name, "C:\\" + name + ".7z"); !made) {
      return failed(made.error());
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[1] : "";
  if (!(mode == "prepare" && argc == 3) && !((mode == "extract" || mode == "compress") && argc == 4)) {
    return failed("usage: archive_extract_run prepare <root> | extract <root> <archive> | compress <root> <input>");
  }
  auto made = platform::make_test_platform(argv[2]);
  if (!made) return failed(made.error());
  platform::FileSystem& files = *made->file_system;
  if (mode == "prepare") return prepare(files, std::filesystem::path(argv[2]) / "windows-drives" / "C");
  const std::string named = argv[3];
  const std::string pid = std::to_string(::getpid());
  const auto done = mode == "extract"
                        ? machine::extract_archive(files, "C:\\" + named, "C:\\out-" + named + "-" + pid)
                        : machine::compress_archive(files, "C:\\" + named, "C:\\" + named + "-" + pid + ".7z");
  return done ? 0 : failed(done.error());
}
