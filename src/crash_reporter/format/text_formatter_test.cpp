/*
 * Checks the plain-text crash log four ways: against a golden fixture, against rows expected from
 * small reports written as text, against exact frame lines, and against what gdb and addr2line say
 * about a real crash. Reports come from fixture() or fromText(), which record a failure and return
 * null when decoding fails, so each test follows them with ASSERT_TRUE before using the report.
 * Most checks format through the static stringValueForCrashReport; formatReport is used where the
 * encoding of the output bytes matters.
 */
#include "crash_reporter/format/text_formatter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "crash_reporter/testing/child_runner.h"
#include "crash_reporter/testing/debugger_frames.h"
#include "crash_reporter/testing/report_fixtures.h"
#include "platform/log.h"
#include "platform/testing/build_path.h"

namespace {

// Decodes a named report fixture; EXPECT_TRUE marks the test failed but lets it go on, so the null
// return is what the caller's ASSERT_TRUE stops on.
std::shared_ptr<const crash::Report> fixture(const std::string& name) {
  auto report = crash::Report::createWithData(crash::testing::readReportFixture(name));
  EXPECT_TRUE(report.ok());
  return report.ok() ? *report : nullptr;
}

// Same as fixture(), for a report written in the text form that encodeReportText turns into report
// bytes; the decoder's error description goes into the failure message.
std::shared_ptr<const crash::Report> fromText(const std::string& text) {
  auto report = crash::Report::createWithData(crash::testing::encodeReportText(text));
  EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().description);
  return report.ok() ? *report : nullptr;
}

// A missing or unreadable file gives an empty string, so a golden comparison fails instead of
// throwing.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(ReportTextFormatter, AllSectionsFixtureMatchesItsGoldenText) {
  const auto report = fixture("all_sections");
  ASSERT_TRUE(report);
  const std::string text = crash::ReportTextFormatter::stringValueForCrashReport(*report, crash::ReportTextFormatiOS);
  // Read before the optional rewrite below, so a run that rewrites the golden file still compares
  // against the old text and fails if the output changed.
  const std::string golden = readFile(std::string(CRASH_SOURCE_DIR) + "/testdata/all_sections.txt");
  // Setting this environment variable rewrites the golden file with the current output; the next
  // run then passes.
  if (std::getenv("VELTO_WRITE_GOLDEN") != nullptr) std::ofstream(std::string(CRASH_SOURCE_DIR) + "/testdata/all_sections.txt") << text;
  EXPECT_EQ(text, golden);
  // The UTF-8 bytes of formatReport must equal the string form byte for byte.
  const crash::ReportTextFormatter utf8(crash::ReportTextFormatiOS, crash::StringEncodingUTF8);
  auto bytes = utf8.formatReport(*report);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text);
}

