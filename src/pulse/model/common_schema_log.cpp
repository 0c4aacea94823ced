/*
 * Implements the Common Schema log, its nine extension objects and its data part: each class
 * writes its present fields to JSON, compares field by field, and archives to and decodes from a
 * platform archive. The metadata extension and the data part hold a JSON map in a SharedJsonMap,
 * so readers get whole snapshots. They archive that map as the archive's unkeyed root value,
 * converting between JSON and property-list values with the coding helpers at the end.
 * CSExtensions drives its members through one visitor, so writing, validating, encoding and
 * decoding use the same keys in the same order. Every decode stops at the first failing field and
 * reports false.
 */
#include "pulse/model/common_schema_log.h"

#include <limits>

#include "pulse/model/model_coding.h"
#include "pulse/util/logger.h"

namespace tlm {

namespace {

// An absent value leaves the key out entirely rather than writing null.
void put(Json& dict, const char* key, const std::optional<std::string>& value) {
  if (value) dict[key] = *value;
}

// A fresh map with the present fields, or null when none is.
Json orNull(Json dict) { return dict.empty() ? Json() : std::move(dict); }

// Two absent maps are equal and one absent map is not. A shared snapshot matches before the deep
// comparison, which ignores key order.
bool equalMaps(const std::shared_ptr<const Json>& a, const std::shared_ptr<const Json>& b) {
  if (!a || !b) return !a && !b;
  return a == b || coding::jsonEqual(*a, *b);
}

// nullopt becomes a null pointer, so setMetadata(nullopt) and setProperties(nullopt) clear the
// map.
std::shared_ptr<const Json> mapFrom(std::optional<Json> map) {
  if (!map) return nullptr;
  return std::make_shared<const Json>(std::move(*map));
}

// An absent map writes nothing, which decodeMap reads back as absent. When conversion fails, for
// example on a JSON null anywhere inside, the archiver is failed with the reason and no root value
// is written.
void encodeMap(platform::archive::Archiver& archiver, const std::shared_ptr<const Json>& map) {
  if (!map) return;
  std::string error;
  auto value = coding::plistFromJson(*map, &error);
  if (!value) {
    archiver.fail(error);
    return;
  }
  archiver.encodeRootValue(*value);
}

// out is cleared first, so an absent root or a failure leaves it empty. A root that is not a
// dictionary, or that holds data or date values, fails the unarchiver.
bool decodeMap(platform::archive::Unarchiver& unarchiver, std::optional<Json>& out) {
  out.reset();
  const auto value = unarchiver.decodeRootValue();
  if (!value) return true;
  std::optional<Json> json;
  if (value->isDict()) json = coding::jsonFromPlist(*value);
  if (!json) {
    unarchiver.fail("the unkeyed map holds a value JSON cannot carry");
    return false;
  }
  out = std::move(json);
  return true;
}

// A mutable object under `key` when it is a T; refuses anything else.
template <typename T>
bool decodeField(platform::archive::Unarchiver& unarchiver, std::string_view key, std::shared_ptr<T>& out) {
  std::shared_ptr<const T> object;
  // On failure the caller's pointer is left as it was.
  if (!coding::decodeObject(unarchiver, key, object)) return false;
  // The decoder built the object for this field alone.
  out = std::const_pointer_cast<T>(std::move(object));
  return true;
}

// dynamic_cast also accepts objects of classes derived from T; isEqual then compares only T's
// fields.
template <typename T>
const T* sameKind(const Object& other) {
  return dynamic_cast<const T*>(&other);
}

}  // namespace

// ---- SharedJsonMap

std::shared_ptr<const Json> SharedJsonMap::get() const {
  // The snapshot pointer is copied under the lock; the caller keeps it alive even after a later
  // set replaces it.
  std::lock_guard guard(lock_);
  return map_;
}

// The replaced snapshot is freed only when the last reader drops its copy.
void SharedJsonMap::set(std::shared_ptr<const Json> map) {
  std::lock_guard guard(lock_);
  map_ = std::move(map);
}

// ---- MetadataExtension

void MetadataExtension::setMetadata(std::optional<Json> metadata) { metadata_.set(mapFrom(std::move(metadata))); }

// Returns a copy of the map, or a null Json when absent, so CSExtensions leaves out the "metadata"
// key.
Json MetadataExtension::serializeToDictionary() const {
  const auto map = metadata();
  return map ? *map : Json();
}

bool MetadataExtension::isEqual(const Object& other) const {
  const auto* ext = sameKind<MetadataExtension>(other);
  return ext && equalMaps(metadata(), ext->metadata());
}

void MetadataExtension::encode(platform::archive::Archiver& archiver) const { encodeMap(archiver, metadata()); }

// A failed decode leaves the current metadata as it was; a successful decode of an absent root
// clears it.
bool MetadataExtension::decode(platform::archive::Unarchiver& unarchiver) {
  std::optional<Json> map;
  if (!decodeMap(unarchiver, map)) return false;
  setMetadata(std::move(map));
  return true;
}

// ---- ProtocolExtension

Json ProtocolExtension::serializeToDictionary() const {
  // An extension with no present field answers null through orNull, and CSExtensions then omits
  // its key.
  Json dict = Json::object();
  if (ticketKeys) dict["ticketKeys"] = *ticketKeys;
  put(dict, "devMake", devMake);
  put(dict, "devModel", devModel);
  return orNull(std::move(dict));
}

bool ProtocolExtension::isEqual(const Object& other) const {
  const auto* ext = sameKind<ProtocolExtension>(other);
  return ext && ticketKeys == ext->ticketKeys && devMake == ext->devMake && devModel == ext->devModel;
}

void ProtocolExtension::encode(platform::archive::Archiver& archiver) const {
  coding::encodeStrings(archiver, "ticketKeys", ticketKeys);
  coding::encodeString(archiver, "devMake", devMake);
  coding::encodeString(archiver, "devModel", devModel);
}

// The && chain stops at the first failing key; fields decoded before it keep their new values.
bool ProtocolExtension::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeStrings(unarchiver, "ticketKeys", ticketKeys) &&
         coding::decodeString(unarchiver, "devMake", devMake) && coding::decodeString(unarchiver, "devModel", devModel);
}

