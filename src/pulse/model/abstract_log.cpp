/*
 * Implements the base telemetry log, its properties and start-service subclasses, and the batch
 * container. Each subclass calls the base serializeToDictionary, isEqual, encode and decode first
 * and then adds its own fields. The token set is replaced copy-on-write under tokensLock_, so a
 * set already handed to a reader never changes. All JSON text goes through writeJson, which turns
 * a serializer exception into none.
 */
#include "pulse/model/abstract_log.h"

#include <fmt/format.h>

#include "pulse/model/model_coding.h"
#include "pulse/util/logger.h"

namespace tlm {

namespace {

// Indent 2 gives pretty output and -1 gives compact output. A nlohmann json exception raised while
// dumping becomes none, with its message stored in error when error is non-null.
std::optional<std::string> writeJson(const Json& value, bool prettyPrint, std::string* error) {
  try {
    return dumpJson(value, prettyPrint ? 2 : -1);
  } catch (const nlohmann::json::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

}  // namespace

// ---- AbstractLog

Json AbstractLog::serializeToDictionary() const {
  Json dict = Json::object();
  // Each optional is written only when set, so a present but empty string still appears as "".
  if (type) dict["type"] = *type;
  if (timestamp) dict["timestamp"] = Utility::dateToISO8601(*timestamp);
  if (sid) dict["sid"] = *sid;
  if (distributionGroupId) dict["distributionGroupId"] = *distributionGroupId;
  if (userId) dict["userId"] = *userId;
  if (device) dict["device"] = device->serializeToDictionary();
  return dict;
}

std::optional<std::string> AbstractLog::serializeLogWithPrettyPrinting(bool prettyPrint) const {
  return writeJson(serializeToDictionary(), prettyPrint, nullptr);
}

bool AbstractLog::isValid() const {
  // Checks stop at the first missing field, so only that field is logged. sid, distributionGroupId
  // and userId are not required.
  if (!type) {
    logFieldNotValid(className(), "type");
    return false;
  }
  if (!timestamp) {
    logFieldNotValid(className(), "timestamp");
    return false;
  }
  if (!device || !device->isValid()) {
    logFieldNotValid(className(), "device");
    return false;
  }
  return true;
}

bool AbstractLog::isEqual(const Object& other) const {
  // Only requires the other object to be some AbstractLog, so a base log can equal a subclass log
  // while the reverse check fails. tag compares by pointer identity, and the token set is not
  // compared.
  const auto* log = dynamic_cast<const AbstractLog*>(&other);
  if (!log) return false;
  return tag == log->tag && type == log->type && timestamp == log->timestamp && sid == log->sid &&
         distributionGroupId == log->distributionGroupId && userId == log->userId && equalObjects(device, log->device);
}

void AbstractLog::encode(platform::archive::Archiver& archiver) const {
  coding::encodeString(archiver, "type", type);
  coding::encodeDate(archiver, "timestamp", timestamp);
  coding::encodeString(archiver, "sid", sid);
  coding::encodeString(archiver, "distributionGroupId", distributionGroupId);
  coding::encodeString(archiver, "userId", userId);
  archiver.encodeObject("device", device);
}

bool AbstractLog::decode(platform::archive::Unarchiver& unarchiver) {
  // Short-circuits: decoding stops at the first field that fails and returns false, leaving the
  // later fields as they were.
  return coding::decodeString(unarchiver, "type", type) && coding::decodeDate(unarchiver, "timestamp", timestamp) &&
         coding::decodeString(unarchiver, "sid", sid) &&
         coding::decodeString(unarchiver, "distributionGroupId", distributionGroupId) &&
         coding::decodeString(unarchiver, "userId", userId) && coding::decodeObject(unarchiver, "device", device);
}

std::shared_ptr<const TokenSet> AbstractLog::transmissionTargetTokens() const {
  std::lock_guard lock(tokensLock_);
  return transmissionTargetTokens_;
}

void AbstractLog::setTransmissionTargetTokens(std::shared_ptr<const TokenSet> tokens) {
  std::lock_guard lock(tokensLock_);
  transmissionTargetTokens_ = std::move(tokens);
}

void AbstractLog::addTransmissionTargetToken(const std::string& token) {
  std::lock_guard lock(tokensLock_);
  // A fresh set is built and swapped in, so any set already returned by transmissionTargetTokens
  // stays unchanged. Adding an existing token still installs an equal new copy.
  auto copy = transmissionTargetTokens_ ? std::make_shared<TokenSet>(*transmissionTargetTokens_) : std::make_shared<TokenSet>();
  copy->insert(token);
  transmissionTargetTokens_ = std::move(copy);
}

std::optional<std::vector<std::shared_ptr<CommonSchemaLog>>> AbstractLog::toCommonSchemaLogsWithFlags(Flags flags) const {
  // The snapshot is taken once under the lock; conversion then runs without the lock over that
  // set, in std::set order.
  const auto tokens = transmissionTargetTokens();
  if (!tokens) return std::nullopt;
  std::vector<std::shared_ptr<CommonSchemaLog>> logs;
  for (const auto& token : *tokens) {
    if (auto log = toCommonSchemaLogForTargetToken(token, flags)) logs.push_back(std::move(log));
  }
  // A null token set and a set whose tokens all convert to nothing both yield none, never an empty
  // vector.
  if (logs.empty()) return std::nullopt;
  return logs;
}

// ---- LogWithProperties

Json LogWithProperties::serializeToDictionary() const {
  Json dict = AbstractLog::serializeToDictionary();
  // An empty properties map is omitted, just like an absent one.
  if (properties && !properties->empty()) {
    Json map = Json::object();
    for (const auto& [key, value] : *properties) map[key] = value;
    dict["properties"] = std::move(map);
  }
  return dict;
}

bool LogWithProperties::isEqual(const Object& other) const {
  const auto* log = dynamic_cast<const LogWithProperties*>(&other);
  return log && AbstractLog::isEqual(other) && properties == log->properties;
}

void LogWithProperties::encode(platform::archive::Archiver& archiver) const {
  AbstractLog::encode(archiver);
  coding::encodeStringMap(archiver, "properties", properties);
}

bool LogWithProperties::decode(platform::archive::Unarchiver& unarchiver) {
  return AbstractLog::decode(unarchiver) && coding::decodeStringMap(unarchiver, "properties", properties);
}

// ---- StartServiceLog

Json StartServiceLog::serializeToDictionary() const {
  Json dict = AbstractLog::serializeToDictionary();
  // isEventCollectorEnabled is written only alongside services; without services neither key
  // appears.
  if (services) {
    dict["services"] = *services;
    dict["isEventCollectorEnabled"] = isEventCollectorEnabled;
  }
  return dict;
}

bool StartServiceLog::isEqual(const Object& other) const {
  const auto* log = dynamic_cast<const StartServiceLog*>(&other);
  // isEventCollectorEnabled takes no part in equality.
  return log && AbstractLog::isEqual(other) && services == log->services;
}

void StartServiceLog::encode(platform::archive::Archiver& archiver) const {
  AbstractLog::encode(archiver);
  coding::encodeStrings(archiver, "services", services);
  archiver.encodeBool("isEventCollectorEnabled", isEventCollectorEnabled);
}

bool StartServiceLog::decode(platform::archive::Unarchiver& unarchiver) {
  // A missing flag decodes as false through value_or. The member is assigned only after every
  // field has decoded.
  std::optional<bool> enabled;
  if (!AbstractLog::decode(unarchiver) || !coding::decodeStrings(unarchiver, "services", services) ||
      !coding::decodeBool(unarchiver, "isEventCollectorEnabled", enabled)) {
    return false;
  }
  isEventCollectorEnabled = enabled.value_or(false);
  return true;
}

// ---- LogContainer

std::optional<std::string> LogContainer::serializeLogWithPrettyPrinting(bool prettyPrint) const {
  Json array = Json::array();
  for (const auto& log : logs) {
    // Null logs and dictionaries that are not objects are dropped without a message, so the array
    // can be shorter than logs.
    if (!log) continue;
    Json dict = log->serializeToDictionary();
    if (dict.is_object()) array.push_back(std::move(dict));
  }
  Json container = Json::object();
  container["logs"] = std::move(array);
  std::string error;
  auto text = writeJson(container, prettyPrint, &error);
  // Failure is logged here with the serializer's message and is still returned as none.
  if (!text) TLM_LOG_ERROR(kPulseLogTag, fmt::format("Couldn't serialize log container to json: {}", error));
  return text;
}

bool LogContainer::isValid() const {
  if (logs.empty()) {
    TLM_LOG_VERBOSE(kPulseLogTag, fmt::format("{}: there are no logs in container.", className()));
    return false;
  }
  for (const auto& log : logs) {
    // Any null or invalid entry fails the whole container.
    if (!log || !log->isValid()) return false;
  }
  return true;
}

}  // namespace tlm
