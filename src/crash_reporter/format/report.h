/*
 * Each section is a small immutable class whose fields are set once by its constructor and read
 * through const accessors. Report ties the sections together through shared pointers to const
 * objects, so one object can have several owners; the tests expect one ReportProcessorInfo to be
 * referenced by both the system and the machine sections. Optional data is held either as a
 * std::optional or as a null pointer, and the null pointers are paired with has* accessors on
 * Report. Report's constructor is private and ReportDecoder is its friend, so callers get a report
 * only from createWithData.
 */
#pragma once
// The decoded crash report: an immutable tree of model objects built from the bytes of a
// report file (the header "crashrp" + version 1, then one crash.CrashReport message). Decoding
// refuses the whole report when anything the model needs is missing; nothing partial is
// returned. Set-up side: never used on the crash path.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data.h"
#include "platform/result.h"

namespace crash {

using ReportDate = std::chrono::system_clock::time_point;
// The report's 16 identifier bytes.
using ReportUuid = std::array<std::uint8_t, 16>;

// The values are explicit, and Unknown sits at 3 between the others; a new system needs a fresh
// number, not a renumbering of the existing ones.
enum class ReportOperatingSystem : std::int32_t {
  MacOSX = 0,
  iPhoneOS = 1,
  iPhoneSimulator = 2,
  Unknown = 3,
  AppleTVOS = 4,
};

// Unknown is 0, so a value-initialized encoding reads as Unknown.
enum class ReportProcessorTypeEncoding : std::int32_t {
  Unknown = 0,
  Mach = 1,
};

// The hook through which user-facing decoding messages could be translated; returns the text.
std::string localized(const std::string& text);

// Holds a processor identity as an encoding tag plus two raw numbers; type and subtype are stored
// as given and are to be read according to typeEncoding.
class ReportProcessorInfo {
 public:
  ReportProcessorInfo(ReportProcessorTypeEncoding typeEncoding, std::uint64_t type, std::uint64_t subtype)
      : typeEncoding_(typeEncoding), type_(type), subtype_(subtype) {}
  ReportProcessorTypeEncoding typeEncoding() const { return typeEncoding_; }
  std::uint64_t type() const { return type_; }
  std::uint64_t subtype() const { return subtype_; }

 private:
  ReportProcessorTypeEncoding typeEncoding_;
  std::uint64_t type_;
  std::uint64_t subtype_;
};

// System section. The build, processor and timestamp may each be missing, and the two shorter
// constructors below leave some of them empty.
class ReportSystemInfo {
 public:
  ReportSystemInfo(ReportOperatingSystem operatingSystem, std::string operatingSystemVersion,
                   std::optional<std::string> operatingSystemBuild, std::int32_t architecture,
                   std::shared_ptr<const ReportProcessorInfo> processorInfo, std::optional<ReportDate> timestamp)
      : operatingSystem_(operatingSystem),
        operatingSystemVersion_(std::move(operatingSystemVersion)),
        operatingSystemBuild_(std::move(operatingSystemBuild)),
        architecture_(architecture),
        processorInfo_(std::move(processorInfo)),
        timestamp_(timestamp) {}
  // Short form with no build and no processor; it delegates so that all fields are initialized in
  // one place.
  ReportSystemInfo(ReportOperatingSystem operatingSystem, std::string operatingSystemVersion, std::int32_t architecture,
                   std::optional<ReportDate> timestamp)
      : ReportSystemInfo(operatingSystem, std::move(operatingSystemVersion), std::nullopt, architecture, nullptr,
                         timestamp) {}
  // Same as the short form, but it keeps the build; the processor stays null.
  ReportSystemInfo(ReportOperatingSystem operatingSystem, std::string operatingSystemVersion,
                   std::optional<std::string> operatingSystemBuild, std::int32_t architecture,
                   std::optional<ReportDate> timestamp)
      : ReportSystemInfo(operatingSystem, std::move(operatingSystemVersion), std::move(operatingSystemBuild),
                         architecture, nullptr, timestamp) {}

  ReportOperatingSystem operatingSystem() const { return operatingSystem_; }
  const std::string& operatingSystemVersion() const { return operatingSystemVersion_; }
  const std::optional<std::string>& operatingSystemBuild() const { return operatingSystemBuild_; }
  std::int32_t architecture() const { return architecture_; }
  const std::optional<ReportDate>& timestamp() const { return timestamp_; }
  // Null when the section was built with either short constructor, so check it before
  // dereferencing.
  const std::shared_ptr<const ReportProcessorInfo>& processorInfo() const { return processorInfo_; }

