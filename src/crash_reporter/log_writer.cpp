/*
 * Builds a crash report as a protobuf-style byte stream. Beforehand, crash_log_writer_init fills a
 * crash_log_writer_t with malloc'd copies of host, machine, application and process values;
 * crash_log_writer_set_exception and crash_log_writer_set_custom_data add optional parts;
 * crash_log_writer_free releases them all. At crash time crash_log_writer_write suspends every
 * other thread, writes a magic and version byte, then one length-delimited message per section,
 * thread and image, and resumes the threads. Each message is sized by running its body with a null
 * file, then its tag and length are written and the body runs again on the file.
 */
#include "crash_reporter/log_writer.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/utsname.h>
#include <unistd.h>

#include "crash_reporter/async/frame_cursor.h"
#include "crash_reporter/async/symbolication.h"
#include "crash_reporter/host_info.h"
#include "crash_reporter/os/threads.h"
#include "platform/uuid.h"

namespace os = crash::os;

namespace {

// Makes the writer's fields visible to a crash handler that reads them later, possibly on another
// thread (the exception server's). A sequentially consistent read-modify-write orders every
// earlier store like a full fence does, and unlike a bare fence ThreadSanitizer understands it.
std::atomic<std::uint32_t> gWriterPublications{0};
// Called as the last step of crash_log_writer_init, on both its return paths, and of
// crash_log_writer_set_exception; crash_log_writer_set_custom_data and crash_log_writer_free do
// not call it.
void publishWriterState() { gWriterPublications.fetch_add(1, std::memory_order_seq_cst); }

// --- Set-up side ------------------------------------------------------------------------------

// Checks that hold whatever the build type: a broken one means a caller misuses the writer.
#define CRASH_WRITER_CHECK(condition)                                                    \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "[CrashReporter] check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

// A copy of `length` bytes with a NUL after them (not counted).
crash_log_writer_text_t makeText(const char* bytes, std::size_t length) {
  // A failed allocation gives {0, nullptr}, which packText writes as an empty field and freeText
  // can release.
  auto* copy = static_cast<char*>(std::malloc(length + 1));
  if (copy == nullptr) return {0, nullptr};
  // With length 0 nothing is copied, so `bytes` may be null only then.
  if (length > 0) std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return {length, copy};
}

// A null text becomes an allocated empty string, not a null one.
crash_log_writer_text_t makeText(const char* text) { return makeText(text, text == nullptr ? 0 : std::strlen(text)); }

void freeText(crash_log_writer_text_t* text) {
  // Fields are reset after the free, so freeing the same text twice is harmless.
  std::free(text->bytes);
  text->bytes = nullptr;
  text->length = 0;
}

// The kernel release as major.minor, with ".patch" when the patch is 1 or more; "0.0" when uname
// fails.
crash_log_writer_text_t kernelVersion() {
  utsname names{};
  std::uint64_t major = 0, minor = 0, patch = 0;
  // The scan may stop early and leave later parts at 0: "6.1.0-18-amd64" gives 6.1.0 and is
  // written "6.1", while "5.15.3" is written in full.
  if (::uname(&names) == 0) std::sscanf(names.release, "%" SCNu64 ".%" SCNu64 ".%" SCNu64, &major, &minor, &patch);
  char text[96];
  if (patch >= 1) {
    std::snprintf(text, sizeof(text), "%" PRIu64 ".%" PRIu64 ".%" PRIu64, major, minor, patch);
  } else {
    std::snprintf(text, sizeof(text), "%" PRIu64 ".%" PRIu64, major, minor);
  }
  return makeText(text);
}

// Widens through int64 so negatives keep their sign: -1 becomes 0xFFFFFFFFFFFFFFFF, where a cast
// through uint32 would give 0xFFFFFFFF.
std::uint64_t signExtended(std::int32_t value) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(value)); }

// --- Crash path -------------------------------------------------------------------------------

// Wire types.
constexpr std::uint8_t kWireVarint = 0;
constexpr std::uint8_t kWireFixed64 = 1;
constexpr std::uint8_t kWireLengthDelimited = 2;
constexpr std::uint8_t kWireFixed32 = 5;

// Field ids at or above this no longer fit a 32-bit tag.
constexpr std::uint32_t kFirstWideFieldId = 1U << 29;
// A tag (at most 5 bytes) and a 10-byte varint, with room to spare.
constexpr std::size_t kFieldBufferSize = 24;

