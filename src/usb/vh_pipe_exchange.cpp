/*
 * Carries one request and its reply over a named pipe under a single deadline for the whole
 * exchange. run() checks the size, connects, switches to message reads, writes, then reads until
 * no more data is reported and checks the text. The write and each read go through one_io, which
 * starts the transfer, waits in up to two stages and cancels what is still pending before it gives
 * an error. The first failure ends the exchange and is returned as text.
 */
#include "usb/vh_pipe_exchange.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/utf8.h"
#include "platform/windows/windows_error_text.h"
#include "telemetry/records.h"

namespace tarvelix::usb {
namespace {

using platform::PipeIo;
using platform::PipeIoStartError;
using platform::PipeTransfer;
using IoStart = std::function<std::expected<std::unique_ptr<PipeIo>, PipeIoStartError>()>;

// Holds references and views only: the request's bytes, which name_ points into as well, must stay
// alive until run() returns.
class Exchange {
 public:
  Exchange(telemetry::Telemetry& telemetry, platform::Pipes& pipes, platform::Clock& clock, std::string_view request,
           platform::SteadyTime deadline)
      : telemetry_(telemetry),
        pipes_(pipes),
        clock_(clock),
        request_(request),
        name_(vh_command_name(request)),
        deadline_(deadline) {}

  std::expected<std::string, std::string> run() {
    // WriteFile takes its length as a 32-bit number, so 4,294,967,295 bytes is the longest request
    // that passes.
    if (request_.size() > UINT32_MAX) return fail("WriteFile failed (" + name() + "): request longer than 4 GiB");
    // With 30 s left, connecting may take 5 s; with 3 s left, it may take those 3 s. A rest below
    // one millisecond counts as 0 and fails without trying the pipe.
    const auto connect_budget = std::min(remaining(), kVhConnectBudgetCap);
    if (connect_budget.count() == 0) return fail("Pipe not available within timeout (" + name() + ")");
    auto pipe = pipes_.connect(kVhPipeName, connect_budget);
    if (!pipe) {
      const auto code = pipe.error().error.code;
      if (pipe.error().step == platform::PipeConnectError::Step::wait) {
        return fail("Pipe not available within timeout (" + name() + "): " + platform::os_error_text(code));
      }
      return fail("Failed to open pipe (" + name() + "): " + platform::win32_hresult_text(code));
    }
    auto& connection = **pipe;
    // The read loop depends on this mode: more_data marks the end of the reply only when the pipe
    // is read message by message.
    if (auto mode = connection.use_message_reads(); !mode) {
      return fail("Failed to set pipe handle state (" + name() +
                  "): " + platform::win32_hresult_text(mode.error().code));
    }

    auto written = one_io("WriteFile", [&] { return connection.start_write(request_); });
    if (!written) return std::unexpected(written.error());
    // A short write is not continued, because the rest would go out as a second message.
    if (written->bytes != request_.size()) return fail("WriteFile failed (" + name() + "): incomplete message");

    std::string reply;
    for (;;) {
      // Reached only while more data is expected, so a reply of exactly 4,194,304 bytes that ends
      // there is still accepted.
      if (reply.size() >= kVhReplyLimit) return fail("VH pipe response exceeds 4 MiB (" + name() + ")");
      const auto total = reply.size();
      // Adds one step without passing the limit. A total of 0 gives 65,536; a total of 4,190,000
      // gives 4,128,768 + 65,536 = 4,194,304, leaving 4,304 bytes for that read.
      const auto target = std::min(total, kVhReplyLimit - kVhReadStep) + kVhReadStep;
      reply.resize(target);
      auto read = one_io("ReadFile",
                         [&] { return connection.start_read(std::span<char>(reply.data() + total, target - total)); });
      if (!read) return std::unexpected(read.error());
      // Cuts off the part the read did not fill: 100 bytes read into an empty reply leave a size
      // of 100, not 65,536.
      reply.resize(std::min(total + read->bytes, target));
      if (!read->more_data) break;
    }
    // Checked once on the whole reply, since a multi-byte character can be split between two
    // reads.
    if (auto invalid = core::utf8_error_text(reply)) return fail(std::move(*invalid));
    return reply;
  }