TEST(ReportTextFormatter, RowsOfTheLayout) {
  // Shared by every case: an application and a SIGSEGV at 0x10.
  const std::string head = "application_info { identifier: \"a\" version: \"1\" }\n"
                           "signal { name: \"SIGSEGV\" code: \"SEGV_MAPERR\" address: 0x10 }\n";
  const std::string images =
      "binary_images { base_address: 0x1000 size: 0 name: \"/x/zero\" "
      "code_type { encoding: TYPE_ENCODING_MACH type: 16777223 subtype: 3 } }\n"
      "binary_images { base_address: 0x1000 size: 0x10 name: \"/x/twin\" }\n"
      "binary_images { base_address: 0x4000 size: 0x1000 name: \"/x/lib\" }\n";
  // Each case's report text and the pieces the formatted text must contain; a piece may span
  // several lines, which also fixes their order. The backslashes in "?\?\?" keep the three
  // question marks from being read as a trigraph.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> contains;
  } cases[] = {
      {"simulator prints Mac OS X",
       "system_info { operating_system: IPHONE_SIMULATOR os_version: \"6\" architecture: X86_64 timestamp: 0 }\n" + head +
           "threads { thread_number: 0 crashed: false }\n" + images,
       {"OS Version:      Mac OS X 6 (?\?\?)\n", "Thread 0:\n\n"}},
      {"seven registers, 4 + 3",
       "system_info { os_version: \"6\" architecture: X86_64 timestamp: 0 }\n" + head +
           "threads { thread_number: 3 crashed: true registers { name: \"a\" value: 1 } registers { name: \"b\" value: 2 }"
           " registers { name: \"c\" value: 3 } registers { name: \"d\" value: 4 } registers { name: \"e\" value: 5 }"
           " registers { name: \"f\" value: 6 } registers { name: \"g\" value: 7 } }\n" +
           images,
       {"Crashed Thread:  3\n",
        "Thread 3 crashed with X86-64 Thread State:\n"
        "     a: 0x0000000000000001      b: 0x0000000000000002      c: 0x0000000000000003      d: 0x0000000000000004 \n"
        "     e: 0x0000000000000005      f: 0x0000000000000006      g: 0x0000000000000007 \n\n"}},
      {"equal bases once, size 0 ends at its base",
       "system_info { os_version: \"6\" architecture: X86_64 timestamp: 0 }\n" + head +
           "threads { thread_number: 0 crashed: true }\n" + images,
       {"Binary Images:\n"
        "            0x1000 -             0x1000  zero x86_64  <?\?\?> /x/zero\n"
        "            0x4000 -             0x4fff  lib ?\?\?  <?\?\?> /x/lib\n"}},
      {"ARM r12 is ip",
       "system_info { os_version: \"6\" architecture: ARMV7 timestamp: 0 }\n"
       "machine_info { processor { encoding: TYPE_ENCODING_MACH type: 12 subtype: 9 } processor_count: 1 "
       "logical_processor_count: 1 }\n" +
           head +
           "threads { thread_number: 0 crashed: true registers { name: \"r12\" value: 1 } }\n"
           "binary_images { base_address: 0x1000 size: 0x10 name: \"/x/arm\" "
           "code_type { encoding: TYPE_ENCODING_MACH type: 12 subtype: 9 } }\n",
       {"Code Type:       ARM\n", "    ip: 0x00000001 \n", "    0x1000 -     0x100f  arm armv7  <?\?\?> /x/arm\n"}},
  };
  // The expected rows show register names right-aligned to six columns, four registers per row
  // (seven give a row of 4 and a row of 3), 64-bit values as 16 hex digits and ARM's as 8, and
  // image address columns 18 wide on x86-64 and 10 on ARM.
  for (const auto& c : cases) {
    // Names the case in any failure message from the loop body.
    SCOPED_TRACE(c.name);
    const auto report = fromText(c.text);
    ASSERT_TRUE(report);
    const std::string text = crash::ReportTextFormatter::stringValueForCrashReport(*report, crash::ReportTextFormatiOS);
    // On a miss, the failure shows the missing piece and the whole formatted text.
    for (const auto& piece : c.contains) EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n---\n" << text;
  }
}

TEST(ReportTextFormatter, FrameLinesAndUnderscoreRules) {
  const std::string body = "application_info { identifier: \"a\" version: \"1\" }\n"
                           "signal { name: \"SIGSEGV\" code: \"SEGV_MAPERR\" address: 0 }\n"
                           "threads { thread_number: 0 crashed: true }\n"
                           "binary_images { base_address: 0x1000 size: 0x1000 name: \"/x/libé.so\" }\n";
  const crash::ReportSymbolInfo symbol("_main", 0x1100, 0);
  const auto withSymbol = std::make_shared<const crash::ReportSymbolInfo>(symbol);
  const crash::ReportStackFrameInfo named(0x1123, withSymbol);
  const crash::ReportStackFrameInfo bare(0x1200, nullptr);
  const crash::ReportStackFrameInfo lost(0x9999, nullptr);
  // For every OS here but OS_UNKNOWN the leading underscore of "_main" is dropped; OS_UNKNOWN
  // keeps it and logs that the prefix rules are unknown.
  for (const char* os : {"MAC_OS_X", "IPHONE_OS", "IPHONE_SIMULATOR", "OS_UNKNOWN", "APPLE_TVOS"}) {
    SCOPED_TRACE(os);
    const auto report =
        fromText(std::string("system_info { operating_system: ") + os + " os_version: \"6\" architecture: X86_64 timestamp: 0 }\n" + body);
    ASSERT_TRUE(report);
    platform::log::Capture capture;
    const bool kept = std::string(os) == "OS_UNKNOWN";
    // "libé.so" is 7 UTF-16 units: padded with 28 spaces to 35 columns.
    EXPECT_EQ(crash::ReportTextFormatter::formatStackFrame(named, 2, *report, true),
              std::string("2   libé.so") + std::string(28, ' ') + " 0x0000000000001123 " + (kept ? "_main" : "main") +
                  " + 35\n");
    EXPECT_EQ(capture.contains("[CrashReporter] Symbol \"_main\" prefix rules are unknown for this OS!"), kept);
  }
  // The remaining frames carry no symbol, so the operating system plays no part in them.
  const auto report = fromText("system_info { os_version: \"6\" architecture: X86_64 timestamp: 0 }\n" + body);
  ASSERT_TRUE(report);
  platform::log::Capture capture;
  // lp64 false prints the pc as 8 hex digits; true prints 16.
  EXPECT_EQ(crash::ReportTextFormatter::formatStackFrame(bare, 0, *report, false),
            std::string("0   libé.so") + std::string(28, ' ') + " 0x00001200 0x1000 + 512\n");
  EXPECT_EQ(crash::ReportTextFormatter::formatStackFrame(lost, 10, *report, true),
            "10  ?\?\?" + std::string(32, ' ') + " 0x0000000000009999 0x0 + 0\n");
  EXPECT_TRUE(capture.contains("[CrashReporter] Cannot find image for 0x9999"));
  // é takes two UTF-8 bytes but becomes one ?, so the text holds lib?.so.
  const crash::ReportTextFormatter ascii(crash::ReportTextFormatiOS, crash::StringEncodingASCII);
  auto bytes = ascii.formatReport(*report);
  ASSERT_TRUE(bytes.ok());
  const std::string text(bytes->begin(), bytes->end());
  EXPECT_NE(text.find("lib?.so"), std::string::npos);
}

