#pragma once
// The crash-time log buffer: a copy of every log handed to the channel group but not yet in the
// log store, in a fixed table of 60 slots that the crash reporter's callback writes to one file
// per slot with nothing but open, write and close. The next start reads the files back.
//
// Slot ownership. Every slot carries an atomic claim word: a filler or releaser claims it 0 -> 1
// for its change and leaves slot memory alone once the crash-time writer has started; the writer
// claims 0 -> 2 before reading a slot and skips a slot it cannot claim. Slot strings grow only
// (under the filler's claim) and their memory is never freed before exit, so the writer never
// reads freed memory nor writes a half-changed archive.
//
// Filling and releasing are called under the crash service's lock; they never take another lock.
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "crash_reporter/reporter.h"

namespace tlm {

class AbstractLog;
class Encrypter;

inline constexpr std::size_t kCrashesLogBufferSize = 60;
inline constexpr std::string_view kCrashesLogBufferDirectory = "crasheslogbuffer";
inline constexpr std::string_view kCrashesLogBufferExtension = "mscrasheslogbuffer";
inline constexpr std::string_view kCrashesTargetTokenExtension = "targettoken";

// Bytes owned by a slot (may hold zero bytes); `data` is NUL-terminated when it holds a path.
struct CrashesBufferString {
  char* data = nullptr;
  std::size_t length = 0;
  std::size_t capacity = 0;
};

struct CrashesBufferedLog {
  CrashesBufferString bufferPath;
  CrashesBufferString buffer;
  CrashesBufferString targetTokenPath;
  CrashesBufferString targetToken;
  CrashesBufferString internalId;
  double timestamp = 0;
  // 0 free, 1 held by a filler or releaser, 2 held by the crash-time writer.
  std::atomic<std::uint32_t> claim{0};
};

namespace crashes_buffer {

// Paths of every slot and, for each, an empty buffer file where none exists (a file left by the
// last crash survives until it was read back). Empties every slot.
void setupLogBuffer();
// Copies an unstored log into a slot (the first free one, else the oldest); crash error logs
// and attachment logs never enter. One of the log's tokens is kept, encrypted with `encrypter`.
// The slot index, or -1 when nothing was stored.
int storeLog(const std::shared_ptr<AbstractLog>& log, const std::string& internalId, Encrypter& encrypter);
// Empties every slot holding this internal id; once the crash-time writer has started, also
// deletes the slot's buffer file so the stored log is not sent again.
// `log` (the stored log, when known) names the log in the deletion line.
void releaseLog(const std::string& internalId, const AbstractLog* log = nullptr);
// The logs of the buffer files left by the last crash, each with its decrypted token; every
// file read is truncated and its token file deleted. A file that does not decode is logged and
// kept.
std::vector<std::shared_ptr<AbstractLog>> readBufferedLogs(Encrypter& encrypter);
// Truncates every non-empty buffer file (token files are kept).
void emptyLogBufferFiles();

// Test seams: empty every slot, clear the writer's started flag and the refill hold.
void resetForTesting();
// `hold` runs on the thread in storeLog while it holds the slot's claim, halfway through the
// change: the slot holds the new log's archive beside the old token, id and time. Set it before
// the filling thread starts; an empty function takes it away.
void setRefillHoldForTesting(std::function<void(std::size_t slot)> hold);
bool saveStartedForTesting();
void clearSaveStartedForTesting();

}  // namespace crashes_buffer
}  // namespace tlm

extern "C" {
extern tlm::CrashesBufferedLog tlmCrashesLogBuffer[tlm::kCrashesLogBufferSize];
extern const crash::ReporterCallbacks tlmCrashesCallbacks;

// The crash reporter's callback: ignores its arguments and writes the buffer.
void tlm_crash_callback(siginfo_t* info, ucontext_t* uap, void* context);
// Async-signal-safe. Writes every slot it can claim to its files; answers the result of the
// last open or close it made.
int tlm_save_log_buffer(void);
// open (write-only, create, truncate, 0644), write, close; the result of the failed open or of
// the close.
int tlm_write_buffer_file(const tlm::CrashesBufferString* data, const char* path);
}
