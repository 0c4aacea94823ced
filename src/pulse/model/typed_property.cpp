#include "pulse/model/typed_property.h"

#include "pulse/model/model_coding.h"
#include "pulse/util/utility.h"

namespace tlm {

Json TypedProperty::serializeToDictionary() const {
  Json dict = Json::object();
  if (type) dict["type"] = *type;
  if (name) dict["name"] = *name;
  return dict;
}

bool TypedProperty::isEqual(const Object& other) const {
  const auto* property = dynamic_cast<const TypedProperty*>(&other);
  return property && type == property->type;
}

void TypedProperty::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "type", type);
  coding::encodeString(archiver, "name", name);
}

bool TypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "type", type) && coding::decodeString(unarchiver, "name", name);
}

// Each kind: the base first, then "value" with the coder operation of its kind.

Json StringTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  if (value) dict["value"] = *value;
  return dict;
}
bool StringTypedProperty::isEqual(const Object& other) const {
  const auto* property = dynamic_cast<const StringTypedProperty*>(&other);
  return property && TypedProperty::isEqual(other) && value == property->value;
}
void StringTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  coding::encodeString(archiver, "value", value);
}
bool StringTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  return TypedProperty::decode(unarchiver) && coding::decodeString(unarchiver, "value", value);
}

Json DoubleTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  dict["value"] = value;
  return dict;
}
bool DoubleTypedProperty::isEqual(const Object& other) const {
  const auto* property = dynamic_cast<const DoubleTypedProperty*>(&other);
  return property && TypedProperty::isEqual(other) && value == property->value;
}
void DoubleTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  archiver.encodeDouble("value", value);
}
bool DoubleTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  std::optional<double> read;
  if (!TypedProperty::decode(unarchiver) || !coding::decodeDouble(unarchiver, "value", read)) return false;
  value = read.value_or(0);
  return true;
}

Json LongTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  dict["value"] = value;
  return dict;
}
bool LongTypedProperty::isEqual(const Object& other) const {
  const auto* property = dynamic_cast<const LongTypedProperty*>(&other);
  return property && TypedProperty::isEqual(other) && value == property->value;
}
void LongTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  archiver.encodeInt64("value", value);
}
bool LongTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  std::optional<std::int64_t> read;
  if (!TypedProperty::decode(unarchiver) || !coding::decodeInt64(unarchiver, "value", read)) return false;
  value = read.value_or(0);
  return true;
}

Json BooleanTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  dict["value"] = value;
  return dict;
}
bool BooleanTypedProperty::isEqual(const Object& other) const {
  const auto* property = dynamic_cast<const BooleanTypedProperty*>(&other);
  return property && TypedProperty::isEqual(other) && value == property->value;
}
void BooleanTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  archiver.encodeBool("value", value);
}
bool BooleanTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  std::optional<bool> read;
  if (!TypedProperty::decode(unarchiver) || !coding::decodeBool(unarchiver, "value", read)) return false;
  value = read.value_or(false);
  return true;
}

Json DateTimeTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  if (value) dict["value"] = Utility::dateToISO8601(*value);
  return dict;
}
bool DateTimeTypedProperty::isEqual(const Object& other) const {
  const auto* property = dynamic_cast<const DateTimeTypedProperty*>(&other);
  return property && TypedProperty::isEqual(other) && value == property->value;
}
void DateTimeTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  coding::encodeDate(archiver, "value", value);
}
bool DateTimeTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  return TypedProperty::decode(unarchiver) && coding::decodeDate(unarchiver, "value", value);
}

}  // namespace tlm
