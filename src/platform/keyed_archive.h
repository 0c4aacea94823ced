#pragma once
// Keyed archives: objects that write their fields by key and are built again from them.
//
// Format (ours): the magic "KAR", a version byte (1), then one tagged value, the root object.
// Tags: null, false, true, int64 (zig-zag varint), double (8 bytes, little-endian), string
// (varint length + UTF-8), bytes (varint length + bytes), date (double seconds since 1970), UUID
// (16 bytes), array (varint count + values), map (varint count + string key / value pairs, in
// insertion order), object (class name, varint field count + key / value pairs, then a flag byte
// and, when it is 1, the unkeyed root value).
//
// Decoding treats the bytes as hostile: lengths and counts are checked against the bytes left,
// nesting is capped at kMaxDepth, nothing is allocated beyond what the input can hold, and only
// classes registered with the Registry (by current or legacy name) are ever built.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/data.h"
#include "platform/error.h"
#include "platform/plist_value.h"
#include "platform/uuid.h"

namespace platform::archive {

inline constexpr const char* kErrorDomain = "platform.archive";
inline constexpr int kMaxDepth = 64;  // objects, arrays and maps nested in one another

// Error codes in kErrorDomain.
enum ErrorCode : long {
  kMalformed = 1,          // not an archive, or damaged
  kUnregisteredClass = 2,  // names a class the Registry does not know
  kWrongRootClass = 3,     // unarchiveAs found another class at the root
  kRefused = 4,            // a class refused its fields (Unarchiver::fail or a null object)
  kEncodeFailed = 5,       // too deep to write (a cycle), or Archiver::fail
};

class Archiver;
class Unarchiver;
struct Node;
struct DecodeContext;

class Archivable {
 public:
  virtual ~Archivable() = default;
  // The name the object is archived under; a registered current name.
  virtual std::string className() const = 0;
  virtual void encode(Archiver& archiver) const = 0;
};

// Builds an object from its fields; returns nullptr (or calls unarchiver.fail) to refuse.
using Factory = std::function<std::shared_ptr<Archivable>(Unarchiver&)>;

// The classes an archive may name. Thread-safe.
class Registry {
 public:
  static Registry& shared();

  void registerClass(const std::string& name, Factory factory);
  // Archives naming `legacy` are read as `current` (archives are always written with current names).
  void addAlias(const std::string& legacy, const std::string& current);
  // Several aliases at once: legacy name -> current name.
  void addMigrationClasses(const std::vector<std::pair<std::string, std::string>>& legacyToCurrent);
  // The current name `name` stands for, none when neither it nor an alias is registered.
  std::optional<std::string> resolve(std::string_view name) const;
  bool contains(std::string_view name) const;     // registered, by current or legacy name
  Factory factory(std::string_view name) const;  // empty when unknown
  void removeForTesting(const std::string& name);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, Factory, Hash, std::equal_to<>> classes_;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> aliases_;
};

// Hands an object's fields to the archive. Keys should be unique within one object; when one is
// written twice, readers see the last value.
class Archiver {
 public:
  void encodeBool(std::string_view key, bool value);
  void encodeInt64(std::string_view key, std::int64_t value);
  void encodeDouble(std::string_view key, double value);
  void encodeString(std::string_view key, std::string_view value);
  void encodeBytes(std::string_view key, const Data& value);
  void encodeDate(std::string_view key, plist::Date value);
  void encodeUuid(std::string_view key, const Uuid& value);
  // A null object writes nothing: it reads back as absent.
  void encodeObject(std::string_view key, const std::shared_ptr<const Archivable>& object);
  void encodeObjects(std::string_view key, const std::vector<std::shared_ptr<const Archivable>>& objects);
  template <typename T>
  void encodeObjects(std::string_view key, const std::vector<std::shared_ptr<T>>& objects) {
    encodeObjects(key, std::vector<std::shared_ptr<const Archivable>>(objects.begin(), objects.end()));
  }
  void encodeValue(std::string_view key, const plist::Value& value);
  // The object's one unkeyed value.
  void encodeRootValue(const plist::Value& value);
  // Makes the whole archive fail with `reason`.
  void fail(std::string reason);

 private:
  friend std::optional<Data> archive(const Archivable& root, Error* error);
  friend class ArchiveWriter;
  Archiver(int depth, std::string* error) : depth_(depth), error_(error) {}

  void key(std::string_view key);

  Data fields_;
  std::size_t fieldCount_ = 0;
  std::optional<plist::Value> root_;
  int depth_;
  std::string* error_;  // the archive's first error; shared by every nested archiver
};

// Reads an object's fields back. Absent or mistyped fields read as empty (false, 0, none).
class Unarchiver {
 public:
  bool containsValue(std::string_view key) const;
  bool decodeBool(std::string_view key) const;
  std::int64_t decodeInt64(std::string_view key) const;
  double decodeDouble(std::string_view key) const;
  std::optional<std::string> decodeString(std::string_view key) const;
  std::optional<Data> decodeBytes(std::string_view key) const;
  std::optional<plist::Date> decodeDate(std::string_view key) const;
  std::optional<Uuid> decodeUuid(std::string_view key) const;
  // The object under `key` if it is a T (nullptr when absent or of another class).
  template <typename T>
  std::shared_ptr<T> decodeObject(std::string_view key) {
    return std::dynamic_pointer_cast<T>(decodeAnyObject(key));
  }
  // The objects under `key` if every one is a T.
  template <typename T>
  std::optional<std::vector<std::shared_ptr<T>>> decodeObjects(std::string_view key) {
    auto objects = decodeAnyObjects(key);
    if (!objects) return std::nullopt;
    std::vector<std::shared_ptr<T>> typed;
    typed.reserve(objects->size());
    for (auto& object : *objects) {
      auto cast = std::dynamic_pointer_cast<T>(std::move(object));
      if (!cast) return std::nullopt;
      typed.push_back(std::move(cast));
    }
    return typed;
  }
  std::optional<plist::Value> decodeValue(std::string_view key) const;
  std::optional<plist::Value> decodeRootValue() const;
  // The class name as stored (a legacy name when the archive is old).
  std::string_view storedClassName() const;

  // Refuses the object being built: the whole unarchive fails with `reason`.
  void fail(std::string reason);
  bool failed() const;

  std::shared_ptr<Archivable> decodeAnyObject(std::string_view key);
  std::optional<std::vector<std::shared_ptr<Archivable>>> decodeAnyObjects(std::string_view key);

 private:
  friend struct DecodeContext;
  Unarchiver(const Node& object, DecodeContext& context) : object_(object), context_(context) {}
  const Node* field(std::string_view key) const;

  const Node& object_;
  DecodeContext& context_;
};

// The archive of `root`, or none with `error` set (a nesting deeper than kMaxDepth, which is
// what a reference cycle becomes, or an object that called fail).
std::optional<Data> archive(const Archivable& root, Error* error = nullptr);
// The root object of an archive, or nullptr with `error` set.
std::shared_ptr<Archivable> unarchive(std::span<const std::uint8_t> bytes, Error* error = nullptr);
// As unarchive, but fails unless the root object is a T.
template <typename T>
std::shared_ptr<T> unarchiveAs(std::span<const std::uint8_t> bytes, Error* error = nullptr) {
  auto root = unarchive(bytes, error);
  if (!root) return nullptr;
  auto typed = std::dynamic_pointer_cast<T>(root);
  if (!typed && error) {
    *error = Error{kErrorDomain, kWrongRootClass, "root object of class \"" + root->className() + "\" is not of the expected class", nullptr};
  }
  return typed;
}

}  // namespace platform::archive
