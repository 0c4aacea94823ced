#pragma once
// Signal and signal-code names as reports write them, the translation of a Mach exception into
// a signal, and of this host's signal numbers and codes into the numbering of those tables
// (reports always use the table numbering, never the host's). Any context, crash path included:
// constant tables, no allocation, no lock.
#include <csignal>
#include <cstdint>

// Report numbering of the signals whose numbers differ between hosts.
enum : int {
  CRASH_SIGILL = 4,
  CRASH_SIGTRAP = 5,
  CRASH_SIGABRT = 6,
  CRASH_SIGEMT = 7,
  CRASH_SIGFPE = 8,
  CRASH_SIGKILL = 9,
  CRASH_SIGBUS = 10,
  CRASH_SIGSEGV = 11,
  CRASH_SIGSYS = 12,
  CRASH_SIGPIPE = 13,
};

// The name of a signal, or null when it has none.
const char* crash_async_signal_signame(int signal);
// The name of a signal's code, or null when the pair has none.
const char* crash_async_signal_sigcode(int signal, int code);

// What a report records of a signal.
struct crash_async_signal_record_t {
  int signo;
  int code;
  std::uint64_t address;
};

// Fills signal number, code and fault address of `siginfo_out` (other fields untouched) from a
// Mach exception; false, touching nothing, for fewer than 2 codes or a type outside 1 to 6.
bool crash_async_mach_exception_get_siginfo(int exception_type, const std::int64_t* codes, std::uint32_t code_count,
                                            int cpu_type, siginfo_t* siginfo_out);

// Signal handler: a host siginfo_t in the report numbering. A signal without a counterpart
// becomes 0; a sent signal (si_code <= 0) has code 0 and address 0.
void crash_async_signal_translate_host(const siginfo_t* info, crash_async_signal_record_t* out);
