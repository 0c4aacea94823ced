/*
 * Keeps a fixed array of in-memory slots, each holding an archived log, its encrypted target
 * token, an internal id, a store time and the paths of two files. On a crash, tlm_crash_callback
 * writes each slot's bytes to its files with open, crash_async_writen and close. At the next
 * start, readBufferedLogs turns non-empty files back into logs and empties the files.
 * setupLogBuffer must run first, because a slot without a path is never written. A per-slot claim
 * word lets filling threads and the crash-time writer exclude each other.
 */
#include "pulse_crashes/buffer/crashes_log_buffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "crash_reporter/async/async.h"
#include "platform/clock.h"
#include "platform/wall_time.h"
#include "pulse/model/abstract_log.h"
#include "pulse/storage/encrypter.h"
#include "pulse/util/logger.h"
#include "pulse/util/utility.h"
#include "pulse_crashes/model/error_attachment_log.h"
#include "pulse_crashes/model/error_logs.h"
#include "pulse_crashes/wrapper/wrapper_exception_manager.h"

// Zero-initialized static storage, so the crash handler can reach every slot without allocating.
constinit tlm::CrashesBufferedLog tlmCrashesLogBuffer[tlm::kCrashesLogBufferSize]{};
constinit const crash::ReporterCallbacks tlmCrashesCallbacks{0, nullptr, &tlm_crash_callback};

namespace {

// Set by the crash-time writer before it writes anything; never cleared outside tests.
constinit std::atomic<std::uint8_t> tlm_save_log_buffer_started{0};

// Claim states of a slot: free, held by a filling thread, held by the crash-time writer.
constexpr std::uint32_t kClaimFree = 0;
constexpr std::uint32_t kClaimFiller = 1;
constexpr std::uint32_t kClaimWriter = 2;

// Takes the slot for a change; waits while the crash-time writer reads it. False once the
// writer has started: slot memory is then left alone.
bool claimForChange(tlm::CrashesBufferedLog& slot) {
  std::uint32_t expected = kClaimFree;
  // A failed compare_exchange_weak writes the current value into expected, so it is reset each
  // round. The loop also absorbs spurious failures and yields while the writer or another filler
  // holds the slot.
  while (!slot.claim.compare_exchange_weak(expected, kClaimFiller, std::memory_order_acquire)) {
    expected = kClaimFree;
    std::this_thread::yield();
  }
  // Checked after claiming: a filler that sees the writer's flag releases at once, and the writer
  // skips any slot a filler still holds.
  if (tlm_save_log_buffer_started.load(std::memory_order_acquire) != 0) {
    slot.claim.store(kClaimFree, std::memory_order_release);
    return false;
  }
  return true;
}

void releaseClaim(tlm::CrashesBufferedLog& slot) { slot.claim.store(kClaimFree, std::memory_order_release); }

// Set by tests only, before the filling thread starts; empty otherwise.
std::function<void(std::size_t)>& refillHold() {
  static auto* hold = new std::function<void(std::size_t)>();
  return *hold;
}

// Blocks a slot outgrew: kept (never freed before exit) and reachable from here.
std::mutex retiredLock;
std::vector<char*>& retiredBlocks() {
  static auto* blocks = new std::vector<char*>();
  return *blocks;
}

// Grows only: a smaller value reuses the memory; a larger one gets a new block and the old one
// stays allocated (the total stays below twice the largest value, as blocks at least double).
void assign(tlm::CrashesBufferString& target, std::string_view bytes) {
  // Capacity counts the terminating NUL. Example: an empty target given 10 bytes gets an 11-byte
  // block; 30 bytes later gets max(31, 22) = 31, and the 11-byte block is retired.
  if (bytes.size() + 1 > target.capacity) {
    std::size_t capacity = std::max(bytes.size() + 1, target.capacity * 2);
    auto* block = static_cast<char*>(std::malloc(capacity));
    // On allocation failure the old block stays, but length 0 makes the slot read as empty.
    if (block == nullptr) {
      target.length = 0;
      return;
    }
    if (target.data != nullptr) {
      std::lock_guard<std::mutex> hold(retiredLock);
      retiredBlocks().push_back(target.data);
    }
    target.data = block;
    target.capacity = capacity;
  }
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(target.data, bytes.data(), bytes.size());
  target.data[bytes.size()] = '\0';
  target.length = bytes.size();
}

std::string_view view(const tlm::CrashesBufferString& s) {
  return s.data == nullptr ? std::string_view{} : std::string_view(s.data, s.length);
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  // Searching resumes past the inserted text, so replacing "a" with "aa" in "a" stops after one
  // replacement.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string logDescription(const tlm::AbstractLog& log) {
  return fmt::format("(sid: {}, type: {})", log.sid.value_or("(null)"), log.type.value_or("(null)"));
}

void emptySlot(tlm::CrashesBufferedLog& slot) {
  // Only lengths and the time are cleared; paths and blocks stay, and a zero buffer length is what
  // storeLog treats as a free slot.
  slot.buffer.length = 0;
  slot.targetToken.length = 0;
  slot.internalId.length = 0;
  slot.timestamp = 0;
}

}  // namespace

