#pragma once
// Event properties whose values are strings, numbers, booleans or dates: a name, a type tag and a
// value of the matching kind. JSON is one flat object {"type","name","value"}. Plain values; no
// lock.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/wall_time.h"
#include "pulse/model/object.h"

namespace tlm {

class TypedProperty : public SerializableObject {
 public:
  std::optional<std::string> type;
  std::optional<std::string> name;

  Json serializeToDictionary() const override;
  // Same kind and type tag; the name takes no part.
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  // Re-reads the type tag from the archive; false when a field holds a value of the wrong type.
  virtual bool decode(platform::archive::Unarchiver& unarchiver);

 protected:
  TypedProperty() = default;
};

class StringTypedProperty : public TypedProperty {
 public:
  static constexpr const char* kClassName = "TLMStringTypedProperty";
  StringTypedProperty() { type = "string"; }
  std::optional<std::string> value;
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver) override;
};

class DoubleTypedProperty : public TypedProperty {
 public:
  static constexpr const char* kClassName = "TLMDoubleTypedProperty";
  DoubleTypedProperty() { type = "double"; }
  double value = 0;
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver) override;
};

class LongTypedProperty : public TypedProperty {
 public:
  static constexpr const char* kClassName = "TLMLongTypedProperty";
  LongTypedProperty() { type = "long"; }
  std::int64_t value = 0;
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver) override;
};

class BooleanTypedProperty : public TypedProperty {
 public:
  static constexpr const char* kClassName = "TLMBooleanTypedProperty";
  BooleanTypedProperty() { type = "boolean"; }
  bool value = false;
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver) override;
};

class DateTimeTypedProperty : public TypedProperty {
 public:
  static constexpr const char* kClassName = "TLMDateTimeTypedProperty";
  DateTimeTypedProperty() { type = "dateTime"; }
  std::optional<platform::WallTime> value;
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver) override;
};

}  // namespace tlm
