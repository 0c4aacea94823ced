// The error-log formatter over text-format report fixtures and over a real crash's report.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "crash_reporter/testing/child_runner.h"
#include "crash_reporter/testing/report_fixtures.h"
#include "crash_reporter/testing/tool_output.h"
#include "platform/testing/build_path.h"
#include "pulse/pulse.h"
#include "pulse_crashes/error_log_formatter.h"
#include "pulse_crashes/testing/crashes_fixture.h"

namespace tlm {
namespace {

// The crashed thread has one frame in the executable, one in a system library, one in no image and
// one with pc 0, plus two "rsi" registers to show which value wins.
constexpr const char* kThreads = R"(threads {
  thread_number: 0
  crashed: true
  frames { pc: 0x401234 symbol { name: "_main" start_address: 0x401200 } }
  frames { pc: 0x7f0000001010 symbol { name: "_qsort" start_address: 0x7f0000001000 } }
  frames { pc: 0x900000 }
  frames { pc: 0 }
  registers { name: "rip" value: 0x401234 }
  registers { name: "rsi" value: 0 }
  registers { name: "rsi" value: 5 }
}
threads {
  thread_number: 1
  crashed: false
  frames { pc: 0x7f0000002000 }
})";

// Exception frames that land on the crashed thread's exception.
constexpr const char* kException = R"(exception {
  name: "std::runtime_error"
  reason: "broken"
  frames { pc: 0x401300 }
  frames { pc: 0x401400 }
})";

// Replaces only the first occurrence; if `from` is absent the text comes back unchanged, so a
// mistyped pattern leaves the fixture as it was.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Reads the base fixture and fills its THREADS and EXCEPTION placeholders; if the file cannot be
// opened the text is empty and decoding then fails.
std::string fixtureText(const std::string& threads = kThreads, const std::string& exception = kException) {
  std::ifstream in(std::string(PULSE_CRASHES_TESTDATA_DIR) + "/formatter_base.txtpb");
  std::stringstream text;
  text << in.rdbuf();
  return replaced(replaced(text.str(), "THREADS", threads), "EXCEPTION", exception);
}

// A decode failure is recorded as a non-fatal failure with its description, and the null result
// lets the caller's ASSERT_TRUE stop the test.
std::shared_ptr<const crash::Report> decode(const platform::Data& bytes) {
  auto report = crash::Report::createWithData(bytes);
  EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().description);
  return report.ok() ? *report : nullptr;
}

// Empty bytes mean the text could not be encoded.
std::shared_ptr<const crash::Report> reportFromText(const std::string& text) {
  const auto bytes = crash::testing::encodeReportText(text);
  EXPECT_FALSE(bytes.empty());
  return decode(bytes);
}

class ErrorLogFormatterTest : public testing::CrashesFixture {};

