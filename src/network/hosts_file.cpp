/*
 * Rewrites a hosts file without the lines that contain a given marker. The marker is checked
 * first; then the file's update lock is taken, and under it the text is read, checked as UTF-8,
 * filtered in memory and written back. A failing step returns at once with its error text, so the
 * log record is written only after a successful write.
 */
#include "network/hosts_file.h"

#include <chrono>
#include <string_view>
#include <vector>

#include "core/unicode_space.h"
#include "core/utf8.h"
#include "platform/windows/windows_error_text.h"
#include "telemetry/records.h"

namespace tarvelix::network {
namespace {

// A line ends at "\n", dropping one "\r" just before it; a last line
// without "\n" counts when it is not empty.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so they hold only while the caller's buffer lives. "a\r\n\r\nb"
  // gives "a", "" and "b": blank lines are kept as entries.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string without_marked_lines(std::string_view text, std::string_view marker) {
  std::string kept;
  for (const auto line : split_lines(text)) {
    if (line.find(marker) != std::string_view::npos) continue;
    kept.append(line).append("\r\n");
  }
  // When no line is kept, the result is a lone CRLF, not an empty text.
  return kept.empty() ? "\r\n" : kept;
}

}  // namespace

std::expected<void, std::string> remove_hosts_lines(platform::FileSystem& files, const platform::Clock& clock,
                                                    telemetry::Telemetry& telemetry, const std::string& path,
                                                    const std::string& marker) {
  const auto start = clock.steady_now();
  // Trimming serves this test only; the search uses the marker as given, outer spaces included. An
  // empty marker would be found in every line and so drop them all.
  if (core::trim_unicode(marker).empty()) {
    return std::unexpected("remove hosts entries failed: the marker is empty or white space only");
  }
  // A rewrite made meanwhile by another call would be lost to ours.
  const auto lock = files.lock_for_update(path);
  if (!lock)
    return std::unexpected("read hosts failed path=" + path + ": " + platform::os_error_text(lock.error().code));
  const auto text = files.read_file(path);
  if (!text)
    return std::unexpected("read hosts failed path=" + path + ": " + platform::os_error_text(text.error().code));
  if (!core::is_valid_utf8(*text)) {
    return std::unexpected("read hosts failed path=" + path + ": stream did not contain valid UTF-8");
  }
  // The write happens even when no line matched, which turns bare "\n" line ends into CRLF.
  if (auto written = files.write_file(path, without_marked_lines(*text, marker)); !written) {
    return std::unexpected("write hosts failed path=" + path + ": " + platform::os_error_text(written.error().code));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - start).count();
  telemetry::emit_log_record(
      telemetry, "info", "app::common", "native.common.common.remove.hosts.entries.path.elapsed.ms",
      "[COMMON] remove_hosts_entries path=" + path + " elapsed=" + std::to_string(elapsed) + "ms",
      logstore::RecordJson::object());
  return {};
}

}  // namespace tarvelix::network