extern "C" {

int tlm_write_buffer_file(const tlm::CrashesBufferString* data, const char* path) {
  if (path == nullptr) return -1;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return fd;
  if (data != nullptr && data->data != nullptr && data->length > 0) {
    (void)crash_async_writen(fd, data->data, data->length);
  }
  return ::close(fd);
}

int tlm_save_log_buffer(void) {
  // Stored before any slot is claimed, so fillers that claim afterwards back off.
  tlm_save_log_buffer_started.store(1, std::memory_order_seq_cst);
  int result = 0;
  for (auto& slot : tlmCrashesLogBuffer) {
    std::uint32_t expected = kClaimFree;
    // A slot a filler holds (it may be reallocating it) is skipped rather than read half-changed.
    if (!slot.claim.compare_exchange_strong(expected, kClaimWriter, std::memory_order_acquire)) continue;
    // A slot with no path, because setup never ran for it or its URL was missing, is skipped;
    // result reflects only the last write attempted.
    if (slot.bufferPath.length > 0) {
      result = tlm_write_buffer_file(&slot.buffer, slot.bufferPath.data);
      if (slot.targetToken.length > 0 && slot.targetTokenPath.length > 0) {
        result = tlm_write_buffer_file(&slot.targetToken, slot.targetTokenPath.data);
      }
    }
    slot.claim.store(kClaimFree, std::memory_order_release);
  }
  return result;
}

void tlm_crash_callback(siginfo_t* info, ucontext_t* uap, void* context) {
  (void)info;
  (void)uap;
  (void)context;
  (void)tlm_save_log_buffer();
}

}  // extern "C"