 private:
  ReportOperatingSystem operatingSystem_;
  std::string operatingSystemVersion_;
  std::optional<std::string> operatingSystemBuild_;
  // Kept as a raw int32 rather than an enum, so a value outside any known set can still be stored.
  std::int32_t architecture_;
  std::shared_ptr<const ReportProcessorInfo> processorInfo_;
  std::optional<ReportDate> timestamp_;
};

// Machine section, present on a report only when hasMachineInfo() is true.
class ReportMachineInfo {
 public:
  ReportMachineInfo(std::optional<std::string> modelName, std::shared_ptr<const ReportProcessorInfo> processorInfo,
                    std::uint64_t processorCount, std::uint64_t logicalProcessorCount)
      : modelName_(std::move(modelName)),
        processorInfo_(std::move(processorInfo)),
        processorCount_(processorCount),
        logicalProcessorCount_(logicalProcessorCount) {}
  const std::optional<std::string>& modelName() const { return modelName_; }
  // This is a shared pointer, not a copy, so comparing it by pointer with
  // systemInfo()->processorInfo() tells whether both sections refer to one object.
  const std::shared_ptr<const ReportProcessorInfo>& processorInfo() const { return processorInfo_; }
  std::uint64_t processorCount() const { return processorCount_; }
  std::uint64_t logicalProcessorCount() const { return logicalProcessorCount_; }

 private:
  std::optional<std::string> modelName_;
  std::shared_ptr<const ReportProcessorInfo> processorInfo_;
  std::uint64_t processorCount_;
  std::uint64_t logicalProcessorCount_;
};

// Application section: identifier and version are plain strings, while the marketing version may
// be absent.
class ReportApplicationInfo {
 public:
  ReportApplicationInfo(std::string applicationIdentifier, std::string applicationVersion,
                        std::optional<std::string> applicationMarketingVersion)
      : applicationIdentifier_(std::move(applicationIdentifier)),
        applicationVersion_(std::move(applicationVersion)),
        applicationMarketingVersion_(std::move(applicationMarketingVersion)) {}
  const std::string& applicationIdentifier() const { return applicationIdentifier_; }
  const std::string& applicationVersion() const { return applicationVersion_; }
  const std::optional<std::string>& applicationMarketingVersion() const { return applicationMarketingVersion_; }

 private:
  std::string applicationIdentifier_;
  std::string applicationVersion_;
  std::optional<std::string> applicationMarketingVersion_;
};

// Process section. Names, path and start time may be absent, but the two IDs and native are plain
// values with no absent state.
class ReportProcessInfo {
 public:
  ReportProcessInfo(std::optional<std::string> processName, std::uint64_t processID,
                    std::optional<std::string> processPath, std::optional<ReportDate> processStartTime,
                    std::optional<std::string> parentProcessName, std::uint64_t parentProcessID, bool native)
      : processName_(std::move(processName)),
        processID_(processID),
        processPath_(std::move(processPath)),
        processStartTime_(processStartTime),
        parentProcessName_(std::move(parentProcessName)),
        parentProcessID_(parentProcessID),
        native_(native) {}
  const std::optional<std::string>& processName() const { return processName_; }
  std::uint64_t processID() const { return processID_; }
  const std::optional<std::string>& processPath() const { return processPath_; }
  // Holds no value, rather than a zero date, when no start time is known.
  const std::optional<ReportDate>& processStartTime() const { return processStartTime_; }
  const std::optional<std::string>& parentProcessName() const { return parentProcessName_; }
  std::uint64_t parentProcessID() const { return parentProcessID_; }
  bool native() const { return native_; }

 private:
  std::optional<std::string> processName_;
  std::uint64_t processID_;
  std::optional<std::string> processPath_;
  std::optional<ReportDate> processStartTime_;
  std::optional<std::string> parentProcessName_;
  std::uint64_t parentProcessID_;
  bool native_;
};

// Signal section: name and code are kept as recorded text, and address is a raw 64-bit value.
class ReportSignalInfo {
 public:
  ReportSignalInfo(std::string name, std::string code, std::uint64_t address)
      : name_(std::move(name)), code_(std::move(code)), address_(address) {}
  const std::string& name() const { return name_; }
  const std::string& code() const { return code_; }
  std::uint64_t address() const { return address_; }

