#pragma once
// Removing the lines that carry a marker from a hosts file.

#include <expected>
#include <string>

#include "platform/clock.h"
#include "platform/file_system.h"
#include "telemetry/telemetry.h"

namespace tarvelix::network {

// Keeps every line without `marker` (an exact substring test) in its order
// and writes them back with CRLF ends, a final one included, replacing the
// file at once (a temporary file beside it and a rename, the file's mode
// kept), so that no failure leaves it cut short. One call at a time reads
// and rewrites a file (the file system's update lock); a lock that another
// program keeps past the file system's bound fails the read as a sharing
// violation ("being used by another process"). Refuses an empty or
// white-space marker before reading; a file that is not UTF-8 is not
// touched. Writes its timing record on success.
std::expected<void, std::string> remove_hosts_lines(platform::FileSystem& files, const platform::Clock& clock,
                                                    telemetry::Telemetry& telemetry, const std::string& path,
                                                    const std::string& marker);

}  // namespace tarvelix::network
