/*
 * Runs a program under gdb in batch mode with a generated Python script that prints the registers
 * and one "gdbframe 0x<pc> <name>" line for each frame at the first stop, leaving out inline and
 * tail-call frames. The output is then parsed back into a DebuggerFrames. plainFunctionName trims
 * gdb's names so they can be compared.
 */
#include "crash_reporter/testing/debugger_frames.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

namespace crash::testing {

namespace {

// The script defines no PASS of its own. runToFirstFault writes that definition ahead of the
// script, so the last line either continues the program or delivers SIGTRAP to it again.
constexpr const char* kScript = R"(import gdb
gdb.execute("set pagination off")
gdb.execute("set startup-with-shell off")
# The suspension handshake's real-time signals are no stop.
gdb.execute("handle SIG40 SIG41 SIG42 SIG43 nostop noprint pass")
gdb.execute("run")
gdb.execute("info registers")
frame = gdb.newest_frame()
while frame is not None:
    if frame.type() not in (gdb.TAILCALL_FRAME, gdb.INLINE_FRAME):
        print("gdbframe 0x%x %s" % (frame.pc(), frame.name() or "??"))
    frame = frame.older()
gdb.execute(PASS)
)";

}  // namespace

DebuggerFrames runToFirstFault(const std::string& program, const std::vector<std::string>& args, bool passSigtrap) {
  // The file is named by process id so concurrent test processes don't share a script. It is
  // removed once gdb has returned.
  const auto script =
      std::filesystem::temp_directory_path() / ("velto_gdb_frames_" + std::to_string(::getpid()) + ".py");
  {
    std::ofstream out(script);
    out << "PASS = \"" << (passSigtrap ? "signal SIGTRAP" : "continue") << "\"\n" << kScript;
  }
  std::vector<std::string> gdbArgs = {"-q", "-batch", "-nx", "-x", script.string(), "--args", program};
  gdbArgs.insert(gdbArgs.end(), args.begin(), args.end());
  DebuggerFrames run;
  run.child = runChild("gdb", gdbArgs, kDebuggerTimeLimit);
  std::filesystem::remove(script);
  const std::string& text = run.child.out;
  run.ptraceRefused = debuggerRefusedTrace(run.child);
  run.registers = debuggerRegisters(text, "gdbframe");
  static const std::regex frameLine(R"(^gdbframe 0x([0-9a-f]+) (.+)$)", std::regex::multiline);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), frameLine); it != std::sregex_iterator(); ++it) {
    // Group 1 is parsed as hex and the rest of the line becomes the name, so "gdbframe 0x401a2c
    // main" gives {0x401a2c, "main"}.
    run.frames.push_back({std::stoull((*it)[1], nullptr, 16), (*it)[2]});
  }
  return run;
}

std::string plainFunctionName(std::string name) {
  const std::string anonymous = "(anonymous namespace)::";
  // Anonymous-namespace prefixes go first, because their '(' would otherwise cut the name at the
  // next step: "a::(anonymous namespace)::f(int)" gives "a::f".
  for (auto at = name.find(anonymous); at != std::string::npos; at = name.find(anonymous))
    name.erase(at, anonymous.size());
  const auto open = name.find('(');
  if (open != std::string::npos) name.erase(open);
  return name;
}

}  // namespace crash::testing
