// The crash service's child-process program: each scenario ends the process, so the tests run it
// in a child (crash::testing::runChild). `pulse_crashes_child cxx <scenario>` enables a crash
// reporter with base "$VELTO_HOME/base" and identifier "com.example/app" (its report lands at
// crash::testing::kChildReportKey), registers the crash service's C++ exception handler and lets
// a C++ exception go uncaught.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crash_reporter/reporter.h"
#include "pulse_crashes/cxx/cxx_exception_handler.h"

extern "C" {

__attribute__((noinline)) void thrower() { throw std::runtime_error("m"); }
__attribute__((noinline)) void throwText() { throw "text"; }
__attribute__((noinline)) void throwString() { throw std::string("s"); }
__attribute__((noinline)) void throwPointer() { throw new std::logic_error("p"); }
__attribute__((noinline)) void throwInt() { throw 42; }
__attribute__((noinline)) void throwInNoexcept() noexcept { thrower(); }
__attribute__((noinline, noipa)) void outOfRange() {
  std::vector<int> empty;
  (void)empty.at(3);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}
__attribute__((noinline)) void rethrowCaller() {
  try {
    thrower();
  } catch (const std::runtime_error&) {
  }
  std::rethrow_exception(std::make_exception_ptr(std::logic_error("y")));
}

}  // extern "C"

namespace {

int enableReporter() {
  const char* home = std::getenv("VELTO_HOME");
  if (!home) return 2;
  auto config = std::make_shared<crash::ReporterConfig>(crash::ReporterSignalHandlerTypeBSD,
                                                        crash::ReporterSymbolicationStrategyNone, true,
                                                        std::string(home) + "/base");
  static std::shared_ptr<crash::Reporter> reporter =
      crash::Reporter::createWithApplicationIdentifier("com.example/app", "7", "1.0", config);
  if (!reporter || !reporter->enableCrashReporter().ok()) return 3;
  tlm::CrashesUncaughtCXXExceptionHandlerManager::addCXXExceptionHandler(tlm_report_cxx_exception);
  return 0;
}

int runCxx(const std::string& scenario) {
  if (int failed = enableReporter()) return failed;
  if (scenario == "runtime_error") thrower();
  if (scenario == "text") throwText();
  if (scenario == "string") throwString();
  if (scenario == "pointer") throwPointer();
  if (scenario == "int") throwInt();
  if (scenario == "noexcept") throwInNoexcept();
  if (scenario == "thread") {
    std::thread worker([] { thrower(); });
    worker.join();
  }
  if (scenario == "out_of_range") outOfRange();
  if (scenario == "rethrow") rethrowCaller();
  if (scenario == "terminate") std::terminate();
  std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "cxx") return runCxx(argv[2]);
  std::fprintf(stderr, "usage: pulse_crashes_child cxx <scenario>\n");
  return 1;
}
