/*
 * Holds the read-only summary of an error. The constructor moves each argument into its member,
 * isAppKill compares the signal without regard to case, and serializeToDictionary writes each
 * present field to JSON. description pretty-prints that JSON. setSignal is the only way to change
 * a field after construction.
 */
#include "pulse_crashes/model/error_report.h"

#include <algorithm>
#include <cctype>

#include "pulse/util/utility.h"
#include "pulse_crashes/model/crash_coding.h"

namespace tlm {

// Arguments are taken by value and moved into the members, so callers can pass temporaries without
// an extra copy.
ErrorReport::ErrorReport(std::optional<std::string> incidentIdentifier, std::optional<std::string> reporterKey,
                         std::optional<std::string> signal, std::optional<std::string> exceptionName,
                         std::optional<std::string> exceptionReason, std::optional<platform::WallTime> appStartTime,
                         std::optional<platform::WallTime> appErrorTime, std::optional<std::string> codeType,
                         std::optional<std::string> archName, std::optional<std::string> applicationPath,
                         std::optional<Threads> threads, std::optional<Binaries> binaries,
                         std::shared_ptr<const Device> device, std::uint64_t appProcessIdentifier)
    : incidentIdentifier_(std::move(incidentIdentifier)),
      reporterKey_(std::move(reporterKey)),
      signal_(std::move(signal)),
      exceptionName_(std::move(exceptionName)),
      exceptionReason_(std::move(exceptionReason)),
      appStartTime_(appStartTime),
      appErrorTime_(appErrorTime),
      codeType_(std::move(codeType)),
      archName_(std::move(archName)),
      applicationPath_(std::move(applicationPath)),
      threads_(std::move(threads)),
      binaries_(std::move(binaries)),
      device_(std::move(device)),
      appProcessIdentifier_(appProcessIdentifier) {}

bool ErrorReport::isAppKill() const {
  if (!signal_) return false;
  std::string upper = *signal_;
  // Each char is cast to unsigned char first, so bytes above 127 are not passed to toupper as
  // negative values. For example, "sigkill" becomes "SIGKILL" and counts as a kill.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper == "SIGKILL";
}

Json ErrorReport::serializeToDictionary() const {
  Json dict = Json::object();
  // Both helpers skip absent values, so the JSON holds only the fields that are set.
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    if (value) dict[key] = *value;
  };
  auto date = [&](const char* key, const std::optional<platform::WallTime>& value) {
    if (value) dict[key] = Utility::dateToISO8601(*value);
  };
  text("incidentIdentifier", incidentIdentifier_);
  text("reporterKey", reporterKey_);
  text("signal", signal_);
  text("exceptionName", exceptionName_);
  text("exceptionReason", exceptionReason_);
  date("appStartTime", appStartTime_);
  date("appErrorTime", appErrorTime_);
  text("codeType", codeType_);
  text("archName", archName_);
  text("applicationPath", applicationPath_);
  if (threads_) dict["threads"] = coding::jsonList(*threads_);
  if (binaries_) dict["binaries"] = coding::jsonList(*binaries_);
  if (device_) dict["device"] = device_->serializeToDictionary();
  // A process identifier of 0 is omitted. Any other value is written as decimal text, for example
  // 4242 becomes "4242".
  if (appProcessIdentifier_ != 0) dict["appProcessIdentifier"] = std::to_string(appProcessIdentifier_);
  return dict;
}

// An indent of 4 gives the multi-line form with "key": value pairs that the tests search for.
std::string ErrorReport::description() const { return dumpJson(serializeToDictionary(), 4); }

}  // namespace tlm
