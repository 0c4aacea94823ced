/*
 * Tests report decoding along two routes: whole files through Report::createWithData, and
 * hand-made protobuf-c structs through ReportDecoder::extract. Input bytes come either from stored
 * fixtures or from the text kBase, which encodeReportText turns into a file, with replaced editing
 * one piece of that text per case. errorOf checks that every refusal carries the reporter's
 * CrashReportInvalid error and returns its description for comparison. Later tests cross-check
 * decoded values against protoc's own text dump, feed in every prefix of a file, and exercise the
 * model constructors directly.
 */
#include "crash_reporter/format/report.h"

#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/format/report_decoder.h"
#include "crash_reporter/reporter_error.h"
#include "crash_reporter/testing/report_fixtures.h"

namespace {

using crash::Report;
using crash::testing::encodeReportText;
using crash::testing::readReportFixture;

// The description produced when the protobuf unpack itself refuses the bytes, before any section
// check runs; it is compared verbatim.
constexpr const char* kUnpackFailed = "An unknown error occured decoding the crash report";

// A small decodable report; rows below change one piece of it.
const std::string kBase = R"(
report_info { user_requested: false uuid: "0123456789abcdef" }
system_info { os_version: "6.1" architecture: X86_64 timestamp: 1765500000 }
application_info { identifier: "org.velto.Velto" version: "7" }
process_info { process_id: 10 parent_process_id: 1 native: true }
threads { thread_number: 0 crashed: true frames { pc: 4096 } registers { name: "rip" value: 4096 } }
binary_images { base_address: 4096 size: 4096 name: "velto" }
exception { name: "E" reason: "R" }
signal { name: "SIGSEGV" code: "SEGV_MAPERR" address: 16 mach_exception { type: 1 codes: 5 } }
)";

// Replaces only the first occurrence, so a pattern such as name: "E" hits the exception, not a
// later field. A missing pattern is reported, but the text comes back unchanged so the case still
// runs.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Returns "(decoded)" on success, so a case that should fail shows up as a string mismatch instead
// of crashing on error().
std::string errorOf(const platform::Result<std::shared_ptr<const Report>>& r) {
  if (r.ok()) return "(decoded)";
  EXPECT_EQ(r.error().domain, crash::ReporterErrorDomain);
  EXPECT_EQ(r.error().code, static_cast<long>(crash::ReporterError::CrashReportInvalid));
  return r.error().description;
}

// An empty encoding means protoc rejected the text. Null is returned on any failure so that
// callers can ASSERT on it.
std::shared_ptr<const Report> decodeText(const std::string& text) {
  const platform::Data bytes = encodeReportText(text);
  EXPECT_FALSE(bytes.empty()) << "protoc refused the text";
  auto r = Report::createWithData(bytes);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().description);
  return r.ok() ? r.value() : nullptr;
}