namespace tlm::crashes_buffer {

namespace {

std::string bufferComponent(std::size_t index) {
  return fmt::format("{}/{}.{}", kCrashesLogBufferDirectory, index, kCrashesLogBufferExtension);
}

}  // namespace

void setupLogBuffer() {
  for (std::size_t i = 0; i < kCrashesLogBufferSize; ++i) {
    const std::string component = bufferComponent(i);
    auto url = Utility::fullURLForPathComponent(component);
    // Not overwritten: a file written by the last crash stays until it was read back.
    (void)Utility::createFileAtPathComponent(component, platform::Data{}, false, false);
    auto& slot = tlmCrashesLogBuffer[i];
    if (!claimForChange(slot)) continue;
    // Without a URL the path is empty, leaving the slot pathless, and the writer skips it.
    const std::string path = url ? url->string() : std::string{};
    assign(slot.bufferPath, path);
    // The token file path is the buffer path with every occurrence of the buffer extension swapped
    // for the token extension.
    assign(slot.targetTokenPath, replaceAll(path, kCrashesLogBufferExtension, kCrashesTargetTokenExtension));
    emptySlot(slot);
    releaseClaim(slot);
  }
}

int storeLog(const std::shared_ptr<AbstractLog>& log, const std::string& internalId, Encrypter& encrypter) {
  // Returns the slot index used, or -1 for a null, crash or unarchivable log, or once the
  // crash-time writer has started.
  if (!log) return -1;
  // Crash data never goes into the buffer.
  if (std::dynamic_pointer_cast<AppleErrorLog>(log) || std::dynamic_pointer_cast<ErrorAttachmentLog>(log)) return -1;
  auto archive = Utility::archiveKeyedData(log);
  if (!archive || archive->empty()) return -1;
  std::string token;
  if (auto tokens = log->transmissionTargetTokens(); tokens && !tokens->empty()) {
    // Only the first target token is kept, encrypted; if encryption yields nothing, the token
    // stays empty and no token file is written at crash time.
    token = encrypter.encryptString(*tokens->begin()).value_or(std::string{});
  }
  TLM_LOG_VERBOSE(kPulseCrashesLogTag, fmt::format("Storing a log to Crashes Buffer: {}", logDescription(*log)));

  // Picks the first slot with an empty buffer; if all are full, the one with the smallest
  // timestamp. Example: three full slots stamped 50, 20 and 40 choose index 1.
  std::size_t chosen = kCrashesLogBufferSize;
  std::size_t oldest = 0;
  // Starts at the largest double so any stored time is smaller; ties keep the lower index because
  // the comparison is strict.
  double oldestTime = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < kCrashesLogBufferSize; ++i) {
    const auto& slot = tlmCrashesLogBuffer[i];
    if (slot.buffer.length == 0) {
      TLM_LOG_VERBOSE(kPulseCrashesLogTag, "Found an empty buffer position.");
      chosen = i;
      break;
    }
    if (slot.timestamp < oldestTime) {
      oldestTime = slot.timestamp;
      oldest = i;
      TLM_LOG_VERBOSE(kPulseCrashesLogTag,
                      fmt::format("Remembering index {} for oldest timestamp {:f}.", oldest, oldestTime));
    }
  }
  const bool overwriting = chosen == kCrashesLogBufferSize;
  if (overwriting) {
    TLM_LOG_VERBOSE(kPulseCrashesLogTag, "Reached end of buffer. Next step is overwriting the oldest one.");
    chosen = oldest;
  }

  auto& slot = tlmCrashesLogBuffer[chosen];
  if (!claimForChange(slot)) return -1;
  assign(slot.buffer, std::string_view(reinterpret_cast<const char*>(archive->data()), archive->size()));
  // The test hook runs while the slot is still claimed, after the log bytes but before the token,
  // id and time.
  if (refillHold()) refillHold()(chosen);
  assign(slot.targetToken, token);
  assign(slot.internalId, internalId);
  slot.timestamp = platform::secondsSince1970(platform::Clock::shared()->wallNow());
  releaseClaim(slot);
  if (overwriting) {
    TLM_LOG_VERBOSE(kPulseCrashesLogTag, fmt::format("Overwrote buffered log at index {}.", chosen));
  }
  return static_cast<int>(chosen);
}

void releaseLog(const std::string& internalId, const AbstractLog* log) {
  // An empty id is ignored; every slot holding the id is cleared, since the loop doesn't stop at
  // the first match.
  if (internalId.empty()) return;
  for (auto& slot : tlmCrashesLogBuffer) {
    if (slot.internalId.length == 0 || view(slot.internalId) != internalId) continue;
    TLM_LOG_VERBOSE(kPulseCrashesLogTag, fmt::format("Deleting a log from buffer with id {}", internalId));
    if (claimForChange(slot)) {
      emptySlot(slot);
      releaseClaim(slot);
    }
    if (tlm_save_log_buffer_started.load(std::memory_order_acquire) != 0 && slot.bufferPath.length > 0) {
      // The log is in the store now: its copy written at crash time must not be sent again.
      ::unlink(slot.bufferPath.data);
      TLM_LOG_VERBOSE(kPulseCrashesLogTag, 
                      fmt::format("Deleted a log from Crashes Buffer {}",
                                  log != nullptr ? logDescription(*log) : fmt::format("(id: {})", internalId)));
      TLM_LOG_VERBOSE(kPulseCrashesLogTag, fmt::format("Deleted crash buffer file: {}.", slot.bufferPath.data));
    }
  }
}

