#pragma once
// The base of every record the telemetry core stores and sends, the two small logs built directly
// on it, and the batch handed to the Pulse ingestion.
//
// Fields are plain members that take no lock: a log is filled on one thread before it is handed
// on. Only the transmission target token set is shared across threads; it is read and replaced
// under the log's own mutex and never changed in place, so a set taken earlier stays a stable
// snapshot.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/wall_time.h"
#include "pulse/model/device.h"
#include "pulse/model/object.h"
#include "pulse/util/utility.h"

namespace tlm {

class CommonSchemaLog;

using TokenSet = std::set<std::string>;

class AbstractLog : public SerializableObject, public Model {
 public:
  AbstractLog() = default;
  AbstractLog(const AbstractLog&) = delete;
  AbstractLog& operator=(const AbstractLog&) = delete;

  std::optional<std::string> type;
  std::optional<platform::WallTime> timestamp;
  std::optional<std::string> sid;
  std::optional<std::string> distributionGroupId;
  std::optional<std::string> userId;
  std::shared_ptr<const Device> device;
  // In-memory back reference (the transmission target that produced the log); compared by
  // identity, never serialized or archived.
  std::shared_ptr<void> tag;

  static constexpr const char* kClassName = "TLMAbstractLog";
  std::string className() const override { return kClassName; }

  Json serializeToDictionary() const override;
  // JSON text of serializeToDictionary(): two-space indented or compact; none if it cannot be
  // written.
  std::optional<std::string> serializeLogWithPrettyPrinting(bool prettyPrint) const;
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);

  // Any thread. The current set (null until a token is added or a set installed).
  std::shared_ptr<const TokenSet> transmissionTargetTokens() const;
  // Any thread. Installs `tokens` as the new set.
  void setTransmissionTargetTokens(std::shared_ptr<const TokenSet> tokens);
  // Any thread. Installs a copy of the current set with `token` added.
  void addTransmissionTargetToken(const std::string& token);

  // One Common Schema log per token, in token order, skipping tokens that convert to none; none
  // when that leaves nothing.
  std::optional<std::vector<std::shared_ptr<CommonSchemaLog>>> toCommonSchemaLogsWithFlags(Flags flags) const;
  // The Common Schema copy of this log for one token, from the log's own fields and its device;
  // subclasses call it first and add their parts (common_schema_conversion.cpp).
  virtual std::shared_ptr<CommonSchemaLog> toCommonSchemaLogForTargetToken(const std::string& token, Flags flags) const;

  // "Version <version> (Build <build>)", either part alone when the other is empty; none when
  // both are.
  static std::optional<std::string> combineOsVersion(const std::optional<std::string>& version,
                                                     const std::optional<std::string>& build);
  // "<name>-<version>"; none when either is empty.
  static std::optional<std::string> combineSDKLibVer(const std::optional<std::string>& name,
                                                     const std::optional<std::string>& version);
  // "+hh:mm" / "-hh:mm" of an offset in minutes east of UTC.
  static std::string convertTimeZoneOffsetToISO8601(std::int64_t minutes);

 private:
  mutable std::mutex tokensLock_;
  std::shared_ptr<const TokenSet> transmissionTargetTokens_;
};

class LogWithProperties : public AbstractLog {
 public:
  std::optional<Properties> properties;

  static constexpr const char* kClassName = "TLMLogWithProperties";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class StartServiceLog : public AbstractLog, public NoAutoAssignSessionIdLog {
 public:
  static constexpr const char* kType = "startService";
  StartServiceLog() { type = kType; }

  std::optional<std::vector<std::string>> services;
  bool isEventCollectorEnabled = false;

  static constexpr const char* kClassName = "TLMStartServiceLog";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

// One batch of logs for the Pulse ingestion. The batch id lets the sender recognise the batch
// when the send completes; it is not part of the JSON. Never archived.
class LogContainer {
 public:
  LogContainer() = default;
  LogContainer(std::optional<std::string> batchId, std::vector<std::shared_ptr<AbstractLog>> logs)
      : batchId(std::move(batchId)), logs(std::move(logs)) {}

  std::optional<std::string> batchId;
  std::vector<std::shared_ptr<AbstractLog>> logs;

  static constexpr const char* kClassName = "TLMLogContainer";
  std::string className() const { return kClassName; }
  std::optional<std::string> serializeLog() const { return serializeLogWithPrettyPrinting(false); }
  // {"logs":[...]} as text; none (with an ERROR line) when it cannot be written.
  std::optional<std::string> serializeLogWithPrettyPrinting(bool prettyPrint) const;
  bool isValid() const;
};

}  // namespace tlm
