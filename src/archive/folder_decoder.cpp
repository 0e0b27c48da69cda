/*
 * Turns one folder's packed bytes into its output, through liblzma's raw decoder or by plain
 * copying when the chain has no filters. The first read sets up the coders in the borrowed
 * workspace; later reads alternate between refilling the packed input buffer and decoding straight
 * into the caller's buffer. Input not yet consumed stays in pending_ from one read to the next, so
 * a folder can be read in pieces of whatever size. Two counters bound the work: packed_read_
 * against the packed size and given_ against the unpacked size.
 */
#include "archive/folder_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tarvelix::archive {
namespace {

const std::uint8_t* bytes_of(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

std::unexpected<DecodeFailure> damaged() { return std::unexpected(DecodeFailure{}); }

// The filters' options as liblzma decodes them from their properties;
// freed with the set.
class FilterSet {
 public:
  // A filter whose properties do not decode ends the loop and makes filters() return null, while
  // the options decoded before it still get freed.
  explicit FilterSet(const FolderChain& chain) {
    for (const auto& filter : chain.filters) {
      lzma_filter decoded{filter.id, nullptr};
      if (lzma_properties_decode(&decoded, nullptr, bytes_of(filter.properties), filter.properties.size()) != LZMA_OK) {
        valid_ = false;
        break;
      }
      filters_.push_back(decoded);
      if (filter.id == LZMA_FILTER_LZMA1 || filter.id == LZMA_FILTER_LZMA2) limit(filters_.back(), filter);
    }
    filters_.push_back({LZMA_VLI_UNKNOWN, nullptr});
  }
  ~FilterSet() {
    // liblzma allocated the options with malloc, as it was given no allocator; a filter without
    // options holds null, which free ignores.
    for (auto& filter : filters_) std::free(filter.options);
  }
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;

  const lzma_filter* filters() const { return valid_ ? filters_.data() : nullptr; }

 private:
  // A dictionary beyond what the coder unpacks is never reached. LZMA has no
  // end mark of its own in 7z: told its size, it ends there.
  static void limit(lzma_filter& decoded, const ChainFilter& filter) {
    auto* options = static_cast<lzma_options_lzma*>(decoded.options);
    // A 64 MiB dictionary for 10,240 bytes of output becomes 10,240 bytes; for 100 bytes of output
    // it becomes LZMA_DICT_SIZE_MIN, 4096.
    options->dict_size = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(options->dict_size, std::max<std::uint64_t>(filter.output_size, LZMA_DICT_SIZE_MIN)));
    if (filter.id == LZMA_FILTER_LZMA1) {
      // The extended id is the one that takes a known output size, split in two halves: 5 GiB
      // gives low 0x40000000 and high 1. The flag still accepts a stream that does carry an end
      // marker.
      decoded.id = LZMA_FILTER_LZMA1EXT;
      options->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      options->ext_size_low = static_cast<std::uint32_t>(filter.output_size);
      options->ext_size_high = static_cast<std::uint32_t>(filter.output_size >> 32);
    }
  }

  std::vector<lzma_filter> filters_;
  bool valid_ = true;
};

}  // namespace

std::uint64_t decoder_memory(const FolderChain& chain) {
  if (chain.filters.empty()) return 0;
  const FilterSet filters(chain);
  if (filters.filters() == nullptr) return 0;
  const std::uint64_t memory = lzma_raw_decoder_memusage(filters.filters());
  // UINT64_MAX is liblzma's answer for a chain it does not support; passed on, it would wreck the
  // sums made with it.
  return memory == UINT64_MAX ? 0 : memory;
}

// Growing discards the old bytes and invalidates spans given out earlier. The span has the size
// asked for, even where the buffer is larger.
std::span<char> DecoderWorkspace::input(std::size_t size) {
  if (capacity_ < size) {
    input_ = std::make_unique_for_overwrite<char[]>(size);
    capacity_ = size;
  }
  return {input_.get(), size};
}

FolderDecoder::FolderDecoder(platform::FileReader& file, const PackedStream& packed, const FolderChain& chain,
                             std::uint64_t unpacked_size, DecoderWorkspace& workspace)
    : file_(file), packed_(packed), chain_(chain), unpacked_size_(unpacked_size), workspace_(workspace) {}