TEST(ReportHeader, RefusesWhatIsNoReport) {
  struct Case {
    const char* name;
    platform::Data bytes;
    const char* message;
  };
  // Files of up to 8 bytes, the header alone included, count as truncated, and 9 bytes is the
  // least that reaches the magic and version checks. With a good header, the lone 0x0A body byte
  // makes the unpack fail.
  const Case cases[] = {
      {"empty", {}, "Could not decode truncated crash log"},
      {"7 bytes", {'c', 'r', 'a', 's', 'h', 'r', 'p'}, "Could not decode truncated crash log"},
      {"header only", {'c', 'r', 'a', 's', 'h', 'r', 'p', 1}, "Could not decode truncated crash log"},
      {"9 bytes, no message", {'c', 'r', 'a', 's', 'h', 'r', 'p', 1, 0x0A}, kUnpackFailed},
      {"bad magic", {'c', 'r', 'a', 's', 'h', 'r', 'x', 1, 0x0A}, "Could not decode invalid crash log header"},
      {"version 2", {'c', 'r', 'a', 's', 'h', 'r', 'p', 2, 0x0A}, "Could not decode unsupported crash report version: 2"},
      {"version 0", {'c', 'r', 'a', 's', 'h', 'r', 'p', 0, 0x0A}, "Could not decode unsupported crash report version: 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(errorOf(Report::createWithData(c.bytes)), c.message) << c.name;
}

TEST(ReportDecoding, AllSections) {
  // The same fixture is read again below by the protoc comparison and the prefix test.
  auto r = Report::createWithData(readReportFixture("all_sections"));
  ASSERT_TRUE(r.ok()) << r.error().description;
  const Report& report = *r.value();
  ASSERT_TRUE(report.uuidRef());
  EXPECT_EQ((*report.uuidRef())[0], 0x01);
  EXPECT_EQ((*report.uuidRef())[15], 0x10);

  const auto& system = *report.systemInfo();
  EXPECT_EQ(system.operatingSystem(), crash::ReportOperatingSystem::iPhoneOS);
  EXPECT_EQ(system.operatingSystemVersion(), "6.1.0");
  EXPECT_EQ(system.operatingSystemBuild(), "#1 SMP PREEMPT_DYNAMIC Debian 6.1.0-13");
  EXPECT_EQ(system.architecture(), 6);
  ASSERT_TRUE(system.timestamp());
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*system.timestamp()), 1765500000);
  ASSERT_TRUE(report.hasMachineInfo());
  // Compares shared pointers, so this checks that both sections hold the same object, not just
  // equal numbers.
  EXPECT_EQ(system.processorInfo(), report.machineInfo()->processorInfo()) << "the machine's processor";
  EXPECT_EQ(report.machineInfo()->modelName(), "x86_64");
  EXPECT_EQ(report.machineInfo()->processorInfo()->typeEncoding(), crash::ReportProcessorTypeEncoding::Mach);
  EXPECT_EQ(report.machineInfo()->processorInfo()->type(), 0x1000007u);
  EXPECT_EQ(report.machineInfo()->processorCount(), 4u);
  EXPECT_EQ(report.machineInfo()->logicalProcessorCount(), 8u);

  EXPECT_EQ(report.applicationInfo()->applicationIdentifier(), "org.velto.Velto");
  EXPECT_EQ(report.applicationInfo()->applicationVersion(), "412");
  EXPECT_EQ(report.applicationInfo()->applicationMarketingVersion(), "1.4");

  ASSERT_TRUE(report.hasProcessInfo());
  const auto& process = *report.processInfo();
  EXPECT_EQ(process.processName(), "velto");
  EXPECT_EQ(process.processID(), 4242u);
  EXPECT_EQ(process.processPath(), "/usr/bin/velto");
  EXPECT_EQ(process.parentProcessName(), "bash");
  EXPECT_EQ(process.parentProcessID(), 1000u);
  EXPECT_TRUE(process.native());
  ASSERT_TRUE(process.processStartTime());
  EXPECT_EQ(std::chrono::system_clock::to_time_t(*process.processStartTime()), 1765499000);

  ASSERT_EQ(report.threads().size(), 2u);
  const auto& crashed = *report.threads()[0];
  EXPECT_EQ(crashed.threadNumber(), 0);
  EXPECT_TRUE(crashed.crashed());
  ASSERT_EQ(crashed.stackFrames().size(), 3u);
  EXPECT_EQ(crashed.stackFrames()[0]->instructionPointer(), 0x55d0c0de1234u);
  ASSERT_TRUE(crashed.stackFrames()[0]->symbolInfo());
  EXPECT_EQ(crashed.stackFrames()[0]->symbolInfo()->symbolName(), "vl::Canvas::fill");
  // Frame 0's symbol has no recorded end address and reads 0, while frame 1's symbol has one.
  EXPECT_EQ(crashed.stackFrames()[0]->symbolInfo()->endAddress(), 0u) << "not recorded";
  EXPECT_EQ(crashed.stackFrames()[1]->symbolInfo()->endAddress(), 0x55d0c0de5700u);
  // Frame 2 has no symbol, so its pointer is null.
  EXPECT_FALSE(crashed.stackFrames()[2]->symbolInfo());
  ASSERT_EQ(crashed.registers().size(), 5u);
  EXPECT_EQ(crashed.registers()[3]->registerName(), "rsi");
  // The largest 64-bit value survives decoding unchanged.
  EXPECT_EQ(crashed.registers()[4]->registerValue(), UINT64_MAX);
  EXPECT_FALSE(report.threads()[1]->crashed());
  EXPECT_TRUE(report.threads()[1]->registers().empty());

  ASSERT_EQ(report.images().size(), 2u);
  // The 16 UUID bytes become 32 lower-case hex digits.
  EXPECT_EQ(report.images()[0]->imageUUID(), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
  EXPECT_TRUE(report.images()[0]->hasImageUUID());
  ASSERT_TRUE(report.images()[0]->codeType());
  EXPECT_EQ(report.images()[0]->codeType()->subtype(), 3u);
  // The second image has neither a UUID nor a code type, which covers both absent forms.
  EXPECT_FALSE(report.images()[1]->hasImageUUID());
  EXPECT_FALSE(report.images()[1]->codeType());

  ASSERT_TRUE(report.hasExceptionInfo());
  EXPECT_EQ(report.exceptionInfo()->exceptionName(), "std::runtime_error");
  EXPECT_EQ(report.exceptionInfo()->exceptionReason(), "canvas too large");
  ASSERT_TRUE(report.exceptionInfo()->stackFrames());
  ASSERT_EQ(report.exceptionInfo()->stackFrames()->size(), 2u);
  EXPECT_EQ((*report.exceptionInfo()->stackFrames())[1]->symbolInfo()->symbolName(), "velto::Document::load");

  EXPECT_EQ(report.signalInfo()->name(), "SIGSEGV");
  EXPECT_EQ(report.signalInfo()->code(), "SEGV_MAPERR");
  EXPECT_EQ(report.signalInfo()->address(), 0x10u);
  ASSERT_TRUE(report.machExceptionInfo());
  EXPECT_EQ(report.machExceptionInfo()->type(), 1u);
  EXPECT_EQ(report.machExceptionInfo()->codes(), (std::vector<std::uint64_t>{2, 1, 0xdead})) << "codes keep their order";

  const platform::Data expectedCustom = {'a', 'p', 'p', 0, 's', 't', 'a', 't', 'e', 0, 0xff};
  EXPECT_EQ(report.customData(), expectedCustom) << "byte-exact, NULs included";
}

TEST(ReportDecoding, ProtobufSemantics) {
  // A missing legacy architecture reads as its default, 6.
  auto arm = Report::createWithData(readReportFixture("arm64e"));
  ASSERT_TRUE(arm.ok()) << arm.error().description;
  EXPECT_EQ(arm.value()->systemInfo()->architecture(), 6);
  // Required fields without a default refuse the whole message.
  EXPECT_EQ(errorOf(Report::createWithData(encodeReportText(replaced(kBase, R"(os_version: "6.1")", "")))), kUnpackFailed);
  EXPECT_EQ(errorOf(Report::createWithData(encodeReportText(replaced(kBase, "timestamp: 1765500000", "")))), kUnpackFailed);
}

// Appends one `threads` entry holding one frame made of a single varint field `field` = 5.
platform::Data withRawFrameField(platform::Data file, std::uint8_t field) {
  // field << 3 forms the key with wire type 0 (varint); for example, field 3 gives 0x18, followed
  // by the value 5.
  const std::uint8_t frame[] = {static_cast<std::uint8_t>(field << 3), 5};
  const std::uint8_t thread[] = {0x08, 0x01, 0x18, 0x00, 0x12, sizeof(frame), frame[0], frame[1]};
  // 3 << 3 | 2 = 0x1A, the key for the report's field 3 with the length-delimited wire type.
  file.push_back(3 << 3 | 2);
  // A single length byte is enough because the thread is 8 bytes, under 128.
  file.push_back(sizeof(thread));
  file.insert(file.end(), std::begin(thread), std::end(thread));
  return file;
}

// Only frame field 3 is read as the program counter; a varint at field 1 or 2 makes the unpack
// refuse the whole file.
TEST(ReportDecoding, FrameFieldNumbers) {
  const platform::Data base = encodeReportText(kBase);
  struct Case {
    std::uint8_t field;
    bool decodes;
  };
  for (const Case& c : {Case{3, true}, Case{1, false}, Case{2, false}}) {
    auto r = Report::createWithData(withRawFrameField(base, c.field));
    EXPECT_EQ(r.ok(), c.decodes) << "field " << int(c.field);
    if (r.ok()) {
      // The raw thread is appended after kBase's thread, so it decodes as the second thread.
      ASSERT_EQ(r.value()->threads().size(), 2u);
      EXPECT_EQ(r.value()->threads()[1]->stackFrames()[0]->instructionPointer(), 5u);
    } else {
      EXPECT_EQ(r.error().description, kUnpackFailed);
    }
  }
}

// A message built by hand, valid as a whole; rows break one piece of it.
struct HandBuilt {
  // Pointers in report lead into this same object, so a HandBuilt must be built in place and never
  // copied or moved; each case makes a fresh one.
  Crash__CrashReport report;
  Crash__CrashReport__SystemInfo system;
  Crash__CrashReport__ApplicationInfo app;
  Crash__CrashReport__Signal signal;
  Crash__CrashReport__Signal__MachException mach;
  // Backing store for the Mach codes; link() copies its size and data pointer into mach.
  std::vector<std::uint64_t> codes = {1};
  Crash__CrashReport__Thread thread;
  Crash__CrashReport__Thread* threads[1];
  Crash__CrashReport__Thread__RegisterValue reg;
  Crash__CrashReport__Thread__RegisterValue* regs[1];
  Crash__CrashReport__BinaryImage image;
  Crash__CrashReport__BinaryImage* images[1];
  Crash__CrashReport__Exception exception;
  Crash__CrashReport__ReportInfo info;
  Crash__CrashReport__MachineInfo machine;
  // 16 bytes, the only length accepted for the report UUID; no case depends on the byte values.
  std::uint8_t uuid[16] = {};

  // Fills system, application, signal with Mach data, one thread holding one register and no
  // frames, one image, an exception, and the report UUID. No machine or process section is linked.
  HandBuilt() {
    crash__crash_report__init(&report);
    crash__crash_report__system_info__init(&system);
    system.os_version = const_cast<char*>("6.1");
    system.architecture = CRASH__ARCHITECTURE__X86_64;
    system.timestamp = 1;
    crash__crash_report__application_info__init(&app);
    app.identifier = const_cast<char*>("id");
    app.version = const_cast<char*>("1");
    crash__crash_report__signal__init(&signal);
    signal.name = const_cast<char*>("SIGSEGV");
    signal.code = const_cast<char*>("SEGV_MAPERR");
    crash__crash_report__signal__mach_exception__init(&mach);
    crash__crash_report__thread__init(&thread);
    crash__crash_report__thread__register_value__init(&reg);
    reg.name = const_cast<char*>("rip");
    regs[0] = &reg;
    thread.n_registers = 1;
    thread.registers = regs;
    threads[0] = &thread;
    crash__crash_report__binary_image__init(&image);
    image.name = const_cast<char*>("velto");
    images[0] = &image;
    crash__crash_report__exception__init(&exception);
    exception.name = const_cast<char*>("E");
    exception.reason = const_cast<char*>("R");
    crash__crash_report__report_info__init(&info);
    info.has_uuid = 1;
    info.uuid = {sizeof(uuid), uuid};
    // Initialized but left unlinked, so the report has no machine section.
    crash__crash_report__machine_info__init(&machine);
    report.system_info = &system;
    report.application_info = &app;
    report.signal = &signal;
    report.n_threads = 1;
    report.threads = threads;
    report.n_binary_images = 1;
    report.binary_images = images;
    report.exception = &exception;
    report.report_info = &info;
    link();
  }
  // Rerun this after codes changes size, since the count and data pointer are copies taken at call
  // time and a grown vector may move.
  void link() {
    mach.n_codes = codes.size();
    mach.codes = codes.data();
    signal.mach_exception = &mach;
  }
};

// Each row breaks one part in two ways, a struct edit for extract and a text edit for the bytes
// path, and checks the message from both.
TEST(ReportDecoding, MissingFields) {
  struct Case {
    const char* message;
    std::function<void(HandBuilt&)> breakStruct;
    // The same fault in bytes: the text change, and the message those bytes really give.
    const char* textFrom;
    const char* textTo;
    const char* bytesMessage;
  };
  // A null bytesMessage means the bytes path gives the same message as the struct path.
  const char* kSame = nullptr;
  const Case cases[] = {
      {"Report UUID value is not a standard 16 bytes", [](HandBuilt& h) { h.info.uuid.len = 15; },
       R"(uuid: "0123456789abcdef")", R"(uuid: "0123456789abcde")", kSame},
      {"Crash report is missing System Information section", [](HandBuilt& h) { h.report.system_info = nullptr; },
       R"(system_info { os_version: "6.1" architecture: X86_64 timestamp: 1765500000 })", "", kUnpackFailed},
      {"Crash report is missing System Information OS version field", [](HandBuilt& h) { h.system.os_version = nullptr; },
       R"(os_version: "6.1")", "", kUnpackFailed},
      {"Crash report is missing Application Information section", [](HandBuilt& h) { h.report.application_info = nullptr; },
       R"(application_info { identifier: "org.velto.Velto" version: "7" })", "", kUnpackFailed},
      {"Crash report is missing Application Information app identifier field", [](HandBuilt& h) { h.app.identifier = nullptr; },
       R"(identifier: "org.velto.Velto")", "", kUnpackFailed},
      {"Crash report is missing Application Information app version field", [](HandBuilt& h) { h.app.version = nullptr; },
       R"(version: "7")", "", kUnpackFailed},
      {"Crash report is missing Signal Information section", [](HandBuilt& h) { h.report.signal = nullptr; },
       R"(signal { name: "SIGSEGV" code: "SEGV_MAPERR" address: 16 mach_exception { type: 1 codes: 5 } })", "", kUnpackFailed},
      {"Crash report is missing signal name field", [](HandBuilt& h) { h.signal.name = nullptr; },
       R"(name: "SIGSEGV")", "", kUnpackFailed},
      {"Crash report is missing signal code field", [](HandBuilt& h) { h.signal.code = nullptr; },
       R"(code: "SEGV_MAPERR")", "", kUnpackFailed},
      {"Crash report is missing thread state information", [](HandBuilt& h) { h.report.n_threads = 0; },
       R"(threads { thread_number: 0 crashed: true frames { pc: 4096 } registers { name: "rip" value: 4096 } })", "", kSame},
      {"Missing register name in register value", [](HandBuilt& h) { h.reg.name = nullptr; },
       R"(name: "rip" )", "", kUnpackFailed},
      {"Crash report is missing binary image information", [](HandBuilt& h) { h.report.n_binary_images = 0; },
       R"(binary_images { base_address: 4096 size: 4096 name: "velto" })", "", kSame},
      {"Missing image name in image record", [](HandBuilt& h) { h.image.name = nullptr; },
       R"(name: "velto")", "", kUnpackFailed},
      {"Crash report is missing exception name field", [](HandBuilt& h) { h.exception.name = nullptr; },
       R"(name: "E")", "", kUnpackFailed},
      {"Crash report is missing exception reason field", [](HandBuilt& h) { h.exception.reason = nullptr; },
       R"(reason: "R")", "", kUnpackFailed},
      {"Crash report has an unknown architecture",
       [](HandBuilt& h) { h.system.architecture = static_cast<Crash__Architecture>(7); },
       "architecture: X86_64", "architecture: ARCHITECTURE_UNKNOWN", kSame},
  };
  {
    // Both intact inputs must decode first, so that each row's failure comes from its own change
    // alone.
    HandBuilt intact;
    ASSERT_TRUE(crash::ReportDecoder::extract(intact.report).ok()) << "the hand-built message is valid";
    ASSERT_TRUE(decodeText(kBase)) << "the text is valid";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HandBuilt h;
    c.breakStruct(h);
    // Direct extraction reaches the decoder's own text even for fields whose absence the unpack
    // would refuse.
    EXPECT_EQ(errorOf(crash::ReportDecoder::extract(h.report)), c.message);
    const platform::Data bytes = encodeReportText(replaced(kBase, c.textFrom, c.textTo));
    ASSERT_FALSE(bytes.empty());
    // Only four rows get past the unpack to the decoder checks: the short UUID, no threads, no
    // images and the unknown architecture. The rest give kUnpackFailed.
    EXPECT_EQ(errorOf(Report::createWithData(bytes)), c.bytesMessage ? c.bytesMessage : c.message) << "from bytes";
  }
}

// With no machine section, the processor comes from the legacy architecture field, with Mach
// encoding in each row; the table gives the type and subtype expected for each architecture.
TEST(ReportDecoding, ArchitectureSynthesis) {
  struct Case {
    const char* architecture;
    std::uint64_t type;
    std::uint64_t subtype;
  };
  for (const Case& c : {Case{"X86_32", 7, 3}, Case{"X86_64", 0x1000007, 3}, Case{"ARMV6", 12, 6}, Case{"PPC", 18, 0},
                        Case{"PPC64", 0x1000012, 0}, Case{"ARMV7", 12, 9}}) {
    auto report = decodeText(replaced(kBase, "architecture: X86_64", std::string("architecture: ") + c.architecture));
    ASSERT_TRUE(report) << c.architecture;
    const auto& p = *report->systemInfo()->processorInfo();
    EXPECT_EQ(p.typeEncoding(), crash::ReportProcessorTypeEncoding::Mach);
    EXPECT_EQ(p.type(), c.type) << c.architecture;
    EXPECT_EQ(p.subtype(), c.subtype) << c.architecture;
    // kBase has no machine_info, so the processor seen here must be the synthesized one.
    EXPECT_FALSE(report->hasMachineInfo());
  }
}

// Builds count repeated codes fields holding 0..count-1; for example, 2 gives " codes: 0 codes:
// 1".
std::string codesText(int count) {
  std::string codes;
  for (int i = 0; i < count; ++i) codes += " codes: " + std::to_string(i);
  return codes;
}

TEST(ReportDecoding, OtherRows) {
  {
    // 255 codes decode with their order kept, while 256 codes are refused, so the limit lies
    // exactly between the two.
    auto ok = decodeText(replaced(kBase, "codes: 5", codesText(255)));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->machExceptionInfo()->codes().size(), 255u);
    EXPECT_EQ(ok->machExceptionInfo()->codes()[254], 254u);
    EXPECT_EQ(errorOf(Report::createWithData(encodeReportText(replaced(kBase, "codes: 5", codesText(256))))),
              "Crash report includes too many Mach Exception codes");
  }
  {
    // Only the timestamp changes here. The other checks below read defaults already in kBase: no
    // start time, no process name, no exception frames and no custom data.
    auto r = decodeText(replaced(kBase, "timestamp: 1765500000", "timestamp: 0"));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->systemInfo()->timestamp()) << "timestamp 0 is no date";
    ASSERT_TRUE(r->hasProcessInfo());
    EXPECT_FALSE(r->processInfo()->processStartTime()) << "absent start time is no date";
    EXPECT_FALSE(r->processInfo()->processName());
    ASSERT_TRUE(r->hasExceptionInfo());
    EXPECT_FALSE(r->exceptionInfo()->stackFrames()) << "no frames is nil, not empty";
    EXPECT_FALSE(r->customData());
  }
  {
    // Three exception frames must come back in file order, and an empty reason string counts as
    // present, not missing.
    auto r = decodeText(replaced(kBase, R"(exception { name: "E" reason: "R" })",
                                 R"(exception { name: "E" reason: "" frames { pc: 3 } frames { pc: 2 } frames { pc: 1 } })"));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->exceptionInfo()->stackFrames());
    std::vector<std::uint64_t> pcs;
    for (const auto& f : *r->exceptionInfo()->stackFrames()) pcs.push_back(f->instructionPointer());
    EXPECT_EQ(pcs, (std::vector<std::uint64_t>{3, 2, 1}));
    EXPECT_EQ(r->exceptionInfo()->exceptionReason(), "");
  }
  {
    // Extreme dates saturate instead of overflowing the clock.
    auto r = decodeText(replaced(kBase, "timestamp: 1765500000", "timestamp: -9223372036854775808"));
    ASSERT_TRUE(r);
    // The most negative seconds value clamps to the clock's minimum time point.
    EXPECT_EQ(*r->systemInfo()->timestamp(), crash::ReportDate::min());
  }
}

