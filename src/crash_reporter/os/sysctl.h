#pragma once
// sysctl as the crash reporter reads it: named kernel values and the process record, answered on
// Linux from uname, /proc and /sys. Set-up side only (allocates, reads files); never on the
// crash path. Failures return -1 with errno set, as the system call does.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>

namespace crash::os {

constexpr int CTL_KERN = 1;
constexpr int KERN_PROC = 14;
constexpr int KERN_PROC_PID = 1;
constexpr std::uint32_t P_TRACED = 0x00000800;

// The part of the process record the crash reporter reads.
struct kinfo_proc {
  char p_comm[17];  // command name, at most 16 bytes, NUL-terminated
  std::int32_t p_pid;
  std::int32_t e_ppid;
  std::int64_t p_starttime_sec;
  std::int32_t p_starttime_usec;
  std::uint32_t p_flag;
};

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp, std::size_t newlen);
int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp, std::size_t newlen);

// Tests: answers named values before the real source; sysctl's process record asks under the name
// "kern.proc.pid" and honours only a refusal. Return true when the name is handled, with
// `value` set (its bytes are the value) or `error` set to an errno (then the call fails).
using SysctlOverride = std::function<bool(const std::string& name, std::string* value, int* error)>;
void setSysctlOverrideForTesting(SysctlOverride override);

}  // namespace crash::os
