#pragma once
// Kernel values by name, a description of a process and of the host's kernel version. Set-up side
// only: these allocate and read files, and never run in a signal handler.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/time.h>
#include <sys/types.h>

// A newly allocated copy of the named string value (free() it), or null with errno set.
char* crash_sysctl_string(const char* name);
// True when the named value could be read into a 32-bit integer.
bool crash_sysctl_int(const char* name, std::int32_t* out);
// The number of leading bytes, at most `max`, that form complete UTF-8 text.
std::size_t crash_sysctl_valid_utf8_bytes_max(const std::uint8_t* bytes, std::size_t max);
std::size_t crash_sysctl_valid_utf8_bytes(const std::uint8_t* text);

namespace crash {

class ProcessInfo {
 public:
  static std::optional<ProcessInfo> currentProcessInfo();
  // Empty when the process cannot be queried.
  static std::optional<ProcessInfo> create(pid_t pid);

  pid_t processID() const { return processID_; }
  const std::optional<std::string>& processName() const { return processName_; }
  pid_t parentProcessID() const { return parentProcessID_; }
  timeval startTime() const { return startTime_; }
  bool isTraced() const { return traced_; }

 private:
  pid_t processID_ = 0;
  std::optional<std::string> processName_;
  pid_t parentProcessID_ = 0;
  timeval startTime_{};
  bool traced_ = false;
};

struct HostInfoVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t revision = 0;
};

class HostInfo {
 public:
  // Empty when the kernel release cannot be read (logged).
  static std::optional<HostInfo> currentHostInfo();
  // The version scanned from a release text; false (and a log line) when the scan stops early.
  static bool parseRelease(const char* release, HostInfoVersion* version);

  HostInfoVersion darwinVersion() const { return darwinVersion_; }

 private:
  HostInfoVersion darwinVersion_;
};

}  // namespace crash