TEST(ReportDecoding, Arm64ePointerMask) {
  struct Case {
    const char* machine;  // processor of machine_info, or empty for none
    bool masked;
  };
  // pc has bits set above the low 36, so masking changes it: 0x8a1b000104abcdef & 0xFFFFFFFFF is
  // 0x104abcdef.
  const std::uint64_t pc = 0x8a1b000104abcdefULL;
  // Only the first processor row turns masking on. The same type with subtype 0, another type, or
  // no machine section all leave pcs whole.
  for (const Case& c : {Case{"type: 16777228 subtype: 2", true}, Case{"type: 16777228 subtype: 0", false},
                        Case{"type: 16777223 subtype: 3", false}, Case{"", false}}) {
    SCOPED_TRACE(c.machine);
    std::string text = replaced(kBase, "frames { pc: 4096 }", "frames { pc: " + std::to_string(pc) + " }");
    text = replaced(text, R"(exception { name: "E" reason: "R" })",
                    "exception { name: \"E\" reason: \"R\" frames { pc: " + std::to_string(pc) + " } }");
    // A non-empty machine string adds a machine_info section holding that processor.
    if (*c.machine != 0) {
      text += std::string("machine_info { processor { encoding: TYPE_ENCODING_MACH ") + c.machine +
              " } processor_count: 1 logical_processor_count: 1 }";
    }
    auto r = decodeText(text);
    ASSERT_TRUE(r);
    const std::uint64_t expected = c.masked ? (pc & 0xFFFFFFFFFULL) : pc;
    EXPECT_EQ(r->threads()[0]->stackFrames()[0]->instructionPointer(), expected);
    // Exception frames are masked exactly like thread frames.
    EXPECT_EQ((*r->exceptionInfo()->stackFrames())[0]->instructionPointer(), expected);
    EXPECT_EQ(r->threads()[0]->registers()[0]->registerValue(), 4096u) << "registers are not frames";
  }
}

