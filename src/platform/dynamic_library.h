#pragma once
// Shared libraries loaded at run time (LoadLibrary and GetProcAddress on
// Windows, dlopen and dlsym on Linux). Errors are texts that carry the
// loader's own message.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tarvelix::platform {

// One loaded library; closed on destruction, after which no symbol it gave
// may be used.
class DynamicLibrary {
 public:
  virtual ~DynamicLibrary() = default;
  // The address of an exported function or variable.
  virtual std::expected<void*, std::string> symbol(std::string_view name) const = 0;
};

class DynamicLibraries {
 public:
  virtual ~DynamicLibraries() = default;
  // Only an absolute path is loaded, so no search path decides which file runs.
  virtual std::expected<std::unique_ptr<DynamicLibrary>, std::string> open(const std::filesystem::path& path) = 0;
};

}  // namespace tarvelix::platform