 private:
  std::string name_;
  std::string code_;
  std::uint64_t address_;
};

// Mach exception data: a type plus a list of codes kept in their recorded order.
class ReportMachExceptionInfo {
 public:
  ReportMachExceptionInfo(std::uint64_t type, std::vector<std::uint64_t> codes) : type_(type), codes_(std::move(codes)) {}
  std::uint64_t type() const { return type_; }
  const std::vector<std::uint64_t>& codes() const { return codes_; }

 private:
  std::uint64_t type_;
  std::vector<std::uint64_t> codes_;
};

// A symbol's name and address range; a stack frame points at one of these or at nothing.
class ReportSymbolInfo {
 public:
  ReportSymbolInfo(std::string symbolName, std::uint64_t startAddress, std::uint64_t endAddress)
      : symbolName_(std::move(symbolName)), startAddress_(startAddress), endAddress_(endAddress) {}
  const std::string& symbolName() const { return symbolName_; }
  std::uint64_t startAddress() const { return startAddress_; }
  // 0 when the report did not record it.
  std::uint64_t endAddress() const { return endAddress_; }

 private:
  std::string symbolName_;
  std::uint64_t startAddress_;
  std::uint64_t endAddress_;
};

// One frame: the instruction pointer plus an optional symbol, where symbolInfo is null when the
// frame has no symbol.
class ReportStackFrameInfo {
 public:
  ReportStackFrameInfo(std::uint64_t instructionPointer, std::shared_ptr<const ReportSymbolInfo> symbolInfo)
      : instructionPointer_(instructionPointer), symbolInfo_(std::move(symbolInfo)) {}
  std::uint64_t instructionPointer() const { return instructionPointer_; }
  const std::shared_ptr<const ReportSymbolInfo>& symbolInfo() const { return symbolInfo_; }

 private:
  std::uint64_t instructionPointer_;
  std::shared_ptr<const ReportSymbolInfo> symbolInfo_;
};

using ReportStackFrames = std::vector<std::shared_ptr<const ReportStackFrameInfo>>;

// Exception section with a name, a reason and an optional frame list; the two-argument constructor
// delegates with no frames.
class ReportExceptionInfo {
 public:
  ReportExceptionInfo(std::string exceptionName, std::string exceptionReason, std::optional<ReportStackFrames> stackFrames)
      : exceptionName_(std::move(exceptionName)),
        exceptionReason_(std::move(exceptionReason)),
        stackFrames_(std::move(stackFrames)) {}
  ReportExceptionInfo(std::string exceptionName, std::string exceptionReason)
      : ReportExceptionInfo(std::move(exceptionName), std::move(exceptionReason), std::nullopt) {}
  const std::string& exceptionName() const { return exceptionName_; }
  const std::string& exceptionReason() const { return exceptionReason_; }
  // Absent when the exception recorded no frames (not the same as an empty list).
  const std::optional<ReportStackFrames>& stackFrames() const { return stackFrames_; }

 private:
  std::string exceptionName_;
  std::string exceptionReason_;
  std::optional<ReportStackFrames> stackFrames_;
};

class ReportRegisterInfo {
 public:
  ReportRegisterInfo(std::string registerName, std::uint64_t registerValue)
      : registerName_(std::move(registerName)), registerValue_(registerValue) {}
  const std::string& registerName() const { return registerName_; }
  std::uint64_t registerValue() const { return registerValue_; }

 private:
  std::string registerName_;
  std::uint64_t registerValue_;
};

// One thread's number, frames, crashed flag and registers; the register list can be empty.
class ReportThreadInfo {
 public:
  ReportThreadInfo(std::int64_t threadNumber, ReportStackFrames stackFrames, bool crashed,
                   std::vector<std::shared_ptr<const ReportRegisterInfo>> registers)
      : threadNumber_(threadNumber), stackFrames_(std::move(stackFrames)), crashed_(crashed), registers_(std::move(registers)) {}
  // Signed 64-bit, unlike the unsigned IDs elsewhere in the model.
  std::int64_t threadNumber() const { return threadNumber_; }
  const ReportStackFrames& stackFrames() const { return stackFrames_; }
  bool crashed() const { return crashed_; }
  const std::vector<std::shared_ptr<const ReportRegisterInfo>>& registers() const { return registers_; }

