/*
 * Turns a decoded crash report into an AppleErrorLog and then into an ErrorReport.
 * errorLogFromCrashReport fills the log step by step: ids, process fields, crashed thread, launch
 * and crash times, architecture, signal, exception, selector, threads, registers, binaries, device
 * and any stored wrapper exception. The architecture found there fixes the 64-bit flag that every
 * address format uses. Binary images are kept when a sorted list of frame and register addresses
 * falls inside them, or when their paths mark them as part of the app. errorReportFromLog maps the
 * architecture ids to names only when the encoding was known, then adds the install id.
 */
#include "pulse_crashes/error_log_formatter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/mobject.h"
#include "crash_reporter/os/dyld.h"
#include "crash_reporter/os/os.h"
#include "platform/uuid.h"
#include "pulse/context/device_tracker.h"
#include "pulse/pulse.h"
#include "pulse/util/logger.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

namespace tlm {

namespace {

constexpr std::uint64_t kCpuTypeX86 = 7;
constexpr std::uint64_t kCpuTypeArm = 12;
constexpr std::uint64_t kCpuTypePowerPC = 18;
constexpr std::uint64_t kCpuTypeX86_64 = 0x1000007;
constexpr std::uint64_t kCpuTypeArm64 = 0x100000C;
constexpr const char* kUnknown = "???";

// Lowercases byte by byte through unsigned char, so bytes above 127 are passed to tolower as valid
// values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Gives nullopt both when the report has no process info and, presumably, when that info has no
// path, so imageTypeForImagePath then answers Other.
std::optional<std::string> processPath(const crash::Report& report) {
  if (!report.hasProcessInfo()) return std::nullopt;
  return report.processInfo()->processPath();
}

}  // namespace

std::string ErrorLogFormatter::uuidRefToString(const crash::ReportUuid& uuid) {
  return platform::Uuid(uuid).string();
}

std::string ErrorLogFormatter::errorIdForCrashReport(const crash::Report& report) {
  // Without a report UUID the id is random, so two calls on the same report give different ids.
  if (report.uuidRef()) return uuidRefToString(*report.uuidRef());
  return platform::Uuid::random().string();
}

void ErrorLogFormatter::addProcessInfoAndApplicationPathTo(AppleErrorLog& log, const crash::Report& report) {
  log.processId = 0;
  log.processName = kUnknown;
  log.parentProcessName = kUnknown;
  log.parentProcessId.reset();
  log.applicationPath = kUnknown;
  if (!report.hasProcessInfo()) return;
  const auto& process = *report.processInfo();
  log.processId = static_cast<std::int64_t>(process.processID());
  if (process.processName()) log.processName = *process.processName();
  if (process.processPath()) log.applicationPath = *process.processPath();
  if (process.parentProcessName()) log.parentProcessName = *process.parentProcessName();
  log.parentProcessId = static_cast<std::int64_t>(process.parentProcessID());
}

std::shared_ptr<const crash::ReportThreadInfo> ErrorLogFormatter::findCrashedThreadInReport(const crash::Report& report) {
  // Returns the first thread marked crashed, skipping null entries; with none it returns null, and
  // the log's errorThreadId becomes 0.
  for (const auto& thread : report.threads()) {
    if (thread && thread->crashed()) return thread;
  }
  return nullptr;
}

std::optional<platform::WallTime> ErrorLogFormatter::getAppLaunchTimeFromReport(const crash::Report& report) {
  // With process info present, its start time is returned even when that time is empty. The system
  // timestamp is used only when there is no process info.
  if (report.hasProcessInfo()) return report.processInfo()->processStartTime();
  return report.systemInfo() ? report.systemInfo()->timestamp() : std::nullopt;
}

namespace {

constexpr std::chrono::milliseconds kWholeSecondCrashOffset{999};

}  // namespace

std::optional<platform::WallTime> ErrorLogFormatter::getCrashTimeFromReport(const crash::Report& report) {
  if (!report.systemInfo() || !report.systemInfo()->timestamp()) return std::nullopt;
  auto time = *report.systemInfo()->timestamp();
  const auto sinceEpoch = time.time_since_epoch();
  // The sub-second part is compared with zero. Example: 12:00:05.250 has 250 ms left and stays
  // unchanged.
  if (sinceEpoch - std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch) == platform::WallTime::duration::zero()) {
    time += kWholeSecondCrashOffset;
  }
  return time;
}

