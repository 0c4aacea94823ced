/*
 * Decodes a serialized crash report into an immutable Report. createWithData checks an 8-byte
 * header (seven magic bytes, then a version byte that must be 1), unpacks the rest into a message
 * and passes it to ReportDecoder::extract. extract builds each section in a fixed order and
 * returns a CrashReportInvalid error for the first missing or malformed field. Extractor carries
 * one piece of state across sections: whether frame addresses get the ARM64e mask. The machine
 * section sets it, and every thread and exception frame read afterwards uses it.
 * Report::imageForAddress then looks addresses up among the decoded images.
 */
#include "crash_reporter/format/report.h"

#include <cstring>
#include <limits>

#include "crash_reporter/format/report_decoder.h"
#include "crash_reporter/reporter_error.h"

namespace crash {

namespace {

// Written as single chars, so there is no terminating null and the size is 7; with the version
// byte the header is 8 bytes.
constexpr char kMagic[] = {'c', 'r', 'a', 's', 'h', 'r', 'p'};
constexpr std::size_t kMagicSize = sizeof(kMagic);
constexpr std::uint8_t kSupportedVersion = 1;
constexpr std::size_t kHeaderSize = kMagicSize + 1;
constexpr std::size_t kUuidSize = 16;
// A Mach exception carries fewer code words than this.
constexpr std::size_t kMaxMachExceptionCodes = 256;
// 64-bit ARM with pointer authentication: its return addresses carry signature bits above the
// 36-bit address.
constexpr std::uint64_t kCpuTypeArm64 = 0x100000C;
constexpr std::uint64_t kCpuSubtypeArm64e = 2;
// Keeps the low 36 bits, so a pc of 0xFF00000012345 becomes 0x12345.
constexpr std::uint64_t kArm64ePcMask = 0xFFFFFFFFFULL;

// A fault in the report's data, not in the program: the model can't be built from it.
platform::Error invalid(const std::string& message) {
  return makeReporterError(ReporterError::CrashReportInvalid, message);
}

std::optional<std::string> optionalString(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Seconds since 1970 as a date. Values beyond what the clock can represent saturate instead
// of overflowing.
ReportDate dateFromSeconds(long double seconds) {
  using Duration = ReportDate::duration;
  // The largest number of seconds the duration's rep can hold, computed as rep max × num / den.
  // For a 64-bit count of nanoseconds this is about 9.2e9 seconds.
  constexpr long double kMaxSeconds =
      static_cast<long double>(std::numeric_limits<Duration::rep>::max()) * Duration::period::num / Duration::period::den;
  if (seconds >= kMaxSeconds) return ReportDate::max();
  if (seconds <= -kMaxSeconds) return ReportDate::min();
  // The cast truncates toward zero, so 1.9 seconds becomes 1.
  return ReportDate(std::chrono::duration_cast<Duration>(std::chrono::seconds(static_cast<std::int64_t>(seconds))));
}

// maskArm64ePc stays false unless the machine section names an ARM64e processor. extract decodes
// that section before any frame, so every frame sees the final setting.
struct Extractor {
  bool maskArm64ePc = false;

  // A null section is an error here. The machine and image sections treat the processor as
  // optional by checking for null before calling.
  platform::Result<std::shared_ptr<const ReportProcessorInfo>> processor(const Crash__CrashReport__Processor* p) {
    if (p == nullptr) return invalid(localized("Crash report is missing processor info section"));
    return std::make_shared<const ReportProcessorInfo>(static_cast<ReportProcessorTypeEncoding>(p->encoding), p->type,
                                                       p->subtype);
  }

  platform::Result<std::shared_ptr<const ReportSymbolInfo>> symbol(const Crash__CrashReport__Symbol& s) {
    if (s.name == nullptr) return invalid(localized("Crash report is missing symbol name field"));
    // An absent end address is stored as 0.
    return std::make_shared<const ReportSymbolInfo>(s.name, s.start_address, s.has_end_address ? s.end_address : 0);
  }

  platform::Result<std::shared_ptr<const ReportStackFrameInfo>> frame(const Crash__CrashReport__Thread__StackFrame& f) {
    std::shared_ptr<const ReportSymbolInfo> symbolInfo;
    if (f.symbol != nullptr) {
      auto s = symbol(*f.symbol);
      if (!s) return s.error();
      symbolInfo = std::move(s.value());
    }
    const std::uint64_t pc = maskArm64ePc ? (f.pc & kArm64ePcMask) : f.pc;
    return std::make_shared<const ReportStackFrameInfo>(pc, std::move(symbolInfo));
  }

  // Builds frames in list order. A null entry, or a symbol without a name, fails the whole list,
  // so no partial list is ever returned.
  platform::Result<ReportStackFrames> frames(Crash__CrashReport__Thread__StackFrame* const* list, std::size_t count) {
    ReportStackFrames out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (list[i] == nullptr) return invalid(localized("Crash report is missing stack frame"));
      auto f = frame(*list[i]);
      if (!f) return f.error();
      out.push_back(std::move(f.value()));
    }
    return out;
  }
};

}  // namespace

// Returns the text unchanged; every user-facing message passes through this one function.
std::string localized(const std::string& text) { return text; }

ReportBinaryImageInfo::ReportBinaryImageInfo(std::shared_ptr<const ReportProcessorInfo> codeType,
                                             std::uint64_t baseAddress, std::uint64_t size, std::string name,
                                             std::optional<platform::Data> uuid)
    : codeType_(std::move(codeType)), imageBaseAddress_(baseAddress), imageSize_(size), imageName_(std::move(name)) {
  // The UUID becomes lowercase hex, two digits per byte with the high nibble first, so 0xAB
  // becomes "ab". Any length is accepted, and without a UUID imageUUID_ keeps its default.
  if (uuid) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(uuid->size() * 2);
    for (std::uint8_t byte : *uuid) {
      hex.push_back(kDigits[byte >> 4]);
      hex.push_back(kDigits[byte & 0xF]);
    }
    imageUUID_ = std::move(hex);
  }
}

