#pragma once
// Named pipes as their client uses them (\\.\pipe\NAME): waiting for a free
// instance and opening it, message-mode reads, and reads and writes that run
// on while the caller waits for their end with a time limit (overlapped I/O
// with an event on Windows). Failures are Windows codes.
//
//   auto pipe = pipes.connect("\\\\.\\pipe\\vhclient", 5000ms);
//   auto io = (*pipe)->start_read(buffer);
//   if (*(*io)->wait(clock, 2000ms)) auto transfer = (*io)->result();

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "platform/clock.h"
#include "platform/windows/windows_error.h"

namespace tarvelix::platform {

// What an ended read or write moved. `more_data`: a read filled its buffer
// inside a longer message (ERROR_MORE_DATA); the rest comes with the next read.
struct PipeTransfer {
  std::size_t bytes = 0;
  bool more_data = false;
};

// Which call of a connect failed: waiting for a free instance
// (WaitNamedPipeW) or opening it (CreateFileW).
struct PipeConnectError {
  enum class Step { wait, open };
  Step step;
  WindowsError error;
};

// Why an I/O did not start: its completion event could not be made, or the
// read or write call itself failed.
struct PipeIoStartError {
  enum class Step { event, call };
  Step step;
  WindowsError error;
};

// One read or write under way. Must not outlive its connection.
class PipeIo {
 public:
  virtual ~PipeIo() = default;
  // Waits on `clock` at most `timeout` for the I/O to end: true once it has,
  // false when the time ran out first; an error when waiting itself failed.
  virtual std::expected<bool, WindowsError> wait(Clock& clock, std::chrono::milliseconds timeout) = 0;
  // What an ended I/O did (its failure, if it failed).
  virtual std::expected<PipeTransfer, WindowsError> result() = 0;
  // Cancels the I/O and waits until it has ended; failures are ignored.
  virtual void cancel() = 0;
};

// An open pipe; closed when it goes. One I/O at a time.
class PipeConnection {
 public:
  virtual ~PipeConnection() = default;
  // Reads return one message at a time (PIPE_READMODE_MESSAGE).
  virtual std::expected<void, WindowsError> use_message_reads() = 0;
  // Writes `message` as one message; it must stay valid until the I/O ends.
  virtual std::expected<std::unique_ptr<PipeIo>, PipeIoStartError> start_write(std::span<const char> message) = 0;
  // Reads into `buffer`, which must stay valid until the I/O ends.
  virtual std::expected<std::unique_ptr<PipeIo>, PipeIoStartError> start_read(std::span<char> buffer) = 0;
};

class Pipes {
 public:
  virtual ~Pipes() = default;
  // Waits once, at most `wait`, for a free instance of the pipe `name`
  // (\\.\pipe\NAME), then opens it for reading and writing.
  virtual std::expected<std::unique_ptr<PipeConnection>, PipeConnectError> connect(std::string_view name,
                                                                                   std::chrono::milliseconds wait) = 0;
};

}  // namespace tarvelix::platform
