#include <dlfcn.h>

#include "platform/dynamic_library.h"
#include "platform/linux/linux_dynamic_libraries.h"

namespace tarvelix::platform {
namespace {

std::string loader_error(std::string_view fallback) {
  const char* text = ::dlerror();
  return text ? std::string(text) : std::string(fallback);
}

class LinuxDynamicLibrary final : public DynamicLibrary {
 public:
  explicit LinuxDynamicLibrary(void* handle) : handle_(handle) {}
  ~LinuxDynamicLibrary() override { ::dlclose(handle_); }
  LinuxDynamicLibrary(const LinuxDynamicLibrary&) = delete;
  LinuxDynamicLibrary& operator=(const LinuxDynamicLibrary&) = delete;

  std::expected<void*, std::string> symbol(std::string_view name) const override {
    const std::string text(name);
    if (text.find('\0') != std::string::npos) {
      return std::unexpected("symbol name holds a NUL character");
    }
    // A symbol may be null itself, so only dlerror tells a failure apart.
    ::dlerror();
    void* address = ::dlsym(handle_, text.c_str());
    if (const char* error = ::dlerror()) return std::unexpected(std::string(error));
    return address;
  }

 private:
  void* const handle_;
};

class LinuxDynamicLibraries final : public DynamicLibraries {
 public:
  std::expected<std::unique_ptr<DynamicLibrary>, std::string> open(const std::filesystem::path& path) override {
    const std::string& text = path.native();
    if (!path.is_absolute()) return std::unexpected("not an absolute path: " + text);
    if (text.find('\0') != std::string::npos) {
      return std::unexpected(std::string("library path holds a NUL character"));
    }
    void* handle = ::dlopen(text.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(loader_error("cannot load " + text));
    return std::make_unique<LinuxDynamicLibrary>(handle);
  }
};

}  // namespace

std::shared_ptr<DynamicLibraries> make_linux_dynamic_libraries() { return std::make_shared<LinuxDynamicLibraries>(); }

}  // namespace tarvelix::platform
