/*
 * Renders a crash Report as a plain-text report and encodes it as bytes. stringValueForCrashReport
 * first works out the code type and word width, because stack frames, registers and the image list
 * all format addresses at 16 or 8 hex digits from that one lp64 flag. It then writes, in order,
 * the header, OS and date, the exception, a backtrace per thread, the crashed thread's registers
 * and the binary images sorted by base address. formatStackFrame serves both exception and thread
 * backtraces, resolving each pc against report.imageForAddress. formatReport passes the text
 * through or replaces non-ASCII characters with '?' depending on stringEncoding_.
 */
#include "crash_reporter/format/text_formatter.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/log.h"

namespace crash {

namespace {

// Placeholder printed wherever a field is absent or a type is not recognised.
constexpr const char* kMissing = "???";

std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
// printf-style formatting into a std::string. It tries a 512-byte stack buffer first and formats a
// second time only when the output is longer. A negative vsnprintf result yields an empty string.
std::string format(const char* pattern, ...) {
  va_list args;
  va_start(args, pattern);
  char stack[512];
  va_list copy;
  // The first vsnprintf consumes its va_list, so it gets a copy and the original stays usable for
  // the second pass.
  va_copy(copy, args);
  const int needed = std::vsnprintf(stack, sizeof(stack), pattern, copy);
  va_end(copy);
  std::string text;
  if (needed >= 0 && static_cast<std::size_t>(needed) < sizeof(stack)) {
    text.assign(stack, static_cast<std::size_t>(needed));
  } else if (needed >= 0) {
    // Example: needed = 600 gives a size of 601 so the terminating NUL fits, then a shrink back to
    // 600.
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), pattern, args);
    text.resize(static_cast<std::size_t>(needed));
  }
  va_end(args);
  return text;
}

// With no '/', the whole path is returned; "/a/b/App" gives "App".
std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Unrecognised values are formatted into *unknown, and the returned pointer is valid only while
// that string lives and is unchanged.
const char* osName(ReportOperatingSystem os, std::string* unknown) {
  switch (static_cast<std::int32_t>(os)) {
    case 0: return "Mac OS X";
    case 1: return "iPhone OS";
    case 2: return "Mac OS X";
    case 4: return "Apple tvOS";
    default:
      *unknown = format("Unknown (%d)", static_cast<std::int32_t>(os));
      return unknown->c_str();
  }
}

const char* codeTypeName(std::uint64_t type) {
  switch (type) {
    case 7: return "X86";
    case 12: return "ARM";
    case 18: return "PPC";
    case 0x100000C: return "ARM-64";
    case 0x1000007: return "X86-64";
    default: return nullptr;
  }
}

std::string architecture(const std::shared_ptr<const ReportProcessorInfo>& codeType) {
  if (!codeType || codeType->typeEncoding() != ReportProcessorTypeEncoding::Mach) return kMissing;
  // Only the low 24 bits of the subtype are compared.
  const std::uint64_t subtype = codeType->subtype() & 0xFFFFFF;
  switch (codeType->type()) {
    case 7: return "i386";
    case 12:
      if (subtype == 6) return "armv6";
      if (subtype == 9) return "armv7";
      if (subtype == 11) return "armv7s";
      return "arm-unknown";
    case 18: return "powerpc";
    case 0x1000007: return "x86_64";
    case 0x100000C:
      if (subtype == 0) return "arm64";
      if (subtype == 1) return "armv8";
      if (subtype == 2) return "arm64e";
      return "arm64-unknown";
    default: return kMissing;
  }
}

std::string uuidText(const ReportUuid& uuid) {
  std::string text;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // The dash inserted before bytes 4, 6, 8 and 10 groups 16 bytes as 8-4-4-4-12 hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += format("%02X", uuid[i]);
  }
  return text;
}

std::string dateText(const std::optional<ReportDate>& date) {
  if (!date) return kMissing;
  const std::time_t seconds = std::chrono::system_clock::to_time_t(*date);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  // gmtime_r gives UTC, so the fixed "+0000" suffix matches.
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S +0000", &utc);
  return text;
}

