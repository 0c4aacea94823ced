#pragma once
// The classic plain-text crash log of a decoded report ("Report Version:  104"). Set-up side.
#include <cstdint>
#include <string>
#include <vector>

#include "crash_reporter/format/report.h"
#include "platform/result.h"

namespace crash {

enum ReportTextFormat : std::int32_t { ReportTextFormatiOS = 0 };

// String encodings the formatter can produce.
enum StringEncoding : std::uint64_t { StringEncodingASCII = 1, StringEncodingUTF8 = 4 };

class ReportFormatter {
 public:
  virtual ~ReportFormatter() = default;
  virtual platform::Result<std::vector<std::uint8_t>> formatReport(const Report& report) const = 0;
};

class ReportTextFormatter : public ReportFormatter {
 public:
  ReportTextFormatter(ReportTextFormat textFormat, StringEncoding stringEncoding)
      : textFormat_(textFormat), stringEncoding_(stringEncoding) {}

  // The text in the formatter's encoding; ASCII turns each character beyond it into "?".
  platform::Result<std::vector<std::uint8_t>> formatReport(const Report& report) const override;

  static std::string stringValueForCrashReport(const Report& report, ReportTextFormat textFormat);
  static std::string formatStackFrame(const ReportStackFrameInfo& frame, std::size_t frameIndex, const Report& report,
                                      bool lp64);

  ReportTextFormat textFormat() const { return textFormat_; }
  StringEncoding stringEncoding() const { return stringEncoding_; }

 private:
  ReportTextFormat textFormat_;  // kept, not consulted: there is one layout
  StringEncoding stringEncoding_;
};

}  // namespace crash
