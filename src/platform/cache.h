#pragma once
// A thread-safe key-value cache without limits that empties itself when the application is told
// memory is low.
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "platform/notification_center.h"

namespace platform {

inline constexpr char kDidReceiveMemoryWarningNotification[] =
    "UIApplicationDidReceiveMemoryWarningNotification";

// Every member may be called from any thread. Listens on the default centre as it was when the
// cache was made.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class Cache {
 public:
  Cache()
      : memoryWarning_(NotificationCenter::defaultCenter().addObserver(
            kDidReceiveMemoryWarningNotification, nullptr, [this](const Notification&) { removeAll(); })) {}
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  std::optional<Value> object(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    return it == entries_.end() ? std::nullopt : std::optional<Value>(it->second);
  }

  void set(const Key& key, Value value) {
    std::optional<Value> replaced;  // destroyed after unlocking: a value's destructor may be slow
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(key, std::move(value));
    if (!inserted) {
      replaced.emplace(std::move(it->second));
      it->second = std::move(value);
    }
  }

  void remove(const Key& key) {
    std::unordered_map<Key, Value, Hash> removed;
    std::lock_guard lock(mutex_);
    auto node = entries_.extract(key);
    if (!node.empty()) removed.insert(std::move(node));
  }

  void removeAll() {
    std::unordered_map<Key, Value, Hash> removed;
    {
      std::lock_guard lock(mutex_);
      removed.swap(entries_);
    }
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<Key, Value, Hash> entries_;
  // Declared last so it is removed first, waiting for a memory warning delivered on another thread.
  ObserverToken memoryWarning_;
};

}  // namespace platform
