#include "crash_reporter/async/signal_tables.h"

#include <cstddef>

namespace {

struct SignalName {
  int signal;
  const char* name;
};
// Searched in order: 6 is named by its first row.
constexpr SignalName kSignalNames[] = {
    {1, "SIGHUP"},     {2, "SIGINT"},     {3, "SIGQUIT"},   {4, "SIGILL"},    {5, "SIGTRAP"},   {6, "SIGABRT"},
    {6, "SIGIOT"},     {7, "SIGEMT"},     {8, "SIGFPE"},    {9, "SIGKILL"},   {10, "SIGBUS"},   {11, "SIGSEGV"},
    {12, "SIGSYS"},    {13, "SIGPIPE"},   {14, "SIGALRM"},  {15, "SIGTERM"},  {16, "SIGURG"},   {17, "SIGSTOP"},
    {18, "SIGTSTP"},   {19, "SIGCONT"},   {20, "SIGCHLD"},  {21, "SIGTTIN"},  {22, "SIGTTOU"},  {23, "SIGIO"},
    {24, "SIGXCPU"},   {25, "SIGXFSZ"},   {26, "SIGVTALRM"}, {27, "SIGPROF"}, {28, "SIGWINCH"}, {29, "SIGINFO"},
    {30, "SIGUSR1"},   {31, "SIGUSR2"},
};

struct SignalCode {
  int signal;
  int code;
  const char* name;
};
constexpr SignalCode kSignalCodes[] = {
    {4, 0, "ILL_NOOP"},    {4, 1, "ILL_ILLOPC"},  {4, 2, "ILL_ILLTRP"},  {4, 3, "ILL_PRVOPC"},  {4, 4, "ILL_ILLOPN"},
    {4, 5, "ILL_ILLADR"},  {4, 6, "ILL_PRVREG"},  {4, 7, "ILL_COPROC"},  {4, 8, "ILL_BADSTK"},
    {8, 0, "FPE_NOOP"},    {8, 1, "FPE_FLTDIV"},  {8, 2, "FPE_FLTOVF"},  {8, 3, "FPE_FLTUND"},  {8, 4, "FPE_FLTRES"},
    {8, 5, "FPE_FLTINV"},  {8, 6, "FPE_FLTSUB"},  {8, 7, "FPE_INTDIV"},  {8, 8, "FPE_INTOVF"},
    {11, 0, "SEGV_NOOP"},  {11, 1, "SEGV_MAPERR"}, {11, 2, "SEGV_ACCERR"},
    {10, 0, "BUS_NOOP"},   {10, 1, "BUS_ADRALN"}, {10, 2, "BUS_ADRERR"}, {10, 3, "BUS_OBJERR"},
    {5, 0, "#0"},          {5, 1, "TRAP_BRKPT"},  {5, 2, "TRAP_TRACE"},
    {6, 0, "#0"},
};

// Host signal number -> report number, indexed by the host number (1 to 31); 0: no counterpart.
// Linux numbering, the same on x86-64 and aarch64.
constexpr int kHostSignals[32] = {
    0,  1,  2,  3,  4,  5,  6,  10,  // 7 SIGBUS
    8,  9,  30, 11, 31, 13, 14, 15,  // 10 SIGUSR1, 12 SIGUSR2
    0,  20, 19, 17, 18, 21, 22, 16,  // 16 SIGSTKFLT, 17 SIGCHLD, 18 SIGCONT, 19 SIGSTOP, 20 SIGTSTP, 23 SIGURG
    24, 25, 26, 27, 28, 23, 0,  12,  // 29 SIGIO, 30 SIGPWR, 31 SIGSYS
};
// Host code -> report code for codes 1 to 8.
constexpr int kHostFpeCodes[9] = {0, 7, 8, 1, 2, 3, 4, 5, 6};
constexpr int kHostIllCodes[9] = {0, 1, 4, 5, 2, 3, 6, 7, 8};

constexpr int kHostSiKernel = 0x80;

}  // namespace

const char* crash_async_signal_signame(int signal) {
  for (const SignalName& row : kSignalNames) {
    if (row.signal == signal) return row.name;
  }
  return nullptr;
}

const char* crash_async_signal_sigcode(int signal, int code) {
  for (const SignalCode& row : kSignalCodes) {
    if (row.signal == signal && row.code == code) return row.name;
  }
  return nullptr;
}

bool crash_async_mach_exception_get_siginfo(int exception_type, const std::int64_t* codes, std::uint32_t code_count,
                                            int /*cpu_type*/, siginfo_t* siginfo_out) {
  if (code_count < 2) return false;
  int signo = 0, code = 0;
  switch (exception_type) {
    case 1:  // EXC_BAD_ACCESS
      if (codes[0] == 1) {  // KERN_INVALID_ADDRESS
        signo = CRASH_SIGSEGV;
        code = 1;
      } else {
        signo = CRASH_SIGBUS;
        code = 2;
      }
      break;
    case 2: signo = CRASH_SIGILL; break;   // EXC_BAD_INSTRUCTION
    case 3: signo = CRASH_SIGFPE; break;   // EXC_ARITHMETIC
    case 4: signo = CRASH_SIGEMT; break;   // EXC_EMULATION
    case 5:                                // EXC_SOFTWARE
      switch (codes[0]) {
        case 0x10000: signo = CRASH_SIGSYS; break;
        case 0x10001: signo = CRASH_SIGPIPE; break;
        case 0x10003: signo = CRASH_SIGKILL; break;
        default: signo = CRASH_SIGABRT; break;
      }
      break;
    case 6:  // EXC_BREAKPOINT
      signo = CRASH_SIGTRAP;
      code = 1;
      break;
    default:
      return false;
  }
  siginfo_out->si_signo = signo;
  siginfo_out->si_code = code;
  siginfo_out->si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(codes[1]));
  return true;
}

void crash_async_signal_translate_host(const siginfo_t* info, crash_async_signal_record_t* out) {
  const int host = info->si_signo;
  const int signo = host > 0 && host < 32 ? kHostSignals[host] : 0;
  out->signo = signo;
  if (info->si_code <= 0) {  // sent by a process (kill, tkill, sigqueue): no fault
    out->code = 0;
    out->address = 0;
    return;
  }
  int code = info->si_code;
  switch (host) {
    case SIGFPE:
      if (code >= 1 && code <= 8) code = kHostFpeCodes[code];
      break;
    case SIGILL:
      if (code >= 1 && code <= 8) code = kHostIllCodes[code];
      break;
    case SIGTRAP:
      if (code == kHostSiKernel) code = 1;  // int3 is reported by the kernel, not as a trace trap
      break;
    default:
      break;  // SEGV and BUS codes 1 to 3 agree; others print as their number
  }
  out->code = code;
  out->address = host == SIGTRAP && info->si_code == kHostSiKernel
                     ? 0
                     : static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
}
