#pragma once
// A thread-safe key-value cache that empties itself when the application is told memory is low.
// Without a cost limit it keeps everything; with one, entries given a cost (set's third argument:
// bytes, pixels, whatever the owner counts) make room for newer ones, the least recently used
// going first.
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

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

  // A hit makes the entry the most recently used.
  std::optional<Value> object(const Key& key) const {
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    entries_.splice(entries_.begin(), entries_, it->second);
    return it->second->value;
  }

  // Stores `value` as the most recently used entry, then evicts the least recently used others
  // while the total cost is over the limit (the new entry stays, even alone over it).
  void set(const Key& key, Value value, std::size_t cost = 0) {
    std::vector<Value> dropped;  // destroyed after unlocking: a value's destructor may be slow
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it != index_.end()) {
      totalCost_ -= it->second->cost;
      dropped.push_back(std::move(it->second->value));
      it->second->value = std::move(value);
      it->second->cost = cost;
      entries_.splice(entries_.begin(), entries_, it->second);
    } else {
      entries_.push_front(Entry{key, std::move(value), cost});
      index_.emplace(key, entries_.begin());
    }
    totalCost_ += cost;
    evict(dropped);
  }

  void remove(const Key& key) {
    std::optional<Value> removed;
    std::lock_guard lock(mutex_);
    auto it = index_.find(key);
    if (it == index_.end()) return;
    totalCost_ -= it->second->cost;
    removed.emplace(std::move(it->second->value));
    entries_.erase(it->second);
    index_.erase(it);
  }

  void removeAll() {
    std::list<Entry> removed;
    {
      std::lock_guard lock(mutex_);
      removed.swap(entries_);
      index_.clear();
      totalCost_ = 0;
    }
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return index_.size();
  }

  // 0 (the default) is no limit. Lowering it evicts at once.
  void setTotalCostLimit(std::size_t limit) {
    std::vector<Value> dropped;
    std::lock_guard lock(mutex_);
    totalCostLimit_ = limit;
    evict(dropped);
  }
  std::size_t totalCostLimit() const {
    std::lock_guard lock(mutex_);
    return totalCostLimit_;
  }
  // The costs of the entries held now.
  std::size_t totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
  }

 private:
  struct Entry {
    Key key;
    Value value;
    std::size_t cost = 0;
  };

  // Under the lock: the oldest entries but the newest go until the total fits the limit.
  void evict(std::vector<Value>& dropped) {
    if (totalCostLimit_ == 0) return;
    while (totalCost_ > totalCostLimit_ && entries_.size() > 1) {
      Entry& oldest = entries_.back();
      totalCost_ -= oldest.cost;
      dropped.push_back(std::move(oldest.value));
      index_.erase(oldest.key);
      entries_.pop_back();
    }
  }

  mutable std::mutex mutex_;
  mutable std::list<Entry> entries_;  // the most recently used first
  std::unordered_map<Key, typename std::list<Entry>::iterator, Hash> index_;
  std::size_t totalCost_ = 0;
  std::size_t totalCostLimit_ = 0;
  // Declared last so it is removed first, waiting for a memory warning delivered on another thread.
  ObserverToken memoryWarning_;
};

}  // namespace platform