// Seven bits per byte, lowest first, with the top bit set on every byte but the last: 300 is
// written 0xAC 0x02. At most 5 bytes for 32-bit values and 10 for 64-bit ones.
template <typename Unsigned>
std::size_t varint(Unsigned value, std::uint8_t* out) {
  std::size_t n = 0;
  while (value >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(value);
  return n;
}

std::size_t varint32(std::uint32_t value, std::uint8_t* out) { return varint(value, out); }

// At most 10 bytes; values that fit 32 bits take the 32-bit routine.
std::size_t varint64(std::uint64_t value, std::uint8_t* out) {
  return value <= UINT32_MAX ? varint32(static_cast<std::uint32_t>(value), out) : varint(value, out);
}

std::size_t fixed(const void* value, std::size_t size, std::uint8_t* out) {
  // Every host we build for is little-endian: the bytes as stored are the wire bytes.
  crash_async_memcpy(out, value, size);
  return size;
}

std::size_t tag(std::uint32_t fieldId, std::uint8_t wireType, std::uint8_t* out) {
  // The id is shifted three places to make room for the wire type; ids from 2^29 up would lose
  // their top bits in 32 bits, so they are shifted as 64-bit values. Field 6 with wire type 2 is
  // (6 << 3) | 2 = 0x32, one byte.
  const std::size_t n = fieldId < kFirstWideFieldId ? varint32(fieldId << 3, out)
                                                    : varint64(static_cast<std::uint64_t>(fieldId) << 3, out);
  // The low three bits of the first varint byte are the low bits of fieldId << 3, always zero, so
  // the wire type can be ORed in after encoding.
  out[0] |= wireType;
  return n;
}

// A null file is the sizing pass: nothing is written, while callers still count the bytes.
void put(crash_async_file_t* file, const void* data, std::size_t length) {
  // Failures are silent: a cut report is still the best we can leave.
  if (file != nullptr && length > 0) crash_async_file_write(file, data, length);
}

std::size_t packBytes(crash_async_file_t* file, std::uint32_t fieldId, const void* data, std::uint64_t length) {
  const crash_writer_bytes_t bytes = {length, data};
  return crash_writer_pack(file, fieldId, CRASH_WRITER_TYPE_BYTES, &bytes);
}

std::size_t packText(crash_async_file_t* file, std::uint32_t fieldId, const crash_log_writer_text_t& text) {
  // A text whose copy failed is written as an empty field, so the field is still present.
  return packBytes(file, fieldId, text.bytes != nullptr ? text.bytes : "", text.bytes != nullptr ? text.length : 0);
}

std::size_t packUint64(crash_async_file_t* file, std::uint32_t fieldId, std::uint64_t value) {
  return crash_writer_pack(file, fieldId, CRASH_WRITER_TYPE_UINT64, &value);
}

std::size_t packUint32(crash_async_file_t* file, std::uint32_t fieldId, std::uint32_t value) {
  return crash_writer_pack(file, fieldId, CRASH_WRITER_TYPE_UINT32, &value);
}

std::size_t packBool(crash_async_file_t* file, std::uint32_t fieldId, bool value) {
  // Always one byte, 0 or 1.
  const std::uint8_t byte = value ? 1 : 0;
  return crash_writer_pack(file, fieldId, CRASH_WRITER_TYPE_BOOL, &byte);
}

// Enum values go through crash_writer_pack's default branch, which reads the four bytes as uint32.
std::size_t packEnum(crash_async_file_t* file, std::uint32_t fieldId, std::int32_t value) {
  return crash_writer_pack(file, fieldId, CRASH_WRITER_TYPE_ENUM, &value);
}

// A nested message: a sizing pass of `body` with no file, the tag and length, then the body.
template <typename Body>
std::size_t packMessage(crash_async_file_t* file, std::uint32_t fieldId, Body body) {
  // body(nullptr) returns the body's byte count without writing. The body must return the same
  // count on both passes, since the length prefix comes from this one.
  const auto size = static_cast<std::uint32_t>(body(nullptr));
  const std::size_t head = crash_writer_pack(file, fieldId, CRASH_WRITER_TYPE_MESSAGE, &size);
  // With a null file the body runs once only, and the return still counts tag, length and body, so
  // an enclosing message can size this one.
  if (file != nullptr) body(file);
  return head + size;
}

// Field numbers of the report's messages.
namespace field {
constexpr std::uint32_t kSystemInfo = 1, kApplicationInfo = 2, kThreads = 3, kBinaryImages = 4, kException = 5,
                        kSignal = 6, kProcessInfo = 7, kMachineInfo = 8, kReportInfo = 9, kCustomData = 10;
}  // namespace field

// Every report's system info carries this operating system value and kArchitectureUnknown whatever
// the host; the host's CPU type goes into machine info instead.
constexpr std::int32_t kOperatingSystemIPhoneOS = 1;
constexpr std::int32_t kArchitectureUnknown = 6;
constexpr std::int32_t kTypeEncodingMach = 1;
// Seven bytes with no NUL, followed by the one-byte version; these eight bytes come before the
// first field.
constexpr char kReportMagic[] = {'c', 'r', 'a', 's', 'h', 'r', 'p'};
constexpr std::uint8_t kReportVersion = 1;

// One processor message (encoding, type, subtype), used for machine info and for each image.
std::size_t writeProcessor(crash_async_file_t* file, std::uint64_t type, std::uint64_t subtype) {
  return packEnum(file, 1, kTypeEncodingMach) + packUint64(file, 2, type) + packUint64(file, 3, subtype);
}

// Where one report's frames look their images and symbols up.
struct FrameSource {
  // Gives writeFrame the symbol strategy; images may be null, and then frames carry only their pc.
  const crash_log_writer_t* writer;
  crash_async_image_list_t* images;
  // One cache for the whole write, set up and freed by crash_log_writer_write.
  crash_async_symbol_cache_t* cache;
};

// Carries a callback's result out of crash_async_find_symbol: the file to write to (null when
// sizing) and the byte count of the symbol fields.
struct SymbolSink {
  crash_async_file_t* file;
  std::size_t size;
};

// A symbol message's fields: name as field 1, address as field 2.
std::size_t writeSymbolFields(crash_async_file_t* file, std::uint64_t address, const char* name) {
  return crash_writer_pack(file, 1, CRASH_WRITER_TYPE_STRING, name) + packUint64(file, 2, address);
}

// The callback of the sizing lookup: counts the fields without writing.
void symbolSizer(std::uint64_t address, const char* name, void* context) {
  static_cast<SymbolSink*>(context)->size = writeSymbolFields(nullptr, address, name);
}

void symbolWriter(std::uint64_t address, const char* name, void* context) {
  auto* sink = static_cast<SymbolSink*>(context);
  sink->size = writeSymbolFields(sink->file, address, name);
}

std::size_t writeFrame(crash_async_file_t* file, const FrameSource& source, std::uint64_t pc, bool pcIsReturnAddress) {
  // The pc goes out as it is; a return address finds its call's image and symbol at pc - 1.
  std::size_t rv = packUint64(file, 3, pc);
  // Without an image list there is nothing to look up, and the frame holds only its pc.
  if (source.images == nullptr) return rv;
  // The pc > 0 test keeps a zero return address from wrapping to the top of the address space.
  const std::uint64_t lookup = pcIsReturnAddress && pc > 0 ? pc - 1 : pc;
  // Brackets every use of the list; each path from here reaches the matching false below, which an
  // early return in between would skip.
  crash_async_image_list_set_reading(source.images, true);
  crash_async_image_t* image = crash_async_image_containing_address(source.images, lookup);
  const std::uint32_t strategy = source.writer->symbol_strategy;
  // A frame outside every image, or a strategy of NONE, gets no symbol field.
  if (image != nullptr && strategy != CRASH_ASYNC_SYMBOL_STRATEGY_NONE) {
    SymbolSink sizing = {nullptr, 0};
    // The symbol is looked up twice, once to size and once to write, with the same image,
    // strategy, cache and address; the header below carries the first lookup's size. When the
    // sizing lookup fails, no symbol field is written.
    if (crash_async_find_symbol(image, strategy, source.cache, lookup, symbolSizer, &sizing) == CRASH_E_NONE) {
      const auto size = static_cast<std::uint32_t>(sizing.size);
      // Counted in both passes, so the frame's size matches what the writing pass emits.
      rv += crash_writer_pack(file, 6, CRASH_WRITER_TYPE_MESSAGE, &size) + size;
      if (file != nullptr) {
        SymbolSink writing = {file, 0};
        crash_async_find_symbol(image, strategy, source.cache, lookup, symbolWriter, &writing);
      }
    }
  }
  crash_async_image_list_set_reading(source.images, false);
  return rv;
}

// Registers any thread state can hold, with room to spare.
constexpr std::size_t kMaxRegisters = 64;

// One thread's walk, made once and written by both passes: what the sizing pass measures is then
// exactly what the writing pass writes. Lives on the crashing thread's stack (about 6 KiB).
struct ThreadWalk {
  // Registers kept, at most kMaxRegisters; 0 for threads other than the crashed one.
  std::size_t registerCount;
  const char* registerNames[kMaxRegisters];
  std::uint64_t registerValues[kMaxRegisters];
  // Frames kept, at most kCrashWriterMaxFrames.
  std::size_t frameCount;
  std::uint64_t pcs[kCrashWriterMaxFrames];
  // Per frame, whether pcs[i] is a return address, which makes the lookup use pc - 1.
  bool pcIsReturnAddress[kCrashWriterMaxFrames];
};

// Walks a thread from `state`; with `crashed`, also keeps the registers of its innermost frame.
void walkThread(const FrameSource& source, const crash_async_thread_state_t* state, bool crashed, ThreadWalk* walk) {
  walk->registerCount = 0;
  walk->frameCount = 0;
  // A thread without readable state gets an empty walk, so its thread message holds a number and
  // crashed flag only.
  if (state == nullptr) return;
  crash_frame_cursor_t cursor;
  if (crash_frame_cursor_init(&cursor, os::mach_task_self(), state, source.images) != CRASH_FRAME_E_NONE)
    return;
  // The cursor is advanced once before any register is read; if even that fails the walk stays
  // empty.
  if (crash_frame_cursor_next(&cursor) != CRASH_FRAME_E_NONE) {
    crash_frame_cursor_free(&cursor);
    return;
  }
  if (crashed) {
    const std::size_t count = crash_frame_cursor_get_regcount(&cursor);
    // Registers beyond kMaxRegisters are dropped.
    for (std::size_t i = 0; i < count && i < kMaxRegisters; ++i) {
      const auto reg = static_cast<crash_regnum_t>(i);
      const char* name = crash_frame_cursor_get_regname(&cursor, reg);
      std::uint64_t value = 0;
      // An unreadable register is recorded as 0 so names and values stay paired.
      if (crash_frame_cursor_get_reg(&cursor, reg, &value) != CRASH_FRAME_E_NONE) value = 0;
      // A null name becomes "", since the writer takes the string's length with strlen.
      walk->registerNames[i] = name != nullptr ? name : "";
      walk->registerValues[i] = value;
      walk->registerCount = i + 1;
    }
  }
  // Stops at kCrashWriterMaxFrames, at the first frame whose pc cannot be read, or when the cursor
  // cannot step further; the last frame read is still kept.
  while (walk->frameCount < kCrashWriterMaxFrames) {
    std::uint64_t pc = 0;
    if (crash_frame_cursor_get_reg(&cursor, CRASH_REG_IP, &pc) != CRASH_FRAME_E_NONE) break;
    walk->pcs[walk->frameCount] = pc;
    walk->pcIsReturnAddress[walk->frameCount] = crash_frame_cursor_pc_is_return_address(&cursor);
    ++walk->frameCount;
    if (crash_frame_cursor_next(&cursor) != CRASH_FRAME_E_NONE) break;
  }
  // Every path that initialized the cursor frees it.
  crash_frame_cursor_free(&cursor);
}

// One thread: its number and crashed flag, the registers of a crashed thread, then its frames.
std::size_t writeThread(crash_async_file_t* file, const FrameSource& source, std::uint32_t number, bool crashed,
                        const ThreadWalk& walk) {
  // Field 1 is the thread number, 3 the crashed flag, 4 one message per register (name, value), 2
  // one message per frame; registers come before frames on the wire.
  std::size_t rv = packUint32(file, 1, number) + packBool(file, 3, crashed);
  for (std::size_t i = 0; i < walk.registerCount; ++i) {
    rv += packMessage(file, 4, [&](crash_async_file_t* f) {
      return crash_writer_pack(f, 1, CRASH_WRITER_TYPE_STRING, walk.registerNames[i]) +
             packUint64(f, 2, walk.registerValues[i]);
    });
  }
  for (std::size_t i = 0; i < walk.frameCount; ++i) {
    rv += packMessage(file, 2, [&](crash_async_file_t* f) {
      return writeFrame(f, source, walk.pcs[i], walk.pcIsReturnAddress[i]);
    });
  }
  return rv;
}

std::size_t writeImage(crash_async_file_t* file, const crash_async_image_t* image) {
  // The size goes out as field 2 before the base address in field 1.
  std::size_t rv = packUint64(file, 2, crash_async_image_text_size(image)) +
                   packUint64(file, 1, crash_async_image_header_address(image));
  const char* name = crash_async_image_name(image);
  rv += crash_writer_pack(file, 3, CRASH_WRITER_TYPE_STRING, name != nullptr ? name : "");
  std::uint8_t uuid[16];
  // The UUID field appears only when the image has one.
  if (crash_async_image_uuid(image, uuid)) rv += packBytes(file, 4, uuid, sizeof(uuid));
  // The header's values, zero-extended.
  const std::uint64_t type = static_cast<std::uint32_t>(crash_async_image_cpu_type(image));
  const std::uint64_t subtype = static_cast<std::uint32_t>(crash_async_image_cpu_subtype(image));
  rv += packMessage(file, 5, [&](crash_async_file_t* f) { return writeProcessor(f, type, subtype); });
  return rv;
}

std::size_t writeException(crash_async_file_t* file, const FrameSource& source) {
  const auto& exception = source.writer->uncaught_exception;
  // Callers must check has_exception first; a writer without one aborts here.
  CRASH_WRITER_CHECK(exception.has_exception);
  // A null name or reason, as from a failed copy, is written as an empty string.
  std::size_t rv = crash_writer_pack(file, 1, CRASH_WRITER_TYPE_STRING, exception.name != nullptr ? exception.name : "") +
                   crash_writer_pack(file, 2, CRASH_WRITER_TYPE_STRING, exception.reason != nullptr ? exception.reason : "");
  // Each exception frame is treated as a return address, and at most kCrashWriterMaxFrames are
  // written.
  for (std::size_t i = 0; i < exception.callstack_count && i < kCrashWriterMaxFrames; ++i) {
    const std::uint64_t pc = exception.callstack[i];
    rv += packMessage(file, 3, [&](crash_async_file_t* f) { return writeFrame(f, source, pc, true); });
  }
  return rv;
}

std::size_t writeSignal(crash_async_file_t* file, const crash_signal_record_t* signal) {
  // Used when there is no signal record or no BSD part, so name, code and address then come from
  // signal 0, code 0 and address 0.
  static constexpr crash_async_signal_record_t kNoSignal = {0, 0, 0};
  const crash_async_signal_record_t& bsd = signal != nullptr && signal->bsd_info != nullptr ? *signal->bsd_info : kNoSignal;
  char nameText[kCrashWriterNumberTextSize];
  char codeText[kCrashWriterNumberTextSize];
  const char* name = crash_async_signal_signame(bsd.signo);
  // A signal without a name is written as "#" and its number, e.g. 99 as "#99"; codes the same
  // way.
  if (name == nullptr) {
    crash_writer_number_text(nameText, bsd.signo);
    name = nameText;
  }
  const char* code = crash_async_signal_sigcode(bsd.signo, bsd.code);
  if (code == nullptr) {
    crash_writer_number_text(codeText, bsd.code);
    code = codeText;
  }
  std::size_t rv = crash_writer_pack(file, 1, CRASH_WRITER_TYPE_STRING, name) +
                   crash_writer_pack(file, 2, CRASH_WRITER_TYPE_STRING, code) + packUint64(file, 3, bsd.address);
  // The Mach part is optional: its type, sign-extended, then each code as a repeated field 2; a
  // null codes array writes no codes.
  if (signal != nullptr && signal->mach_info != nullptr) {
    const crash_mach_exception_t& mach = *signal->mach_info;
    rv += packMessage(file, 4, [&](crash_async_file_t* f) {
      std::size_t n = packUint64(f, 1, signExtended(mach.type));
      for (std::uint32_t i = 0; i < mach.code_count && mach.codes != nullptr; ++i) n += packUint64(f, 2, mach.codes[i]);
      return n;
    });
  }
  return rv;
}

}  // namespace