// A linear search in image order, where the first image whose range covers the address wins. With
// base 0xFFFFFFFFFFFFF000 and size 0x1000, address 0xFFFFFFFFFFFFFFFF gives 0xFFF < 0x1000 and
// matches, even though base + size would wrap to 0.
std::shared_ptr<const ReportBinaryImageInfo> Report::imageForAddress(std::uint64_t address) const {
  for (const auto& image : images_) {
    // address - base < size also holds for images that reach the top of the address space.
    if (address >= image->imageBaseAddress() && address - image->imageBaseAddress() < image->imageSize()) return image;
  }
  return nullptr;
}

platform::Result<std::shared_ptr<const Report>> Report::createWithData(const std::uint8_t* bytes, std::size_t size) {
  // Needs the 8-byte header plus at least one payload byte, so a buffer of exactly 8 bytes is
  // rejected as truncated.
  if (size < kHeaderSize + 1) return invalid(localized("Could not decode truncated crash log"));
  if (std::memcmp(bytes, kMagic, kMagicSize) != 0) return invalid(localized("Could not decode invalid crash log header"));
  if (bytes[kMagicSize] != kSupportedVersion) {
    return invalid(localized("Could not decode unsupported crash report version: " + std::to_string(bytes[kMagicSize])));
  }
  // The message starts right after the version byte.
  Crash__CrashReport* message = crash__crash_report__unpack(nullptr, size - kHeaderSize, bytes + kHeaderSize);
  if (message == nullptr) return invalid(localized("An unknown error occured decoding the crash report"));
  // The model copies everything it keeps, so the message goes as soon as extraction ends.
  auto report = ReportDecoder::extract(*message);
  crash__crash_report__free_unpacked(message, nullptr);
  return report;
}

