#pragma once
// A way to the shell for work that may outlive it: the shell invalidates
// its handle before it goes, and a use after that finds it gone instead of
// touching freed memory.

#include <functional>
#include <shared_mutex>

namespace tarvelix::shell {

class Shell;

class ShellHandle {
 public:
  explicit ShellHandle(Shell& shell) : shell_(&shell) {}
  ShellHandle(const ShellHandle&) = delete;
  ShellHandle& operator=(const ShellHandle&) = delete;

  // Runs `use` with the shell, which stays alive until it returns; false
  // when the shell is gone.
  bool with(const std::function<void(Shell&)>& use) const {
    std::shared_lock lock(mutex_);
    if (shell_ == nullptr) return false;
    use(*shell_);
    return true;
  }

  // Waits for the uses in progress; later ones find the shell gone.
  void invalidate() {
    std::unique_lock lock(mutex_);
    shell_ = nullptr;
  }

 private:
  mutable std::shared_mutex mutex_;
  Shell* shell_;
};

}  // namespace tarvelix::shell
