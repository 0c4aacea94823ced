/*
 * Answers sysctl queries on Linux by building each value as a byte string and copying it out
 * through one shared size check. Named values come from uname, sysconf and the CPU topology files
 * under /sys. The process record is assembled from /proc/<pid>/stat, /proc/<pid>/status and
 * /proc/stat. A test override, guarded by a mutex, is consulted before any real source.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

#include "crash_reporter/os/sysctl.h"

namespace crash::os {

namespace {

// Held while the override runs, so an override that calls sysctl or sysctlbyname again would block
// on this non-recursive mutex.
std::mutex gOverrideMutex;
SysctlOverride gOverride;

// Fails only when the file cannot be opened; an empty file still succeeds with an empty string.
bool readFile(const std::string& path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// Distinct (package, core) pairs: the physical cores.
int physicalCores() {
  std::set<std::pair<std::string, std::string>> cores;
  // Example: 8 configured CPUs whose topology shows pairs sharing a core give 4 distinct pairs, so
  // 4 cores; if no pair can be read, the configured count is returned.
  for (long cpu = 0; cpu < sysconf(_SC_NPROCESSORS_CONF); ++cpu) {
    const std::string base = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
    std::string package, core;
    if (readFile(base + "physical_package_id", &package) && readFile(base + "core_id", &core)) cores.emplace(package, core);
  }
  return cores.empty() ? static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)) : static_cast<int>(cores.size());
}

// Four bytes in native order, which is the layout callers reading an int32 expect.
std::string intBytes(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof(v)); }
// Includes the terminating NUL, so a 3-character string yields 4 bytes.
std::string stringBytes(const char* s) { return std::string(s, std::strlen(s) + 1); }

bool realValue(const std::string& name, std::string* value) {
  utsname u{};
  // If uname fails, every name is reported as unknown (ENOENT), even names that do not depend on
  // it.
  if (uname(&u) != 0) return false;
  if (name == "kern.osrelease") *value = stringBytes(u.release);
  else if (name == "kern.osversion") *value = stringBytes(u.version);
  else if (name == "hw.machine") *value = stringBytes(u.machine);
#if defined(__aarch64__)
  else if (name == "hw.cputype") *value = intBytes(0x0100000C);
  else if (name == "hw.cpusubtype") *value = intBytes(0);
#else
  else if (name == "hw.cputype") *value = intBytes(0x01000007);
  else if (name == "hw.cpusubtype") *value = intBytes(3);
#endif
  else if (name == "hw.physicalcpu_max") *value = intBytes(physicalCores());
  else if (name == "hw.logicalcpu_max") *value = intBytes(static_cast<std::int32_t>(sysconf(_SC_NPROCESSORS_CONF)));
  else return false;  // sysctl.proc_native among them: absent means native
  return true;
}

int answer(const std::string& value, void* oldp, std::size_t* oldlenp) {
  // A null buffer is a size query: only the length is returned.
  if (oldp == nullptr) {
    *oldlenp = value.size();
    return 0;
  }
  // When the buffer is too small nothing is copied and *oldlenp keeps the caller's value.
  if (*oldlenp < value.size()) {
    errno = ENOMEM;
    return -1;
  }
  std::memcpy(oldp, value.data(), value.size());
  *oldlenp = value.size();
  return 0;
}

}  // namespace

void setSysctlOverrideForTesting(SysctlOverride override) {
  std::lock_guard lock(gOverrideMutex);
  gOverride = std::move(override);
}

int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp, std::size_t) {
  // Any new value is refused with EPERM, checked before the name; newlen is never read.
  if (name == nullptr || oldlenp == nullptr || newp != nullptr) {
    errno = newp != nullptr ? EPERM : EINVAL;
    return -1;
  }
  std::string value;
  {
    std::lock_guard lock(gOverrideMutex);
    int error = 0;
    if (gOverride && gOverride(name, &value, &error)) {
      if (error != 0) {
        errno = error;
        return -1;
      }
      return answer(value, oldp, oldlenp);
    }
  }
  if (!realValue(name, &value)) {
    errno = ENOENT;
    return -1;
  }
  return answer(value, oldp, oldlenp);
}

int sysctl(const int* name, unsigned namelen, void* oldp, std::size_t* oldlenp, const void* newp, std::size_t) {
  if (name == nullptr || oldlenp == nullptr || newp != nullptr || namelen != 4 || name[0] != CTL_KERN ||
      name[1] != KERN_PROC || name[2] != KERN_PROC_PID) {
    errno = EINVAL;
    return -1;
  }
  const int pid = name[3];
  {
    // Tests may refuse the process record under the name "kern.proc.pid"; its value is not scripted.
    std::lock_guard lock(gOverrideMutex);
    std::string unused;
    int error = 0;
    // The override's value is discarded; only a nonzero error is honoured, and it fails size
    // queries as well as reads.
    if (gOverride && gOverride("kern.proc.pid", &unused, &error) && error != 0) {
      errno = error;
      return -1;
    }
  }
  if (oldp == nullptr) {
    *oldlenp = sizeof(kinfo_proc);
    return 0;
  }
  if (*oldlenp < sizeof(kinfo_proc)) {
    errno = ENOMEM;
    return -1;
  }
  std::string stat, status, procStat;
  if (pid <= 0 || !readFile("/proc/" + std::to_string(pid) + "/stat", &stat) ||
      !readFile("/proc/" + std::to_string(pid) + "/status", &status) || !readFile("/proc/stat", &procStat)) {
    errno = ESRCH;
    return -1;
  }
  // "pid (comm) state ppid ...": the command may hold blanks and parentheses, so split at the last ')'.
  const std::size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) {
    errno = ESRCH;
    return -1;
  }
  kinfo_proc record{};
  const std::string comm = stat.substr(open + 1, close - open - 1);
  std::memcpy(record.p_comm, comm.data(), std::min<std::size_t>(comm.size(), 16));
  // Skipping ") " makes the first token field 3, the state, so field 4 is the parent pid and field
  // 22 the start time in clock ticks since boot.
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  std::uint64_t startTicks = 0;
  for (int i = 3; fields >> field; ++i) {  // field numbers as proc(5) counts them
    if (i == 4) record.e_ppid = std::stoi(field);
    if (i == 22) {
      startTicks = std::stoull(field);
      break;
    }
  }
  std::uint64_t bootTime = 0;
  // btime is the boot time in seconds since the epoch; if it is missing, the start time counts
  // from zero.
  if (const std::size_t at = procStat.find("btime "); at != std::string::npos) bootTime = std::stoull(procStat.substr(at + 6));
  const long ticks = sysconf(_SC_CLK_TCK);
  // Example: 100 ticks per second and startTicks 12345 give btime+123 s and 45*1000000/100 =
  // 450000 µs.
  record.p_starttime_sec = static_cast<std::int64_t>(bootTime + startTicks / static_cast<std::uint64_t>(ticks));
  record.p_starttime_usec = static_cast<std::int32_t>((startTicks % static_cast<std::uint64_t>(ticks)) * 1000000 / ticks);
  if (const std::size_t at = status.find("TracerPid:"); at != std::string::npos) {
    // A nonzero tracer pid marks the process as traced.
    if (std::stol(status.substr(at + 10)) != 0) record.p_flag |= P_TRACED;
  }
  record.p_pid = pid;
  std::memcpy(oldp, &record, sizeof(record));
  *oldlenp = sizeof(record);
  return 0;
}

}  // namespace crash::os
