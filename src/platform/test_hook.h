#pragma once
// A seam a test sets to act at one moment inside the file layer's work (another file put at a name
// just before it is used, say). Set and run from any thread: a run takes the hook as it is then
// and calls it outside the lock, so a hook may itself set hooks.
#include <functional>
#include <mutex>
#include <utility>

namespace platform {

template <typename... Args>
class TestHook {
 public:
  // Empty: none.
  void set(std::function<void(Args...)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  void run(Args... args) const {
    std::function<void(Args...)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(args...);
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(Args...)> hook_;
};

}  // namespace platform
