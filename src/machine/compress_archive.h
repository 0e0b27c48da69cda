#pragma once
// The 7z commands' compress side: a file or folder tree packed into a 7z
// archive at a Windows path.

#include <expected>
#include <string>

#include "archive/archive_writer.h"
#include "platform/file_system.h"

namespace tarvelix::machine {

// Refuses a `dest` that is `src` itself before touching anything. Creates
// the parent folders of `dest` that are missing, creates or empties `dest`,
// then packs `src`: a folder as the entry "" and its items depth
// first in listing order ("/" between names, links skipped, the archive
// itself left out), a file as one entry named by its name. Every entry
// carries the times the file system reports. Nothing is undone after a
// failure. `limits` bound the writer's coder threads and memory.
std::expected<void, std::string> compress_archive(platform::FileSystem& files, const std::string& src,
                                                  const std::string& dest,
                                                  const archive::WriterLimits& limits = archive::default_limits());

// The command compress's answer: true once done.
std::expected<bool, std::string> compress(platform::FileSystem& files, const std::string& src, const std::string& dest);

}  // namespace tarvelix::machine
