/*
 * Decodes folders on several threads and hands their bytes in order to one reading thread. Each
 * thread claims the next folder, fills pieces, takes their CRCs and queues them in that folder's
 * Job; read copies them out and returns their buffers to the pool. The mutex guards the queues and
 * counters, while decoding, CRCs and copying run outside it. Waiting is split three ways: room_
 * for threads without a folder, a job's own room for the thread decoding it, and piece_ready_ for
 * the reader. Folders behind front_ are gone for good, so reads must go forward.
 */
#include "archive/folder_prefetch.h"

#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "core/thread.h"
#include "platform/memory_status.h"
#include "platform/processor_count.h"

namespace tarvelix::archive {
namespace {

// A large folder is handed over in pieces of this size; a small one whole.
constexpr std::uint64_t kHandOverPiece = 1 << 20;
// Pieces are at most kHandOverPiece long, so the pool is not asked for a size above its largest.
static_assert(kHandOverPiece <= PiecePool::kLargest);
// What a folder taken up costs besides its bytes, so that the limit also
// bounds how many tiny folders wait.
constexpr std::uint64_t kFolderCost = 256;

}  // namespace

// With a largest decoder of 64 MiB a thread counts as 66.25 MiB, so 1 GiB of available memory
// allows 15 threads, if there are as many processors and folders. There is at least one thread,
// even without folders.
PrefetchLimits default_prefetch_limits(const ArchiveHeader& header, const std::vector<FolderChain>& chains) {
  PrefetchLimits limits;
  std::uint64_t largest = 0;
  for (const auto& chain : chains) largest = std::max(largest, decoder_memory(chain));
  // A decoder, its packed input and the pieces it hands over.
  const std::uint64_t per_thread = largest + DecoderWorkspace::kBufferSize + 2 * kHandOverPiece;
  const std::size_t most = std::clamp<std::size_t>(header.folders.size(), 1, platform::usable_processors());
  const std::uint64_t available = platform::available_memory().value_or(most * per_thread);
  limits.threads = static_cast<std::size_t>(std::clamp<std::uint64_t>(available / per_thread, 1, most));
  limits.decoder_bytes = std::max(largest, PrefetchLimits::kDecoderBudget);
  return limits;
}

FolderPrefetch::FolderPrefetch(const ArchiveHeader& header, const std::vector<FolderChain>& chains,
                               const std::vector<platform::FileReader*>& readers, std::uint64_t held_bytes,
                               std::uint64_t decoder_bytes)
    : header_(header),
      chains_(chains),
      held_limit_(held_bytes),
      decoder_limit_(decoder_bytes),
      decoded_crcs_(header.contents.size()) {
  // Expects one chain per folder in the same order, as folder numbers index this table and the
  // chains alike.
  for (const auto& chain : chains) decoder_bytes_.push_back(decoder_memory(chain));
  // The contents lie folder after folder, as the header lists them.
  first_content_.push_back(0);
  // Folders with 3, 0 and 2 contents give 0, 3, 3, 5. The cut to the header's size keeps take_crcs
  // within the contents whatever the folders claim.
  for (const auto& folder : header.folders) {
    first_content_.push_back(std::min(first_content_.back() + folder.contents, header.contents.size()));
  }
  // The threads start after the tables they index are filled. One that fails to start is left out;
  // read reports an error only if none started.
  for (platform::FileReader* reader : readers) {
    auto thread = core::spawn_thread({.name = "7z decoder"}, [this, reader] { work(*reader); });
    if (thread) threads_.push_back(std::move(*thread));
  }
}

FolderPrefetch::~FolderPrefetch() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_all();
  }
  // Joins the threads, outside the lock because they need it to see stop_ and leave.
  threads_.clear();
}

std::uint64_t FolderPrefetch::most_decoder_bytes() {
  std::lock_guard lock(mutex_);
  return most_decoding_;
}

void FolderPrefetch::wake_all() {
  // The caller holds the mutex. Threads that still find no room set the flag again when they
  // recheck.
  full_ = false;
  room_.notify_all();
  for (const auto& job : jobs_) {
    if (job->waiting) job->room.notify_one();
  }
}

bool FolderPrefetch::has_room(std::size_t folder, const Job& job, std::uint64_t size) const {
  // Without the exception for the front folder, later folders could fill the limit while the
  // reader waits for a piece that may not be made.
  return held_ + size <= held_limit_ || (folder == front_ && job.pieces.size() < 2);
}