// ---- UserExtension

Json UserExtension::serializeToDictionary() const {
  Json dict = Json::object();
  put(dict, "localId", localId);
  put(dict, "locale", locale);
  return orNull(std::move(dict));
}

bool UserExtension::isEqual(const Object& other) const {
  const auto* ext = sameKind<UserExtension>(other);
  return ext && localId == ext->localId && locale == ext->locale;
}

void UserExtension::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "localId", localId);
  coding::encodeString(archiver, "locale", locale);
}

bool UserExtension::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "localId", localId) && coding::decodeString(unarchiver, "locale", locale);
}

// ---- DeviceExtension

Json DeviceExtension::serializeToDictionary() const {
  Json dict = Json::object();
  put(dict, "localId", localId);
  return orNull(std::move(dict));
}

bool DeviceExtension::isEqual(const Object& other) const {
  const auto* ext = sameKind<DeviceExtension>(other);
  return ext && localId == ext->localId;
}

void DeviceExtension::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "localId", localId);
}

bool DeviceExtension::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "localId", localId);
}

// ---- OSExtension

Json OSExtension::serializeToDictionary() const {
  Json dict = Json::object();
  put(dict, "name", name);
  put(dict, "ver", ver);
  return orNull(std::move(dict));
}

bool OSExtension::isEqual(const Object& other) const {
  const auto* ext = sameKind<OSExtension>(other);
  return ext && name == ext->name && ver == ext->ver;
}

void OSExtension::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "name", name);
  coding::encodeString(archiver, "ver", ver);
}

bool OSExtension::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "name", name) && coding::decodeString(unarchiver, "ver", ver);
}

// ---- AppExtension

Json AppExtension::serializeToDictionary() const {
  Json dict = Json::object();
  // The member appId is written and archived under the key "id".
  put(dict, "id", appId);
  put(dict, "ver", ver);
  put(dict, "name", name);
  put(dict, "locale", locale);
  put(dict, "userId", userId);
  return orNull(std::move(dict));
}

bool AppExtension::isEqual(const Object& other) const {
  const auto* ext = sameKind<AppExtension>(other);
  return ext && appId == ext->appId && ver == ext->ver && name == ext->name && locale == ext->locale &&
         userId == ext->userId;
}

void AppExtension::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "id", appId);
  coding::encodeString(archiver, "ver", ver);
  coding::encodeString(archiver, "name", name);
  coding::encodeString(archiver, "locale", locale);
  coding::encodeString(archiver, "userId", userId);
}