// --- Set-up side ------------------------------------------------------------------------------

crash_error_t crash_log_writer_init(crash_log_writer_t* writer, const char* app_identifier, const char* app_version,
                                    const char* app_marketing_version, std::uint32_t symbol_strategy,
                                    bool user_requested) {
  // Zeroing everything first lets crash_log_writer_free run on a writer that returned early, and
  // leaves optional parts absent.
  std::memset(writer, 0, sizeof(*writer));
  writer->symbol_strategy = symbol_strategy;
  writer->report_info.user_requested = user_requested;
  // A fresh random UUID per writer, written as report info field 2.
  const platform::Uuid uuid = platform::Uuid::random();
  std::memcpy(writer->report_info.uuid, uuid.bytes().data(), sizeof(writer->report_info.uuid));
  writer->application_info.identifier = makeText(app_identifier);
  writer->application_info.version = makeText(app_version);
  writer->application_info.marketing_version = makeText(app_marketing_version);
  os::thread_handshake_install();

  const std::optional<crash::ProcessInfo> process = crash::ProcessInfo::currentProcessInfo();
  // Without process info, init returns CRASH_E_INVAL after publishing the app values; system,
  // machine and process fields stay zero, and a later write emits them as empty or 0, with no
  // machine model.
  if (!process) {
    publishWriterState();
    return CRASH_E_INVAL;
  }

  writer->system_info.version = kernelVersion();
  // An unreadable build number is recorded as an empty string.
  char* build = crash_sysctl_string("kern.osversion");
  writer->system_info.build = makeText(build != nullptr ? build : "");
  std::free(build);

  // An unreadable model leaves the text null, so machine info omits field 1.
  if (char* model = crash_sysctl_string("hw.machine")) {
    writer->machine_info.model = makeText(model);
    std::free(model);
  }
  std::int32_t value = 0;
  // Each value is 0 when its name cannot be read; type and subtype are sign-extended.
  writer->machine_info.cpu_type = crash_sysctl_int("hw.cputype", &value) ? signExtended(value) : 0;
  writer->machine_info.cpu_subtype = crash_sysctl_int("hw.cpusubtype", &value) ? signExtended(value) : 0;
  writer->machine_info.processor_count =
      crash_sysctl_int("hw.physicalcpu_max", &value) ? static_cast<std::uint32_t>(value) : 0;
  writer->machine_info.logical_processor_count =
      crash_sysctl_int("hw.logicalcpu_max", &value) ? static_cast<std::uint32_t>(value) : 0;

  auto& info = writer->process_info;
  info.process_id = static_cast<std::uint32_t>(process->processID());
  info.process_name = makeText(process->processName() ? process->processName()->c_str() : "");
  // The path with its NUL: the recorded length is the buffer size a size query reports.
  char path[PATH_MAX];
  // readlink adds no NUL, so one byte is kept free for it; a failure records an empty path.
  const ssize_t pathLength = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (pathLength > 0) path[pathLength] = '\0';
  // The recorded length counts the NUL: "/bin/app" is stored as 9 bytes.
  info.process_path = pathLength > 0 ? makeText(path, static_cast<std::size_t>(pathLength) + 1) : makeText("");
  info.start_time = static_cast<std::uint64_t>(process->startTime().tv_sec);
  info.parent_process_id = static_cast<std::uint32_t>(process->parentProcessID());
  // The parent is queried on its own; if that fails its name is empty.
  const std::optional<crash::ProcessInfo> parent = crash::ProcessInfo::create(process->parentProcessID());
  info.parent_process_name = makeText(parent && parent->processName() ? parent->processName()->c_str() : "");
  std::int32_t native = 1;
  // Native unless the value reads as 0: a name that cannot be read, as with ENOENT, counts as
  // native.
  info.native = !(crash_sysctl_int("sysctl.proc_native", &native) && native == 0);

  publishWriterState();
  return CRASH_E_NONE;
}