platform::Result<std::shared_ptr<const Report>> ReportDecoder::extract(const Crash__CrashReport& m) {
  // Filled in through the decoder's access to Report and handed out as const at the end. Any early
  // return drops the partly built report.
  std::shared_ptr<Report> report(new Report());
  Extractor x;

  // 1. The report's identifier.
  if (m.report_info != nullptr && m.report_info->has_uuid) {
    // A UUID present with any length other than 16 bytes fails the whole report.
    if (m.report_info->uuid.len != kUuidSize) return invalid("Report UUID value is not a standard 16 bytes");
    ReportUuid uuid;
    std::memcpy(uuid.data(), m.report_info->uuid.data, kUuidSize);
    report->uuidRef_ = uuid;
  }

  // 2. Machine: decoded before any frame, since its processor decides the pc mask.
  if (const Crash__CrashReport__MachineInfo* machine = m.machine_info) {
    std::shared_ptr<const ReportProcessorInfo> processor;
    if (machine->processor != nullptr) {
      auto p = x.processor(machine->processor);
      if (!p) return p.error();
      processor = std::move(p.value());
      // Only type 0x100000C together with subtype 2 turns the mask on. A machine section without a
      // processor leaves it off.
      x.maskArm64ePc = processor->type() == kCpuTypeArm64 && processor->subtype() == kCpuSubtypeArm64e;
    }
    report->machineInfo_ = std::make_shared<const ReportMachineInfo>(
        optionalString(machine->model), std::move(processor), machine->processor_count, machine->logical_processor_count);
  }

  // 3. System.
  {
    const Crash__CrashReport__SystemInfo* system = m.system_info;
    if (system == nullptr) return invalid(localized("Crash report is missing System Information section"));
    if (system->os_version == nullptr) return invalid(localized("Crash report is missing System Information OS version field"));
    std::optional<ReportDate> timestamp;
    // A timestamp of 0 counts as absent.
    if (system->timestamp != 0) timestamp = dateFromSeconds(static_cast<long double>(system->timestamp));
    std::shared_ptr<const ReportProcessorInfo> processor;
    // Reuses the machine's processor object. If the machine section exists but has no processor,
    // this stays null and nothing is synthesized.
    if (report->machineInfo_ != nullptr) {
      processor = report->machineInfo_->processorInfo();
    } else {
      struct Synthesized {
        std::uint64_t type;
        std::uint64_t subtype;
      };
      // Processors of the legacy architecture codes 0 to 5.
      static constexpr Synthesized kByArchitecture[] = {{7, 3}, {0x1000007, 3}, {12, 6}, {18, 0}, {0x1000012, 0}, {12, 9}};
      // Without a machine section, the processor comes from the table above, indexed by the
      // architecture code. Codes outside 0 to 5 fail the report.
      const int architecture = static_cast<int>(system->architecture);
      if (architecture < 0 || architecture >= static_cast<int>(std::size(kByArchitecture))) {
        return invalid(localized("Crash report has an unknown architecture"));
      }
      processor = std::make_shared<const ReportProcessorInfo>(ReportProcessorTypeEncoding::Mach,
                                                              kByArchitecture[architecture].type,
                                                              kByArchitecture[architecture].subtype);
    }
    report->systemInfo_ = std::make_shared<const ReportSystemInfo>(
        static_cast<ReportOperatingSystem>(system->operating_system), system->os_version,
        optionalString(system->os_build), static_cast<std::int32_t>(system->architecture), std::move(processor),
        timestamp);
  }

  // 4. Application.
  {
    const Crash__CrashReport__ApplicationInfo* app = m.application_info;
    if (app == nullptr) return invalid(localized("Crash report is missing Application Information section"));
    if (app->identifier == nullptr) return invalid(localized("Crash report is missing Application Information app identifier field"));
    if (app->version == nullptr) return invalid(localized("Crash report is missing Application Information app version field"));
    report->applicationInfo_ = std::make_shared<const ReportApplicationInfo>(app->identifier, app->version,
                                                                             optionalString(app->marketing_version));
  }

  // 5. Process.
  if (const Crash__CrashReport__ProcessInfo* process = m.process_info) {
    std::optional<ReportDate> start;
    // The start time uses its has_ flag, unlike the system timestamp, where 0 means absent.
    if (process->has_start_time) start = dateFromSeconds(static_cast<long double>(process->start_time));
    report->processInfo_ = std::make_shared<const ReportProcessInfo>(
        optionalString(process->process_name), process->process_id, optionalString(process->process_path), start,
        optionalString(process->parent_process_name), process->parent_process_id, process->native != 0);
  }

  // 6. Signal.
  const Crash__CrashReport__Signal* signal = m.signal;
  if (signal == nullptr) return invalid(localized("Crash report is missing Signal Information section"));
  if (signal->name == nullptr) return invalid(localized("Crash report is missing signal name field"));
  if (signal->code == nullptr) return invalid(localized("Crash report is missing signal code field"));
  report->signalInfo_ = std::make_shared<const ReportSignalInfo>(signal->name, signal->code, signal->address);

  // 7. The Mach exception behind the signal.
  if (const Crash__CrashReport__Signal__MachException* mach = signal->mach_exception) {
    // The check uses >=, so exactly 256 codes is already rejected. Accepted codes are copied into
    // the model.
    if (mach->n_codes >= kMaxMachExceptionCodes) return invalid(localized("Crash report includes too many Mach Exception codes"));
    report->machExceptionInfo_ = std::make_shared<const ReportMachExceptionInfo>(
        mach->type, std::vector<std::uint64_t>(mach->codes, mach->codes + mach->n_codes));
  }

  // 8. Threads.
  if (m.n_threads == 0) return invalid(localized("Crash report is missing thread state information"));
  report->threads_.reserve(m.n_threads);
  for (std::size_t i = 0; i < m.n_threads; ++i) {
    const Crash__CrashReport__Thread* thread = m.threads[i];
    if (thread == nullptr) return invalid(localized("Crash report is missing thread state information"));
    // Frames go through the extractor, so ARM64e masking applies. Each register entry must be
    // non-null and named.
    auto frames = x.frames(thread->frames, thread->n_frames);
    if (!frames) return frames.error();
    std::vector<std::shared_ptr<const ReportRegisterInfo>> registers;
    registers.reserve(thread->n_registers);
    for (std::size_t r = 0; r < thread->n_registers; ++r) {
      const Crash__CrashReport__Thread__RegisterValue* value = thread->registers[r];
      if (value == nullptr || value->name == nullptr) return invalid("Missing register name in register value");
      registers.push_back(std::make_shared<const ReportRegisterInfo>(value->name, value->value));
    }
    report->threads_.push_back(std::make_shared<const ReportThreadInfo>(
        thread->thread_number, std::move(frames.value()), thread->crashed != 0, std::move(registers)));
  }

  // 9. Images.
  if (m.n_binary_images == 0) return invalid(localized("Crash report is missing binary image information"));
  report->images_.reserve(m.n_binary_images);
  for (std::size_t i = 0; i < m.n_binary_images; ++i) {
    const Crash__CrashReport__BinaryImage* image = m.binary_images[i];
    if (image == nullptr || image->name == nullptr) return invalid("Missing image name in image record");
    std::optional<platform::Data> uuid;
    // The image UUID keeps whatever length was recorded; only the report UUID must be 16 bytes.
    if (image->has_uuid) uuid = platform::Data(image->uuid.data, image->uuid.data + image->uuid.len);
    std::shared_ptr<const ReportProcessorInfo> codeType;
    // An image's code type is optional and does not change maskArm64ePc.
    if (image->code_type != nullptr) {
      auto p = x.processor(image->code_type);
      if (!p) return p.error();
      codeType = std::move(p.value());
    }
    report->images_.push_back(std::make_shared<const ReportBinaryImageInfo>(
        std::move(codeType), image->base_address, image->size, image->name, std::move(uuid)));
  }

  // 10. The language exception.
  if (const Crash__CrashReport__Exception* exception = m.exception) {
    if (exception->name == nullptr) return invalid(localized("Crash report is missing exception name field"));
    if (exception->reason == nullptr) return invalid(localized("Crash report is missing exception reason field"));
    std::optional<ReportStackFrames> frames;
    // No frames gives an absent list, not an empty one.
    if (exception->n_frames > 0) {
      auto f = x.frames(exception->frames, exception->n_frames);
      if (!f) return f.error();
      frames = std::move(f.value());
    }
    report->exceptionInfo_ = std::make_shared<const ReportExceptionInfo>(exception->name, exception->reason, std::move(frames));
  }

  // 11. The application's own bytes.
  if (m.has_custom_data) {
    // Copied byte for byte, because the message is freed once extraction ends.
    report->customData_ = platform::Data(m.custom_data.data, m.custom_data.data + m.custom_data.len);
  }

  return std::shared_ptr<const Report>(std::move(report));
}

}  // namespace crash
