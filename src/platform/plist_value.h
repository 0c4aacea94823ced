#pragma once
// The property-list value: what user defaults store and what archives and property lists carry.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/data.h"

namespace platform::plist {

class Value;

// A date as seconds since 1970 (kept bit-for-bit, so a stored date compares equal when read back).
struct Date {
  double secondsSince1970 = 0;
  bool operator==(const Date&) const = default;
};

using Array = std::vector<Value>;

// A dictionary that keeps its keys in insertion order; setting an existing key keeps its place.
class Dict {
 public:
  using Entry = std::pair<std::string, Value>;

  const Value* find(const std::string& key) const;
  Value* find(const std::string& key);
  bool contains(const std::string& key) const { return find(key) != nullptr; }
  void set(std::string key, Value value);
  bool remove(const std::string& key);
  // Defined below Value: clang needs the complete type to instantiate the vector's members.
  std::size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  bool operator==(const Dict& other) const;

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  enum class Type { Boolean, Integer, Real, String, Data, Date, Array, Dict };

  Value() : storage_(false) {}
  Value(bool v) : storage_(v) {}  // NOLINT: implicit conversions make literals easy to write
  Value(int v) : storage_(static_cast<std::int64_t>(v)) {}  // NOLINT
  Value(std::int64_t v) : storage_(v) {}  // NOLINT
  Value(double v) : storage_(v) {}  // NOLINT
  Value(const char* v) : storage_(std::string(v)) {}  // NOLINT
  Value(std::string v) : storage_(std::move(v)) {}  // NOLINT
  Value(platform::Data v) : storage_(std::move(v)) {}  // NOLINT
  Value(Date v) : storage_(v) {}  // NOLINT
  Value(plist::Array v) : storage_(std::make_shared<plist::Array>(std::move(v))) {}  // NOLINT
  Value(plist::Dict v) : storage_(std::make_shared<plist::Dict>(std::move(v))) {}  // NOLINT

  Type type() const { return static_cast<Type>(storage_.index()); }
  bool isBoolean() const { return type() == Type::Boolean; }
  bool isInteger() const { return type() == Type::Integer; }
  bool isReal() const { return type() == Type::Real; }
  bool isNumber() const { return isInteger() || isReal(); }
  bool isString() const { return type() == Type::String; }
  bool isData() const { return type() == Type::Data; }
  bool isDate() const { return type() == Type::Date; }
  bool isArray() const { return type() == Type::Array; }
  bool isDict() const { return type() == Type::Dict; }

  // Accessors of the held type; calling one of another type is a programming error.
  bool boolean() const { return std::get<bool>(storage_); }
  std::int64_t integer() const { return std::get<std::int64_t>(storage_); }
  double real() const { return std::get<double>(storage_); }
  const std::string& string() const { return std::get<std::string>(storage_); }
  const platform::Data& data() const { return std::get<platform::Data>(storage_); }
  Date date() const { return std::get<Date>(storage_); }
  const plist::Array& array() const { return *std::get<std::shared_ptr<plist::Array>>(storage_); }
  const plist::Dict& dict() const { return *std::get<std::shared_ptr<plist::Dict>>(storage_); }

  // Deep equality; an integer and a real of the same number are not equal (their types differ).
  bool operator==(const Value& other) const;

 private:
  // Containers are shared immutably, so copying a Value is cheap.
  std::variant<bool, std::int64_t, double, std::string, platform::Data, Date,
               std::shared_ptr<plist::Array>, std::shared_ptr<plist::Dict>>
      storage_;
};

inline std::size_t Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }
inline std::vector<Dict::Entry>::const_iterator Dict::begin() const { return entries_.begin(); }
inline std::vector<Dict::Entry>::const_iterator Dict::end() const { return entries_.end(); }

}  // namespace platform::plist