void crash_log_writer_set_exception(crash_log_writer_t* writer, const platform::LanguageException& exception) {
  auto& recorded = writer->uncaught_exception;
  // At most one exception per writer; a second call aborts, also after crash_log_writer_free,
  // which leaves has_exception set.
  CRASH_WRITER_CHECK(writer->uncaught_exception.has_exception == false);
  recorded.has_exception = true;
  recorded.name = strdup(exception.name().c_str());
  // A missing reason is stored as "".
  recorded.reason = strdup(exception.reason() ? exception.reason()->c_str() : "");
  const std::vector<std::uint64_t> addresses = exception.callStackReturnAddresses();
  // An empty call stack, or a failed allocation, leaves callstack_count at 0, so the exception is
  // written without frames.
  if (!addresses.empty()) {
    const std::size_t count = addresses.size();
    recorded.callstack = static_cast<std::uint64_t*>(std::malloc(count * sizeof(std::uint64_t)));
    if (recorded.callstack != nullptr) {
      std::size_t i = 0;
      for (std::uint64_t address : addresses) {
        CRASH_WRITER_CHECK(i < count);
        recorded.callstack[i++] = address;
      }
      recorded.callstack_count = count;
    }
  }
  publishWriterState();
}

void crash_log_writer_set_custom_data(crash_log_writer_t* writer, const platform::Data* data) {
  // Each call replaces the previous data; null just clears it.
  std::free(writer->custom_data.bytes);
  writer->custom_data.bytes = nullptr;
  writer->custom_data.length = 0;
  if (data == nullptr) return;
  // One spare byte: an empty blob is still present.
  writer->custom_data.bytes = static_cast<std::uint8_t*>(std::malloc(data->size() + 1));
  // On a failed allocation bytes stays null and the field is left out of the report.
  if (writer->custom_data.bytes == nullptr) return;
  if (!data->empty()) std::memcpy(writer->custom_data.bytes, data->data(), data->size());
  // Length may be 0 with non-null bytes: an empty blob is still written as field 10.
  writer->custom_data.length = data->size();
}