bool AppExtension::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "id", appId) && coding::decodeString(unarchiver, "ver", ver) &&
         coding::decodeString(unarchiver, "name", name) && coding::decodeString(unarchiver, "locale", locale) &&
         coding::decodeString(unarchiver, "userId", userId);
}

// ---- NetExtension

Json NetExtension::serializeToDictionary() const {
  Json dict = Json::object();
  put(dict, "provider", provider);
  return orNull(std::move(dict));
}

bool NetExtension::isEqual(const Object& other) const {
  const auto* ext = sameKind<NetExtension>(other);
  return ext && provider == ext->provider;
}

void NetExtension::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "provider", provider);
}

bool NetExtension::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "provider", provider);
}

// ---- SDKExtension

Json SDKExtension::serializeToDictionary() const {
  Json dict = Json::object();
  put(dict, "libVer", libVer);
  put(dict, "epoch", epoch);
  // seq 0 and an absent installId are both left out, so a zero seq looks the same as an unset one
  // in JSON.
  if (seq != 0) dict["seq"] = seq;
  if (installId) dict["installId"] = installId->string();
  return orNull(std::move(dict));
}

bool SDKExtension::isEqual(const Object& other) const {
  const auto* ext = sameKind<SDKExtension>(other);
  return ext && libVer == ext->libVer && epoch == ext->epoch && seq == ext->seq && installId == ext->installId;
}

void SDKExtension::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "libVer", libVer);
  coding::encodeString(archiver, "epoch", epoch);
  archiver.encodeInt64("seq", seq);
  if (installId) archiver.encodeUuid("installId", *installId);
}

bool SDKExtension::decode(platform::archive::Unarchiver& unarchiver) {
  std::optional<std::int64_t> decodedSeq;
  if (!coding::decodeString(unarchiver, "libVer", libVer) || !coding::decodeString(unarchiver, "epoch", epoch) ||
      !coding::decodeInt64(unarchiver, "seq", decodedSeq)) {
    return false;
  }
  // An absent "seq" key decodes as 0.
  seq = decodedSeq.value_or(0);
  // Cleared first, so an archive without the key does not keep an earlier value.
  installId.reset();
  if (unarchiver.containsValue("installId")) {
    installId = unarchiver.decodeUuid("installId");
    // A key holding something other than a UUID fails the whole decode.
    if (!installId) {
      unarchiver.fail("\"installId\" holds a value of another type");
      return false;
    }
  }
  return true;
}

// ---- LocExtension

Json LocExtension::serializeToDictionary() const {
  Json dict = Json::object();
  put(dict, "tz", tz);
  return orNull(std::move(dict));
}

bool LocExtension::isEqual(const Object& other) const {
  const auto* ext = sameKind<LocExtension>(other);
  return ext && tz == ext->tz;
}

void LocExtension::encode(platform::archive::Archiver& archiver) const { coding::encodeString(archiver, "tz", tz); }

bool LocExtension::decode(platform::archive::Unarchiver& unarchiver) {
  return coding::decodeString(unarchiver, "tz", tz);
}

// ---- CSExtensions

namespace {

// Visits the nine extensions in declaration order with their keys and field names.
template <typename Extensions, typename Visit>
void forEachExtension(Extensions& e, Visit&& visit) {
  // The first name is the JSON and archive key, the second is used only when validity is logged.
  // isEqual lists the members separately, so a new extension must be added there too.
  visit("metadata", "metadataExt", e.metadataExt);
  visit("protocol", "protocolExt", e.protocolExt);
  visit("user", "userExt", e.userExt);
  visit("device", "deviceExt", e.deviceExt);
  visit("os", "osExt", e.osExt);
  visit("app", "appExt", e.appExt);
  visit("net", "netExt", e.netExt);
  visit("sdk", "sdkExt", e.sdkExt);
  visit("loc", "locExt", e.locExt);
}

}  // namespace

Json CSExtensions::serializeToDictionary() const {
  Json dict = Json::object();
  forEachExtension(*this, [&](const char* key, const char*, const auto& ext) {
    if (!ext) return;
    Json json = ext->serializeToDictionary();
    // Absent extensions and those with nothing to write are skipped.
    if (!json.is_null()) dict[key] = std::move(json);
  });
  return dict;
}

bool CSExtensions::isValid() const {
  bool valid = true;
  forEachExtension(*this, [&](const char*, const char* field, const auto& ext) {
    // Once one extension fails, later ones are not asked, so only the first invalid field is
    // logged.
    if (!valid || !ext || ext->isValid()) return;
    logFieldNotValid(className(), field);
    valid = false;
  });
  return valid;
}