TEST(ReportDecoding, ImageForAddress) {
  // The images cover [4096, 8192), [6000, 14000) and the top 4096 bytes ending at 2^64, where base
  // + size wraps to 0 in 64-bit arithmetic.
  auto r = decodeText(replaced(kBase, R"(binary_images { base_address: 4096 size: 4096 name: "velto" })",
                               R"(binary_images { base_address: 4096 size: 4096 name: "first" }
                                  binary_images { base_address: 6000 size: 8000 name: "overlapping" }
                                  binary_images { base_address: 18446744073709547520 size: 4096 name: "top" })"));
  ASSERT_TRUE(r);
  struct Case {
    std::uint64_t address;
    const char* image;  // null: none
  };
  // 6500 and 8191 lie in both of the first two images, and the first in file order wins. 8192 is
  // just past first's end, 14000 = 6000 + 8000 is excluded, 4095 is below every image, and
  // UINT64_MAX checks the wrapped top image.
  for (const Case& c : {Case{4096, "first"}, Case{6500, "first"}, Case{8191, "first"}, Case{8192, "overlapping"},
                        Case{13999, "overlapping"}, Case{14000, nullptr}, Case{4095, nullptr},
                        Case{UINT64_MAX, "top"}}) {
    const auto image = r->imageForAddress(c.address);
    if (c.image == nullptr) {
      EXPECT_FALSE(image) << c.address;
    } else {
      ASSERT_TRUE(image) << c.address;
      EXPECT_EQ(image->imageName(), c.image) << c.address;
    }
  }
}

// protoc's text output as (path, value) pairs, paths joined with '.'.
std::vector<std::pair<std::string, std::string>> protocFields(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::vector<std::string> path;
  std::istringstream in(text);
  std::string line;
  // One pattern per kind of line: a block opening "name {", a closing "}", and a "name: value"
  // field; lines matching none are ignored.
  static const std::regex open(R"(^\s*([a-z_]+) \{$)");
  static const std::regex close(R"(^\s*\}$)");
  static const std::regex field(R"(^\s*([a-z_]+): (.*)$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, open)) {
      // The path is a stack of open block names, so nested repeated blocks flatten into one list
      // per path, in output order.
      path.push_back(m[1]);
    } else if (std::regex_match(line, m, close)) {
      path.pop_back();
    } else if (std::regex_match(line, m, field)) {
      std::string p;
      for (const auto& part : path) p += part + ".";
      // Values are kept raw, so strings keep their quotes; the model side wraps its strings with
      // quoted() to match.
      fields.emplace_back(p + std::string(m[1]), m[2]);
    }
  }
  return fields;
}