namespace {

// Runs a shell command and returns its first line (at most 4095 bytes) without trailing newline or
// carriage return; empty when the command cannot be started or prints nothing.
std::string firstLineOf(const std::string& command) {
  std::string line;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    if (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) line = buffer;
    ::pclose(pipe);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

// A real report written with the symbol-table strategy, formatted: each frame line's image and
// offset name, through addr2line, the function gdb names at that frame of the same process.
TEST(ReportTextFormatter, FrameLinesOfARealCrashNameWhatGdbNames) {
  // run.frames holds gdb's frames and run.child.files the files the child wrote, by key.
  const auto run = crash::testing::runToFirstFault(CRASH_CHILD_PATH, {"reporter", "bsd:null"});
  // Skips where the machine forbids tracing the child.
  if (run.ptraceRefused) GTEST_SKIP() << "ptrace is refused on this machine";
  SCOPED_TRACE(run.child.describe());
  const auto& gdbFrames = run.frames;
  ASSERT_GE(gdbFrames.size(), 3u);

  const std::string key = crash::testing::kChildReportKey;
  // The child must have written its report under kChildReportKey.
  ASSERT_EQ(run.child.files.count(key), 1u);
  const std::string& bytes = run.child.files.at(key);
  auto decoded = crash::Report::createWithData(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  ASSERT_TRUE(decoded.ok());
  const crash::Report& report = **decoded;
  const std::string text = crash::ReportTextFormatter::stringValueForCrashReport(report, crash::ReportTextFormatiOS);

  // The crashed thread's frame lines: "<n>   <image>   0x<pc> <symbol or base> + <offset>".
  const auto start = text.find(" Crashed:\n");
  ASSERT_NE(start, std::string::npos) << text;
  // Starts at the line after the crashed thread's header.
  std::istringstream lines(text.substr(text.find('\n', start) + 1));
  // Groups: frame number, image name, the pc's lowercase hex digits, and the rest (symbol or base,
  // plus offset).
  static const std::regex frameText(R"(^(\d+)\s+(\S+)\s+0x([0-9a-f]+) (.+)$)");
  std::string line;
  std::size_t index = 0;
  // Stops at the blank line ending the crashed thread's block or once every gdb frame is checked;
  // the check after the loop then requires the formatter to print at least as many frames as gdb
  // saw.
  while (std::getline(lines, line) && !line.empty() && index < gdbFrames.size()) {
    SCOPED_TRACE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, frameText));
    // Frame numbers count from 0 without gaps.
    ASSERT_EQ(std::stoul(m[1]), index);
    const std::uint64_t pc = std::stoull(m[3], nullptr, 16);
    EXPECT_EQ(pc, gdbFrames[index].pc);
    // The image is found in the decoded report by pc, and its file name must match the image
    // column.
    const auto image = report.imageForAddress(pc);
    ASSERT_TRUE(image);
    EXPECT_EQ(std::filesystem::path(image->imageName()).filename().string(), m[2].str());
    // A caller's pc is its return address: the call itself is one byte before.
    const std::uint64_t offset = pc - image->imageBaseAddress() - (index > 0 ? 1 : 0);
    char address[32];
    std::snprintf(address, sizeof(address), "0x%llx", static_cast<unsigned long long>(offset));
    // -f prints the function name on addr2line's first line and -C demangles it; both names go
    // through plainFunctionName before they are compared.
    const std::string named = firstLineOf("addr2line -f -C -e '" + image->imageName() + "' " + address);
    EXPECT_EQ(crash::testing::plainFunctionName(named), crash::testing::plainFunctionName(gdbFrames[index].function))
        << "frame " << index;
    ++index;
  }
  EXPECT_EQ(index, gdbFrames.size());
}
