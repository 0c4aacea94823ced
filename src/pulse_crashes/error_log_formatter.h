#pragma once
// Turns a decoded crash report into the Apple error log the crash service sends, and into the
// error report handed to its delegate. Static operations only, no state; any thread.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crash_reporter/format/report.h"
#include "pulse_crashes/model/error_logs.h"
#include "pulse_crashes/model/error_report.h"

namespace tlm {

enum class BinaryImageType { AppBinary = 0, AppFramework = 1, Other = 2 };

class ErrorLogFormatter {
 public:
  static std::shared_ptr<AppleErrorLog> errorLogFromCrashReport(const crash::Report& report);
  // Null for a null report.
  static std::shared_ptr<ErrorReport> errorReportFromCrashReport(const std::shared_ptr<const crash::Report>& report);
  static std::shared_ptr<ErrorReport> errorReportFromLog(const AppleErrorLog& log);
  // "/Users/<name>/" becomes "/Users/USER/"; another path holding "Users" gives "".
  static std::string anonymizedPathFromPath(const std::string& path);

  // The operations the conversion is made of.
  static std::string errorIdForCrashReport(const crash::Report& report);
  static void addProcessInfoAndApplicationPathTo(AppleErrorLog& log, const crash::Report& report);
  static std::shared_ptr<const crash::ReportThreadInfo> findCrashedThreadInReport(const crash::Report& report);
  static std::optional<platform::WallTime> getAppLaunchTimeFromReport(const crash::Report& report);
  // A report holds the crash time in whole seconds; the log carries it as the last millisecond
  // of its second.
  static std::optional<platform::WallTime> getCrashTimeFromReport(const crash::Report& report);
  // Where the span a crash time stands for ends (exclusive): a time that getCrashTimeFromReport
  // moved into its second stands for that whole second, so the next second's start; any other
  // time stands for itself.
  static platform::WallTime crashSpanEnd(platform::WallTime crashTime);
  static std::optional<std::string> extractExceptionReasonFromReport(const crash::Report& report);
  static std::optional<std::string> selectorRegisterValueFromReport(const crash::Report& report,
                                                                    const crash::ReportThreadInfo* crashedThread,
                                                                    std::uint64_t codeType);
  static std::optional<std::string> selectorForRegisterWithName(const std::string& name,
                                                                const crash::ReportThreadInfo& thread,
                                                                const crash::Report& report);
  static Threads extractThreadsFromReport(const crash::Report& report, const crash::ReportThreadInfo* crashedThread,
                                          bool is64bit);
  static std::string formatStackFrame(const crash::ReportStackFrameInfo& frame, const crash::Report& report);
  static std::map<std::string, std::string> extractRegistersFromCrashedThread(const crash::ReportThreadInfo& thread,
                                                                              bool is64bit);
  static Binaries extractBinaryImagesFromReport(const crash::Report& report, bool is64bit);
  // Sorted: every pc of the exception's frames, every pc and register value of every thread.
  static std::vector<std::uint64_t> addressesFromReport(const crash::Report& report);
  // `addresses` sorted ascending.
  static bool isBinaryWithStart(std::uint64_t start, std::uint64_t end, const std::vector<std::uint64_t>& addresses);
  static BinaryImageType imageTypeForImagePath(const std::optional<std::string>& imagePath,
                                               const std::optional<std::string>& processPath);
  static std::shared_ptr<const Device> deviceForTimestamp(std::optional<platform::WallTime> timestamp,
                                                          const crash::Report& report);
  static std::string uuidRefToString(const crash::ReportUuid& uuid);
  static std::string formatAddress(std::uint64_t address, bool is64bit);
  static bool isCodeType64bit(std::uint64_t type);
  static std::string convertCodeTypeToString(std::uint64_t type);
  static std::string convertArchNameToString(std::uint64_t type, std::uint64_t subtype);
};

}  // namespace tlm
