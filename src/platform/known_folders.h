#pragma once
// The user's well-known folders: the local application data folder
// (LocalAppData on Windows, XDG_DATA_HOME on Linux) and the temporary folder.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace tarvelix::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::expected<std::filesystem::path, std::string> local_app_data() const = 0;
  virtual std::expected<std::filesystem::path, std::string> temp() const = 0;
};

// XDG_DATA_HOME (else $HOME/.local/share) and TMPDIR (else /tmp).
std::shared_ptr<KnownFolders> make_linux_known_folders();

// Fixed folders, for tests.
std::shared_ptr<KnownFolders> make_fixed_known_folders(std::filesystem::path local_app_data,
                                                       std::filesystem::path temp);

}  // namespace tarvelix::platform
