#include "platform/linux/windows_error_from_errno.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "platform/windows/system_messages.h"

namespace tarvelix::platform {
namespace {

// One row for each rule that callers act on; the table's other rows follow
// one of these.
TEST(WindowsErrorFromErrno, EachContextKeepsItsAnswers) {
  namespace e = windows_errors;
  struct Case {
    int error;
    WindowsError file, process;
  };
  for (const auto& c : std::initializer_list<Case>{
           // The same meaning in both: a missing file, a missing folder on
           // the way, a refusal.
           {ENOENT, e::file_not_found, e::file_not_found},
           {ENOTDIR, e::path_not_found, e::path_not_found},
           {EACCES, e::access_denied, e::access_denied},
           // A meaning for files only: a process call has no such answer.
           {EEXIST, e::already_exists, e::gen_failure},
           // One errno, two meanings: a loop of links refuses a file call and leaves a
           // process start with a name it cannot resolve.
           {ELOOP, e::access_denied, e::cant_resolve_filename},
           // Meanings for processes only: out of memory, not a program.
           {ENOMEM, e::io_device, e::not_enough_memory},
           {ENOEXEC, e::io_device, e::bad_exe_format},
           {EIO, e::io_device, e::gen_failure},  // no close meaning: each context's own code
       }) {
    EXPECT_EQ(windows_error_from_errno(c.error, ErrnoContext::file).code, c.file.code) << c.error;
    EXPECT_EQ(windows_error_from_errno(c.error, ErrnoContext::process).code, c.process.code) << c.error;
  }
}

// A failure's text carries the system's sentence for its code, so every
// code that an errno becomes, in either context, has one.
TEST(WindowsErrorFromErrno, EveryAnswerHasTheSystemsSentence) {
  for (int error = 0; error <= EHWPOISON; ++error) {  // the last errno Linux has
    for (const auto context : {ErrnoContext::file, ErrnoContext::process}) {
      const auto code = windows_error_from_errno(error, context).code;
      EXPECT_TRUE(system_message(code)) << "errno " << error << " gives " << code;
    }
  }
}

}  // namespace
}  // namespace tarvelix::platform
