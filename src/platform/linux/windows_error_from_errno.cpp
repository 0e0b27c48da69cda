#include "platform/linux/windows_error_from_errno.h"

#include <cerrno>

namespace tarvelix::platform {

WindowsError windows_error_from_errno(int error) {
  switch (error) {
    case ENOENT:
      return windows_errors::file_not_found;
    case ENOTDIR:
      return windows_errors::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:  // a link, which is never followed
      return windows_errors::access_denied;
    case EXDEV:
      return windows_errors::not_same_device;
    case EROFS:
      return windows_errors::write_protect;
    case EINVAL:
      return windows_errors::invalid_parameter;
    case ENOSPC:
    case EDQUOT:
      return windows_errors::disk_full;
    case ENOTEMPTY:
      return windows_errors::dir_not_empty;
    case EEXIST:
      return windows_errors::already_exists;
    case ENAMETOOLONG:
      return windows_errors::filename_too_long;
    default:
      return windows_errors::io_device;
  }
}

}  // namespace tarvelix::platform
