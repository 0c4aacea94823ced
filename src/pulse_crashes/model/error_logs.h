#pragma once
// The telemetry records of errors: the Apple error log a crash becomes at the next launch, with
// the common crash fields of its abstract base, and the handled error log of an error the
// application reports without crashing.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/wall_time.h"
#include "pulse/model/abstract_log.h"
#include "pulse_crashes/model/crash_models.h"

namespace tlm {

class AbstractErrorLog : public LogWithProperties {
 public:
  std::optional<std::string> errorId;  // key "id"
  std::optional<std::int64_t> processId;
  std::optional<std::string> processName;
  std::optional<std::int64_t> parentProcessId;
  std::optional<std::string> parentProcessName;
  std::optional<std::int64_t> errorThreadId;
  std::optional<std::string> errorThreadName;
  bool fatal = false;
  std::optional<platform::WallTime> appLaunchTimestamp;
  std::optional<std::string> architecture;

  bool isFatal() const { return fatal; }

  static constexpr const char* kClassName = "TLMAbstractErrorLog";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class AppleErrorLog : public AbstractErrorLog, public NoAutoAssignSessionIdLog {
 public:
  static constexpr const char* kType = "appleError";
  AppleErrorLog() { type = kType; }

  std::optional<std::int64_t> primaryArchitectureId;
  std::optional<std::int64_t> architectureVariantId;
  std::optional<std::string> applicationPath;
  std::optional<std::string> osExceptionType;
  std::optional<std::string> osExceptionCode;
  std::optional<std::string> osExceptionAddress;
  std::optional<std::string> exceptionType;
  std::optional<std::string> exceptionReason;
  std::optional<std::string> selectorRegisterValue;
  std::optional<Threads> threads;
  std::optional<Binaries> binaries;
  std::optional<std::map<std::string, std::string>> registers;
  std::shared_ptr<const ExceptionModel> exception;
  // Set by the formatter for the error report it builds from the log; never written, archived
  // or compared.
  bool isKnownEncodingType = false;

  static constexpr const char* kClassName = "TLMAppleErrorLog";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

class HandledErrorLog : public LogWithProperties {
 public:
  static constexpr const char* kType = "handledError";
  HandledErrorLog() { type = kType; }

  std::optional<std::string> errorId;  // key "id"
  std::shared_ptr<const ExceptionModel> exception;

  static constexpr const char* kClassName = "TLMHandledErrorLog";
  std::string className() const override { return kClassName; }
  Json serializeToDictionary() const override;
  bool isValid() const override;
  bool isEqual(const Object& other) const override;
  void encode(platform::archive::Archiver& archiver) const override;
  bool decode(platform::archive::Unarchiver& unarchiver);
};

}  // namespace tlm
