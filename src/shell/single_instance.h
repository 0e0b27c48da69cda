#pragma once
// The single-instance plugin: a second start hands its command line to the
// running instance over a Unix-domain socket that only our user can open,
// then ends; the running instance handles it on its event loop's thread.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace tarvelix::shell {

struct SecondStart {
  std::vector<std::string> arguments;  // program path first
  std::string working_directory;
};

using SecondInstanceCallback = std::function<void(Shell&, const SecondStart&)>;

// <folder>/<identifier>.sock, where the private folder (0700, ours, not a
// link) is <runtime folder>/<identifier> when the runtime folder is known,
// else "run" in the application's local data folder.
std::expected<std::filesystem::path, std::string> single_instance_socket_path(const Shell& app);

// The plugin "single-instance". Its start either hands `own_start` to a
// running instance and asks the process to end with 0, or listens.
Plugin single_instance_plugin(SecondStart own_start, SecondInstanceCallback on_second_instance);

}  // namespace tarvelix::shell
