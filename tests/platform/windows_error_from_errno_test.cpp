#include "platform/linux/windows_error_from_errno.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tarvelix::platform {
namespace {

// File calls and process calls share one table; the columns differ where a
// Windows file call and a Windows process call answer differently.
TEST(WindowsErrorFromErrno, EachContextKeepsItsAnswers) {
  namespace e = windows_errors;
  struct Case {
    int error;
    WindowsError file, process;
  };
  for (const auto& c : std::initializer_list<Case>{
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
           {EIO, e::io_device, e::gen_failure},  // no close meaning: each context's own code
           {0, e::io_device, e::gen_failure},
       }) {
    EXPECT_EQ(windows_error_from_errno(c.error, ErrnoContext::file).code, c.file.code) << c.error;
    EXPECT_EQ(windows_error_from_errno(c.error, ErrnoContext::process).code, c.process.code) << c.error;
  }
}

}  // namespace
}  // namespace tarvelix::platform