void FolderPrefetch::work(platform::FileReader& file) {
  DecoderWorkspace workspace;
  // What this thread's workspace holds, counted in decoding_.
  std::uint64_t kept = 0;
  // Runs with the mutex held and only between folders, since a running decoder uses the workspace.
  const auto release = [&] {
    workspace.release();
    decoding_ -= std::exchange(kept, 0);
    room_.notify_all();
  };
  std::unique_lock lock(mutex_);
  while (true) {
    // The predicate does work too: each wake lets a thread free its kept decoder for a folder that
    // waits for the budget, even when no folder is left to claim.
    room_.wait(lock, [&] {
      if (stop_) return true;
      if (budget_wanted_ && kept > 0) release();
      if (next_folder_ >= header_.folders.size()) return false;
      // The decoder takes the place of the one this thread keeps.
      const std::uint64_t others = decoding_ - kept;
      // With a limit of 256 MiB and 136 MiB held by others, a decoder of 100 MiB fits and one of
      // 130 MiB waits. If the others hold nothing, even one above the limit starts.
      if (others > 0 && others + decoder_bytes_[next_folder_] > decoder_limit_) {
        // Once, so that the threads that keep a decoder free it.
        if (!std::exchange(budget_wanted_, true)) room_.notify_all();
        return false;
      }
      if (next_folder_ == front_ || held_ + kFolderCost <= held_limit_) return true;
      full_ = true;  // so that the reader wakes this thread once room frees up
      return false;
    });
    if (stop_) return;
    const std::size_t folder = next_folder_++;
    held_ += kFolderCost;
    budget_wanted_ = false;
    // When the new decoder is smaller the unsigned difference wraps, and the sum still comes out
    // right: from 64 to 16 MiB lowers decoding_ by 48 MiB.
    decoding_ += decoder_bytes_[folder] - kept;
    kept = decoder_bytes_[folder];
    most_decoding_ = std::max(most_decoding_, decoding_);
    // Shared, because drop_front may remove the job from the queue while this thread still decodes
    // into it.
    auto job = jobs_.emplace_back(std::make_shared<Job>());
    decode(file, workspace, folder, *job, lock);
    job->done = true;
    if (budget_wanted_) release();
    // Also wakes the reader for a folder that ended without a piece, being empty or failing at
    // once.
    if (folder == front_ && reader_waiting_) piece_ready_.notify_one();
  }
}

void FolderPrefetch::decode(platform::FileReader& file, DecoderWorkspace& workspace, std::size_t folder, Job& job,
                            std::unique_lock<std::mutex>& lock) {
  // Entered and left with the lock held; it is let go only while a piece is decoded.
  const Folder& stored = header_.folders[folder];
  FolderDecoder decoder(file, header_.packed[stored.first_packed], chains_[folder], stored.unpacked_size, workspace);
  CrcState crcs{.content = first_content_[folder], .position = 0, .running = 0};
  for (std::uint64_t left = stored.unpacked_size; left > 0;) {
    const std::size_t size = static_cast<std::size_t>(std::min(left, kHandOverPiece));
    Piece piece{.bytes = nullptr, .size = 0, .capacity = PiecePool::capacity_for(size)};
    job.waiting = true;
    job.room.wait(lock, [&] {
      if (stop_ || job.dropped || has_room(folder, job, piece.capacity)) return true;
      full_ = true;
      return false;
    });
    job.waiting = false;
    if (stop_ || job.dropped) return;
    // Counted before the buffer exists, so that other threads already see the room as taken.
    held_ += piece.capacity;
    piece.bytes = pool_.take(piece.capacity);
    // The pool may keep only what the limit leaves. The inner min avoids wrapping below zero when
    // the front folder has gone over the limit.
    pool_.keep_at_most(held_limit_ - std::min(held_, held_limit_));
    lock.unlock();
    std::optional<DecodeFailure> failure;
    try {
      if (!piece.bytes) piece.bytes = std::make_unique_for_overwrite<char[]>(piece.capacity);
      while (piece.size < size && !failure) {
        const auto count = decoder.read({piece.bytes.get() + piece.size, size - piece.size});
        if (!count) {
          failure = count.error();
        } else if (*count == 0) {
          failure = DecodeFailure{};  // ended before its unpacked size
        }
        piece.size += count.value_or(0);
      }
    } catch (const std::bad_alloc&) {
      failure = DecodeFailure{platform::windows_errors::not_enough_memory};
    }
    take_crcs(folder, crcs, {piece.bytes.get(), piece.size});
    lock.lock();
    left -= piece.size;
    // An empty piece must not be queued: read would return 0 for it, which means the folder's end.
    if (job.dropped || piece.size == 0) {
      release(piece);
    } else {
      job.pieces.push_back(std::move(piece));
    }
    if (job.dropped) return;
    if (failure) {
      job.failure = failure;
      return;
    }
    if (folder == front_ && reader_waiting_) piece_ready_.notify_one();
  }
}

