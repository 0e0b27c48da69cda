/*
 * Finds the user's folders from environment variables, which are read again on each call, so a
 * changed variable shows at once. Relative paths are refused for the data and runtime variables,
 * but HOME and TMPDIR are taken as they stand.
 */
#include "platform/known_folders.h"

#include <cstdlib>
#include <optional>
#include <utility>

namespace tarvelix::platform {
namespace {

// An unset or empty variable counts as absent.
std::optional<std::filesystem::path> environment_path(const char* name) {
  const char* value = std::getenv(name);
  if (!value || *value == '\0') return std::nullopt;
  // Copied into a path at once, since getenv's pointer may stop being valid when the environment
  // is changed.
  return std::filesystem::path(value);
}

class LinuxKnownFolders final : public KnownFolders {
 public:
  std::expected<std::filesystem::path, std::string> local_app_data() const override {
    // The base directory rules ignore a relative XDG_DATA_HOME.
    if (auto data_home = environment_path("XDG_DATA_HOME"); data_home && data_home->is_absolute()) {
      return *std::move(data_home);
    }
    // Also reached when XDG_DATA_HOME is set but relative. HOME=/home/u then gives
    // /home/u/.local/share.
    const auto home = environment_path("HOME");
    if (!home) {
      return std::unexpected(
          std::string("the local application data folder is unknown: HOME is not set and XDG_DATA_HOME "
                      "is not set to an absolute path"));
    }
    return *home / ".local" / "share";
  }

  std::expected<std::filesystem::path, std::string> temp() const override {
    return environment_path("TMPDIR").value_or("/tmp");
  }

  std::expected<std::filesystem::path, std::string> runtime_folder() const override {
    if (auto runtime = environment_path("XDG_RUNTIME_DIR"); runtime && runtime->is_absolute())
      return *std::move(runtime);
    // No substitute is chosen here; make_host_platform takes this error as the sign to use the
    // data folder.
    return std::unexpected(
        std::string("the runtime folder is unknown: XDG_RUNTIME_DIR is not set to an absolute path"));
  }
};

}  // namespace

std::shared_ptr<KnownFolders> make_user_known_folders() { return std::make_shared<LinuxKnownFolders>(); }

}  // namespace tarvelix::platform