platform::WallTime ErrorLogFormatter::crashSpanEnd(platform::WallTime crashTime) {
  const auto second = std::chrono::floor<std::chrono::seconds>(crashTime);
  // Only a time exactly 999 ms past its second is rounded up. Example: 12:00:05.999 gives
  // 12:00:06, while 12:00:05.500 is returned as is. A real crash at .999 is rounded up too.
  return crashTime - second == kWholeSecondCrashOffset ? second + std::chrono::seconds(1) : crashTime;
}

std::optional<std::string> ErrorLogFormatter::extractExceptionReasonFromReport(const crash::Report& report) {
  if (!report.hasExceptionInfo()) return std::nullopt;
  return report.exceptionInfo()->exceptionReason();
}

std::optional<std::string> ErrorLogFormatter::selectorRegisterValueFromReport(const crash::Report& report,
                                                                              const crash::ReportThreadInfo* crashedThread,
                                                                              std::uint64_t codeType) {
  // Each code type reads its own register. ARM and x86-64 try a second register when the first
  // yields no selector. PowerPC and unknown types yield none.
  if (!crashedThread) return std::nullopt;
  switch (codeType) {
    case kCpuTypeX86:
      return selectorForRegisterWithName("ecx", *crashedThread, report);
    case kCpuTypeArm: {
      auto value = selectorForRegisterWithName("r1", *crashedThread, report);
      return value ? value : selectorForRegisterWithName("r2", *crashedThread, report);
    }
    case kCpuTypeX86_64: {
      auto value = selectorForRegisterWithName("rsi", *crashedThread, report);
      return value ? value : selectorForRegisterWithName("rdx", *crashedThread, report);
    }
    case kCpuTypeArm64:
      return selectorForRegisterWithName("x1", *crashedThread, report);
    default:
      return std::nullopt;
  }
}

std::optional<std::string> ErrorLogFormatter::selectorForRegisterWithName(const std::string& name,
                                                                          const crash::ReportThreadInfo& thread,
                                                                          const crash::Report& report) {
  std::uint64_t value = 0;
  // Uses the first register with this name. A missing register and a zero value both give nullopt.
  for (const auto& reg : thread.registers()) {
    if (reg && reg->registerName() == name) {
      value = reg->registerValue();
      break;
    }
  }
  if (value == 0) return std::nullopt;
  auto image = report.imageForAddress(value);
  // The report must know both the image holding the value and that image's UUID, or there is no
  // answer.
  if (!image || !image->imageUUID()) return std::nullopt;
  // The running image of the same path and identifier holds the selector text in its method-name
  // section (Mach-O images only: an ELF image has no such section, so a Linux crash answers none).
  const std::uint32_t count = crash::os::_dyld_image_count();
  for (std::uint32_t i = 0; i < count; ++i) {
    const char* runningName = crash::os::_dyld_get_image_name(i);
    const void* header = crash::os::_dyld_get_image_header(i);
    if (!runningName || !header || image->imageName() != runningName) continue;
    // A one-image list is built around the running image of the same name, so its UUID and
    // sections can be read.
    crash_async_image_list_t* list = crash_nasync_image_list_init(crash::os::mach_task_self());
    if (!list) continue;
    const auto headerAddress = reinterpret_cast<std::uint64_t>(header);
    crash_nasync_image_list_append(list, headerAddress, runningName);
    std::optional<std::string> answer;
    crash_async_image_list_set_reading(list, true);
    crash_async_image_t* running = crash_async_image_list_next(list, nullptr);
    std::uint8_t uuid[16];
    bool matched = false;
    if (running && crash_async_image_uuid(running, uuid)) {
      std::string text;
      // The 16 UUID bytes become 32 lowercase hex digits without dashes. A report UUID in any
      // other spelling never matches.
      for (std::uint8_t byte : uuid) text += fmt::format("{:02x}", byte);
      matched = text == *image->imageUUID();
    }
    crash_async_mobject_t section;
    if (matched && crash_async_image_map_section(running, "__TEXT", "__objc_methname", &section) == CRASH_E_NONE) {
      // The value is moved from the crashed image's base to the running image's header. Example:
      // base 0x100000000, value 0x100004010 and header 0x104000000 give 0x104004010.
      const std::uint64_t candidate = headerAddress + (value - image->imageBaseAddress());
      const std::uint64_t start = section.task_address;
      const std::uint64_t end = section.task_address + section.length;
      if (candidate >= start && candidate < end) {
        const char* text = reinterpret_cast<const char*>(section.address + (candidate - start));
        const std::size_t room = static_cast<std::size_t>(end - candidate);
        // The text is read only up to a NUL inside the section's remaining bytes. When no NUL is
        // there, the answer stays empty.
        if (const void* nul = std::memchr(text, '\0', room)) answer = std::string(text, static_cast<const char*>(nul) - text);
      }
      crash_async_mobject_free(&section);
    }
    crash_async_image_list_set_reading(list, false);
    crash_nasync_image_list_free(list);
    // The first image whose UUID matches ends the search, even with an empty answer. Images that
    // do not match let the loop go on.
    if (matched) return answer;
  }
  return std::nullopt;
}

