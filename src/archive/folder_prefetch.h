#pragma once
// Decodes an archive's folders ahead of the one being read, on threads of
// its own, one folder a thread at a time, each thread over a reader of the
// archive of its own. The caller reads the folders in archive order from
// the calling thread; only decoded bytes cross between threads, so every
// file system effect stays on the calling thread, in entry order. What is
// decoded and not yet read, with the buffers kept for reuse (piece_pool.h),
// is held in memory up to a limit (the folder being read may always hold
// two pieces, so it never waits for the others); a failure is handed over
// after the bytes before it. The threads also take each content's CRC, so
// the calling thread only compares it. Threads
// that wait for room are woken once half of the limit is free again, and
// the folder being read wakes only its own thread: a wake for each piece
// taken would cost more than the decoding of small folders. A thread keeps
// its decoder for its next folder, and the decoders kept and decoding are
// counted against their budget: a folder is taken up only while its
// decoder, in place of the one its thread keeps, fits beside the others
// (or nothing else is counted); one that does not fit has the threads
// free what they keep once they are not decoding. More threads never take
// more memory for decoders than the budget, or than one folder's alone.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "archive/archive_header.h"
#include "archive/folder_chain.h"
#include "archive/folder_decoder.h"
#include "archive/piece_pool.h"
#include "platform/file_system.h"

namespace tarvelix::archive {

struct PrefetchLimits {
  std::size_t threads = 1;
  // Decoded bytes held while they wait to be read.
  std::uint64_t held_bytes = std::uint64_t{16} << 20;
  // What the decoders of the folders decoded at once may take.
  std::uint64_t decoder_bytes = kDecoderBudget;

  static constexpr std::uint64_t kDecoderBudget = std::uint64_t{256} << 20;
};

// As many threads as the process may run on, as folders there are, and as
// the available memory keeps the largest folder's decoder for; the
// decoders' budget, or the largest folder's decoder where that is more.
PrefetchLimits default_prefetch_limits(const ArchiveHeader& header, const std::vector<FolderChain>& chains);

class FolderPrefetch {
 public:
  // One thread per reader, each positioned as it likes; `readers`,
  // `header` and `chains` outlive this.
  FolderPrefetch(const ArchiveHeader& header, const std::vector<FolderChain>& chains,
                 const std::vector<platform::FileReader*>& readers, std::uint64_t held_bytes,
                 std::uint64_t decoder_bytes);
  // Stops the threads at their next piece and joins them.
  ~FolderPrefetch();
  FolderPrefetch(const FolderPrefetch&) = delete;
  FolderPrefetch& operator=(const FolderPrefetch&) = delete;

  // The next bytes of `folder`, at most `buffer.size()`; 0 at its end.
  // Folders are read in increasing order: asking for a later one drops
  // what is left of the ones before.
  std::expected<std::size_t, DecodeFailure> read(std::size_t folder, std::span<char> buffer);
  // The CRC of what was decoded of `content` (into the header's contents),
  // once its last byte has been read.
  std::uint32_t decoded_crc(std::size_t content) const { return decoded_crcs_[content]; }
  // The most the decoders took at once so far.
  std::uint64_t most_decoder_bytes();

 private:
  struct Piece {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;  // what it holds against the limit
  };
  struct Job {
    std::deque<Piece> pieces;
    std::size_t taken = 0;  // of pieces.front()
    bool done = false;
    bool dropped = false;
    std::optional<DecodeFailure> failure;
    // Its thread waits for room for its next piece.
    bool waiting = false;
    std::condition_variable room;
  };

  void work(platform::FileReader& file);
  void decode(platform::FileReader& file, DecoderWorkspace& workspace, std::size_t folder, Job& job,
              std::unique_lock<std::mutex>& lock);
  bool has_room(std::size_t folder, const Job& job, std::uint64_t size) const;
  void drop_front();
  void wake_all();
  void release(Piece& piece);
  // Takes the CRCs of the folder's contents over its next decoded bytes.
  struct CrcState {
    std::size_t content = 0;     // the next content to end
    std::uint64_t position = 0;  // into the folder's output
    std::uint32_t running = 0;
  };
  void take_crcs(std::size_t folder, CrcState& state, std::span<const char> bytes);

  const ArchiveHeader& header_;
  const std::vector<FolderChain>& chains_;
  const std::uint64_t held_limit_;
  const std::uint64_t decoder_limit_;
  std::vector<std::uint64_t> decoder_bytes_;  // each folder's
  std::uint64_t decoding_ = 0;                // of the decoders kept and decoding
  std::uint64_t most_decoding_ = 0;
  bool budget_wanted_ = false;  // a folder waits for the decoders' budget
  // Each folder's first content, and one past its last.
  std::vector<std::size_t> first_content_;
  // Written by the decoding thread before the piece holding the content's
  // end is handed over, read after it was taken.
  std::vector<std::uint32_t> decoded_crcs_;
  std::mutex mutex_;
  std::condition_variable piece_ready_;
  std::condition_variable room_;
  std::deque<std::shared_ptr<Job>> jobs_;  // folders front_ to next_folder_ - 1
  std::size_t front_ = 0;
  std::size_t next_folder_ = 0;
  std::uint64_t held_ = 0;
  // Read pieces' buffers, kept within the limit with what is held.
  PiecePool pool_;
  bool full_ = false;  // a thread waits for the limit to free up
  bool reader_waiting_ = false;
  bool stop_ = false;
  // Last, so that the threads end before what they use goes away.
  std::vector<std::jthread> threads_;
};

// One folder's output as FolderPrefetch gives it.
class PrefetchedFolder {
 public:
  PrefetchedFolder(FolderPrefetch& source, std::size_t folder) : source_(source), folder_(folder) {}

  std::expected<std::size_t, DecodeFailure> read(std::span<char> buffer) {
    const auto count = source_.read(folder_, buffer);
    if (count) given_ += *count;
    return count;
  }
  std::uint64_t given() const { return given_; }
  std::size_t number() const { return folder_; }
  std::uint32_t decoded_crc(std::size_t content) const { return source_.decoded_crc(content); }

 private:
  FolderPrefetch& source_;
  const std::size_t folder_;
  std::uint64_t given_ = 0;
};

}  // namespace tarvelix::archive
