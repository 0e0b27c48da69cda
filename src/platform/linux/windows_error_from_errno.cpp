#include "platform/linux/windows_error_from_errno.h"

#include <cerrno>

namespace tarvelix::platform {
namespace {

namespace e = windows_errors;

struct ErrnoRow {
  int error;
  WindowsError file;
  WindowsError process;
};

constexpr ErrnoRow kErrnoRows[] = {
    {ENOENT, e::file_not_found, e::file_not_found},
    {ENOTDIR, e::path_not_found, e::path_not_found},
    {EACCES, e::access_denied, e::access_denied},
    {EPERM, e::access_denied, e::access_denied},
    {EISDIR, e::access_denied, e::gen_failure},
    {ELOOP, e::access_denied, e::cant_resolve_filename},
    {EXDEV, e::not_same_device, e::gen_failure},
    {EROFS, e::write_protect, e::gen_failure},
    {EINVAL, e::invalid_parameter, e::invalid_parameter},
    {E2BIG, e::io_device, e::invalid_parameter},
    {ENOSPC, e::disk_full, e::gen_failure},
    {EDQUOT, e::disk_full, e::gen_failure},
    {ENOTEMPTY, e::dir_not_empty, e::gen_failure},
    {EEXIST, e::already_exists, e::gen_failure},
    {ENAMETOOLONG, e::filename_too_long, e::filename_too_long},
    {ENOMEM, e::io_device, e::not_enough_memory},
    {EAGAIN, e::io_device, e::not_enough_memory},
    {EMFILE, e::io_device, e::not_enough_memory},
    {ENFILE, e::io_device, e::not_enough_memory},
    {ENOEXEC, e::io_device, e::bad_exe_format},
};

constexpr ErrnoRow kOther{0, e::io_device, e::gen_failure};

}  // namespace

WindowsError windows_error_from_errno(int error, ErrnoContext context) {
  const ErrnoRow* row = &kOther;
  for (const ErrnoRow& candidate : kErrnoRows) {
    if (candidate.error == error) row = &candidate;
  }
  return context == ErrnoContext::file ? row->file : row->process;
}

}  // namespace tarvelix::platform