std::string ErrorLogFormatter::formatAddress(std::uint64_t address, bool is64bit) {
  // The address is zero-padded to 16 hex digits when 64-bit and to 8 otherwise, and wider values
  // are not cut. Example: 0x1a gives 0x000000000000001a or 0x0000001a.
  return fmt::format("0x{:0{}x}", address, is64bit ? 16 : 8);
}

std::string ErrorLogFormatter::formatStackFrame(const crash::ReportStackFrameInfo& frame, const crash::Report& report) {
  const std::uint64_t pc = frame.instructionPointer();
  std::uint64_t base = 0;
  std::int64_t offset = 0;
  auto image = report.imageForAddress(pc);
  if (image) {
    base = image->imageBaseAddress();
    offset = static_cast<std::int64_t>(pc - base);
  } else if (pc != 0) {
    TLM_LOG_WARNING(kPulseCrashesLogTag, fmt::format("Cannot find image for 0x{:x}", pc));
  }
  const auto& symbol = frame.symbolInfo();
  // Symbol names appear only for images classed as Other. App binaries and frameworks always get
  // the base-plus-offset form.
  if (symbol && image &&
      imageTypeForImagePath(image->imageName(), processPath(report)) == BinaryImageType::Other) {
    std::string symbolName = symbol->symbolName();
    // A leading underscore is dropped only for the Apple systems listed, and only when the name is
    // longer than the underscore.
    if (symbolName.size() >= 2 && symbolName[0] == '_' && report.systemInfo()) {
      switch (report.systemInfo()->operatingSystem()) {
        case crash::ReportOperatingSystem::MacOSX:
        case crash::ReportOperatingSystem::iPhoneOS:
        case crash::ReportOperatingSystem::iPhoneSimulator:
        case crash::ReportOperatingSystem::AppleTVOS:
          symbolName.erase(0, 1);
          break;
        case crash::ReportOperatingSystem::Unknown:
          TLM_LOG_WARNING(kPulseCrashesLogTag, fmt::format("Symbol \"{}\" prefix rules are unknown for this OS!", symbolName));
          break;
      }
    }
    // Example: pc 0x1050 in a symbol starting at 0x1000 gives "name + 80". Without a symbol in an
    // app image with base 0x1000, the result is "0x1000 + 80".
    return fmt::format("{} + {}", symbolName, static_cast<std::int64_t>(pc - symbol->startAddress()));
  }
  return fmt::format("0x{:x} + {}", base, offset);
}

Threads ErrorLogFormatter::extractThreadsFromReport(const crash::Report& report,
                                                    const crash::ReportThreadInfo* crashedThread, bool is64bit) {
  std::shared_ptr<ExceptionModel> exception;
  // The exception model exists only when the report has exception frames, and those frames carry
  // addresses without code text.
  if (report.hasExceptionInfo() && report.exceptionInfo()->stackFrames() &&
      !report.exceptionInfo()->stackFrames()->empty()) {
    const auto& info = *report.exceptionInfo();
    exception = std::make_shared<ExceptionModel>();
    exception->frames = StackFrames{};
    for (const auto& frame : *info.stackFrames()) {
      auto model = std::make_shared<StackFrame>();
      model->address = formatAddress(frame->instructionPointer(), is64bit);
      exception->frames->push_back(std::move(model));
    }
    exception->message = info.exceptionReason();
    if (!info.exceptionName().empty()) {
      // The type falls back to the signal name when the exception has no name.
      exception->type = info.exceptionName();
    } else if (report.signalInfo()) {
      exception->type = report.signalInfo()->name();
    }
  }
  Threads threads;
  for (const auto& info : report.threads()) {
    auto thread = std::make_shared<Thread>();
    thread->threadId = info->threadNumber();
    // Only the thread whose number equals the crashed thread's gets the exception, and none does
    // when there is no crashed thread.
    if (exception && crashedThread && info->threadNumber() == crashedThread->threadNumber()) {
      thread->exception = exception;
    }
    for (const auto& frame : info->stackFrames()) {
      auto model = std::make_shared<StackFrame>();
      model->address = formatAddress(frame->instructionPointer(), is64bit);
      model->code = formatStackFrame(*frame, report);
      thread->frames->push_back(std::move(model));
    }
    threads.push_back(std::move(thread));
  }
  return threads;
}

