#pragma once
// A process-wide instance that is made on first use and that tests can replace.
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace platform {

// `Make` is a callable returning std::shared_ptr<T>. `get` may be called from any thread; `set`
// only while no other thread uses the instance it replaces (test set-up and tear-down).
template <typename T, typename Make>
class Singleton {
 public:
  explicit Singleton(Make make) : make_(std::move(make)) {}

  T& get() {
    std::lock_guard lock(mutex_);
    if (!instance_) instance_ = make_();
    return *instance_;
  }
  // The instance, none when none was made yet.
  std::shared_ptr<T> current() {
    std::lock_guard lock(mutex_);
    return instance_;
  }
  // Installs `instance`; null makes the next `get` make a new one.
  void set(std::shared_ptr<T> instance) {
    std::lock_guard lock(mutex_);
    instance_ = std::move(instance);
  }

 private:
  Make make_;
  std::mutex mutex_;
  std::shared_ptr<T> instance_;
};

template <typename Make>
Singleton(Make) -> Singleton<typename std::invoke_result_t<Make>::element_type, Make>;

}  // namespace platform
