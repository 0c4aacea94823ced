#pragma once
// The roots every telemetry model class derives from: value equality, JSON serialization with
// keyed archiving, and validity. Model objects are plain values; none of these operations lock.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/keyed_archive.h"
#include "pulse/util/json.h"

namespace tlm {

// Persistence flags of a log (normal / critical priority and their combinations).
using Flags = std::uint64_t;

// Value equality across the model tree. Each class checks the kind of the other side with
// dynamic_cast, so a subclass may ask for more than its base does.
class Object {
 public:
  virtual ~Object() = default;
  virtual bool isEqual(const Object& other) const { return this == &other; }
};

// A model that writes itself as a JSON object and as a keyed archive.
class SerializableObject : public virtual Object, public platform::archive::Archivable {
 public:
  virtual Json serializeToDictionary() const = 0;
};

// A model that can tell whether it holds everything a peer needs.
class Model : public virtual Object {
 public:
  virtual bool isValid() const = 0;
};

// Marker: logs of a class deriving from this are never stamped with the current session id.
class NoAutoAssignSessionIdLog {
 public:
  virtual ~NoAutoAssignSessionIdLog() = default;
};

// Both absent, or both present and equal.
template <typename T>
bool equalOptional(const T& a, const T& b) {
  return a == b;
}
// Both null, or both present and equal by value.
template <typename T>
bool equalObjects(const std::shared_ptr<T>& a, const std::shared_ptr<T>& b) {
  if (!a || !b) return !a && !b;
  return a == b || a->isEqual(*b);
}

// Registers T under T::kClassName with the archive registry: the unarchiver builds a T and lets it
// read its fields; a refused field fails the whole archive.
template <typename T>
void registerArchivableClass() {
  platform::archive::Registry::shared().registerClass(
      T::kClassName, [](platform::archive::Unarchiver& unarchiver) -> std::shared_ptr<platform::archive::Archivable> {
        auto object = std::make_shared<T>();
        if (!object->decode(unarchiver)) return nullptr;
        return object;
      });
}

// Registers the current names of the model classes with the archive registry. Safe to call any
// number of times from any thread; archive users call it before their first archive.
void registerModelClasses();

}  // namespace tlm