std::map<std::string, std::string> ErrorLogFormatter::extractRegistersFromCrashedThread(const crash::ReportThreadInfo& thread,
                                                                                        bool is64bit) {
  std::map<std::string, std::string> registers;
  for (const auto& reg : thread.registers()) {
    // A register name seen twice keeps the later value.
    if (reg) registers[reg->registerName()] = formatAddress(reg->registerValue(), is64bit);
  }
  return registers;
}

// The addresses come from exception frames, thread frames and register values. They are sorted
// because isBinaryWithStart searches them with lower_bound.
std::vector<std::uint64_t> ErrorLogFormatter::addressesFromReport(const crash::Report& report) {
  std::vector<std::uint64_t> addresses;
  if (report.hasExceptionInfo() && report.exceptionInfo()->stackFrames()) {
    for (const auto& frame : *report.exceptionInfo()->stackFrames()) addresses.push_back(frame->instructionPointer());
  }
  for (const auto& thread : report.threads()) {
    for (const auto& frame : thread->stackFrames()) addresses.push_back(frame->instructionPointer());
    for (const auto& reg : thread->registers()) addresses.push_back(reg->registerValue());
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

bool ErrorLogFormatter::isBinaryWithStart(std::uint64_t start, std::uint64_t end, const std::vector<std::uint64_t>& addresses) {
  // Finds the smallest address not below start and checks that it is within end. Example:
  // addresses {0x1000, 0x5000}, start 0x2000 and end 0x2fff find 0x5000 and answer false.
  auto first = std::lower_bound(addresses.begin(), addresses.end(), start);
  return first != addresses.end() && *first <= end;
}

BinaryImageType ErrorLogFormatter::imageTypeForImagePath(const std::optional<std::string>& imagePath,
                                                         const std::optional<std::string>& processPath) {
  if (!imagePath || !processPath) return BinaryImageType::Other;
  // Both paths are lowercased, and the image path is also normalized, so "/A/./b" and "/a/b"
  // compare equal.
  const std::string standardized = lower(std::filesystem::path(*imagePath).lexically_normal().string());
  const std::string image = lower(*imagePath);
  const std::string process = lower(*processPath);
  const std::string folder = std::filesystem::path(process).parent_path().string();
  // Example: process "/opt/app/bin/tool" gives the folder "/opt/app/bin". Image
  // "/opt/app/bin/libx.so" is then inside and, not being the process, is AppFramework.
  const bool insideBundle = standardized.find(".app/") != std::string::npos || standardized.starts_with(folder + "/");
  // Swift runtime libraries under a frameworks folder are treated as Other even inside the bundle.
  const bool swiftRuntime = standardized.find("frameworks/libswift") != std::string::npos && standardized.ends_with(".dylib");
  if (insideBundle && !swiftRuntime) {
    // The image is the app binary when its normalized path equals the process path, or its raw
    // path starts with it.
    return standardized == process || image.starts_with(process) ? BinaryImageType::AppBinary : BinaryImageType::AppFramework;
  }
  return BinaryImageType::Other;
}

Binaries ErrorLogFormatter::extractBinaryImagesFromReport(const crash::Report& report, bool is64bit) {
  const auto addresses = addressesFromReport(report);
  auto images = report.images();
  // stable_sort keeps the report's order among images with equal bases.
  std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) {
    return a->imageBaseAddress() < b->imageBaseAddress();
  });
  const auto process = processPath(report);
  Binaries binaries;
  for (const auto& image : images) {
    const std::uint64_t start = image->imageBaseAddress();
    // A zero size makes the range a single address. Example: base 0x1000 and size 0x100 give the
    // end 0x10ff.
    const std::uint64_t end = image->imageSize() == 0 ? start : start + image->imageSize() - 1;
    // Images that no address points into are dropped unless their paths mark them as app binaries
    // or frameworks.
    if (!isBinaryWithStart(start, end, addresses) &&
        imageTypeForImagePath(image->imageName(), process) == BinaryImageType::Other) {
      continue;
    }
    auto binary = std::make_shared<Binary>();
    binary->binaryId = image->imageUUID() ? *image->imageUUID() : kUnknown;
    binary->startAddress = formatAddress(start, is64bit);
    binary->endAddress = formatAddress(end, is64bit);
    binary->path = image->imageName();
    const std::string name = std::filesystem::path(image->imageName()).filename().string();
    binary->name = name.empty() ? kUnknown : name;
    const auto& code = image->codeType();
    // Without a code type, both architecture ids are 0.
    binary->primaryArchitectureId = code ? static_cast<std::int64_t>(code->type()) : 0;
    binary->architectureVariantId = code ? static_cast<std::int64_t>(code->subtype()) : 0;
    binaries.push_back(std::move(binary));
  }
  return binaries;
}