TEST_F(ErrorLogFormatterTest, ConvertsTheWholeReport) {
  const auto report = reportFromText(fixtureText());
  ASSERT_TRUE(report);
  // Clears earlier messages so the warning checks below see only this conversion's output.
  clearLogged();
  const auto log = ErrorLogFormatter::errorLogFromCrashReport(*report);
  // The report's uuid in uppercase hex, grouped 8-4-4-4-12.
  EXPECT_EQ(log->errorId, "01234567-89AB-CDEF-FEDC-BA9876543210");
  EXPECT_EQ(log->processId, 4242);
  EXPECT_EQ(log->processName, "velto");
  EXPECT_EQ(log->parentProcessName, "bash");
  EXPECT_EQ(log->parentProcessId, 1000);
  EXPECT_EQ(log->applicationPath, "/opt/velto/bin/velto");
  EXPECT_EQ(log->errorThreadId, 0);
  EXPECT_TRUE(log->fatal);
  // Whole seconds get 0.999 s.
  EXPECT_EQ(*log->timestamp, platform::WallTime(std::chrono::seconds(1765500000)) + std::chrono::milliseconds(999));
  // Unlike the crash time, the launch time stays on its whole second.
  EXPECT_EQ(*log->appLaunchTimestamp, platform::WallTime(std::chrono::seconds(1765499000)));
  EXPECT_EQ(log->primaryArchitectureId, 0x1000007);
  EXPECT_EQ(log->architectureVariantId, 3);
  EXPECT_TRUE(log->isKnownEncodingType);
  EXPECT_EQ(log->osExceptionType, "SIGSEGV");
  EXPECT_EQ(log->osExceptionCode, "SEGV_MAPERR");
  // The signal address is plain hex without padding, unlike frame addresses.
  EXPECT_EQ(log->osExceptionAddress, "0x10");
  EXPECT_EQ(log->exceptionType, "std::runtime_error");
  EXPECT_EQ(log->exceptionReason, "broken");
  EXPECT_FALSE(log->selectorRegisterValue);  // ELF images carry no method-name section

  ASSERT_EQ(log->threads->size(), 2u);
  const auto& crashed = *(*log->threads)[0];
  // Unresolved frames are kept, not dropped.
  ASSERT_EQ(crashed.frames->size(), 4u);
  EXPECT_EQ((*crashed.frames)[0]->address, "0x0000000000401234");
  EXPECT_EQ((*crashed.frames)[0]->code, "0x400000 + 4660");  // the executable: base + offset, symbol or not
  EXPECT_EQ((*crashed.frames)[1]->code, "qsort + 16");       // a system library on OS 1: "_" dropped
  EXPECT_EQ((*crashed.frames)[2]->code, "0x0 + 0");
  EXPECT_EQ((*crashed.frames)[3]->code, "0x0 + 0");
  // A pc outside every image warns; pc 0 gives the same "0x0 + 0" text but no warning.
  EXPECT_TRUE(logged(LogLevel::Warning, "Cannot find image for 0x900000"));
  EXPECT_EQ(countLogged(LogLevel::Warning, "Cannot find image for 0x0"), 0u);
  ASSERT_TRUE(crashed.exception);
  EXPECT_EQ(crashed.exception->type, "std::runtime_error");
  EXPECT_EQ(crashed.exception->message, "broken");
  EXPECT_EQ((*crashed.exception->frames)[1]->address, "0x0000000000401400");
  // Only the crashed thread carries the exception.
  EXPECT_FALSE((*log->threads)[1]->exception);

  EXPECT_EQ(log->registers->at("rsi"), "0x0000000000000005");  // the later one wins
  EXPECT_EQ(log->registers->at("rip"), "0x0000000000401234");

  // Sorted by base; the unused system library is dropped, the shared object beside the
  // executable is kept.
  ASSERT_EQ(log->binaries->size(), 3u);
  // The executable comes first because its base is the lowest.
  const auto& app = *(*log->binaries)[0];
  EXPECT_EQ(app.name, "velto");
  EXPECT_EQ(app.binaryId, "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_EQ(app.startAddress, "0x0000000000400000");
  // End is base + size - 1, inclusive: 0x400000 + 0x200000 - 1 = 0x5fffff.
  EXPECT_EQ(app.endAddress, "0x00000000005fffff");
  EXPECT_EQ(app.primaryArchitectureId, 0x1000007);
  EXPECT_EQ((*log->binaries)[1]->name, "libvelto_extra.so");
  EXPECT_EQ((*log->binaries)[1]->binaryId, "???");
  EXPECT_EQ((*log->binaries)[1]->primaryArchitectureId, 0);
  EXPECT_EQ((*log->binaries)[2]->name, "libc.so.6");

  ASSERT_TRUE(log->device);
  EXPECT_EQ(log->device->appNamespace, "com.velto.editor");
  EXPECT_EQ(log->device->appBuild, "412");
  EXPECT_EQ(log->device->appVersion, "1.4");
  EXPECT_EQ(log->device->model, "x86_64");
  EXPECT_TRUE(log->isValid());

  // Built from the same report, so its identifier matches the log's errorId.
  const auto summary = ErrorLogFormatter::errorReportFromCrashReport(report);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->incidentIdentifier(), log->errorId);
  EXPECT_EQ(summary->reporterKey(), Pulse::installId().string());
  EXPECT_EQ(summary->codeType(), "X86-64");
  EXPECT_EQ(summary->archName(), "x86_64");
  EXPECT_EQ(summary->signal(), "SIGSEGV");
  EXPECT_EQ(summary->appProcessIdentifier(), 4242u);
  // A null report gives a null result rather than failing.
  EXPECT_FALSE(ErrorLogFormatter::errorReportFromCrashReport(nullptr));
}