std::vector<std::string> valuesAt(const std::vector<std::pair<std::string, std::string>>& fields, const std::string& path) {
  std::vector<std::string> values;
  // Matches the path exactly and keeps order, so repeated fields compare element by element with
  // the model's flattened lists.
  for (const auto& [p, v] : fields) {
    if (p == path) values.push_back(v);
  }
  return values;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Cross-checks the decoder against protoc's independent reading of the same fixture.
TEST(ReportDecoding, AgreesWithProtoc) {
  const platform::Data file = readReportFixture("all_sections");
  bool ok = false;
  const std::string text = crash::testing::decodeReportWithProtoc(file, &ok);
  ASSERT_TRUE(ok) << text;
  const auto fields = protocFields(text);
  auto r = Report::createWithData(file);
  ASSERT_TRUE(r.ok());
  const Report& report = *r.value();

  // Flattened in the order protoc prints: each thread in turn, followed by its frames and
  // registers.
  std::vector<std::string> pcs, symbols, regNames, regValues, imageNames, imageBases, imageSizes, numbers;
  for (const auto& t : report.threads()) {
    numbers.push_back(std::to_string(t->threadNumber()));
    for (const auto& f : t->stackFrames()) {
      pcs.push_back(std::to_string(f->instructionPointer()));
      // Only frames with a symbol add a name, matching the protoc lines, which exist only for
      // those frames.
      if (f->symbolInfo()) symbols.push_back(quoted(f->symbolInfo()->symbolName()));
    }
    for (const auto& reg : t->registers()) {
      regNames.push_back(quoted(reg->registerName()));
      regValues.push_back(std::to_string(reg->registerValue()));
    }
  }
  for (const auto& i : report.images()) {
    imageNames.push_back(quoted(i->imageName()));
    imageBases.push_back(std::to_string(i->imageBaseAddress()));
    imageSizes.push_back(std::to_string(i->imageSize()));
  }
  std::vector<std::string> codes;
  for (auto c : report.machExceptionInfo()->codes()) codes.push_back(std::to_string(c));

  EXPECT_EQ(valuesAt(fields, "threads.thread_number"), numbers);
  EXPECT_EQ(valuesAt(fields, "threads.frames.pc"), pcs);
  EXPECT_EQ(valuesAt(fields, "threads.frames.symbol.name"), symbols);
  EXPECT_EQ(valuesAt(fields, "threads.registers.name"), regNames);
  EXPECT_EQ(valuesAt(fields, "threads.registers.value"), regValues);
  EXPECT_EQ(valuesAt(fields, "binary_images.name"), imageNames);
  EXPECT_EQ(valuesAt(fields, "binary_images.base_address"), imageBases);
  EXPECT_EQ(valuesAt(fields, "binary_images.size"), imageSizes);
  EXPECT_EQ(valuesAt(fields, "signal.mach_exception.codes"), codes);
  EXPECT_EQ(valuesAt(fields, "signal.name"), std::vector<std::string>{quoted(report.signalInfo()->name())});
  EXPECT_EQ(valuesAt(fields, "signal.address"), std::vector<std::string>{std::to_string(report.signalInfo()->address())});
  EXPECT_EQ(valuesAt(fields, "system_info.os_version"),
            std::vector<std::string>{quoted(report.systemInfo()->operatingSystemVersion())});
  EXPECT_EQ(valuesAt(fields, "system_info.timestamp"),
            std::vector<std::string>{std::to_string(std::chrono::system_clock::to_time_t(*report.systemInfo()->timestamp()))});
  EXPECT_EQ(valuesAt(fields, "process_info.process_id"),
            std::vector<std::string>{std::to_string(report.processInfo()->processID())});
  EXPECT_EQ(valuesAt(fields, "application_info.identifier"),
            std::vector<std::string>{quoted(report.applicationInfo()->applicationIdentifier())});
  // Only the count is compared for exception frames.
  EXPECT_EQ(valuesAt(fields, "exception.frames.pc").size(), report.exceptionInfo()->stackFrames()->size());
}

TEST(ReportDecoding, EveryPrefixDecodesOrFails) {
  const platform::Data file = readReportFixture("all_sections");
  ASSERT_GT(file.size(), 100u);
  std::size_t decoded = 0;
  // Feeds every prefix length from 0 to the full size; each result must be a report or an error,
  // and any prefix that decodes must still have threads.
  for (std::size_t n = 0; n <= file.size(); ++n) {
    const platform::Data prefix(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    auto r = Report::createWithData(prefix);
    if (r.ok()) {
      ++decoded;
      EXPECT_FALSE(r.value()->threads().empty());
    }
  }
  // At least the complete file, n == size, must decode.
  EXPECT_GE(decoded, 1u) << "the whole file decodes";
}

// Exercises the model directly: the short constructors leave build, processor and frames absent,
// and the image constructor turns bytes into hex.
TEST(ReportModel, ShortFormsAndUuidText) {
  const crash::ReportSystemInfo shortest(crash::ReportOperatingSystem::Unknown, "1", 6, std::nullopt);
  EXPECT_FALSE(shortest.operatingSystemBuild());
  EXPECT_FALSE(shortest.processorInfo());
  const crash::ReportExceptionInfo noFrames("E", "R");
  EXPECT_FALSE(noFrames.stackFrames());
  const crash::ReportBinaryImageInfo image(nullptr, 1, 2, "x", platform::Data{0x00, 0x0f, 0xa0, 0xff});
  // Each byte gives two lower-case digits with any leading zero kept, so 0x00, 0x0f, 0xa0, 0xff
  // become 00 0f a0 ff.
  EXPECT_EQ(image.imageUUID(), "000fa0ff");
  const crash::ReportBinaryImageInfo noUuid(nullptr, 1, 2, "x", std::nullopt);
  EXPECT_FALSE(noUuid.hasImageUUID());
}

}  // namespace