std::shared_ptr<const Device> ErrorLogFormatter::deviceForTimestamp(std::optional<platform::WallTime> timestamp,
                                                                    const crash::Report& report) {
  auto historic = DeviceTracker::sharedInstance()->deviceForTimestamp(timestamp);
  // Without a tracked device for the crash time, the log has no device.
  if (!historic) return nullptr;
  auto device = std::make_shared<Device>(*historic);
  // The OS version and build stay the tracker's (distribution and kernel release): the report's
  // are the kernel's numbers, which would set this log's device apart from every other log.
  if (report.hasMachineInfo() && report.machineInfo()->modelName()) device->model = *report.machineInfo()->modelName();
  // The application's build, marketing version and identifier replace the tracker's values. The
  // marketing version does so only when it is present.
  if (const auto& app = report.applicationInfo()) {
    device->appBuild = app->applicationVersion();
    if (app->applicationMarketingVersion()) device->appVersion = *app->applicationMarketingVersion();
    device->appNamespace = app->applicationIdentifier();
  }
  return device;
}

// Only these two code types count as 64-bit. Everything else, including the 0 left when no type is
// found, gets 8-digit addresses.
bool ErrorLogFormatter::isCodeType64bit(std::uint64_t type) { return type == kCpuTypeArm64 || type == kCpuTypeX86_64; }

std::string ErrorLogFormatter::convertCodeTypeToString(std::uint64_t type) {
  switch (type) {
    case kCpuTypeX86: return "X86";
    case kCpuTypeArm: return "ARM";
    case kCpuTypePowerPC: return "PPC";
    case kCpuTypeX86_64: return "X86-64";
    case kCpuTypeArm64: return "ARM-64";
    default: return fmt::format("Unknown ({})", type);
  }
}

std::string ErrorLogFormatter::convertArchNameToString(std::uint64_t type, std::uint64_t subtype) {
  // Only the low 24 bits of the subtype are compared.
  subtype &= 0xFFFFFF;
  switch (type) {
    case kCpuTypeX86: return "i386";
    case kCpuTypeArm:
      switch (subtype) {
        case 6: return "armv6";
        case 9: return "armv7";
        case 11: return "armv7s";
        default: return "arm-unknown";
      }
    case kCpuTypePowerPC: return "powerpc";
    case kCpuTypeX86_64: return "x86_64";
    case kCpuTypeArm64:
      switch (subtype) {
        case 0: return "arm64";
        case 1: return "armv8";
        case 2: return "arm64e";
        default: return "arm64-unknown";
      }
    default: return kUnknown;
  }
}