std::expected<void, DecodeFailure> FolderDecoder::start() {
  started_ = true;
  input_ = workspace_.input(static_cast<std::size_t>(
      std::min<std::uint64_t>(DecoderWorkspace::kBufferSize, std::max<std::uint64_t>(packed_.size, 1))));
  if (chain_.filters.empty()) {
    // A copy gives as many bytes as it takes. Without this check, a shorter packed stream would
    // make read return 0, the sign of the end, too early.
    if (packed_.size != unpacked_size_) return damaged();
    return {};
  }
  const FilterSet filters(chain_);
  if (filters.filters() == nullptr) return damaged();
  const lzma_ret started = lzma_raw_decoder(&workspace_.stream(), filters.filters());
  if (started == LZMA_MEM_ERROR) return std::unexpected(DecodeFailure{platform::windows_errors::not_enough_memory});
  if (started != LZMA_OK) return damaged();
  return {};
}

std::expected<void, DecodeFailure> FolderDecoder::refill() {
  // Overwrites the buffer from its start, so it may run only once pending_ is empty. A short read
  // is fine: the next refill goes on from packed_read_.
  const std::uint64_t left = packed_.size - packed_read_;
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, input_.size()));
  const auto count = file_.read_at(packed_.offset + packed_read_, {input_.data(), wanted});
  if (!count) return std::unexpected(DecodeFailure{count.error()});
  if (*count == 0 && wanted > 0) return damaged();  // the file ends inside the stream
  packed_read_ += *count;
  pending_ = {input_.data(), *count};
  return {};
}

std::expected<std::size_t, DecodeFailure> FolderDecoder::read(std::span<char> buffer) {
  if (!started_) {
    if (auto begun = start(); !begun) return std::unexpected(begun.error());
  }
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), unpacked_size_ - given_));
  if (wanted == 0) return 0;
  if (chain_.filters.empty()) {
    if (pending_.empty()) {
      if (auto filled = refill(); !filled) return std::unexpected(filled.error());
    }
    const std::size_t count = std::min(wanted, pending_.size());
    std::memcpy(buffer.data(), pending_.data(), count);
    pending_ = pending_.subspan(count);
    given_ += count;
    return count;
  }
  lzma_stream& stream = workspace_.stream();
  stream.next_out = reinterpret_cast<std::uint8_t*>(buffer.data());
  stream.avail_out = wanted;
  // The coder may take input without giving output yet. Returning 0 then would look like the
  // folder's end, so this goes on until at least one byte is out.
  while (stream.avail_out == wanted) {
    if (pending_.empty() && packed_read_ < packed_.size) {
      if (auto filled = refill(); !filled) return std::unexpected(filled.error());
    }
    stream.next_in = reinterpret_cast<const std::uint8_t*>(pending_.data());
    stream.avail_in = pending_.size();
    // Once this is true it stays true, and pending_ then shrinks only by what the coder took, as
    // liblzma demands between calls with LZMA_FINISH.
    const bool last_input = packed_read_ == packed_.size;
    const lzma_ret result = lzma_code(&stream, last_input ? LZMA_FINISH : LZMA_RUN);
    const bool consumed = stream.avail_in != pending_.size();
    // With 1000 bytes pending and 300 left over, the first 700 are cut off.
    pending_ = pending_.subspan(pending_.size() - stream.avail_in);
    const std::size_t produced = wanted - stream.avail_out;
    if (result == LZMA_MEM_ERROR) return std::unexpected(DecodeFailure{platform::windows_errors::not_enough_memory});
    if (result == LZMA_STREAM_END) {
      // The stream's end before the folder's is damage.
      if (given_ + produced != unpacked_size_) return damaged();
      break;
    }
    if (result != LZMA_OK) return damaged();
    if (produced == 0 && !consumed && last_input) return damaged();  // nothing more will come
  }
  const std::size_t produced = wanted - stream.avail_out;
  given_ += produced;
  return produced;
}

}  // namespace tarvelix::archive