std::vector<std::shared_ptr<AbstractLog>> readBufferedLogs(Encrypter& encrypter) {
  // Files with the buffer extension are decoded in directory order; each decoded log gets back its
  // decrypted token from the sibling file, which is then deleted.
  std::vector<std::shared_ptr<AbstractLog>> logs;
  auto entries = Utility::contentsOfDirectory(kCrashesLogBufferDirectory);
  if (!entries) return logs;
  for (const auto& entry : *entries) {
    if (entry.extension() != fmt::format(".{}", kCrashesLogBufferExtension)) continue;
    const std::string component = fmt::format("{}/{}", kCrashesLogBufferDirectory, entry.filename().string());
    auto data = Utility::loadDataForPathComponent(component);
    // After this block the buffer file is rewritten empty, both for empty files and for decoded
    // ones, so a decoded log is re-enqueued once.
    if (data && !data->empty()) {
      auto log = std::dynamic_pointer_cast<AbstractLog>(Utility::unarchiveKeyedData(data));
      if (!log) {
        // Kept: read again at every start until a crash rewrites it or disabling empties it.
        TLM_LOG_ERROR(kPulseLogTag, "Deserialization failed for log: The log deserialized to NULL.");
        continue;
      }
      const std::string tokenComponent =
          replaceAll(component, kCrashesLogBufferExtension, kCrashesTargetTokenExtension);
      if (auto tokenData = Utility::loadDataForPathComponent(tokenComponent)) {
        std::string stored(tokenData->begin(), tokenData->end());
        if (auto token = encrypter.decryptString(stored)) {
          log->addTransmissionTargetToken(*token);
        } else {
          TLM_LOG_ERROR(kPulseLogTag, "Failed to decrypt the target token.");
        }
        (void)Utility::deleteItemForPathComponent(tokenComponent);
      }
      TLM_LOG_DEBUG(kPulseCrashesLogTag, fmt::format("Re-enqueueing buffered log, type: {}.", log->type.value_or("(null)")));
      logs.push_back(std::move(log));
    }
    (void)Utility::createFileAtPathComponent(component, platform::Data{}, false, true);
  }
  return logs;
}

void emptyLogBufferFiles() {
  auto entries = Utility::contentsOfDirectory(kCrashesLogBufferDirectory);
  if (!entries) {
    TLM_LOG_ERROR(kPulseCrashesLogTag,
                  fmt::format("Couldn't get files in the directory \"{}\"", kCrashesLogBufferDirectory));
    return;
  }
  for (const auto& entry : *entries) {
    if (entry.extension() != fmt::format(".{}", kCrashesLogBufferExtension)) continue;
    std::error_code error;
    // Empty files and files whose size can't be read are skipped; on error file_size returns its
    // maximum value, so the error flag catches it.
    if (std::filesystem::file_size(entry, error) < 1 || error) continue;
    (void)Utility::createFileAtPathComponent(
        fmt::format("{}/{}", kCrashesLogBufferDirectory, entry.filename().string()), platform::Data{}, false, true);
  }
}

void resetForTesting() {
  // The flag is cleared first, since claimForChange refuses every slot while it is set.
  tlm_save_log_buffer_started.store(0);
  refillHold() = nullptr;
  for (auto& slot : tlmCrashesLogBuffer) {
    if (!claimForChange(slot)) continue;
    emptySlot(slot);
    slot.bufferPath.length = 0;
    slot.targetTokenPath.length = 0;
    if (slot.bufferPath.data != nullptr) slot.bufferPath.data[0] = '\0';
    if (slot.targetTokenPath.data != nullptr) slot.targetTokenPath.data[0] = '\0';
    releaseClaim(slot);
  }
}

void setRefillHoldForTesting(std::function<void(std::size_t slot)> hold) { refillHold() = std::move(hold); }

bool saveStartedForTesting() { return tlm_save_log_buffer_started.load() != 0; }
void clearSaveStartedForTesting() { tlm_save_log_buffer_started.store(0); }

}  // namespace tlm::crashes_buffer
