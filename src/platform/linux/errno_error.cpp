#include "platform/linux/errno_error.h"

#include <cerrno>

namespace tarvelix::platform::linux_host {

WindowsError windows_error_from_errno(int error) {
  switch (error) {
    case ENOENT:
      return windows_errors::file_not_found;
    case ENOTDIR:
      return windows_errors::path_not_found;
    case EACCES:
    case EPERM:
      return windows_errors::access_denied;
    case ENOMEM:
    case EAGAIN:
    case EMFILE:
    case ENFILE:
      return windows_errors::not_enough_memory;
    case EINVAL:
    case E2BIG:
      return windows_errors::invalid_parameter;
    case ENOEXEC:
      return windows_errors::bad_exe_format;
    case ENAMETOOLONG:
      return windows_errors::filename_too_long;
    case ELOOP:
      return windows_errors::cant_resolve_filename;
    default:
      return windows_errors::gen_failure;
  }
}

}  // namespace tarvelix::platform::linux_host