TEST_F(ErrorLogFormatterTest, ReportVariants) {
  // No crashed thread: no errorThreadId, registers or exception on a thread.
  auto report = reportFromText(fixtureText(replaced(kThreads, "crashed: true", "crashed: false")));
  ASSERT_TRUE(report);
  auto log = ErrorLogFormatter::errorLogFromCrashReport(*report);
  // Without a crashed thread the id falls back to 0, the same as thread 0 crashing, so absence
  // shows through the missing registers instead.
  EXPECT_EQ(log->errorThreadId, 0);
  EXPECT_FALSE(log->registers);
  EXPECT_FALSE(log->selectorRegisterValue);
  for (const auto& thread : *log->threads) EXPECT_FALSE(thread->exception);

  // Operating system 3 keeps the name and warns.
  report = reportFromText(replaced(fixtureText(), "operating_system: IPHONE_OS", "operating_system: OS_UNKNOWN"));
  // Cleared so the warning checked below comes from this conversion alone.
  clearLogged();
  log = ErrorLogFormatter::errorLogFromCrashReport(*report);
  // The leading underscore is kept when the OS's prefix rules are unknown.
  EXPECT_EQ((*(*log->threads)[0]->frames)[1]->code, "_qsort + 16");
  EXPECT_TRUE(logged(LogLevel::Warning, "Symbol \"_qsort\" prefix rules are unknown for this OS!"));

  // An exception without a name takes the signal's.
  report = reportFromText(fixtureText(kThreads, replaced(kException, "name: \"std::runtime_error\"", "name: \"\"")));
  log = ErrorLogFormatter::errorLogFromCrashReport(*report);
  EXPECT_EQ((*log->threads)[0]->exception->type, "SIGSEGV");

  // No image with a Mach code type: the machine's processor, unknown encoding, "???" texts.
  report = reportFromText(replaced(fixtureText(), "  code_type { encoding: TYPE_ENCODING_MACH type: 16777223 subtype: 3 }\n", ""));
  log = ErrorLogFormatter::errorLogFromCrashReport(*report);
  // With no image code type the architecture comes from the machine's processor.
  EXPECT_EQ(log->primaryArchitectureId, 0x1000007);
  EXPECT_FALSE(log->isKnownEncodingType);
  auto summary = ErrorLogFormatter::errorReportFromLog(*log);
  EXPECT_EQ(summary->codeType(), "???");
  EXPECT_EQ(summary->archName(), "???");

  // A 32-bit ARM image: 8-digit addresses; an image of size 0 ends at its start.
  report = reportFromText(replaced(replaced(fixtureText(), "type: 16777223 subtype: 3 }\n}", "type: 12 subtype: 11 }\n}"),
                                   "size: 0x1000\n", "size: 0\n"));
  log = ErrorLogFormatter::errorLogFromCrashReport(*report);
  EXPECT_EQ(log->primaryArchitectureId, 12);
  // 32-bit code types format addresses with 8 hex digits.
  EXPECT_EQ((*(*log->threads)[0]->frames)[0]->address, "0x00401234");
  EXPECT_EQ((*log->binaries)[1]->startAddress, "0x00700000");
  // A size-0 image ends at its start instead of one byte before it.
  EXPECT_EQ((*log->binaries)[1]->endAddress, "0x00700000");
  summary = ErrorLogFormatter::errorReportFromLog(*log);
  EXPECT_EQ(summary->codeType(), "ARM");
  EXPECT_EQ(summary->archName(), "armv7s");
}

