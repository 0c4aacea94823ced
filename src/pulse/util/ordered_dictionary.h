#pragma once
// A map that enumerates its keys in first-insertion order; the Common Schema serialization, whose
// field order matters, builds on it. Not thread-safe: owned by one serializing thread at a time.
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pulse/util/json.h"

namespace tlm {

template <typename Value = Json>
class OrderedDictionary {
 public:
  OrderedDictionary() = default;
  explicit OrderedDictionary(std::size_t capacity) {
    dictionary_.reserve(capacity);
    order_.reserve(capacity);
  }

  // A new value for a known key keeps the key's first position.
  void setObject(Value value, const std::string& key) {
    auto [it, inserted] = dictionary_.try_emplace(key, std::move(value));
    if (inserted) {
      order_.push_back(key);
    } else {
      it->second = std::move(value);
    }
  }

  // The value for `key`, or nullptr.
  const Value* objectForKey(const std::string& key) const {
    const auto it = dictionary_.find(key);
    return it == dictionary_.end() ? nullptr : &it->second;
  }

  std::size_t count() const { return dictionary_.size(); }

  // The keys in first-insertion order.
  const std::vector<std::string>& keyEnumerator() const { return order_; }

  void removeAllObjects() {
    dictionary_.clear();
    order_.clear();
  }

  OrderedDictionary mutableCopy() const { return *this; }

  // Equal only with the same entries in the same key order.
  bool isEqualToDictionary(const OrderedDictionary& other) const {
    return order_ == other.order_ && dictionary_ == other.dictionary_;
  }
  bool operator==(const OrderedDictionary& other) const { return isEqualToDictionary(other); }

 private:
  std::unordered_map<std::string, Value> dictionary_;
  std::vector<std::string> order_;  // each key of dictionary_ exactly once
};

}  // namespace tlm
