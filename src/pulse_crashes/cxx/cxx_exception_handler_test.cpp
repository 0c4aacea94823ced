// C++ exception capture: uncaught exceptions in child processes end in reports with the type,
// the message and the throw site; the registry, the throw record and the wrapper in process.
#include <gtest/gtest.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "crash_reporter/format/report.h"
#include "crash_reporter/testing/child_runner.h"
#include "crash_reporter/testing/report_fixtures.h"
#include "crash_reporter/testing/sanitized.h"
#include "crash_reporter/testing/tool_output.h"
#include "platform/testing/build_path.h"
#include "pulse_crashes/cxx/cxx_exception_handler.h"

namespace tlm {
namespace {

using Manager = CrashesUncaughtCXXExceptionHandlerManager;

// addr2line's function for the frame (with `inlined`, every function inlined at that place).
std::string firstFrameFunction(const crash::Report& report, std::uint64_t pc, bool inlined = false) {
  // Keeps the base of the last image whose name contains the child program's name.
  std::uint64_t base = 0;
  for (const auto& image : report.images()) {
    if (image->imageName().find("pulse_crashes_child") != std::string::npos) base = image->imageBaseAddress();
  }
  const auto out = crash::testing::toolOutput(
      fmt::format("addr2line -f -C {} -e '{}' 0x{:x}", inlined ? "-i" : "", PULSE_CRASHES_CHILD_PATH, pc - 1 - base));
  // Without inlined, only the first output line (the function name) is kept. With inlined, the
  // whole output is kept, including function and file lines for each inlined level.
  return inlined ? out : out.substr(0, out.find('\n'));
}

// Each row runs the child with one scenario. The child must die by SIGABRT and leave exactly one
// decodable report whose exception section carries the expected type name, reason and throw-site
// frames.
TEST(CxxExceptionCapture, UncaughtExceptionsEndInReports) {
#ifdef CRASH_TESTING_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime intercepts __cxa_throw and ends processes itself";
#endif
  struct Row {
    const char* scenario;
    std::string name;
    const char* reason;
    // A null reason is likewise not compared.
    const char* firstFrame;  // nullptr: not checked by name
  };
  // The int row expects an empty reason because the terminate handler's catch-all gives a null
  // message. The noexcept and thread rows still expect the throw site, so the record matches there
  // too.
  const Row rows[] = {
      {"runtime_error", "std::runtime_error", "m", "thrower"},
      {"text", "char const*", "text", "throwText"},
      {"string", "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "s", "throwString"},
      {"pointer", "std::logic_error*", "p", "throwPointer"},
      {"int", "int", "", "throwInt"},
      {"noexcept", "std::runtime_error", "m", "thrower"},
      {"thread", "std::runtime_error", "m", "thrower"},
      {"out_of_range", "std::out_of_range", nullptr, nullptr},
      {"rethrow", "std::logic_error", "y", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.scenario);
    const auto child = crash::testing::runChild(PULSE_CRASHES_CHILD_PATH, {"cxx", row.scenario});
    SCOPED_TRACE(child.describe());
    EXPECT_TRUE(child.signaled);
    EXPECT_EQ(child.signal, SIGABRT);
    ASSERT_EQ(child.files.count(crash::testing::kChildReportKey), 1u);
    const std::string& bytes = child.files.at(crash::testing::kChildReportKey);
    // The report is decoded from the raw file bytes. A decode error fails the row with the
    // decoder's description.
    auto decoded = crash::Report::createWithData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE(decoded.ok()) << decoded.error().description;
    const auto& report = **decoded;
    EXPECT_EQ(report.signalInfo()->name(), "SIGABRT");
    ASSERT_TRUE(report.hasExceptionInfo());
    EXPECT_EQ(report.exceptionInfo()->exceptionName(), row.name);
    if (row.reason) {
      EXPECT_EQ(report.exceptionInfo()->exceptionReason(), row.reason);
    }
    ASSERT_TRUE(report.exceptionInfo()->stackFrames());
    const auto& frames = *report.exceptionInfo()->stackFrames();
    ASSERT_FALSE(frames.empty());
    // Only the innermost exception frame is compared by function name, and only when the row names
    // one.
    const std::string first = firstFrameFunction(report, frames[0]->instructionPointer());
    if (row.firstFrame) {
      EXPECT_EQ(first, row.firstFrame);
    }
    std::string all;
    // At most 12 frames, each with its inlined functions, are joined so the checks below can
    // search by substring.
    for (std::size_t i = 0; i < frames.size() && i < 12; ++i) all += firstFrameFunction(report, frames[i]->instructionPointer(), true) + "\n";
    if (std::string(row.scenario) == "out_of_range") {
      // The out_of_range reason comes from the library's vector range check. outOfRange must
      // appear among the frames even when it is inlined.
      EXPECT_NE(report.exceptionInfo()->exceptionReason().find("vector::_M_range_check"), std::string::npos);
      EXPECT_NE(all.find("outOfRange"), std::string::npos) << all << first;
    }
    if (std::string(row.scenario) == "rethrow") {
      // The record of the earlier, caught throw is not this exception's: the terminate path's
      // own frames, with the caller of rethrow_exception among them.
      EXPECT_EQ(all.find("thrower"), std::string::npos) << all;
      EXPECT_NE(all.find("rethrowCaller"), std::string::npos) << all;
    }
    // The thread scenario crashes on a thread other than the report's first one.
    if (std::string(row.scenario) == "thread") {
      const auto crashed = crash::testing::crashedThread(report);
      ASSERT_TRUE(crashed);
      EXPECT_NE(crashed->threadNumber(), report.threads().front()->threadNumber());
    }
  }
  // std::terminate() with no exception: no exception section.
  const auto child = crash::testing::runChild(PULSE_CRASHES_CHILD_PATH, {"cxx", "terminate"});
  // With no active exception, no handler runs and the report has no exception section.
  EXPECT_TRUE(child.signaled && child.signal == SIGABRT) << child.describe();
  ASSERT_EQ(child.files.count(crash::testing::kChildReportKey), 1u);
  const std::string& bytes = child.files.at(crash::testing::kChildReportKey);
  auto decoded = crash::Report::createWithData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(decoded.ok());
  EXPECT_FALSE((*decoded)->hasExceptionInfo());
}

// No-op handlers: the test checks only registration and counts.
void handlerA(const CrashesCXXExceptionInfo*) {}
void handlerB(const CrashesCXXExceptionInfo*) {}
// A terminate handler set over ours to check that removal leaves it in place.
void otherTerminate() { std::abort(); }

// noinline keeps the throw in its own frame. The throw is caught, so it fills the thread's record
// without reaching terminate.
__attribute__((noinline)) void throwAndCatch() {
  try {
    throw std::runtime_error("caught");
  } catch (const std::runtime_error&) {
  }
}

TEST(CxxExceptionCapture, RegistryInstallsAndRestoresTheTerminateHandler) {
#ifdef CRASH_TESTING_SANITIZED
  GTEST_SKIP() << "the sanitizer runtime intercepts __cxa_throw";
#endif
  // Before the first add a throw records nothing.
  throwAndCatch();
  // No record is expected before the first add, because the terminate handler is not installed
  // yet.
  EXPECT_FALSE(testing::currentThrowRecord().present);

  const auto original = std::get_terminate();
  Manager::addCXXExceptionHandler(handlerA);
  // The first add replaces the current terminate handler with ours.
  EXPECT_EQ(std::get_terminate(), &tlm_cxx_terminate_handler);
  Manager::addCXXExceptionHandler(handlerA);
  Manager::addCXXExceptionHandler(handlerB);
  // handlerA twice plus handlerB gives 3.
  EXPECT_EQ(Manager::countCXXExceptionHandler(), 3u);

  throwAndCatch();
  auto record = testing::currentThrowRecord();
  EXPECT_TRUE(record.present);
  EXPECT_GT(record.frameCount, 1u);
  // The caught exception was freed: its record no longer names it.
  EXPECT_EQ(record.object, nullptr);
  const void* recorded = nullptr;
  try {
    throw std::logic_error("kept");
  } catch (const std::logic_error& e) {
    recorded = testing::currentThrowRecord().object;
    // Inside the catch, the record names the very object bound to e.
    EXPECT_EQ(recorded, static_cast<const void*>(&e));
  }

  // A record is freed when its thread ends.
  const auto freedBefore = testing::freedThrowRecords();
  // The thread's one throw creates its record, and the key destructor frees it when the thread
  // ends, adding exactly 1 to the counter.
  std::thread([] { throwAndCatch(); }).join();
  EXPECT_EQ(testing::freedThrowRecords(), freedBefore + 1);

  Manager::removeCXXExceptionHandler(handlerA);
  EXPECT_EQ(Manager::countCXXExceptionHandler(), 2u);
  Manager::removeCXXExceptionHandler(handlerB);
  // This second removal takes the remaining duplicate. The now empty list restores the terminate
  // handler seen before the first add.
  Manager::removeCXXExceptionHandler(handlerA);
  EXPECT_EQ(Manager::countCXXExceptionHandler(), 0u);
  EXPECT_EQ(std::get_terminate(), original);

  // A handler set by somebody else after ours survives the removal of the last one.
  Manager::addCXXExceptionHandler(handlerA);
  std::set_terminate(otherTerminate);
  Manager::removeCXXExceptionHandler(handlerA);
  // The foreign handler is put back, and ours stays installed underneath it.
  EXPECT_EQ(std::get_terminate(), &otherTerminate);
  throwAndCatch();
  // The installed flag stays set, so throws keep filling records.
  EXPECT_GT(testing::currentThrowRecord().frameCount, 1u);  // capture stays installed
  // Puts the terminate handler back for the rest of the process.
  std::set_terminate(original);
}

TEST(CxxExceptionCapture, WrapperDescribesTheRecord) {
#ifdef CRASH_TESTING_SANITIZED
  GTEST_SKIP() << "the wrapper never frees its demangled name (it is built while the process ends), which the leak checker reports";
#endif
  // The wrapper copies these addresses, so the comparison below sees the same three values in
  // order.
  const std::uint64_t frames[] = {0x10, 0x20, 0x30};
  CrashesCXXExceptionInfo info;
  info.typeName = "St13runtime_error";
  info.message = "m";
  info.frames = frames;
  info.frameCount = 3;
  CrashesCXXExceptionWrapperException wrapper(&info);
  // The name is demangled and the reason is the message.
  EXPECT_EQ(wrapper.name(), "std::runtime_error");
  EXPECT_EQ(wrapper.reason(), "m");
  EXPECT_EQ(wrapper.callStackReturnAddresses(), (std::vector<std::uint64_t>{0x10, 0x20, 0x30}));
  EXPECT_EQ(wrapper.info(), &info);

  info.typeName = "not a mangled name";
  info.message = nullptr;
  CrashesCXXExceptionWrapperException raw(&info);
  // Text that does not demangle is used as it stands, and a null message becomes an empty reason.
  EXPECT_EQ(raw.name(), "not a mangled name");
  EXPECT_EQ(raw.reason(), "");
  info.typeName = nullptr;
  // A null type name gives an empty name.
  EXPECT_EQ(CrashesCXXExceptionWrapperException(&info).name(), "");
}

TEST(CxxExceptionCapture, TheThrowEntryIsDefinedAndExported) {
  // The path of this test binary, read from /proc.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const std::string& program : {std::string(PULSE_CRASHES_CHILD_PATH), self}) {
    // nm lists the symbol as T when it is defined in the text section. nm -D checks the dynamic
    // symbol table. Both the child and this binary must define __cxa_throw and export it.
    const auto defined = crash::testing::toolOutput(fmt::format("nm '{}' | grep ' T __cxa_throw$'", program));
    EXPECT_NE(defined.find("T __cxa_throw"), std::string::npos) << program;
    const auto exported = crash::testing::toolOutput(fmt::format("nm -D '{}' | grep ' T __cxa_throw$'", program));
    EXPECT_NE(exported.find("T __cxa_throw"), std::string::npos) << program;
  }
}

}  // namespace
}  // namespace tlm