TEST_F(ErrorLogFormatterTest, CodeAndArchitectureTables) {
  struct Row {
    std::uint64_t type, subtype;
    const char* code;
    const char* arch;
    bool is64;
  };
  const Row rows[] = {{7, 99, "X86", "i386", false},          {12, 11, "ARM", "armv7s", false},
                      {12, 6, "ARM", "armv6", false},          {12, 8, "ARM", "arm-unknown", false},
                      {18, 0, "PPC", "powerpc", false},        {0x1000007, 3, "X86-64", "x86_64", true},
                      {0x100000C, 2, "ARM-64", "arm64e", true}, {0x100000C, 0x80000002, "ARM-64", "arm64e", true},
                      {0x100000C, 5, "ARM-64", "arm64-unknown", true}, {99, 0, "Unknown (99)", "???", false}};
  for (const auto& row : rows) {
    EXPECT_EQ(ErrorLogFormatter::convertCodeTypeToString(row.type), row.code) << row.type;
    EXPECT_EQ(ErrorLogFormatter::convertArchNameToString(row.type, row.subtype), row.arch) << row.type << "/" << row.subtype;
    EXPECT_EQ(ErrorLogFormatter::isCodeType64bit(row.type), row.is64) << row.type;
  }
  // Lowercase, zero-padded to 16 digits for 64-bit and 8 for 32-bit.
  EXPECT_EQ(ErrorLogFormatter::formatAddress(0x1f, true), "0x000000000000001f");
  EXPECT_EQ(ErrorLogFormatter::formatAddress(0x1f, false), "0x0000001f");
}

TEST_F(ErrorLogFormatterTest, ImageTypesAndPaths) {
  using T = BinaryImageType;
  const std::string app = "/opt/velto/bin/velto";
  EXPECT_EQ(ErrorLogFormatter::imageTypeForImagePath(app, app), T::AppBinary);
  // A library reached through ".." into the executable's directory still counts as an app
  // framework.
  EXPECT_EQ(ErrorLogFormatter::imageTypeForImagePath("/opt/velto/bin/../bin/libx.so", app), T::AppFramework);
  EXPECT_EQ(ErrorLogFormatter::imageTypeForImagePath("/usr/lib/libc.so.6", app), T::Other);
  EXPECT_EQ(ErrorLogFormatter::imageTypeForImagePath(std::nullopt, app), T::Other);
  EXPECT_EQ(ErrorLogFormatter::imageTypeForImagePath(app, std::nullopt), T::Other);
  const std::string bundle = "/Apps/My.app/My";
  EXPECT_EQ(ErrorLogFormatter::imageTypeForImagePath("/Apps/My.app/My", bundle), T::AppBinary);
  EXPECT_EQ(ErrorLogFormatter::imageTypeForImagePath("/Apps/My.app/Frameworks/Kit.framework/Kit", bundle), T::AppFramework);
  // Inside the bundle only a .framework counts; a bare dylib in Frameworks is Other.
  EXPECT_EQ(ErrorLogFormatter::imageTypeForImagePath("/Apps/My.app/Frameworks/libswiftCore.dylib", bundle), T::Other);

  EXPECT_EQ(ErrorLogFormatter::anonymizedPathFromPath("/Users/anna/Library/x"), "/Users/USER/Library/x");
  // A path with "Users" anywhere else becomes empty rather than staying as it was.
  EXPECT_EQ(ErrorLogFormatter::anonymizedPathFromPath("/home/Users/x"), "");
  EXPECT_EQ(ErrorLogFormatter::anonymizedPathFromPath("/usr/lib/x"), "/usr/lib/x");
  // An empty path stays empty.
  EXPECT_EQ(ErrorLogFormatter::anonymizedPathFromPath(""), "");
}

