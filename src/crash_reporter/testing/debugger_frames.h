#pragma once
// A program run under gdb, stopped at its first fault: the registers there and the machine
// frames of the faulting thread, each with the name of the function that owns it (inlined calls
// are folded into the frame that holds them, as addr2line -f names them); frames gdb makes up for tail calls
// (from debug information, with no return address on the stack) are left out: what remains is
// what an unwinder of the machine stack can see. The program then goes on with its signal.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "crash_reporter/testing/child_runner.h"

namespace crash::testing {

struct DebuggerFrame {
  std::uint64_t pc = 0;
  std::string function;  // gdb's name of the frame's own (not inlined) function, "??" when none
};

struct DebuggerFrames {
  ChildResult child;  // gdb's own ending and output; files are the program's
  bool ptraceRefused = false;
  std::map<std::string, std::uint64_t> registers;  // "info registers" at the stop
  std::vector<DebuggerFrame> frames;
};

DebuggerFrames runToFirstFault(const std::string& program, const std::vector<std::string>& args,
                               bool passSigtrap = false);

// "(anonymous namespace)::f(int)" and "(anonymous namespace)::f" both give "f".
std::string plainFunctionName(std::string name);

}  // namespace crash::testing