 private:
  static std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

  std::string name() const { return std::string(name_); }
  std::chrono::milliseconds remaining() const { return remaining_until(clock_, deadline_); }

  std::unexpected<std::string> timed_out(std::string_view stage) const {
    return fail("VH pipe " + std::string(stage) + " timed out (" + name() + ")");
  }

  // One read or write: started unless the budget is spent, waited for at
  // most 2 s and then, after one warning, to the deadline; cancelled when it
  // does not end in time.
  std::expected<PipeTransfer, std::string> one_io(std::string_view stage, const IoStart& start) {
    if (remaining().count() == 0) return timed_out(stage);
    auto io = start();
    if (!io) {
      const auto code = io.error().error.code;
      if (io.error().step == PipeIoStartError::Step::event) return fail(platform::win32_hresult_text(code));
      return failed_call(stage, code);
    }
    auto ended = (*io)->wait(clock_, std::min(remaining(), kVhSlowIoAfter));
    // The wait gives an error when it failed itself, false while the I/O is still pending and true
    // once it ended. With 10 s left, the warning comes after 2 s and the second wait gets about 8
    // s; with 1.5 s left, the first wait uses them up and no warning is written.
    if (ended && !*ended) {
      if (remaining().count() == 0) return cancelled(**io, timed_out(stage));
      warn_slow(stage);
      ended = (*io)->wait(clock_, remaining());
    }
    if (!ended) {
      return cancelled(**io, fail("VH pipe wait failed (" + std::string(stage) + ", " + name() +
                                  "): " + platform::os_error_text(ended.error().code)));
    }
    if (!*ended) return cancelled(**io, timed_out(stage));
    auto transfer = (*io)->result();
    if (!transfer) return failed_call(stage, transfer.error().code);
    return *transfer;
  }

  std::unexpected<std::string> failed_call(std::string_view stage, std::uint32_t code) const {
    return fail(std::string(stage) + " failed (" + name() + "): " + platform::win32_hresult_text(code));
  }

  // Ends the pending transfer before its memory can go away: the reply buffer for a read, the
  // caller's request for a write.
  static std::unexpected<std::string> cancelled(PipeIo& io, std::unexpected<std::string> error) {
    io.cancel();
    return error;
  }

  void warn_slow(std::string_view stage) const {
    logstore::RecordJson fields = logstore::RecordJson::object();
    // Only the part before the first comma is recorded, not the arguments after it.
    fields["commandName"] = name_;
    fields["stage"] = stage;
    telemetry::emit_log_record(telemetry_, "warn", "native", "native.usb.pipe.slow", "Waiting for VH pipe I/O",
                               std::move(fields));
  }

  telemetry::Telemetry& telemetry_;
  platform::Pipes& pipes_;
  platform::Clock& clock_;
  std::string_view request_;
  std::string_view name_;
  platform::SteadyTime deadline_;
};

}  // namespace

// The result points into the request. "USE,7" gives "USE"; without a comma, find returns npos,
// which substr takes as the full length.
std::string_view vh_command_name(std::string_view request) { return request.substr(0, request.find(',')); }

std::chrono::milliseconds remaining_until(const platform::Clock& clock, platform::SteadyTime deadline) {
  const auto now = clock.steady_now();
  if (now >= deadline) return std::chrono::milliseconds(0);
  // The cast drops fractions, so 0.9 ms left gives 0 and callers treat the budget as spent.
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

std::expected<std::string, std::string> send_vh_pipe_command(telemetry::Telemetry& telemetry, platform::Pipes& pipes,
                                                             platform::Clock& clock, std::string_view request,
                                                             platform::SteadyTime deadline) {
  return Exchange(telemetry, pipes, clock, request, deadline).run();
}

}  // namespace tarvelix::usb
