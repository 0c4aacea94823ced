#pragma once
// A set of weakly held objects told apart by identity (the owner of the shared pointer, which
// stays unique as long as a weak reference to it lives, so a gone object is never confused with a
// new one at the same address). Objects that went away are dropped whenever a snapshot is taken.
// Takes no lock: its owner guards it.
#include <algorithm>
#include <memory>
#include <vector>

namespace tlm {

template <typename T>
class WeakTable {
 public:
  // False when the object is null or already in the table.
  bool add(const std::shared_ptr<T>& object) {
    if (!object || contains(object)) return false;
    members_.push_back(object);
    return true;
  }
  // False when the object was not in the table.
  bool remove(const std::shared_ptr<T>& object) {
    if (!object) return false;
    const auto it = std::find_if(members_.begin(), members_.end(),
                                 [&](const std::weak_ptr<T>& m) { return sameOwner(m, object); });
    if (it == members_.end()) return false;
    members_.erase(it);
    return true;
  }
  bool contains(const std::shared_ptr<T>& object) const {
    return std::any_of(members_.begin(), members_.end(),
                       [&](const std::weak_ptr<T>& m) { return sameOwner(m, object); });
  }
  // The live members in the order they were added; drops the gone ones.
  std::vector<std::shared_ptr<T>> snapshot() {
    std::vector<std::shared_ptr<T>> live;
    live.reserve(members_.size());
    std::erase_if(members_, [&](const std::weak_ptr<T>& member) {
      auto strong = member.lock();
      if (!strong) return true;
      live.push_back(std::move(strong));
      return false;
    });
    return live;
  }
  // Whether no live member is left; drops the gone ones.
  bool pruneAndCheckEmpty() { return snapshot().empty(); }

 private:
  static bool sameOwner(const std::weak_ptr<T>& member, const std::shared_ptr<T>& object) {
    return !member.owner_before(object) && !object.owner_before(member);
  }

  std::vector<std::weak_ptr<T>> members_;
};

}  // namespace tlm