bool CSExtensions::isEqual(const Object& other) const {
  const auto* that = sameKind<CSExtensions>(other);
  return that && equalObjects(metadataExt, that->metadataExt) && equalObjects(protocolExt, that->protocolExt) &&
         equalObjects(userExt, that->userExt) && equalObjects(deviceExt, that->deviceExt) &&
         equalObjects(osExt, that->osExt) && equalObjects(appExt, that->appExt) && equalObjects(netExt, that->netExt) &&
         equalObjects(sdkExt, that->sdkExt) && equalObjects(locExt, that->locExt);
}

void CSExtensions::encode(platform::archive::Archiver& archiver) const {
  forEachExtension(*this, [&](const char* key, const char*, const auto& ext) { archiver.encodeObject(key, ext); });
}

bool CSExtensions::decode(platform::archive::Unarchiver& unarchiver) {
  bool ok = true;
  // After the first failure, the remaining visits decode nothing.
  forEachExtension(*this, [&](const char* key, const char*, auto& ext) { ok = ok && decodeField(unarchiver, key, ext); });
  return ok;
}

// ---- CSData

void CSData::setProperties(std::optional<Json> properties) { properties_.set(mapFrom(std::move(properties))); }

Json CSData::serializeToDictionary() const {
  const auto map = properties();
  // An absent map gives null, so the log omits "data"; an empty map gives {}.
  if (!map) return Json();
  Json dict = Json::object();
  // A map {"x":1,"baseData":{},"baseType":"T"} is written as baseType, baseData, then x.
  for (const char* key : {kBaseTypeKey, kBaseDataKey}) {
    if (const auto it = map->find(key); it != map->end()) dict[key] = *it;
  }
  for (const auto& [key, value] : map->items()) {
    if (key != kBaseTypeKey && key != kBaseDataKey) dict[key] = value;
  }
  return dict;
}

bool CSData::isEqual(const Object& other) const {
  const auto* data = sameKind<CSData>(other);
  return data && equalMaps(properties(), data->properties());
}

void CSData::encode(platform::archive::Archiver& archiver) const { encodeMap(archiver, properties()); }

bool CSData::decode(platform::archive::Unarchiver& unarchiver) {
  std::optional<Json> map;
  if (!decodeMap(unarchiver, map)) return false;
  setProperties(std::move(map));
  return true;
}

// ---- CommonSchemaLog

Json CommonSchemaLog::serializeToDictionary() const {
  Json dict = Json::object();
  put(dict, "ver", ver);
  put(dict, "name", name);
  // Written only when a timestamp is present, as ISO 8601 text.
  if (timestamp) dict["time"] = Utility::dateToISO8601(*timestamp);
  put(dict, "iKey", iKey);
  if (flags != 0) dict["flags"] = flags;
  // Written even when every extension is empty, as {}, because CSExtensions never answers null.
  if (ext) dict["ext"] = ext->serializeToDictionary();
  if (data) {
    Json json = data->serializeToDictionary();
    if (!json.is_null()) dict["data"] = std::move(json);
  }
  return dict;
}

bool CommonSchemaLog::isValid() const {
  // Only the first missing field, in the order timestamp, ver, name, is logged. A log lacking both
  // ver and name logs only "ver".
  const char* missing = !timestamp ? "timestamp" : !ver ? "ver" : !name ? "name" : nullptr;
  if (!missing) return true;
  logFieldNotValid(className(), missing);
  return false;
}

bool CommonSchemaLog::isEqual(const Object& other) const {
  const auto* log = sameKind<CommonSchemaLog>(other);
  // AbstractLog::isEqual compares the base fields before this class's own.
  return log && AbstractLog::isEqual(other) && ver == log->ver && name == log->name && popSample == log->popSample &&
         iKey == log->iKey && flags == log->flags && cV == log->cV && equalObjects(ext, log->ext) &&
         equalObjects(data, log->data);
}

void CommonSchemaLog::encode(platform::archive::Archiver& archiver) const {
  // Base fields come first; decode reads them in the same order.
  AbstractLog::encode(archiver);
  coding::encodeString(archiver, "ver", ver);
  coding::encodeString(archiver, "name", name);
  archiver.encodeDouble("popSample", popSample);
  coding::encodeString(archiver, "iKey", iKey);
  archiver.encodeInt64("flags", flags);
  coding::encodeString(archiver, "cV", cV);
  archiver.encodeObject("ext", ext);
  archiver.encodeObject("data", data);
}

