/*
 * Reads kernel values by name through the os:: sysctl wrappers, measures the valid UTF-8 prefix of
 * byte strings, and builds ProcessInfo and HostInfo from them. ProcessInfo::create reads one
 * process record and keeps its name only as far as it is valid UTF-8; HostInfo::currentHostInfo
 * reads kern.osrelease with crash_sysctl_string and scans it with parseRelease. Failures come back
 * as null, false or an empty optional, with errno kept for the string reader.
 */
#include "crash_reporter/host_info.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "crash_reporter/os/sysctl.h"
#include "platform/log.h"

// Size query, allocation, read; a read that fails with ENOMEM means the value grew between the two
// calls, so the loop queries the size again. Every other failure frees the buffer and returns null
// with the failing call's errno.
char* crash_sysctl_string(const char* name) {
  char* buffer = nullptr;
  for (;;) {
    std::size_t length = 0;
    if (crash::os::sysctlbyname(name, nullptr, &length, nullptr, 0) != 0) break;
    // Frees the buffer of an attempt that came back with ENOMEM; on the first pass it is null.
    std::free(buffer);
    // One spare byte keeps the copy NUL-terminated even for a value stored without its NUL.
    buffer = static_cast<char*>(std::calloc(length + 1, 1));
    if (buffer == nullptr) return nullptr;
    if (crash::os::sysctlbyname(name, buffer, &length, nullptr, 0) == 0) return buffer;
    if (errno != ENOMEM) break;  // ENOMEM: the value grew since the size query
  }
  // free may change errno, so it is saved around it for the caller.
  const int saved = errno;
  std::free(buffer);
  errno = saved;
  return nullptr;
}

bool crash_sysctl_int(const char* name, std::int32_t* out) {
  // The wrapper is told the 4-byte size of *out.
  std::size_t length = sizeof(*out);
  return crash::os::sysctlbyname(name, out, &length, nullptr, 0) == 0;
}

std::size_t crash_sysctl_valid_utf8_bytes_max(const std::uint8_t* bytes, std::size_t max) {
  std::size_t i = 0;
  // A leading byte-order mark counts as three valid bytes.
  if (max >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  while (i < max) {
    const std::uint8_t b = bytes[i];
    // A NUL ends the text even before max.
    if (b == 0) break;
    std::size_t continuation = 0;
    // The lead byte gives how many continuation bytes follow; a continuation byte or 0xF8 and
    // above as lead stops the walk.
    if (b < 0x80) continuation = 0;
    else if ((b & 0xE0) == 0xC0) continuation = 1;
    else if ((b & 0xF0) == 0xE0) continuation = 2;
    else if ((b & 0xF8) == 0xF0) continuation = 3;
    else break;
    // A character that would run past max is not counted: with 15 ASCII bytes then C3 A9 and max
    // 16, i = 15 leaves 0 bytes for the 1 continuation, so the result is 15. Here i < max, so the
    // subtraction cannot wrap.
    if (max - i - 1 < continuation) break;
    bool complete = true;
    // Each continuation byte must have the form 10xxxxxx.
    for (std::size_t k = 1; k <= continuation; ++k) complete = complete && (bytes[i + k] & 0xC0) == 0x80;
    if (!complete) break;
    i += continuation + 1;
  }
  return i;
}

std::size_t crash_sysctl_valid_utf8_bytes(const std::uint8_t* text) {
  return crash_sysctl_valid_utf8_bytes_max(text, std::strlen(reinterpret_cast<const char*>(text)));
}

namespace crash {

std::optional<ProcessInfo> ProcessInfo::currentProcessInfo() { return create(getpid()); }

std::optional<ProcessInfo> ProcessInfo::create(pid_t pid) {
  const int name[4] = {os::CTL_KERN, os::KERN_PROC, os::KERN_PROC_PID, pid};
  os::kinfo_proc record{};
  std::size_t length = sizeof(record);
  if (os::sysctl(name, 4, &record, &length, nullptr, 0) != 0) return std::nullopt;
  ProcessInfo info;
  info.traced_ = (record.p_flag & os::P_TRACED) != 0;
  const std::size_t valid =
      crash_sysctl_valid_utf8_bytes_max(reinterpret_cast<const std::uint8_t*>(record.p_comm),
                                        strnlen(record.p_comm, 16));
  // A name with no valid leading bytes leaves processName_ empty rather than "".
  if (valid > 0) info.processName_ = std::string(record.p_comm, valid);
  info.processID_ = pid;
  info.parentProcessID_ = record.e_ppid;
  info.startTime_.tv_sec = record.p_starttime_sec;
  info.startTime_.tv_usec = record.p_starttime_usec;
  return info;
}

// The fields are cleared, then filled as far as sscanf got: "6.1" gives 6.1.0 and false;
// "6.1.0-18-amd64" gives 6.1.0 and true, since the scan ends after the third number. Non-numeric
// text leaves 0.0.0.
bool HostInfo::parseRelease(const char* release, HostInfoVersion* version) {
  *version = {};
  std::uint64_t major = 0, minor = 0, revision = 0;
  const int scanned = std::sscanf(release, "%" SCNu64 ".%" SCNu64 ".%" SCNu64, &major, &minor, &revision);
  if (scanned >= 1) version->major = major;
  if (scanned >= 2) version->minor = minor;
  if (scanned >= 3) version->revision = revision;
  if (scanned != 3) {
    platform::log::system(std::string("[CrashReporter] Unexpected kern.osrelease string format: ") + release,
                          platform::log::kLevelInfo);
    return false;
  }
  return true;
}

std::optional<HostInfo> HostInfo::currentHostInfo() {
  char* release = crash_sysctl_string("kern.osrelease");
  if (release == nullptr) {
    const int error = errno;
    platform::log::system("[CrashReporter] Failed to fetch kern.osrelease value " + std::to_string(error) + ": " +
                              std::strerror(error),
                          platform::log::kLevelInfo);
    return std::nullopt;
  }
  HostInfo info;
  // The result is ignored: an unexpected format still yields a HostInfo with whatever fields were
  // scanned.
  parseRelease(release, &info.darwinVersion_);
  std::free(release);
  return info;
}

}  // namespace crash
