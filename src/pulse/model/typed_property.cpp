/*
 * Serializes, archives and compares the typed property kinds. The base writes "type" and "name",
 * and each kind calls it first and then adds "value" in the form of its kind. String and date
 * values are optional and left out when absent. Double, long and boolean values are plain: they
 * are always written and fall back to zero or false when an archive lacks them. Equality requires
 * the same kind, the same type and an equal value, but ignores the name.
 */
#include "pulse/model/typed_property.h"

#include "pulse/model/model_coding.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// Equality of one kind: the other side must be the same kind, with the base equality and an
// equal value.
template <typename Kind>
bool sameKindAndValue(const Kind& self, const Object& other) {
  // A dynamic_cast to the exact kind makes a string property unequal to a long property even when
  // both are empty.
  const auto* property = dynamic_cast<const Kind*>(&other);
  // The base is called by its qualified name so that the kind's own isEqual, which leads back
  // here, is not entered again.
  return property && self.TypedProperty::isEqual(other) && self.value == property->value;
}

// Reads a value that has a fixed empty form when the archive leaves it out.
template <typename T>
bool decodeWithDefault(bool (*read)(platform::archive::Unarchiver&, std::string_view, std::optional<T>&),
                       platform::archive::Unarchiver& unarchiver, T& value) {
  std::optional<T> stored;
  if (!read(unarchiver, "value", stored)) return false;
  // A missing key gives T{}: 0 for a long, 0.0 for a double and false for a boolean. A wrong type
  // has already returned false.
  value = stored.value_or(T{});
  return true;
}

}  // namespace

Json TypedProperty::serializeToDictionary() const {
  Json dict = Json::object();
  if (type) dict["type"] = *type;
  if (name) dict["name"] = *name;
  return dict;
}

bool TypedProperty::isEqual(const Object& other) const {
  const auto* property = dynamic_cast<const TypedProperty*>(&other);
  // Compares only the type: two properties named "one" and "two" with equal values are equal.
  return property && type == property->type;
}

void TypedProperty::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "type", type);
  coding::encodeString(archiver, "name", name);
}

// Stops at the first refused key, so name is not read once type is refused.
bool TypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "type", type) && coding::decodeString(unarchiver, "name", name);
}

// Each kind: the base first, then "value" with the coder operation of its kind.

Json StringTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  if (value) dict["value"] = *value;
  return dict;
}
bool StringTypedProperty::isEqual(const Object& other) const { return sameKindAndValue(*this, other); }
void StringTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  coding::encodeString(archiver, "value", value);
}
bool StringTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  return TypedProperty::decode(unarchiver) && coding::decodeString(unarchiver, "value", value);
}

Json DoubleTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  // Written unconditionally, since the value is not optional.
  dict["value"] = value;
  return dict;
}
bool DoubleTypedProperty::isEqual(const Object& other) const { return sameKindAndValue(*this, other); }
void DoubleTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  archiver.encodeDouble("value", value);
}
bool DoubleTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  return TypedProperty::decode(unarchiver) && decodeWithDefault(&coding::decodeDouble, unarchiver, value);
}

Json LongTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  dict["value"] = value;
  return dict;
}
bool LongTypedProperty::isEqual(const Object& other) const { return sameKindAndValue(*this, other); }
void LongTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  // Written as an int64, so values past 2^53 keep every digit, where a double would round them.
  archiver.encodeInt64("value", value);
}
bool LongTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  return TypedProperty::decode(unarchiver) && decodeWithDefault(&coding::decodeInt64, unarchiver, value);
}

Json BooleanTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  dict["value"] = value;
  return dict;
}
bool BooleanTypedProperty::isEqual(const Object& other) const { return sameKindAndValue(*this, other); }
void BooleanTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  archiver.encodeBool("value", value);
}
bool BooleanTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  return TypedProperty::decode(unarchiver) && decodeWithDefault(&coding::decodeBool, unarchiver, value);
}

Json DateTimeTypedProperty::serializeToDictionary() const {
  Json dict = TypedProperty::serializeToDictionary();
  // The JSON form is ISO 8601 text from Utility. The model tests show microseconds cut to
  // milliseconds there, while the archive keeps microseconds.
  if (value) dict["value"] = Utility::dateToISO8601(*value);
  return dict;
}
bool DateTimeTypedProperty::isEqual(const Object& other) const { return sameKindAndValue(*this, other); }
void DateTimeTypedProperty::encode(platform::archive::Archiver& archiver) const {
  TypedProperty::encode(archiver);
  coding::encodeDate(archiver, "value", value);
}
bool DateTimeTypedProperty::decode(platform::archive::Unarchiver& unarchiver) {
  return TypedProperty::decode(unarchiver) && coding::decodeDate(unarchiver, "value", value);
}

}  // namespace tlm
