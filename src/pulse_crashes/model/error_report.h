#pragma once
// The public summary of an error that the crash service hands to its delegate, its confirmation
// handler and wrapper SDKs. Never sent and never archived; immutable except for the signal.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/wall_time.h"
#include "pulse/model/device.h"
#include "pulse_crashes/model/crash_models.h"

namespace tlm {

class ErrorReport {
 public:
  ErrorReport(std::optional<std::string> incidentIdentifier, std::optional<std::string> reporterKey,
              std::optional<std::string> signal, std::optional<std::string> exceptionName,
              std::optional<std::string> exceptionReason, std::optional<platform::WallTime> appStartTime,
              std::optional<platform::WallTime> appErrorTime, std::optional<std::string> codeType,
              std::optional<std::string> archName, std::optional<std::string> applicationPath,
              std::optional<Threads> threads, std::optional<Binaries> binaries, std::shared_ptr<const Device> device,
              std::uint64_t appProcessIdentifier);

  const std::optional<std::string>& incidentIdentifier() const { return incidentIdentifier_; }
  const std::optional<std::string>& reporterKey() const { return reporterKey_; }
  const std::optional<std::string>& signal() const { return signal_; }
  const std::optional<std::string>& exceptionName() const { return exceptionName_; }
  const std::optional<std::string>& exceptionReason() const { return exceptionReason_; }
  const std::optional<platform::WallTime>& appStartTime() const { return appStartTime_; }
  const std::optional<platform::WallTime>& appErrorTime() const { return appErrorTime_; }
  const std::optional<std::string>& codeType() const { return codeType_; }
  const std::optional<std::string>& archName() const { return archName_; }
  const std::optional<std::string>& applicationPath() const { return applicationPath_; }
  const std::optional<Threads>& threads() const { return threads_; }
  const std::optional<Binaries>& binaries() const { return binaries_; }
  const std::shared_ptr<const Device>& device() const { return device_; }
  std::uint64_t appProcessIdentifier() const { return appProcessIdentifier_; }

  void setSignal(std::optional<std::string> signal) { signal_ = std::move(signal); }
  // Whether the signal, upper-cased, is "SIGKILL".
  bool isAppKill() const;

  // Every present field; dates as ISO-8601 text, records as their JSON, and
  // "appProcessIdentifier" as decimal text only when it is not 0.
  Json serializeToDictionary() const;
  // A readable multi-line text of serializeToDictionary().
  std::string description() const;

 private:
  std::optional<std::string> incidentIdentifier_;
  std::optional<std::string> reporterKey_;
  std::optional<std::string> signal_;
  std::optional<std::string> exceptionName_;
  std::optional<std::string> exceptionReason_;
  std::optional<platform::WallTime> appStartTime_;
  std::optional<platform::WallTime> appErrorTime_;
  std::optional<std::string> codeType_;
  std::optional<std::string> archName_;
  std::optional<std::string> applicationPath_;
  std::optional<Threads> threads_;
  std::optional<Binaries> binaries_;
  std::shared_ptr<const Device> device_;
  std::uint64_t appProcessIdentifier_ = 0;
};

}  // namespace tlm
