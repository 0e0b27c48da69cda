#pragma once
// The user's well-known folders: the local application data folder
// (LocalAppData on Windows, XDG_DATA_HOME on Linux), the temporary folder and
// the user's runtime folder (XDG_RUNTIME_DIR on Linux).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarvelix::platform {

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::expected<std::filesystem::path, std::string> local_app_data() const = 0;
  virtual std::expected<std::filesystem::path, std::string> temp() const = 0;
  // The folder for this login's sockets and locks; the host made it, so
  // callers make their own subfolder in it and leave it unchanged.
  virtual std::expected<std::filesystem::path, std::string> runtime_folder() const = 0;
};

// The folders of the user this process runs as. Linux: XDG_DATA_HOME (else
// $HOME/.local/share), TMPDIR (else /tmp) and XDG_RUNTIME_DIR (an error
// unless set to an absolute path).
std::shared_ptr<KnownFolders> make_user_known_folders();

}  // namespace tarvelix::platform
