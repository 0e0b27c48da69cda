/*
 * Parses and prints the count and stamp at the start of the lock file, and moves them on for a
 * write. Text that is no count gives zeros, not an error, so read_changes fails only when the lock
 * file itself cannot be read.
 */
#include "platform/standin/machine_file_changes.h"

#include <array>
#include <bit>
#include <charconv>
#include <cstdint>

#include "core/digest.h"

namespace tarvelix::platform::standin {
namespace {

// Room for the longest text (twenty digits, a space, sixteen hexadecimal
// digits and a line end), and more; the count reads the same after the
// lock carries it over.
constexpr std::size_t kTextRoom = FileLock::kCarriedContent;
static_assert(kTextRoom >= 38);

}  // namespace

MachineFileChanges MachineFileChanges::from_text(std::string_view text) {
  MachineFileChanges changes;
  const char* end = text.data() + text.size();
  const auto counted = std::from_chars(text.data(), end, changes.count);
  // A stamp is looked for only right after the count and one space: "12 ff" gives 12 and 255, "12"
  // alone gives 12 and 0. A count past 64 bits fails to parse and stays 0.
  if (counted.ec == std::errc() && counted.ptr < end && *counted.ptr == ' ') {
    (void)std::from_chars(counted.ptr + 1, end, changes.stamp, 16);
  }
  return changes;
}

std::string MachineFileChanges::text() const {
  std::array<char, kTextRoom> text{};
  const auto room_end = text.data() + text.size();
  auto end = std::to_chars(text.data(), room_end, count).ptr;
  if (stamp != 0) {
    *end++ = ' ';
    end = std::to_chars(end, room_end, stamp, 16).ptr;
  }
  *end++ = '\n';
  return std::string(text.data(), end);
}

MachineFileChanges MachineFileChanges::next() const {
  MachineFileChanges next{.count = count + 1};
  std::array<std::uint8_t, sizeof next.stamp> bytes{};
  // Zero means no stamp, and text() leaves it out, so a zero drawn by chance is drawn again.
  while (next.stamp == 0) {
    core::fill_random(bytes);
    next.stamp = std::bit_cast<std::uint64_t>(bytes);
  }
  return next;
}

// Parsing and printing again drops what follows the stamp, a note of edits too.
std::string carried_changes(std::string_view content) { return MachineFileChanges::from_text(content).text(); }

std::expected<MachineFileChanges, std::string> read_changes(const FileLock& lock) {
  std::array<char, kTextRoom> room{};
  const auto content = lock.read_content(room);
  if (!content) return std::unexpected(content.error());
  return MachineFileChanges::from_text(*content);
}

std::expected<void, std::string> write_changes(FileLock& lock, const MachineFileChanges& changes) {
  return lock.replace_content(changes.text());
}

}  // namespace tarvelix::platform::standin
