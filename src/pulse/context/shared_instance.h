#pragma once
// The process-wide instance of a context, made on first use and forgotten by reset(). Any thread.
#include <memory>
#include <mutex>

namespace tlm {

template <typename T>
class SharedInstance {
 public:
  std::shared_ptr<T> get() {
    std::lock_guard guard(lock_);
    if (!instance_) instance_ = std::make_shared<T>();
    return instance_;
  }
  void reset() {
    std::lock_guard guard(lock_);
    instance_.reset();
  }

 private:
  std::mutex lock_;
  std::shared_ptr<T> instance_;  // guarded by lock_
};

}  // namespace tlm