std::shared_ptr<AppleErrorLog> ErrorLogFormatter::errorLogFromCrashReport(const crash::Report& report) {
  auto log = std::make_shared<AppleErrorLog>();
  log->errorId = errorIdForCrashReport(report);
  addProcessInfoAndApplicationPathTo(*log, report);
  const auto crashed = findCrashedThreadInReport(report);
  log->errorThreadId = crashed ? crashed->threadNumber() : 0;
  log->fatal = true;
  log->appLaunchTimestamp = getAppLaunchTimeFromReport(report);
  log->timestamp = getCrashTimeFromReport(report);

  std::uint64_t type = 0;
  std::uint64_t subtype = 0;
  bool known = false;
  // The first image with a Mach-encoded code type decides the architecture and marks the encoding
  // as known.
  for (const auto& image : report.images()) {
    const auto& code = image->codeType();
    if (code && code->typeEncoding() == crash::ReportProcessorTypeEncoding::Mach) {
      type = code->type();
      subtype = code->subtype();
      known = true;
      break;
    }
  }
  if (!known && report.hasMachineInfo() && report.machineInfo()->processorInfo()) {
    type = report.machineInfo()->processorInfo()->type();
    subtype = report.machineInfo()->processorInfo()->subtype();
  }
  log->primaryArchitectureId = static_cast<std::int64_t>(type);
  log->architectureVariantId = static_cast<std::int64_t>(subtype);
  log->isKnownEncodingType = known;
  const bool is64bit = isCodeType64bit(type);

  if (const auto& signal = report.signalInfo()) {
    log->osExceptionType = signal->name();
    log->osExceptionCode = signal->code();
    log->osExceptionAddress = fmt::format("0x{:x}", signal->address());
  }
  log->exceptionReason = extractExceptionReasonFromReport(report);
  if (report.hasExceptionInfo()) log->exceptionType = report.exceptionInfo()->exceptionName();
  // The crashed thread is passed as a raw pointer, which is null when none was found; the selector
  // and thread steps accept that.
  log->selectorRegisterValue = selectorRegisterValueFromReport(report, crashed.get(), type);
  log->threads = extractThreadsFromReport(report, crashed.get(), is64bit);
  if (crashed) log->registers = extractRegistersFromCrashedThread(*crashed, is64bit);
  log->binaries = extractBinaryImagesFromReport(report, is64bit);
  log->device = deviceForTimestamp(log->timestamp, report);
  if (report.uuidRef()) {
    // A wrapper exception stored under the report's UUID string replaces the log's exception
    // model.
    if (auto wrapper = WrapperExceptionManager::loadWrapperExceptionWithUUIDString(uuidRefToString(*report.uuidRef()))) {
      log->exception = wrapper->modelException;
    }
  }
  return log;
}

std::shared_ptr<ErrorReport> ErrorLogFormatter::errorReportFromCrashReport(const std::shared_ptr<const crash::Report>& report) {
  // A null report gives a null result.
  if (!report) return nullptr;
  return errorReportFromLog(*errorLogFromCrashReport(*report));
}

std::shared_ptr<ErrorReport> ErrorLogFormatter::errorReportFromLog(const AppleErrorLog& log) {
  std::string codeType = kUnknown;
  std::string archName = kUnknown;
  // A known encoding with a type id is needed for the code type name, and the variant id is needed
  // as well for the architecture name.
  if (log.isKnownEncodingType && log.primaryArchitectureId) {
    const auto type = static_cast<std::uint64_t>(*log.primaryArchitectureId);
    codeType = convertCodeTypeToString(type);
    if (log.architectureVariantId) archName = convertArchNameToString(type, static_cast<std::uint64_t>(*log.architectureVariantId));
  }
  return std::make_shared<ErrorReport>(log.errorId, Pulse::installId().string(), log.osExceptionType, log.exceptionType,
                                       log.exceptionReason, log.appLaunchTimestamp, log.timestamp, codeType, archName,
                                       log.applicationPath, log.threads, log.binaries, log.device,
                                       static_cast<std::uint64_t>(log.processId.value_or(0)));
}

std::string ErrorLogFormatter::anonymizedPathFromPath(const std::string& path) {
  // Example: "/Users/someone/app/x" becomes "/Users/USER/app/x". Every "/Users/<name>/" match in
  // the path is replaced.
  if (path.starts_with("/Users/")) {
    static const std::regex pattern("(/Users/[^/]+/)");
    return std::regex_replace(path, pattern, "/Users/USER/");
  }
  // An empty path gives "". A path that mentions Users anywhere other than a leading "/Users/" is
  // dropped to "". Any other path is returned unchanged.
  if (!path.empty() && path.find("Users") == std::string::npos) return path;
  return "";
}

}  // namespace tlm
