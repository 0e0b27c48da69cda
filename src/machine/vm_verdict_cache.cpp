/*
 * Detects on the first call and answers later ones from the stored result; callers arriving
 * meanwhile wait on the lock.
 */
#include "machine/vm_verdict_cache.h"

namespace tarvelix::machine {

std::optional<bool> VmVerdictCache::verdict(const std::function<std::optional<bool>()>& detect) {
  std::lock_guard lock(mutex_);
  if (!verdict_) verdict_.emplace(detect());
  return *verdict_;
}

VmVerdictCache& process_vm_verdict_cache() {
  static VmVerdictCache cache;
  return cache;
}

}  // namespace tarvelix::machine
