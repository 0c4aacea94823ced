#pragma once
// The crash log writer: turns the state of the dying process into a report file (the header
// "crashrp" and version 1, then one crash.CrashReport message). Two halves:
// - set-up (crash_log_writer_init, _set_exception, _set_custom_data, _free) runs on ordinary
//   threads before any crash, may allocate, and gathers every value that can't be read safely at
//   crash time into one crash_log_writer_t;
// - crash time (crash_log_writer_write, crash_log_writer_close, crash_writer_pack) runs in the
//   crashing thread's signal handler or on the exception thread: no allocation, no lock, no
//   stdio. It streams the encoding into a buffered file; each nested message's length comes from
//   a first pass of the same code with no file.
#include <cstddef>
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/signal_tables.h"
#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/os/os.h"
#include "platform/data.h"
#include "platform/language_exception.h"

// Frames written per thread and per exception at most.
constexpr std::size_t kCrashWriterMaxFrames = 512;
// Bytes of the "#<number>" text of an unnamed signal or code, its NUL included.
constexpr std::size_t kCrashWriterNumberTextSize = 10;

// Field types of crash_writer_pack, numbered as protobuf-c numbers them.
enum crash_writer_type_t : std::uint32_t {
  CRASH_WRITER_TYPE_INT32 = 0,     // value: std::int32_t
  CRASH_WRITER_TYPE_SINT32 = 1,    // std::int32_t
  CRASH_WRITER_TYPE_SFIXED32 = 2,  // std::int32_t
  CRASH_WRITER_TYPE_INT64 = 3,     // std::int64_t
  CRASH_WRITER_TYPE_SINT64 = 4,    // std::int64_t
  CRASH_WRITER_TYPE_SFIXED64 = 5,  // std::int64_t
  CRASH_WRITER_TYPE_UINT32 = 6,    // std::uint32_t
  CRASH_WRITER_TYPE_FIXED32 = 7,   // std::uint32_t
  CRASH_WRITER_TYPE_UINT64 = 8,    // std::uint64_t
  CRASH_WRITER_TYPE_FIXED64 = 9,   // std::uint64_t
  CRASH_WRITER_TYPE_FLOAT = 10,    // float
  CRASH_WRITER_TYPE_DOUBLE = 11,   // double
  CRASH_WRITER_TYPE_BOOL = 12,     // one byte, 0 or 1
  CRASH_WRITER_TYPE_ENUM = 13,     // std::int32_t
  CRASH_WRITER_TYPE_STRING = 14,   // the NUL-terminated text itself (const char*)
  CRASH_WRITER_TYPE_BYTES = 15,    // crash_writer_bytes_t
  CRASH_WRITER_TYPE_MESSAGE = 16,  // std::uint32_t: the length of the body the caller writes next
};

// A byte range, laid out as protobuf-c's binary data.
struct crash_writer_bytes_t {
  std::uint64_t len;
  const void* data;
};

// A text the writer owns: exactly `length` bytes, written as they are. `bytes` null: absent.
struct crash_log_writer_text_t {
  std::size_t length;
  char* bytes;
};

struct crash_log_writer_t {
  std::uint32_t symbol_strategy;  // CRASH_ASYNC_SYMBOL_STRATEGY_* bits; 0: no symbols

  struct {
    bool user_requested;
    std::uint8_t uuid[16];
  } report_info;

  struct {
    crash_log_writer_text_t version;
    crash_log_writer_text_t build;
  } system_info;

  struct {
    crash_log_writer_text_t model;  // absent when it could not be read
    std::uint64_t cpu_type;         // sign-extended from 32 bits
    std::uint64_t cpu_subtype;
    std::uint32_t processor_count;
    std::uint32_t logical_processor_count;
  } machine_info;

  struct {
    crash_log_writer_text_t identifier;
    crash_log_writer_text_t version;
    crash_log_writer_text_t marketing_version;
  } application_info;

  struct {
    crash_log_writer_text_t process_name;
    std::uint32_t process_id;
    crash_log_writer_text_t process_path;  // with its NUL byte, as the path query sizes it
    crash_log_writer_text_t parent_process_name;
    std::uint32_t parent_process_id;
    bool native;
    std::uint64_t start_time;
  } process_info;

  struct {
    bool has_exception;
    char* name;    // NUL-terminated
    char* reason;  // NUL-terminated, empty when the exception had none
    std::uint64_t* callstack;
    std::size_t callstack_count;
  } uncaught_exception;

  struct {
    std::size_t length;
    std::uint8_t* bytes;
  } custom_data;
};

// The Mach part of a signal record: present only for reports from the exception path.
struct crash_mach_exception_t {
  std::int32_t type;
  const std::uint64_t* codes;
  std::uint32_t code_count;
};

// What ended the process: the signal in the report numbering (signal_tables.h) and, when the
// crash came through the exception path, the exception.
struct crash_signal_record_t {
  const crash_async_signal_record_t* bsd_info;
  const crash_mach_exception_t* mach_info;  // null when there is none
};

// Set-up side. Zeroes the record and fills it; installs the thread suspension handshake.
// CRASH_E_INVAL when the current process can't be described: the record then holds only the
// settings, report and application values. Ends with a full memory barrier.
crash_error_t crash_log_writer_init(crash_log_writer_t* writer, const char* app_identifier, const char* app_version,
                                    const char* app_marketing_version, std::uint32_t symbol_strategy,
                                    bool user_requested);
// Set-up side: records the uncaught exception; at most once per writer (aborts otherwise).
void crash_log_writer_set_exception(crash_log_writer_t* writer, const platform::LanguageException& exception);
// Set-up side: replaces the custom data with a copy of `data`; null clears it.
void crash_log_writer_set_custom_data(crash_log_writer_t* writer, const platform::Data* data);
// Set-up side: frees everything the record owns.
void crash_log_writer_free(crash_log_writer_t* writer);

// Runs in the crashing thread's signal handler or on the exception thread: writes one whole
// report into `file`. Stops every other thread for the write and lets them go on afterwards.
// `crashed_thread` is marked crashed; `current_state` is the calling thread's state, or null to
// leave the calling thread out. Write failures are silent; returns 0.
crash_error_t crash_log_writer_write(crash_log_writer_t* writer, crash::os::thread_t crashed_thread,
                                     crash_async_image_list_t* image_list, crash_async_file_t* file,
                                     const crash_signal_record_t* signal,
                                     const crash_async_thread_state_t* current_state);
// Crash path: nothing to do.
crash_error_t crash_log_writer_close(crash_log_writer_t* writer);

// Crash path: encodes one field (tag and value; for a message the tag and length only) into
// `file`, or only sizes it when `file` is null. Returns the field's byte count. Aborts for a type
// beyond CRASH_WRITER_TYPE_MESSAGE.
std::size_t crash_writer_pack(crash_async_file_t* file, std::uint32_t field_id, std::uint32_t type,
                              const void* value);

// Crash path: "#" and the decimal `number` into `out`, cut to fit its kCrashWriterNumberTextSize
// bytes and always NUL-terminated.
void crash_writer_number_text(char out[kCrashWriterNumberTextSize], std::int32_t number);
