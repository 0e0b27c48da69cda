/*
 * Opens and closes the SDK library held in the shared state, and latches the restart flag. Opening
 * and closing work under the SDK lock, while the latch goes straight to the runner and so gets
 * through even when a hung worker holds that lock. Closing can stop halfway: each removal that
 * succeeds clears its handle, so a repeated close resumes at the step that failed.
 */
#include "usb/ung_library.h"

#include "telemetry/records.h"
#include "usb/ung_diagnostics.h"
#include "usb/ung_exports.h"

namespace tarvelix::usb {
namespace {

// The page's path may end in one NUL, as a NUL-terminated text does; a NUL
// anywhere else would cut the path short.
std::expected<std::string_view, std::string> library_path(std::string_view text) {
  // Only one trailing NUL goes: "a.dll" with one NUL becomes "a.dll", while with two it keeps one
  // and is refused below.
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected("load UNG library failed: interior zero element in parameter");
  }
  return text;
}

// Removes one enumeration before unloading; the handle is cleared only when
// the SDK removed it.
std::expected<void, std::string> remove_before_unloading(const platform::DynamicLibrary& library,
                                                         sdk::Export<sdk::Bool(sdk::Handle)> remove,
                                                         std::uint64_t& handle) {
  // Zero means no enumeration is held, so a repeated close skips what an earlier one already
  // removed.
  if (handle == 0) return {};
  auto removed = call_export(library, remove, handle);
  if (!removed) return std::unexpected(std::move(removed.error()));
  if (!*removed) return std::unexpected(std::string(remove.name) + " returned false before unloading");
  handle = 0;
  return {};
}

}  // namespace

std::expected<void, std::string> ung_open_library(UngState& state, std::string_view lib_path) {
  // Written before the lock is taken, so the attempt is on record even if the wait or the load
  // never ends.
  write_ung_diagnostic(2, "UNG Loading library: " + std::string(lib_path));
  auto sdk = state.lock_sdk();
  if (sdk->library) return {};
  auto path = library_path(lib_path);
  if (!path) return std::unexpected(std::move(path.error()));
  auto opened = state.libraries->open(std::filesystem::path(std::string(*path)));
  // Only whether the loader gave a reason is told, not the reason itself.
  if (!opened) {
    return std::unexpected(std::string("load UNG library failed: ") +
                           (opened.error().empty() ? "LoadLibraryExW failed, but system did not report the error"
                                                   : "LoadLibraryExW failed"));
  }
  sdk->library = std::move(*opened);
  return {};
}

std::expected<void, std::string> ung_close_library(UngState& state) {
  auto sdk = state.lock_sdk();
  if (!sdk->library) {
    // Handles mean nothing without the library that issued them, so they are dropped without an
    // SDK call.
    sdk->server_handle = 0;
    sdk->remote_handle = 0;
    return {};
  }
  // A failure here returns before the server enumeration is touched, with the library still
  // loaded.
  if (auto removed = remove_before_unloading(*sdk->library, sdk::kClientRemoveEnumOfRemoteDev, sdk->remote_handle);
      !removed) {
    return removed;
  }
  if (auto removed = remove_before_unloading(*sdk->library, sdk::kServerRemoveEnumUsbDev, sdk->server_handle);
      !removed) {
    return removed;
  }
  // Both handles are 0 by now. The removal exports live in this library, so it has to go last.
  sdk->library.reset();
  return {};
}

void ung_require_restart(telemetry::Telemetry& telemetry, const std::optional<core::LogContext>& context,
                         const std::shared_ptr<UngState>& state) {
  state->runner.require_restart();
  core::run_with_log_context(context.value_or(core::LogContext{}), [&telemetry] {
    logstore::RecordJson fields = logstore::RecordJson::object();
    fields["outcome"] = "reboot_required";
    telemetry::emit_log_record(telemetry, "warn", "native.ung", "native.ung.cleanup.timeout",
                               "UNG cleanup deadline exceeded; pending SDK calls are blocked until restart",
                               std::move(fields));
  });
}

}  // namespace tarvelix::usb