void crash_log_writer_free(crash_log_writer_t* writer) {
  freeText(&writer->system_info.version);
  freeText(&writer->system_info.build);
  freeText(&writer->machine_info.model);
  freeText(&writer->application_info.identifier);
  freeText(&writer->application_info.version);
  freeText(&writer->application_info.marketing_version);
  freeText(&writer->process_info.process_name);
  freeText(&writer->process_info.process_path);
  freeText(&writer->process_info.parent_process_name);
  auto& exception = writer->uncaught_exception;
  // The exception's strings and call stack are freed only when one was set; has_exception itself
  // stays true.
  if (exception.has_exception) {
    std::free(exception.name);
    std::free(exception.reason);
    std::free(exception.callstack);
    exception.name = nullptr;
    exception.reason = nullptr;
    exception.callstack = nullptr;
    exception.callstack_count = 0;
  }
  std::free(writer->custom_data.bytes);
  writer->custom_data.bytes = nullptr;
  writer->custom_data.length = 0;
}

// --- Crash path -------------------------------------------------------------------------------

void crash_writer_number_text(char out[kCrashWriterNumberTextSize], std::int32_t number) {
  // Crash path: what "#%d" would print, cut to the buffer as snprintf cuts.
  char digits[12];
  std::size_t d = 0;
  // Negating the unsigned value also handles INT32_MIN: -2147483648 becomes 2147483648, which int
  // negation could not hold.
  auto magnitude = static_cast<std::uint32_t>(number);
  if (number < 0) magnitude = 0U - magnitude;
  // Digits come out least significant first and are copied back reversed.
  do {
    digits[d++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  std::size_t n = 0;
  constexpr std::size_t kLast = kCrashWriterNumberTextSize - 1;
  out[n++] = '#';
  // Output keeps leading characters and drops the rest once kLast is reached; -42 gives "#-42".
  if (number < 0 && n < kLast) out[n++] = '-';
  while (d > 0 && n < kLast) out[n++] = digits[--d];
  out[n] = '\0';
}

std::size_t crash_writer_pack(crash_async_file_t* file, std::uint32_t field_id, std::uint32_t type, const void* value) {
  // Crash path: the tag and value are encoded on the stack and handed over in one write; string
  // and byte data follow in a second one.
  // The wire type of each field type, by type code.
  static constexpr std::uint8_t kWireTypes[CRASH_WRITER_TYPE_MESSAGE + 1] = {
      kWireVarint, kWireVarint, kWireFixed32, kWireVarint, kWireVarint, kWireFixed64,
      kWireVarint, kWireFixed32, kWireVarint, kWireFixed64, kWireFixed32, kWireFixed64,
      kWireVarint, kWireVarint, kWireLengthDelimited, kWireLengthDelimited, kWireLengthDelimited};
  // Type codes above MESSAGE have no entry in the table and abort.
  if (type > CRASH_WRITER_TYPE_MESSAGE) std::abort();
  // Tag and value share this buffer: at most 5 bytes of tag and 10 of varint.
  std::uint8_t buffer[kFieldBufferSize];
  std::size_t n = tag(field_id, kWireTypes[type], buffer);
  std::uint8_t* out = buffer + n;
  const void* data = nullptr;
  std::size_t dataLength = 0;
  switch (type) {
    case CRASH_WRITER_TYPE_INT32: {
      const auto v = *static_cast<const std::int32_t*>(value);
      // Negative values are sign-extended to 64 bits and take 10 bytes: -1 becomes nine 0xFF bytes
      // and then 0x01.
      n += v < 0 ? varint64(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), out)
                 : varint32(static_cast<std::uint32_t>(v), out);
      break;
    }
    case CRASH_WRITER_TYPE_SINT32: {
      const auto v = *static_cast<const std::int32_t*>(value);
      // Zigzag: -1 becomes 1, 1 becomes 2, -2 becomes 3, so small magnitudes stay short.
      n += varint32((static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31), out);
      break;
    }
    case CRASH_WRITER_TYPE_SINT64: {
      const auto v = *static_cast<const std::int64_t*>(value);
      n += varint64((static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63), out);
      break;
    }
    case CRASH_WRITER_TYPE_SFIXED32:
    case CRASH_WRITER_TYPE_FIXED32:
    case CRASH_WRITER_TYPE_FLOAT:
      n += fixed(value, 4, out);
      break;
    case CRASH_WRITER_TYPE_SFIXED64:
    case CRASH_WRITER_TYPE_FIXED64:
    case CRASH_WRITER_TYPE_DOUBLE:
      n += fixed(value, 8, out);
      break;
    case CRASH_WRITER_TYPE_INT64:
    case CRASH_WRITER_TYPE_UINT64:
      n += varint64(*static_cast<const std::uint64_t*>(value), out);
      break;
    case CRASH_WRITER_TYPE_BOOL:
      *out = *static_cast<const std::uint8_t*>(value);
      n += 1;
      break;
    case CRASH_WRITER_TYPE_STRING:
      data = value;
      // The value must be NUL-terminated; its bytes follow in the second write, not in the buffer.
      dataLength = std::strlen(static_cast<const char*>(value));
      n += varint32(static_cast<std::uint32_t>(dataLength), out);
      break;
    case CRASH_WRITER_TYPE_BYTES: {
      const auto* bytes = static_cast<const crash_writer_bytes_t*>(value);
      data = bytes->data;
      dataLength = static_cast<std::uint32_t>(bytes->len);  // the low 32 bits, as the length prefix says
      n += varint32(static_cast<std::uint32_t>(dataLength), out);
      break;
    }
    default:  // uint32, enum, and a message's length
      // Reads four bytes; a message header passes its size here.
      n += varint32(*static_cast<const std::uint32_t*>(value), out);
      break;
  }
  // Two writes: the tag and value or length from the buffer, then the string or byte data if there
  // is any.
  put(file, buffer, n);
  put(file, data, dataLength);
  // The same total with or without a file, which is what every sizing pass relies on.
  return n + dataLength;
}

crash_error_t crash_log_writer_write(crash_log_writer_t* writer, os::thread_t crashed_thread,
                                     crash_async_image_list_t* image_list, crash_async_file_t* file,
                                     const crash_signal_record_t* signal,
                                     const crash_async_thread_state_t* current_state) {
  // Runs in the crashing thread's signal handler or on the exception thread: no allocation, no
  // lock. Every other thread stays stopped from here to the end of the write.
  const os::task_t task = os::mach_task_self();
  const os::thread_t self = crash_mach_thread_self();
  os::thread_act_array_t threads = nullptr;
  os::mach_msg_type_number_t threadCount = 0;
  // If the thread list cannot be read, no thread is suspended and no thread messages are written.
  if (os::task_threads(task, &threads, &threadCount) != os::KERN_SUCCESS) threadCount = 0;
  for (os::mach_msg_type_number_t i = 0; i < threadCount; ++i) {
    if (threads[i] != self) os::thread_suspend(threads[i]);
  }

  crash_async_symbol_cache_t cache;
  crash_async_symbol_cache_init(&cache);
  const FrameSource source = {writer, image_list, &cache};

  // The magic and version byte go out bare, without tags, before the first message.
  put(file, kReportMagic, sizeof(kReportMagic));
  put(file, &kReportVersion, sizeof(kReportVersion));

  // Sections go out in this order: report info, system, machine, application, process, threads,
  // images, exception, signal, custom data.
  packMessage(file, field::kReportInfo, [&](crash_async_file_t* f) {
    return packBool(f, 1, writer->report_info.user_requested) +
           packBytes(f, 2, writer->report_info.uuid, sizeof(writer->report_info.uuid));
  });

  // Dated by the wall clock that dates everything else the process records (the sessions a crash
  // is filed under). Not time(): it reads the kernel's coarse clock, which still shows the last
  // second for up to a tick after a new one began, and would date the crash before events that
  // came before it. clock_gettime is async-signal-safe.
  timespec now{};
  // 0 when the clock cannot be read.
  const std::int64_t timestamp = ::clock_gettime(CLOCK_REALTIME, &now) == 0 ? static_cast<std::int64_t>(now.tv_sec) : 0;
  packMessage(file, field::kSystemInfo, [&](crash_async_file_t* f) {
    // System info fields go out in the order 1, 2, 5, 3, 4.
    return packEnum(f, 1, kOperatingSystemIPhoneOS) + packText(f, 2, writer->system_info.version) +
           packText(f, 5, writer->system_info.build) + packEnum(f, 3, kArchitectureUnknown) +
           crash_writer_pack(f, 4, CRASH_WRITER_TYPE_INT64, &timestamp);
  });

  packMessage(file, field::kMachineInfo, [&](crash_async_file_t* f) {
    const auto& machine = writer->machine_info;
    // A null model omits field 1; the other texts are always written, empty if unset.
    std::size_t rv = machine.model.bytes != nullptr ? packText(f, 1, machine.model) : 0;
    rv += packMessage(f, 2, [&](crash_async_file_t* g) { return writeProcessor(g, machine.cpu_type, machine.cpu_subtype); });
    return rv + packUint32(f, 3, machine.processor_count) + packUint32(f, 4, machine.logical_processor_count);
  });

  packMessage(file, field::kApplicationInfo, [&](crash_async_file_t* f) {
    const auto& app = writer->application_info;
    return packText(f, 1, app.identifier) + packText(f, 2, app.version) + packText(f, 3, app.marketing_version);
  });

  packMessage(file, field::kProcessInfo, [&](crash_async_file_t* f) {
    const auto& process = writer->process_info;
    return packText(f, 1, process.process_name) + packUint32(f, 2, process.process_id) +
           packText(f, 3, process.process_path) + packText(f, 4, process.parent_process_name) +
           packUint32(f, 5, process.parent_process_id) + packBool(f, 6, process.native) +
           packUint64(f, 7, process.start_time);
  });

  // Counts only threads that get a message, so a skipped writing thread takes no number: with
  // threads A, self, B and no current_state, A is 0 and B is 1.
  std::uint32_t threadNumber = 0;
  for (os::mach_msg_type_number_t i = 0; i < threadCount; ++i) {
    const os::thread_t thread = threads[i];
    const crash_async_thread_state_t* state = nullptr;
    crash_async_thread_state_t read;
    if (thread == self) {
      // The writing thread's own registers come only from current_state; without it that thread is
      // left out.
      if (current_state == nullptr) continue;
      state = current_state;
    } else if (crash_async_thread_state_mach_thread_init(&read, thread) == CRASH_E_NONE) {
      state = &read;
    }
    // Only the thread equal to crashed_thread keeps its registers in the walk.
    const bool crashed = thread == crashed_thread;
    const std::uint32_t number = threadNumber++;
    // Walked once, outside packMessage, so the sizing and writing passes use the same frames.
    ThreadWalk walk;
    walkThread(source, state, crashed, &walk);
    packMessage(file, field::kThreads,
                [&](crash_async_file_t* f) { return writeThread(f, source, number, crashed, walk); });
  }

  // Without an image list, no image messages are written.
  if (image_list != nullptr) {
    crash_async_image_list_set_reading(image_list, true);
    for (crash_async_image_t* image = crash_async_image_list_next(image_list, nullptr); image != nullptr;
         image = crash_async_image_list_next(image_list, image)) {
      packMessage(file, field::kBinaryImages, [&](crash_async_file_t* f) { return writeImage(f, image); });
    }
    crash_async_image_list_set_reading(image_list, false);
  }

  if (writer->uncaught_exception.has_exception) {
    packMessage(file, field::kException, [&](crash_async_file_t* f) { return writeException(f, source); });
  }

  // Always written, even with a null signal, as signal 0 at address 0.
  packMessage(file, field::kSignal, [&](crash_async_file_t* f) { return writeSignal(f, signal); });

  // Custom data that was set is written even when empty; unset custom data leaves the field out.
  if (writer->custom_data.bytes != nullptr) {
    packBytes(file, field::kCustomData, writer->custom_data.bytes, writer->custom_data.length);
  }

  crash_async_symbol_cache_free(&cache);
  // Resumes the threads suspended above.
  for (os::mach_msg_type_number_t i = 0; i < threadCount; ++i) {
    if (threads[i] != self) os::thread_resume(threads[i]);
  }
  // Releases the port of every listed thread, the writer's own included, then the list's memory.
  for (os::mach_msg_type_number_t i = 0; i < threadCount; ++i) os::mach_port_deallocate(task, threads[i]);
  if (threadCount > 0) {
    os::vm_deallocate(task, reinterpret_cast<os::vm_address_t>(threads), threadCount * sizeof(os::thread_t));
  }
  // Write failures never reach the result: put ignores them, and a cut report still ends here.
  return CRASH_E_NONE;
}

// Does nothing and always succeeds; the writer's copies are released by crash_log_writer_free.
crash_error_t crash_log_writer_close(crash_log_writer_t*) { return CRASH_E_NONE; }
