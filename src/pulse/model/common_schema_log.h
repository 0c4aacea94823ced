#pragma once
// The Common Schema record (version "3.0") that Event Collector tenants take, with its nine
// extension objects and its data part.
//
// Text and number fields are plain members filled on one thread before the log is handed on, like
// every other log field. The two maps (the metadata extension's and the data part's) may be read
// by one thread while another replaces them: they are held as immutable snapshots that are read
// and replaced whole under a mutex.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/uuid.h"
#include "pulse/model/abstract_log.h"

namespace tlm {

// A JSON object read and replaced whole; readers get an immutable snapshot. Any thread.
class SharedJsonMap {
 public:
  std::shared_ptr<const Json> get() const;
  void set(std::shared_ptr<const Json> map);

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const Json> map_;  // guarded by lock_
};

// The base of the extension objects and the data part: valid unless a class says otherwise. A
// serializeToDictionary() that answers a null Json stands for "nothing to write".
class CSObject : public SerializableObject, public Model {
 public:
  bool isValid() const override { return true; }
};

class MetadataExtension : public CSObject {
 public:
  // Any thread. None when absent.
  std::shared_ptr<const Json> metadata() const { return metadata_.get(); }
  // Any thread. An object, or none.
  void setMetadata(std::optional<Json> metadata);

  static constexpr const char* kClassName = "TLMMetadataExtension";
  std::string className() const override { return kClassName; }
  // A copy of the map; null when absent, {} when empty.
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  // The map is the archive's unkeyed root value; a map holding a JSON null cannot be archived.
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);

 private:
  SharedJsonMap metadata_;
};

class ProtocolExtension : public CSObject {
 public:
  std::optional<std::vector<std::string>> ticketKeys;
  std::optional<std::string> devMake;
  std::optional<std::string> devModel;

  static constexpr const char* kClassName = "TLMProtocolExtension";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class UserExtension : public CSObject {
 public:
  std::optional<std::string> localId;
  std::optional<std::string> locale;

  static constexpr const char* kClassName = "TLMUserExtension";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class DeviceExtension : public CSObject {
 public:
  std::optional<std::string> localId;

  static constexpr const char* kClassName = "TLMDeviceExtension";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class OSExtension : public CSObject {
 public:
  std::optional<std::string> name;
  std::optional<std::string> ver;

  static constexpr const char* kClassName = "TLMOSExtension";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class AppExtension : public CSObject {
 public:
  std::optional<std::string> appId;  // JSON and archive key "id"
  std::optional<std::string> ver;
  std::optional<std::string> name;
  std::optional<std::string> locale;
  std::optional<std::string> userId;

  static constexpr const char* kClassName = "TLMAppExtension";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class NetExtension : public CSObject {
 public:
  std::optional<std::string> provider;

  static constexpr const char* kClassName = "TLMNetExtension";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class SDKExtension : public CSObject {
 public:
  std::optional<std::string> libVer;
  std::optional<std::string> epoch;
  std::int64_t seq = 0;  // written only when not 0
  std::optional<platform::Uuid> installId;  // written as its upper-case text, archived as a UUID

  static constexpr const char* kClassName = "TLMSDKExtension";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class LocExtension : public CSObject {
 public:
  std::optional<std::string> tz;

  static constexpr const char* kClassName = "TLMLocExtension";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class CSExtensions : public SerializableObject, public Model {
 public:
  std::shared_ptr<MetadataExtension> metadataExt;
  std::shared_ptr<ProtocolExtension> protocolExt;
  std::shared_ptr<UserExtension> userExt;
  std::shared_ptr<DeviceExtension> deviceExt;
  std::shared_ptr<OSExtension> osExt;
  std::shared_ptr<AppExtension> appExt;
  std::shared_ptr<NetExtension> netExt;
  std::shared_ptr<SDKExtension> sdkExt;
  std::shared_ptr<LocExtension> locExt;

  static constexpr const char* kClassName = "TLMCSExtensions";
  std::string className() const override { return kClassName; }
  // The present extensions that have something to write, in declaration order; {} when none.
  Json serializeToDictionary() const override;
  // Asks each present extension in declaration order; the first refusal is named.
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class CSData : public CSObject {
 public:
  static constexpr const char* kBaseTypeKey = "baseType";
  static constexpr const char* kBaseDataKey = "baseData";

  // Any thread. None when absent.
  std::shared_ptr<const Json> properties() const { return properties_.get(); }
  // Any thread. An object, or none.
  void setProperties(std::optional<Json> properties);

  static constexpr const char* kClassName = "TLMCSData";
  std::string className() const override { return kClassName; }
  // "baseType", then "baseData", then the other entries in the map's order; null when absent.
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  // The map is the archive's unkeyed root value; a map holding a JSON null cannot be archived.
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);

 private:
  SharedJsonMap properties_;
};

class CommonSchemaLog : public AbstractLog {
 public:
  static constexpr const char* kVersion = "3.0";

  std::optional<std::string> ver;
  std::optional<std::string> name;
  double popSample = 0;  // archived and compared, never written
  std::optional<std::string> iKey;
  std::int64_t flags = 0;  // written only when not 0
  std::optional<std::string> cV;  // archived and compared, never written
  std::shared_ptr<CSExtensions> ext;
  std::shared_ptr<CSData> data;

  static constexpr const char* kClassName = "TLMCommonSchemaLog";
  std::string className() const override { return kClassName; }
  // "ver", "name", "time", "iKey", "flags", "ext", "data", each only when present; no Pulse key.
  Json serializeToDictionary() const override;
  // Tests timestamp, ver and name only.
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

namespace coding {
// A JSON value as a property-list value (objects keep their order, integers stay integers); none
// for a JSON null or an unsigned integer beyond the 64-bit signed range, with `error` set.
std::optional<platform::plist::Value> plistFromJson(const Json& json, std::string* error);
// None for data and date values, which JSON cannot hold.
std::optional<Json> jsonFromPlist(const platform::plist::Value& value);
// Deep equality in which the order of an object's keys does not matter.
bool jsonEqual(const Json& a, const Json& b);
}  // namespace coding

}  // namespace tlm