bool CommonSchemaLog::decode(platform::archive::Unarchiver& unarchiver) {
  std::optional<double> decodedPopSample;
  std::optional<std::int64_t> decodedFlags;
  // The chain stops at the first failure. popSample and flags are assigned only after every field
  // succeeds, and absent keys give 0.
  if (!AbstractLog::decode(unarchiver) || !coding::decodeString(unarchiver, "ver", ver) ||
      !coding::decodeString(unarchiver, "name", name) ||
      !coding::decodeDouble(unarchiver, "popSample", decodedPopSample) ||
      !coding::decodeString(unarchiver, "iKey", iKey) || !coding::decodeInt64(unarchiver, "flags", decodedFlags) ||
      !coding::decodeString(unarchiver, "cV", cV) || !decodeField(unarchiver, "ext", ext) ||
      !decodeField(unarchiver, "data", data)) {
    return false;
  }
  popSample = decodedPopSample.value_or(0);
  flags = decodedFlags.value_or(0);
  return true;
}

// ---- JSON and property-list values

namespace coding {

std::optional<platform::plist::Value> plistFromJson(const Json& json, std::string* error) {
  using platform::plist::Value;
  // Records the reason only when the caller passed an error string.
  const auto fail = [&](const char* reason) -> std::optional<Value> {
    if (error) *error = reason;
    return std::nullopt;
  };
  switch (json.type()) {
    case Json::value_t::object: {
      platform::plist::Dict dict;
      for (const auto& [key, item] : json.items()) {
        auto value = plistFromJson(item, error);
        // A nested failure returns at once; the inner call has already set the reason.
        if (!value) return std::nullopt;
        dict.set(key, std::move(*value));
      }
      return Value(std::move(dict));
    }
    case Json::value_t::array: {
      platform::plist::Array array;
      array.reserve(json.size());
      for (const auto& item : json) {
        auto value = plistFromJson(item, error);
        if (!value) return std::nullopt;
        array.push_back(std::move(*value));
      }
      return Value(std::move(array));
    }
    case Json::value_t::string:
      return Value(json.get<std::string>());
    case Json::value_t::boolean:
      return Value(json.get<bool>());
    case Json::value_t::number_integer:
      return Value(json.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      const auto number = json.get<std::uint64_t>();
      // 9223372036854775807 converts; any larger unsigned value fails.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("a map holds an integer beyond the 64-bit signed range");
      }
      return Value(static_cast<std::int64_t>(number));
    }
    case Json::value_t::number_float:
      return Value(json.get<double>());
    case Json::value_t::null:
      // This is why a map holding a JSON null cannot be archived.
      return fail("a map holds a JSON null, which has no property-list form");
    default:
      return fail("a map holds a value of no JSON type");
  }
}

std::optional<Json> jsonFromPlist(const platform::plist::Value& value) {
  using Type = platform::plist::Value::Type;
  switch (value.type()) {
    case Type::Dict: {
      Json object = Json::object();
      for (const auto& [key, item] : value.dict()) {
        auto json = jsonFromPlist(item);
        if (!json) return std::nullopt;
        object[key] = std::move(*json);
      }
      return object;
    }
    case Type::Array: {
      Json array = Json::array();
      for (const auto& item : value.array()) {
        auto json = jsonFromPlist(item);
        if (!json) return std::nullopt;
        array.push_back(std::move(*json));
      }
      return array;
    }
    case Type::String:
      return Json(value.string());
    case Type::Boolean:
      return Json(value.boolean());
    case Type::Integer:
      return Json(value.integer());
    case Type::Real:
      return Json(value.real());
    case Type::Data:
    // Either type makes the whole conversion fail, and decodeMap then fails the archive.
    case Type::Date:
      return std::nullopt;
  }
  // Reached only for a type value the switch does not list.
  return std::nullopt;
}

// Works recursively. Objects match by key lookup after a size check, so {"a":1,"b":2} equals
// {"b":2,"a":1}. Arrays match by position, and other values by the library's ==.
bool jsonEqual(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a.items()) {
      const auto it = b.find(key);
      if (it == b.end() || !jsonEqual(value, *it)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!jsonEqual(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace coding

}  // namespace tlm
