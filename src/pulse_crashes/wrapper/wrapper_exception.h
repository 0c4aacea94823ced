#pragma once
// A wrapper SDK's own exception: its model as a telemetry exception model, the wrapper's opaque
// serialized form, and the process that raised it.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data.h"
#include "pulse_crashes/model/crash_models.h"

namespace tlm {

class WrapperExceptionModel : public ExceptionModel {
 public:
  std::optional<std::vector<std::shared_ptr<const ExceptionModel>>> innerExceptions;
  std::optional<std::string> wrapperSdkName;

  static constexpr const char* kClassName = "TLMWrapperExceptionModel";
  std::string className() const override { return kClassName; }
  // The base model's keys, "wrapperSdkName" when present, and "innerExceptions" whenever the
  // list is present, even empty.
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class WrapperException : public SerializableObject {
 public:
  std::shared_ptr<const ExceptionModel> modelException;
  std::optional<platform::Data> exceptionData;
  std::optional<std::uint64_t> processId;

  static constexpr const char* kClassName = "TLMWrapperException";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

}  // namespace tlm