std::size_t utf16Length(const std::string& text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Lead-byte length of a UTF-8 sequence. Stray continuation bytes (0x80–0xBF) count as one unit
    // each.
    const std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // Four-byte sequences need a surrogate pair, so they count as 2 units; all others count as 1.
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

std::string value(const std::optional<std::string>& text) { return text ? *text : kMissing; }

}  // namespace

std::string ReportTextFormatter::formatStackFrame(const ReportStackFrameInfo& frame, std::size_t frameIndex,
                                                  const Report& report, bool lp64) {
  const std::uint64_t pc = frame.instructionPointer();
  std::string imageName = kMissing;
  std::uint64_t base = 0;
  std::uint64_t offset = 0;
  if (auto image = report.imageForAddress(pc)) {
    imageName = lastComponent(image->imageName());
    base = image->imageBaseAddress();
    // Offset of pc inside its image, used when no symbol is known.
    offset = pc - base;
  } else if (pc != 0) {
    // Only logs for a nonzero pc, so zeroed frames stay quiet.
    platform::log::system(format("[CrashReporter] Cannot find image for 0x%" PRIx64, pc), platform::log::kLevelInfo);
  }
  std::string symbol;
  if (const auto& info = frame.symbolInfo()) {
    std::string name = info->symbolName();
    // A leading underscore is stripped only for the four OS values that osName names. A name that
    // is just "_" is left as is.
    if (name.size() >= 2 && name[0] == '_') {
      const auto os = static_cast<std::int32_t>(report.systemInfo()->operatingSystem());
      if (os == 0 || os == 1 || os == 2 || os == 4) {
        name.erase(0, 1);
      } else {
        platform::log::system(format("[CrashReporter] Symbol \"%s\" prefix rules are unknown for this OS!", name.c_str()),
                              platform::log::kLevelInfo);
      }
    }
    // Cast to long long, so a pc below the symbol start prints as a negative offset rather than a
    // huge unsigned one.
    symbol = format("%s + %lld", name.c_str(), static_cast<long long>(pc - info->startAddress()));
  } else {
    symbol = format("0x%" PRIx64 " + %lld", base, static_cast<long long>(offset));
  }
  // Left-aligned index in a 4-wide field, e.g. 3 becomes "3   ".
  std::string line = format("%-4ld", static_cast<long>(frameIndex));
  line += imageName;
  // Pads the image name to 35 UTF-16 units, so "Foo" gets 32 spaces. Names of 35 or more units get
  // none.
  for (std::size_t units = utf16Length(imageName); units < 35; ++units) line += ' ';
  // The pc is zero-padded to 16 digits on 64-bit reports and 8 otherwise.
  line += format(" 0x%0*" PRIx64 " %s\n", lp64 ? 16 : 8, pc, symbol.c_str());
  return line;
}

