#pragma once
// The virtual-machine verdict, worked out once and kept: true, false, or no
// verdict when detection failed (kept like a verdict, never retried).

#include <functional>
#include <mutex>
#include <optional>

namespace tarvelix::machine {

class VmVerdictCache {
 public:
  // The first caller runs `detect`; callers that arrive meanwhile wait for
  // it, later ones read the kept verdict. A `detect` that unwinds leaves the
  // cache empty.
  std::optional<bool> verdict(const std::function<std::optional<bool>()>& detect);

 private:
  std::mutex mutex_;
  std::optional<std::optional<bool>> verdict_;  // empty until detection finished
};

// The process's cache.
VmVerdictCache& process_vm_verdict_cache();

}  // namespace tarvelix::machine