// A real crash: the crash reporter's child writes through a bad address; its report becomes a
// valid error log whose first crashed frame addr2line places in the faulting function.
TEST_F(ErrorLogFormatterTest, ARealCrashBecomesAValidErrorLog) {
  // Runs the crash child, which crashes and leaves its report among its files.
  const auto child = crash::testing::runChild(CRASH_CHILD_PATH, {"reporter", "bsd:null"});
  SCOPED_TRACE(child.describe());
  ASSERT_EQ(child.files.count(crash::testing::kChildReportKey), 1u);
  const std::string& bytes = child.files.at(crash::testing::kChildReportKey);
  const auto report = decode(platform::Data(bytes.begin(), bytes.end()));
  ASSERT_TRUE(report);
  const auto log = ErrorLogFormatter::errorLogFromCrashReport(*report);
  EXPECT_TRUE(log->isValid());
  EXPECT_EQ(log->osExceptionType, report->signalInfo()->name());
  EXPECT_EQ(log->osExceptionCode, report->signalInfo()->code());
  // The log carries the signal's own name, code and address, the address as unpadded lowercase
  // hex.
  EXPECT_EQ(log->osExceptionAddress, fmt::format("0x{:x}", report->signalInfo()->address()));
  EXPECT_EQ(log->primaryArchitectureId, 16777223);
  EXPECT_EQ(log->architectureVariantId, 3);
  const auto summary = ErrorLogFormatter::errorReportFromLog(*log);
  EXPECT_EQ(summary->codeType(), "X86-64");
  EXPECT_EQ(summary->archName(), "x86_64");

  const auto crashed = crash::testing::crashedThread(*report);
  ASSERT_TRUE(crashed);
  std::shared_ptr<const Thread> thread;
  // Threads are matched by number, not by position in the log.
  for (const auto& each : *log->threads) {
    if (each->threadId == crashed->threadNumber()) thread = each;
  }
  ASSERT_TRUE(thread && !thread->frames->empty());
  const std::uint64_t pc = crashed->stackFrames()[0]->instructionPointer();
  const auto image = report->imageForAddress(pc);
  ASSERT_TRUE(image);
  // The frame text is the image base in hex plus the decimal offset of the pc.
  EXPECT_EQ((*thread->frames)[0]->code, fmt::format("0x{:x} + {}", image->imageBaseAddress(), pc - image->imageBaseAddress()));
  // addr2line is given the offset from the image base, the same figure as in the frame text.
  const auto where = crash::testing::toolOutput(fmt::format("addr2line -f -i -C -e '{}' 0x{:x}", CRASH_CHILD_PATH,
                                                            pc - image->imageBaseAddress()));
  // The store is inlined into its caller, so addr2line names the caller; the source line it gives
  // is inside writeToFaultAddress's body.
  const auto source = crash::testing::fileLines(std::string(VELTO_SOURCE_DIR) + "/src/crash_reporter/testing/crash_child.cpp");
  // Index of the function's signature line, zero-based.
  std::size_t first = 0;
  while (first < source.size() && source[first].rfind("void writeToFaultAddress(", 0) != 0) ++first;
  ASSERT_LT(first, source.size());
  std::size_t last = first;
  while (last < source.size() && source[last] != "}") ++last;
  const auto colon = where.find("crash_child.cpp:");
  ASSERT_NE(colon, std::string::npos) << where;
  // 16 is the length of "crash_child.cpp:"; the line number follows it.
  const std::size_t line = std::stoul(where.substr(colon + 16));
  // addr2line counts from 1 while the indexes count from 0, so the line must fall after the
  // signature and up to the closing brace.
  EXPECT_TRUE(where.find("writeToFaultAddress") != std::string::npos || (line > first + 1 && line <= last + 1)) << where;

  // The child's own image, found by name among the log's binaries.
  std::shared_ptr<const Binary> program;
  for (const auto& binary : *log->binaries) {
    if (binary->name == "crash_child") program = binary;
  }
  ASSERT_TRUE(program);
  EXPECT_EQ(ErrorLogFormatter::imageTypeForImagePath(program->path, log->applicationPath), BinaryImageType::AppBinary);
  const auto notes = crash::testing::toolOutput(fmt::format("readelf -n '{}'", CRASH_CHILD_PATH));
  const auto at = notes.find("Build ID: ");
  ASSERT_NE(at, std::string::npos);
  // 10 is the length of "Build ID: "; its first 32 hex digits must equal the binary id.
  EXPECT_EQ(program->binaryId, notes.substr(at + 10, 32));
  // The log's JSON serialization must parse.
  EXPECT_TRUE(nlohmann::json::accept(log->serializeLogWithPrettyPrinting(false).value()));
}

}  // namespace
}  // namespace tlm