// For contents of 100 and 50 bytes and pieces of 120 and 30, the first piece completes the first
// CRC and starts the second with 20 bytes; `running` carries that over to the second piece. An
// empty content gets 0.
void FolderPrefetch::take_crcs(std::size_t folder, CrcState& state, std::span<const char> bytes) {
  const std::uint64_t end = state.position + bytes.size();
  for (; state.content < first_content_[folder + 1]; ++state.content) {
    const Content& content = header_.contents[state.content];
    const std::uint64_t from = std::max(content.offset, state.position);
    const std::uint64_t to = std::min(content.offset + content.size, end);
    if (from < to) {
      const auto* start = reinterpret_cast<const std::uint8_t*>(bytes.data() + (from - state.position));
      state.running = lzma_crc32(start, static_cast<std::size_t>(to - from), state.running);
    }
    if (content.offset + content.size > end) break;  // it goes on in the next piece
    decoded_crcs_[state.content] = state.running;
    state.running = 0;
  }
  state.position = end;
}

void FolderPrefetch::release(Piece& piece) {
  held_ -= piece.capacity;
  if (piece.bytes) pool_.give_back(std::move(piece.bytes), piece.capacity);
}

void FolderPrefetch::drop_front() {
  // No job means no thread has claimed the front folder; it is then skipped without being decoded.
  if (!jobs_.empty()) {
    Job& job = *jobs_.front();
    job.dropped = true;
    for (auto& piece : job.pieces) release(piece);
    job.pieces.clear();
    held_ -= kFolderCost;
    if (job.waiting) job.room.notify_one();  // to end its work
    jobs_.pop_front();
  }
  ++front_;
  // Keeps jobs_ lined up with the folders from front_ on after a skip.
  next_folder_ = std::max(next_folder_, front_);
  if (jobs_.empty()) {
    room_.notify_one();  // the new front may be taken up whatever the limit
  } else if (jobs_.front()->waiting) {
    jobs_.front()->room.notify_one();
  }
}

std::expected<std::size_t, DecodeFailure> FolderPrefetch::read(std::size_t folder, std::span<char> buffer) {
  std::unique_lock lock(mutex_);
  if (threads_.empty()) return std::unexpected(DecodeFailure{platform::windows_errors::not_enough_memory});
  while (front_ < folder) drop_front();
  reader_waiting_ = true;
  // `folder` must be one of the header's, as no job would ever come for a later number.
  piece_ready_.wait(lock, [this] { return !jobs_.empty() && (!jobs_.front()->pieces.empty() || jobs_.front()->done); });
  reader_waiting_ = false;
  Job& job = *jobs_.front();
  if (job.pieces.empty()) {
    if (job.failure) return std::unexpected(*job.failure);
    return 0;
  }
  // Only this thread takes pieces, and a deque keeps its elements in place
  // as others are added: the copy needs no lock.
  Piece& piece = job.pieces.front();
  lock.unlock();
  // A piece larger than the buffer is given over several calls: 1 MiB through 64 KiB takes 16,
  // with job.taken marking the place.
  const std::size_t count = std::min(buffer.size(), piece.size - job.taken);
  std::memcpy(buffer.data(), piece.bytes.get() + job.taken, count);
  lock.lock();
  job.taken += count;
  if (job.taken == piece.size) {
    release(piece);
    job.pieces.pop_front();
    job.taken = 0;
    if (full_ && held_ <= held_limit_ / 2) {
      wake_all();
    } else if (job.waiting) {
      job.room.notify_one();
    }
  }
  return count;
}

}  // namespace tarvelix::archive
