/*
 * Implements the insertion-ordered Dict as a vector of key and value pairs searched linearly, and
 * deep, type-strict equality for Value.
 */
#include "platform/plist_value.h"

#include <algorithm>
#include <cstring>

namespace platform::plist {

const Value* Dict::find(const std::string& key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Value* Dict::find(const std::string& key) {
  for (auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

void Dict::set(std::string key, Value value) {
  // Replacing in place keeps the key's original position; only a new key is appended at the end.
  if (Value* existing = find(key)) {
    *existing = std::move(value);
  } else {
    entries_.emplace_back(std::move(key), std::move(value));
  }
}

bool Dict::remove(const std::string& key) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

// The comparison depends on order: dicts holding the same pairs inserted in a different order
// compare unequal.
bool Dict::operator==(const Dict& other) const { return entries_ == other.entries_; }

bool Value::operator==(const Value& other) const {
  // Values of different types are never equal, so Value(1) and Value(1.0) differ.
  if (type() != other.type()) return false;
  switch (type()) {
    case Type::Boolean: return boolean() == other.boolean();
    case Type::Integer: return integer() == other.integer();
    // Bitwise for reals and dates, so -0.0 and NaN survive a round trip as themselves.
    case Type::Real: {
      const double a = real(), b = other.real();
      // Comparing bytes makes 0.0 and -0.0 unequal, and makes a NaN equal to a NaN with the same
      // bits, unlike ==.
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case Type::Date: {
      const double a = date().secondsSince1970, b = other.date().secondsSince1970;
      return std::memcmp(&a, &b, sizeof a) == 0;
    }
    case Type::String: return string() == other.string();
    case Type::Data: return data() == other.data();
    // Arrays are compared element by element through this same operator, so nested values are
    // compared deeply.
    case Type::Array: return array() == other.array();
    case Type::Dict: return dict() == other.dict();
  }
  return false;
}

}  // namespace platform::plist