 private:
  std::int64_t threadNumber_;
  ReportStackFrames stackFrames_;
  bool crashed_;
  std::vector<std::shared_ptr<const ReportRegisterInfo>> registers_;
};

class ReportBinaryImageInfo {
 public:
  // Takes the UUID as raw bytes but stores only their text form in imageUUID_; the bytes
  // themselves are not kept.
  ReportBinaryImageInfo(std::shared_ptr<const ReportProcessorInfo> codeType, std::uint64_t baseAddress,
                        std::uint64_t size, std::string name, std::optional<platform::Data> uuid);
  const std::shared_ptr<const ReportProcessorInfo>& codeType() const { return codeType_; }
  std::uint64_t imageBaseAddress() const { return imageBaseAddress_; }
  std::uint64_t imageSize() const { return imageSize_; }
  const std::string& imageName() const { return imageName_; }
  bool hasImageUUID() const { return imageUUID_.has_value(); }
  // The UUID bytes as lower-case hex, two digits a byte, no separators.
  const std::optional<std::string>& imageUUID() const { return imageUUID_; }

 private:
  // Null when the image recorded no code type.
  std::shared_ptr<const ReportProcessorInfo> codeType_;
  std::uint64_t imageBaseAddress_;
  std::uint64_t imageSize_;
  std::string imageName_;
  std::optional<std::string> imageUUID_;
};

// Root of the decoded tree. The system, application and signal sections have no has* accessor; the
// tests expect decoding to fail without them.
class Report {
 public:
  // Decodes a report file's bytes. Failures are CrashReportInvalid errors of the reporter's
  // domain whose description names the failing check.
  static platform::Result<std::shared_ptr<const Report>> createWithData(const std::uint8_t* bytes, std::size_t size);
  // Forwards the buffer's pointer and length. Every model field owns its data (strings, vectors,
  // Data), so the input bytes need to live only for the call.
  static platform::Result<std::shared_ptr<const Report>> createWithData(const platform::Data& bytes) {
    return createWithData(bytes.data(), bytes.size());
  }

  const std::shared_ptr<const ReportSystemInfo>& systemInfo() const { return systemInfo_; }
  // A null-pointer test on the section; hasProcessInfo and hasExceptionInfo follow the same
  // pattern.
  bool hasMachineInfo() const { return machineInfo_ != nullptr; }
  const std::shared_ptr<const ReportMachineInfo>& machineInfo() const { return machineInfo_; }
  const std::shared_ptr<const ReportApplicationInfo>& applicationInfo() const { return applicationInfo_; }
  bool hasProcessInfo() const { return processInfo_ != nullptr; }
  const std::shared_ptr<const ReportProcessInfo>& processInfo() const { return processInfo_; }
  const std::shared_ptr<const ReportSignalInfo>& signalInfo() const { return signalInfo_; }
  // Has no has* accessor, so callers that are unsure of the section check the pointer themselves.
  const std::shared_ptr<const ReportMachExceptionInfo>& machExceptionInfo() const { return machExceptionInfo_; }
  const std::vector<std::shared_ptr<const ReportThreadInfo>>& threads() const { return threads_; }
  const std::vector<std::shared_ptr<const ReportBinaryImageInfo>>& images() const { return images_; }
  bool hasExceptionInfo() const { return exceptionInfo_ != nullptr; }
  const std::shared_ptr<const ReportExceptionInfo>& exceptionInfo() const { return exceptionInfo_; }
  // A fixed 16-byte array, so an identifier of any other length cannot be held here.
  const std::optional<ReportUuid>& uuidRef() const { return uuidRef_; }
  // Opaque bytes kept exactly as stored, NUL bytes included.
  const std::optional<platform::Data>& customData() const { return customData_; }

  // The first image, in file order, with base <= address < base + size; null when none.
  std::shared_ptr<const ReportBinaryImageInfo> imageForAddress(std::uint64_t address) const;

 private:
  // A friend, so the decoder can fill the private fields directly without public setters.
  friend class ReportDecoder;
  // Private, so no caller can create an empty Report.
  Report() = default;

  std::shared_ptr<const ReportSystemInfo> systemInfo_;
  std::shared_ptr<const ReportMachineInfo> machineInfo_;
  std::shared_ptr<const ReportApplicationInfo> applicationInfo_;
  std::shared_ptr<const ReportProcessInfo> processInfo_;
  std::shared_ptr<const ReportSignalInfo> signalInfo_;
  std::shared_ptr<const ReportMachExceptionInfo> machExceptionInfo_;
  // Kept in file order; imageForAddress relies on this order to pick the first match.
  std::vector<std::shared_ptr<const ReportThreadInfo>> threads_;
  std::vector<std::shared_ptr<const ReportBinaryImageInfo>> images_;
  std::shared_ptr<const ReportExceptionInfo> exceptionInfo_;
  std::optional<ReportUuid> uuidRef_;
  std::optional<platform::Data> customData_;
};

}  // namespace crash
