#include "platform/private_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvelix::platform {
namespace {

std::string refused(const std::filesystem::path& folder, std::string_view why) {
  return folder.string() + " " + std::string(why);
}

}  // namespace

std::expected<void, std::string> check_private_folder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return std::unexpected(refused(folder, std::strerror(errno)));
  if (S_ISLNK(info.st_mode)) return std::unexpected(refused(folder, "is a link"));
  if (!S_ISDIR(info.st_mode)) return std::unexpected(refused(folder, "is not a folder"));
  if (info.st_uid != ::geteuid()) return std::unexpected(refused(folder, "belongs to another user"));
  return {};
}

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& folder) {
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected(refused(built, std::strerror(errno)));
    }
  }
  return check_private_folder(folder);
}

}  // namespace tarvelix::platform
