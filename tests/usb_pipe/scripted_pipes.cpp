/*
 * Stands in front of the real pipes and lets one chosen fault strike the step it names, while the
 * other steps go through to the real connection. A connect gives back a wrapped connection, and
 * the reads and writes started on it come back as wrapped transfers. These layers consult one
 * shared PipeScript at the moment of each call, so a test can change the fault between requests
 * without building new pipes. A hung connect sleeps inside the script until release() lets it go
 * on.
 */
#include "scripted_pipes.h"

#include "core/panic.h"

namespace tarvelix::test_support {
namespace {

using platform::PipeConnectError;
using platform::PipeIo;
using platform::PipeIoStartError;
using platform::PipeTransfer;
using platform::WindowsError;

class ScriptedIo final : public PipeIo {
 public:
  // The script is held by reference, so the connection or another owner must keep it alive for as
  // long as the transfer.
  ScriptedIo(std::unique_ptr<PipeIo> real, const PipeScript& script, bool write, std::size_t size)
      : real_(std::move(real)), script_(script), write_(write), size_(size) {}

  std::expected<bool, WindowsError> wait(platform::Clock& clock, std::chrono::milliseconds timeout) override {
    if (write_ && script_.fault == PipeFault::write_wait) return std::unexpected(WindowsError{script_.code});
    return real_->wait(clock, timeout);
  }
  std::expected<PipeTransfer, WindowsError> result() override {
    // The real result is taken first even when it is to be replaced. A short write needs at least
    // one byte, as size_ is unsigned: "SET,x=1" has 7 bytes and reports 6.
    auto transfer = real_->result();
    if (write_ && script_.fault == PipeFault::write_short && transfer) transfer->bytes = size_ - 1;
    if (!write_ && script_.fault == PipeFault::read_result) return std::unexpected(WindowsError{script_.code});
    return transfer;
  }
  void cancel() override { real_->cancel(); }

 private:
  std::unique_ptr<PipeIo> real_;
  const PipeScript& script_;
  bool write_;
  std::size_t size_;
};

class ScriptedConnection final : public platform::PipeConnection {
 public:
  ScriptedConnection(std::unique_ptr<PipeConnection> real, std::shared_ptr<PipeScript> script)
      : real_(std::move(real)), script_(std::move(script)) {}

  std::expected<void, WindowsError> use_message_reads() override {
    if (script_->fault == PipeFault::message_mode) return std::unexpected(WindowsError{script_->code});
    return real_->use_message_reads();
  }
  std::expected<std::unique_ptr<PipeIo>, PipeIoStartError> start_write(std::span<const char> message) override {
    // Both faults return before the real write starts, so the peer gets no request.
    if (script_->fault == PipeFault::write_event) {
      return std::unexpected(PipeIoStartError{PipeIoStartError::Step::event, {script_->code}});
    }
    if (script_->fault == PipeFault::write_call) {
      return std::unexpected(PipeIoStartError{PipeIoStartError::Step::call, {script_->code}});
    }
    return wrap(real_->start_write(message), true, message.size());
  }
  std::expected<std::unique_ptr<PipeIo>, PipeIoStartError> start_read(std::span<char> buffer) override {
    // Counted before the real start, so a read that fails to start counts too.
    ++script_->reads;
    return wrap(real_->start_read(buffer), false, buffer.size());
  }

 private:
  std::expected<std::unique_ptr<PipeIo>, PipeIoStartError> wrap(
      std::expected<std::unique_ptr<PipeIo>, PipeIoStartError> io, bool write, std::size_t size) {
    if (!io) return io;
    return std::make_unique<ScriptedIo>(std::move(*io), *script_, write, size);
  }

  std::unique_ptr<PipeConnection> real_;
  std::shared_ptr<PipeScript> script_;
};

class ScriptedPipes final : public platform::Pipes {
 public:
  ScriptedPipes(std::shared_ptr<platform::Pipes> real, std::shared_ptr<PipeScript> script)
      : real_(std::move(real)), script_(std::move(script)) {}

  std::expected<std::unique_ptr<platform::PipeConnection>, PipeConnectError> connect(
      std::string_view name, std::chrono::milliseconds wait) override {
    // The fault is read once, on entry. A test can therefore set it back to none before release(),
    // and the hung connect still goes on to the real pipes, with the wait it was given before it
    // hung.
    switch (script_->fault) {
      case PipeFault::connect_wait:
        return std::unexpected(PipeConnectError{PipeConnectError::Step::wait, {script_->code}});
      case PipeFault::connect_open:
        return std::unexpected(PipeConnectError{PipeConnectError::Step::open, {script_->code}});
      case PipeFault::connect_hangs: script_->hang_until_released(); break;
      case PipeFault::connect_panics: core::panic("pipe exploded");
      default: break;
    }
    auto connection = real_->connect(name, wait);
    if (!connection) return std::unexpected(connection.error());
    return std::make_unique<ScriptedConnection>(std::move(*connection), script_);
  }

 private:
  std::shared_ptr<platform::Pipes> real_;
  std::shared_ptr<PipeScript> script_;
};

}  // namespace

bool PipeScript::hanging() const {
  std::lock_guard lock(mutex_);
  return hanging_;
}

void PipeScript::release() {
  {
    std::lock_guard lock(mutex_);
    // Never set back: after one release() a later connect_hangs on the same script passes straight
    // through.
    released_ = true;
  }
  changed_.notify_all();
}

void PipeScript::hang_until_released() {
  std::unique_lock lock(mutex_);
  hanging_ = true;
  changed_.notify_all();
  changed_.wait(lock, [this] { return released_; });
  hanging_ = false;
}

std::shared_ptr<platform::Pipes> scripted_pipes(std::shared_ptr<platform::Pipes> real,
                                                std::shared_ptr<PipeScript> script) {
  return std::make_shared<ScriptedPipes>(std::move(real), std::move(script));
}

}  // namespace tarvelix::test_support