std::string ReportTextFormatter::stringValueForCrashReport(const Report& report, ReportTextFormat) {
  // Code type and word width: the first image with a known Mach type, else the system's processor.
  std::string codeType;
  // Stays true when no Mach code type is found anywhere.
  bool lp64 = true;
  bool found = false;
  for (const auto& image : report.images()) {
    const auto& type = image->codeType();
    if (!type || type->typeEncoding() != ReportProcessorTypeEncoding::Mach) continue;
    if (const char* name = codeTypeName(type->type())) {
      codeType = name;
      // 64-bit only for the two type values that codeTypeName calls ARM-64 and X86-64.
      lp64 = type->type() == 0x100000C || type->type() == 0x1000007;
      found = true;
      break;
    }
  }
  // Falls back to the system processor only when no image had a named Mach type.
  if (!found) {
    const auto& processor = report.systemInfo()->processorInfo();
    if (processor && processor->typeEncoding() == ReportProcessorTypeEncoding::Mach) {
      if (const char* name = codeTypeName(processor->type())) {
        codeType = name;
        lp64 = processor->type() == 0x100000C || processor->type() == 0x1000007;
      } else {
        codeType = format("Unknown (%llu)", static_cast<unsigned long long>(processor->type()));
      }
    } else {
      codeType = "Unknown";
    }
  }

  std::string text;
  text += format("Incident Identifier: %s\n", report.uuidRef() ? uuidText(*report.uuidRef()).c_str() : kMissing);
  const std::string model = report.hasMachineInfo() ? value(report.machineInfo()->modelName()) : kMissing;
  text += format("Hardware Model:      %s\n", model.c_str());
  std::string processName = kMissing, processId = kMissing, processPath = kMissing, parentName = kMissing,
              parentId = kMissing;
  if (report.hasProcessInfo()) {
    const auto& process = *report.processInfo();
    processName = value(process.processName());
    processId = std::to_string(process.processID());
    processPath = value(process.processPath());
    parentName = value(process.parentProcessName());
    parentId = std::to_string(process.parentProcessID());
  }
  // The report must carry application, system and signal info, since these are dereferenced
  // directly.
  const auto& application = *report.applicationInfo();
  std::string version = application.applicationVersion();
  // Example: marketing version "2.1" and version "45" give "2.1 (45)".
  if (application.applicationMarketingVersion())
    version = *application.applicationMarketingVersion() + " (" + application.applicationVersion() + ")";
  text += format("Process:         %s [%s]\n", processName.c_str(), processId.c_str());
  text += format("Path:            %s\n", processPath.c_str());
  text += format("Identifier:      %s\n", application.applicationIdentifier().c_str());
  text += format("Version:         %s\n", version.c_str());
  text += format("Code Type:       %s\n", codeType.c_str());
  text += format("Parent Process:  %s [%s]\n", parentName.c_str(), parentId.c_str());
  text += "\n";
  const auto& system = *report.systemInfo();
  // Must outlive the format call below, because osName may return a pointer into it.
  std::string unknownOs;
  text += format("Date/Time:       %s\n", dateText(system.timestamp()).c_str());
  text += format("OS Version:      %s %s (%s)\n", osName(system.operatingSystem(), &unknownOs),
                 system.operatingSystemVersion().c_str(), value(system.operatingSystemBuild()).c_str());
  text += "Report Version:  104\n\n";
  const auto& signal = *report.signalInfo();
  text += format("Exception Type:  %s\n", signal.name().c_str());
  text += format("Exception Codes: %s at 0x%" PRIx64 "\n", signal.code().c_str(), signal.address());
  // The header names the first crashed thread. The register dump below uses the last crashed one.
  for (const auto& thread : report.threads()) {
    if (thread->crashed()) {
      text += format("Crashed Thread:  %ld\n", static_cast<long>(thread->threadNumber()));
      break;
    }
  }
  text += "\n";
  if (report.hasExceptionInfo()) {
    const auto& exception = *report.exceptionInfo();
    text += "Application Specific Information:\n";
    text += format("*** Terminating app due to uncaught exception '%s', reason: '%s'\n",
                   exception.exceptionName().c_str(), exception.exceptionReason().c_str());
    text += "\n";
    if (exception.stackFrames() && !exception.stackFrames()->empty()) {
      text += "Last Exception Backtrace:\n";
      for (std::size_t i = 0; i < exception.stackFrames()->size(); ++i)
        text += formatStackFrame(*(*exception.stackFrames())[i], i, report, lp64);
      text += "\n";
    }
  }
  std::shared_ptr<const ReportThreadInfo> lastCrashed;
  for (const auto& thread : report.threads()) {
    if (thread->crashed()) {
      text += format("Thread %ld Crashed:\n", static_cast<long>(thread->threadNumber()));
      // Overwritten on each crashed thread, so the last one wins.
      lastCrashed = thread;
    } else {
      text += format("Thread %ld:\n", static_cast<long>(thread->threadNumber()));
    }
    for (std::size_t i = 0; i < thread->stackFrames().size(); ++i)
      text += formatStackFrame(*thread->stackFrames()[i], i, report, lp64);
    text += "\n";
  }
  if (lastCrashed) {
    text += format("Thread %ld crashed with %s Thread State:\n", static_cast<long>(lastCrashed->threadNumber()),
                   codeType.c_str());
    const auto& machineProcessor = report.hasMachineInfo() ? report.machineInfo()->processorInfo() : nullptr;
    // Masking to 24 bits makes both 12 and 0x100000C match, so r12 is renamed "ip" for either ARM
    // type.
    const bool arm = machineProcessor && machineProcessor->typeEncoding() == ReportProcessorTypeEncoding::Mach &&
                     (machineProcessor->type() & 0xFFFFFF) == 12;
    std::size_t column = 0;
    for (const auto& reg : lastCrashed->registers()) {
      const std::string name = arm && reg->registerName() == "r12" ? "ip" : reg->registerName();
      text += lp64 ? format("%6s: 0x%016" PRIx64 " ", name.c_str(), reg->registerValue())
                   : format("%6s: 0x%08" PRIx64 " ", name.c_str(), reg->registerValue());
      // Four registers per line. A partial final line gets its newline after the loop.
      if (++column == 4) {
        text += "\n";
        column = 0;
      }
    }
    if (column != 0) text += "\n";
    text += "\n";
  }
  text += "Binary Images:\n";
  // A copy, so sorting leaves the report's own order untouched.
  auto images = report.images();
  // Stable sort keeps the original order among images with equal base addresses, so the dedupe
  // below keeps the first listed.
  std::stable_sort(images.begin(), images.end(),
                   [](const auto& a, const auto& b) { return a->imageBaseAddress() < b->imageBaseAddress(); });
  bool first = true;
  std::uint64_t previousBase = 0;
  for (const auto& image : images) {
    // Only consecutive entries after sorting are compared, which is enough because equal bases are
    // adjacent.
    if (!first && image->imageBaseAddress() == previousBase) continue;
    first = false;
    previousBase = image->imageBaseAddress();
    // Inclusive end address. Base 0x1000 with size 0x1000 ends at 0x1FFF, and size 0 is treated as
    // 1 so the end equals the base.
    const std::uint64_t end = image->imageBaseAddress() + std::max<std::uint64_t>(image->imageSize(), 1) - 1;
    // "+" marks the image whose name equals the process path.
    const char* marker = report.hasProcessInfo() && report.processInfo()->processPath() &&
                                 *report.processInfo()->processPath() == image->imageName()
                             ? "+"
                             : " ";
    const std::string uuid = value(image->imageUUID());
    // '#' adds the 0x prefix inside a space-padded field of 18 or 10 characters, though a zero
    // value prints as plain "0".
    text += lp64 ? format("%#18" PRIx64 " - %#18" PRIx64 " %s%s %s  <%s> %s\n", image->imageBaseAddress(), end, marker,
                          lastComponent(image->imageName()).c_str(), architecture(image->codeType()).c_str(),
                          uuid.c_str(), image->imageName().c_str())
                 : format("%#10" PRIx64 " - %#10" PRIx64 " %s%s %s  <%s> %s\n", image->imageBaseAddress(), end, marker,
                          lastComponent(image->imageName()).c_str(), architecture(image->codeType()).c_str(),
                          uuid.c_str(), image->imageName().c_str());
  }
  return text;
}

platform::Result<std::vector<std::uint8_t>> ReportTextFormatter::formatReport(const Report& report) const {
  const std::string text = stringValueForCrashReport(report, textFormat_);
  // Any encoding other than ASCII receives the UTF-8 bytes unchanged.
  if (stringEncoding_ != StringEncodingASCII) return std::vector<std::uint8_t>(text.begin(), text.end());
  // Lossy: one "?" for each character beyond ASCII.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      bytes.push_back(byte);
      ++i;
      continue;
    }
    bytes.push_back('?');
    // Skips the whole multi-byte sequence, so "é" (0xC3 0xA9) becomes a single '?'. Stray
    // continuation bytes each become their own '?'.
    i += byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
  }
  return bytes;
}

}  // namespace crash
