/*
 * Tests the Mach-O reader two ways. Fixture dylibs for arm64 and x86_64, loaded into the test
 * process, are checked against text dumps kept beside each fixture: segments, sections, UUID,
 * defined symbols and rebased pointers. Synthetic images from MachoBuilder are placed at kBase in
 * a FakeTask to cover byte order and width, symbol priority, rejected input, a too-short load
 * command and lazily mapped strings. Each test initialises an image, queries it and frees it; any
 * mapping it takes is freed before the image.
 */
#include "crash_reporter/async/macho.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/testing/fake_os.h"
#include "crash_reporter/testing/macho_builder.h"
#include "crash_reporter/testing/loaded_object.h"
#include "crash_reporter/testing/macho_fixture_loader.h"
#include "crash_reporter/testing/tool_output.h"
#include "platform/testing/build_path.h"

namespace {

namespace os = crash::os;
using crash::testing::FakeTask;
using crash::testing::fileLines;
using crash::testing::MachoBuilder;
using crash::testing::MachoFixture;
using crash::testing::splitWords;

using Found = crash::testing::FoundSymbol;
// Passed where a crash_async_found_symbol_cb is expected, with a Found as the context, so the
// reported address and name can be checked after the lookup returns.
constexpr auto recordSymbol = &crash::testing::FoundSymbol::record;

// For "arm64" this gives "<fixture dir>/fixture-arm64.dylib"; the oracle dumps are that path with
// a further suffix such as ".nm.txt".
std::string machoFixturePath(const std::string& arch) { return std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-" + arch + ".dylib"; }

// Base 16, so both "3f50" and "0x3f50" parse to 0x3f50; text that is not hex throws and fails the
// test.
std::uint64_t parseHex(const std::string& text) { return std::stoull(text, nullptr, 16); }

// What llvm-objdump --private-headers says of segments, sections and the UUID.
struct OracleHeaders {
  struct Segment { std::string name; std::uint64_t vmaddr, vmsize; };
  struct Section { std::string segment, name; std::uint64_t addr, size; };
  std::vector<Segment> segments;
  std::vector<Section> sections;
  // Kept as printed text and compared with uuidText, so the reader's 16 bytes must print exactly
  // as the dump does.
  std::string uuid;
};

// A small state machine over the dump: mode is the latest "cmd" value, or "Section" once a section
// block starts, and each following line fills the record for that mode. Only LC_SEGMENT_64 blocks
// yield segments. A section is stored when its "size" line is read, so fields after size in the
// same block are dropped.
OracleHeaders readHeaders(const std::string& path) {
  OracleHeaders o;
  std::string mode;
  OracleHeaders::Section section{};
  for (const std::string& line : fileLines(path + ".private-headers.txt")) {
    const auto w = splitWords(line);
    if (w.empty()) continue;
    if (w[0] == "cmd") mode = w[1];
    if (w[0] == "Section") {
      mode = "Section";
      // Cleared so a block that omits a field does not inherit it from the previous section.
      section = {};
    }
    if (mode == "LC_SEGMENT_64") {
      if (w[0] == "segname") o.segments.push_back({w[1], 0, 0});
      if (w[0] == "vmaddr") o.segments.back().vmaddr = parseHex(w[1]);
      if (w[0] == "vmsize") o.segments.back().vmsize = parseHex(w[1]);
    } else if (mode == "Section") {
      if (w[0] == "sectname") section.name = w[1];
      if (w[0] == "segname") section.segment = w[1];
      if (w[0] == "addr") section.addr = parseHex(w[1]);
      if (w[0] == "size") {
        section.size = parseHex(w[1]);
        o.sections.push_back(section);
      }
    } else if (mode == "LC_UUID" && w[0] == "uuid") {
      o.uuid = w[1];
    }
  }
  return o;
}

std::string uuidText(const std::uint8_t* u) {
  char text[40];
  std::snprintf(text, sizeof(text), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", u[0], u[1],
                u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
  return text;
}

// The parameter is the architecture name, used both in the fixture path and to pick the expected
// CPU type.
class MachoFixtures : public ::testing::TestWithParam<const char*> {};

TEST_P(MachoFixtures, SegmentsSectionsAndUuidMatchTheOracle) {
  const std::string path = machoFixturePath(GetParam());
  auto fixture = MachoFixture::load(path);
  ASSERT_NE(fixture, nullptr) << path;
  const OracleHeaders oracle = readHeaders(path);
  ASSERT_FALSE(oracle.sections.empty());

  crash_async_macho_t image;
  // The fixture is loaded into this process, so the task is our own and the header address is
  // where the loader placed it.
  ASSERT_EQ(crash_nasync_macho_init(&image, os::mach_task_self(), path.c_str(), fixture->header()), CRASH_E_NONE);
  EXPECT_EQ(image.vmaddr_slide, fixture->slide());
  EXPECT_TRUE(image.m64);
  EXPECT_EQ(crash_async_macho_cpu_type(&image),
            std::string(GetParam()) == "arm64" ? CRASH_CPU_TYPE_ARM64 : CRASH_CPU_TYPE_X86_64);
  for (const auto& seg : oracle.segments) {
    crash_async_macho_mapped_segment_t mapped;
    ASSERT_EQ(crash_async_macho_map_segment(&image, seg.name.c_str(), &mapped), CRASH_E_NONE) << seg.name;
    // A mapped segment starts at its file vmaddr moved by the slide, and spans vmsize, not
    // filesize.
    EXPECT_EQ(crash_async_mobject_base_address(&mapped.mobj), fixture->slide() + seg.vmaddr) << seg.name;
    EXPECT_EQ(crash_async_mobject_length(&mapped.mobj), seg.vmsize) << seg.name;
    if (seg.name == "__TEXT") {
      EXPECT_EQ(image.text_size, seg.vmsize);
    }
    crash_async_macho_mapped_segment_free(&mapped);
  }
  for (const auto& sec : oracle.sections) {
    crash_async_mobject_t m;
    ASSERT_EQ(crash_async_macho_map_section(&image, sec.segment.c_str(), sec.name.c_str(), &m), CRASH_E_NONE) << sec.name;
    EXPECT_EQ(crash_async_mobject_base_address(&m), fixture->slide() + sec.addr) << sec.name;
    EXPECT_EQ(crash_async_mobject_length(&m), sec.size) << sec.name;
    crash_async_mobject_free(&m);
  }
  crash_async_mobject_t m;
  // An unknown section in a known segment and a known section in an unknown segment both give
  // NOTFOUND, not a fault.
  EXPECT_EQ(crash_async_macho_map_section(&image, "__TEXT", "__nothing", &m), CRASH_E_NOTFOUND);
  EXPECT_EQ(crash_async_macho_map_section(&image, "__NOSEG", "__text", &m), CRASH_E_NOTFOUND);
  std::uint8_t uuid[16];
  ASSERT_TRUE(crash_async_macho_uuid(&image, uuid));
  EXPECT_EQ(uuidText(uuid), oracle.uuid);
  crash_nasync_macho_free(&image);
}

TEST_P(MachoFixtures, SymbolForEveryPcIsTheNearestBelow) {
  const std::string path = machoFixturePath(GetParam());
  auto fixture = MachoFixture::load(path);
  ASSERT_NE(fixture, nullptr);
  const OracleHeaders headers = readHeaders(path);
  std::uint64_t textStart = 0, textEnd = 0;
  for (const auto& sec : headers.sections) {
    if (sec.name == "__text") {
      textStart = sec.addr;
      textEnd = sec.addr + sec.size;
    }
  }
  // llvm-nm -n: defined symbols in address order.
  std::vector<std::pair<std::uint64_t, std::string>> symbols;
  for (const std::string& line : fileLines(path + ".nm.txt")) {
    // Lines shorter than 20 bytes or starting with a blank (no address) are skipped. A line like
    // "0000000000003f50 T _fixture_loop" gives address 0x3f50 from columns 0 to 15 and the name
    // from column 19.
    if (line.size() < 20 || line[0] == ' ') continue;
    symbols.emplace_back(parseHex(line.substr(0, 16)), line.substr(19));
  }
  ASSERT_FALSE(symbols.empty());

  crash_async_macho_t image;
  ASSERT_EQ(crash_nasync_macho_init(&image, os::mach_task_self(), path.c_str(), fixture->header()), CRASH_E_NONE);
  const auto slide = static_cast<std::uint64_t>(fixture->slide());
  int checked = 0;
  // Every even address from the start of __text through textEnd, one past its last byte, is looked
  // up.
  for (std::uint64_t vm = textStart; vm <= textEnd; vm += 2) {
    // The pair (vm, "\xff") sorts after every name at address vm, so upper_bound lands past all
    // symbols at or below vm; stepping back once gives the nearest symbol below or at vm.
    auto it = std::upper_bound(symbols.begin(), symbols.end(), std::make_pair(vm, std::string("\xff")));
    Found found;
    const crash_error_t err = crash_async_macho_find_symbol_by_pc(&image, slide + vm, recordSymbol, &found);
    // No defined symbol at or below vm, so the reader must report NOTFOUND.
    if (it == symbols.begin()) {
      EXPECT_EQ(err, CRASH_E_NOTFOUND) << std::hex << vm;
      continue;
    }
    --it;
    ASSERT_EQ(err, CRASH_E_NONE) << std::hex << vm;
    EXPECT_EQ(found.address, slide + it->first) << it->second;
    // Folded twins share one address: any name listed there is right.
    bool named = false;
    // Walks back over the entries sharing it->first until the name matches, the list starts, or
    // the previous address differs.
    for (auto same = it; !named; --same) {
      named = same->second == found.name;
      if (same == symbols.begin() || std::prev(same)->first != it->first) break;
    }
    EXPECT_TRUE(named) << std::hex << vm << ": " << found.name << " for " << it->second;
    ++checked;
  }
  // Guards against a __text range that was never found in the headers, which would check nothing.
  EXPECT_GT(checked, 20);
  Found found;
  EXPECT_EQ(crash_async_macho_find_symbol_by_pc(&image, slide + textEnd, recordSymbol, &found), CRASH_E_NONE)
      << "one byte past the last function";
  // One byte below the lowest symbol has nothing at or below it.
  EXPECT_EQ(crash_async_macho_find_symbol_by_pc(&image, slide + symbols.front().first - 1, recordSymbol, &found),
            CRASH_E_NOTFOUND);
  std::uint64_t address = 0;
  EXPECT_EQ(crash_async_macho_find_symbol_by_name(&image, "_fixture_loop", &address), CRASH_E_NONE);
  // Names are matched exactly as stored, leading underscore included.
  EXPECT_EQ(crash_async_macho_find_symbol_by_name(&image, "fixture_loop", &address), CRASH_E_NOTFOUND);
  crash_nasync_macho_free(&image);
}

TEST_P(MachoFixtures, RebasedPointersAreTheOracleTargetsPlusTheSlide) {
  const std::string path = machoFixturePath(GetParam());
  auto fixture = MachoFixture::load(path);
  ASSERT_NE(fixture, nullptr);
  std::vector<std::uint64_t> oracle;
  for (const std::string& line : fileLines(path + ".rebase.txt")) {
    const auto w = splitWords(line);
    // A rebase line of four words ending in "pointer" carries its target address in the third
    // word.
    if (w.size() == 4 && w[3] == "pointer") oracle.push_back(parseHex(w[2]));
  }
  ASSERT_FALSE(oracle.empty());
  EXPECT_EQ(fixture->rebased(), oracle);
  crash_async_macho_t image;
  ASSERT_EQ(crash_nasync_macho_init(&image, os::mach_task_self(), path.c_str(), fixture->header()), CRASH_E_NONE);
  // _fixture_counter_pointer holds the slid address of _fixture_counter.
  std::uint64_t counter = 0, pointer = 0;
  ASSERT_EQ(crash_async_macho_find_symbol_by_name(&image, "_fixture_counter", &counter), CRASH_E_NONE);
  ASSERT_EQ(crash_async_macho_find_symbol_by_name(&image, "_fixture_counter_pointer", &pointer), CRASH_E_NONE);
  std::uint64_t value = 0;
  // Read as little-endian, which both fixture architectures use.
  ASSERT_EQ(crash_async_task_read_uint64(os::mach_task_self(), crash_async_byteorder_little_endian(), pointer, 0, &value),
            CRASH_E_NONE);
  // Equality shows the pointer was rebased by the same slide the reader computed for the symbols.
  EXPECT_EQ(value, counter);
  crash_nasync_macho_free(&image);
}

INSTANTIATE_TEST_SUITE_P(Architectures, MachoFixtures, ::testing::Values("arm64", "x86_64"));

// Synthetic images in a fake task at a slide other than 0.
constexpr std::uint64_t kBase = 0x7f0000010000;

// Frees the image only when init succeeded; a rejected init leaves nothing to free, as
// RejectedImagesLeaveNothingBehind checks.
struct Loaded {
  FakeTask task;
  crash_async_macho_t image{};
  crash_error_t status = CRASH_E_UNKNOWN;
  explicit Loaded(const std::vector<std::uint8_t>& bytes) {
    task.addMemory(kBase, bytes);
    status = crash_nasync_macho_init(&image, task.port(), "synthetic", kBase);
  }
  ~Loaded() {
    if (status == CRASH_E_NONE) crash_nasync_macho_free(&image);
  }
};

TEST(MachoSynthetic, HeaderVariants) {
  struct Case {
    const char* what;
    bool is64, swapped;
    std::int32_t cpu;
    bool thumb;
  };
  for (const Case& c : {Case{"64-bit swapped", true, true, CRASH_CPU_TYPE_ARM64, false},
                        Case{"32-bit Thumb", false, false, CRASH_CPU_TYPE_ARM, true},
                        Case{"32-bit swapped", false, true, CRASH_CPU_TYPE_ARM, false}}) {
    // Arguments are width, byte swap, CPU type and a CPU subtype of 9, which the reader must
    // return unchanged in every variant.
    MachoBuilder b(c.is64, c.swapped, c.cpu, 9);
    b.addSection("__TEXT", "__text", std::vector<std::uint8_t>(32, 0));
    // The n_desc flag marks a Thumb definition only in the Thumb case; the final false puts the
    // symbol among the globals.
    b.addSymbol({"_first", 0x0F, 1, static_cast<std::uint16_t>(c.thumb ? 0x0008 : 0), 0x100}, false);
    Loaded l(b.build());
    ASSERT_EQ(l.status, CRASH_E_NONE) << c.what;
    EXPECT_EQ(crash_async_macho_cpu_type(&l.image), c.cpu) << c.what;
    EXPECT_EQ(crash_async_macho_cpu_subtype(&l.image), 9) << c.what;
    EXPECT_EQ(l.image.m64, c.is64);
    Found found;
    ASSERT_EQ(crash_async_macho_find_symbol_by_pc(&l.image, kBase + 0x104, recordSymbol, &found), CRASH_E_NONE) << c.what;
    // A pc of 0x104 resolves to the symbol at 0x100; for Thumb the reported address has bit 0 set,
    // giving kBase + 0x101.
    EXPECT_EQ(found.address, kBase + 0x100 + (c.thumb ? 1 : 0)) << c.what;
    EXPECT_EQ(found.name, "_first");
  }
}

TEST(MachoSynthetic, GlobalsWinOverLocalsAtOneAddress) {
  for (bool dysymtab : {true, false}) {
    MachoBuilder b(true, false, CRASH_CPU_TYPE_ARM64, 0);
    b.addSection("__TEXT", "__text", std::vector<std::uint8_t>(32, 0));
    // The true argument puts the symbol in the local list; both twins share value 0x200.
    b.addSymbol({"_local_twin", 0x0E, 1, 0, 0x200}, true);
    b.addSymbol({"_global_twin", 0x0F, 1, 0, 0x200}, false);
    b.addSymbol({"_debug_entry", 0x24, 1, 0, 0x210}, true);  // N_FUN: a debugging entry, never a candidate
    if (!dysymtab) b.withoutDysymtab();
    Loaded l(b.build());
    ASSERT_EQ(l.status, CRASH_E_NONE);
    Found found;
    // The pc 0x214 lies past _debug_entry at 0x210, so the result is a twin only because that
    // entry is skipped.
    ASSERT_EQ(crash_async_macho_find_symbol_by_pc(&l.image, kBase + 0x214, recordSymbol, &found), CRASH_E_NONE);
    // With the split the globals are searched first; without it the table order (locals first) decides.
    EXPECT_EQ(found.name, dysymtab ? "_global_twin" : "_local_twin");
  }
}

TEST(MachoSynthetic, RejectedImagesLeaveNothingBehind) {
  struct Case {
    const char* what;
    std::uint32_t magic;  // 0: the builder's own
    bool text;
  };
  for (const Case& c : {Case{"bad magic", 0x12345678, true}, Case{"no __TEXT", 0, false}}) {
    MachoBuilder b(true, false, CRASH_CPU_TYPE_ARM64, 0);
    b.addSection("__DATA", "__data", std::vector<std::uint8_t>(16, 0));
    if (c.magic != 0) b.setMagic(c.magic);
    if (!c.text) b.withoutText();
    FakeTask task;
    task.addMemory(kBase, b.build());
    // A failed init must leave the task port's reference count, the name pointer and the task's
    // snapshots as they were.
    const std::uint32_t refs = os::port_user_refs(task.port());
    crash_async_macho_t image;
    EXPECT_EQ(crash_nasync_macho_init(&image, task.port(), "x", kBase), CRASH_E_INVAL) << c.what;
    EXPECT_EQ(os::port_user_refs(task.port()), refs) << c.what;
    EXPECT_EQ(image.name, nullptr) << c.what;
    EXPECT_EQ(task.liveSnapshots(), 0) << c.what;
  }
  FakeTask empty;
  crash_async_macho_t image;
  // With no memory at kBase the header cannot be read, which gives CRASH_E_INTERNAL rather than
  // CRASH_E_INVAL.
  EXPECT_EQ(crash_nasync_macho_init(&image, empty.port(), "x", kBase), CRASH_E_INTERNAL);
}

TEST(MachoSynthetic, ShortLoadCommandEndsTheWalkAndMissingSectionsAreNotFound) {
  MachoBuilder b(true, false, CRASH_CPU_TYPE_ARM64, 0);
  b.addSection("__TEXT", "__text", std::vector<std::uint8_t>(16, 0));
  b.setUuid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  // A command claiming 4 bytes, then one more the walk must not reach.
  b.addRawCommand({0x99, 0, 0, 0, 4, 0, 0, 0});
  // A second LC_UUID filled with 0xEE; uuid[0] staying 1 below shows the walk never reached it.
  b.addRawCommand({0x1B, 0, 0, 0, 24, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE,
                   0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE});
  Loaded l(b.build());
  ASSERT_EQ(l.status, CRASH_E_NONE);
  int commands = 0;
  void* last = nullptr;
  for (void* cmd = nullptr; (cmd = crash_async_macho_next_command(&l.image, cmd)) != nullptr; last = cmd) ++commands;
  ASSERT_NE(last, nullptr);
  std::uint32_t type;
  // The type word is read in host order; the builder here writes unswapped.
  std::memcpy(&type, last, 4);
  EXPECT_EQ(type, 0x99U) << "the walk ends at the command of size 4";
  std::uint8_t uuid[16];
  ASSERT_TRUE(crash_async_macho_uuid(&l.image, uuid));
  EXPECT_EQ(uuid[0], 1);
  crash_async_mobject_t m;
  EXPECT_EQ(crash_async_macho_map_section(&l.image, "__TEXT", "__unwind_info", &m), CRASH_E_NOTFOUND);
  ASSERT_EQ(crash_async_macho_map_section(&l.image, "__TEXT", "__text", &m), CRASH_E_NONE);
  EXPECT_EQ(crash_async_mobject_length(&m), 16U);
  crash_async_mobject_free(&m);
}

TEST(MachoSynthetic, LazyStringsGrowByPagesWithinTheirBound) {
  const std::uint64_t page = os::vm_page_size();
  MachoBuilder b(true, false, CRASH_CPU_TYPE_ARM64, 0);
  b.addSection("__TEXT", "__text", std::vector<std::uint8_t>(16, 0));
  FakeTask task;
  task.addMemory(kBase, b.build());
  crash_async_macho_t image;
  ASSERT_EQ(crash_nasync_macho_init(&image, task.port(), "x", kBase), CRASH_E_NONE);

  // A string longer than the first page's mapping, and one with no NUL in 16 pages.
  const std::uint64_t crossing = 0x7f0000100000 + page - 5;
  std::vector<std::uint8_t> text(page + 20, 'a');
  text.push_back(0);
  task.addMemory(crossing, text);
  const int imageSnapshots = task.liveSnapshots();
  // Seventeen pages without a NUL exceed kCrashMachoStringMaxPages, so the length must be refused.
  std::vector<std::uint8_t> endless(17 * page, 'b');
  task.addMemory(0x7f0000200000, endless);
  task.addMemory(0x7f0000300000, {'n', 'o', 'e', 'n', 'd'});  // runs into unmapped memory

  struct Case {
    std::uint64_t address;
    crash_error_t result;
    std::uint64_t length;
  };
  for (const Case& c : {Case{crossing, CRASH_E_NONE, page + 20}, Case{0x7f0000200000, CRASH_E_INVAL, 0},
                        Case{0x7f0000300000, CRASH_E_INVAL, 0}}) {
    crash_async_macho_string_t s;
    ASSERT_EQ(crash_async_macho_string_init(&s, &image, c.address), CRASH_E_NONE);
    std::uint64_t length = 0;
    EXPECT_EQ(crash_async_macho_string_get_length(&s, &length), c.result) << std::hex << c.address;
    if (c.result == CRASH_E_NONE) {
      EXPECT_EQ(length, c.length);
      const char* pointer = nullptr;
      ASSERT_EQ(crash_async_macho_string_get_pointer(&s, &pointer), CRASH_E_NONE);
      EXPECT_EQ(std::string(pointer), std::string(page + 20, 'a'));
    }
    crash_async_macho_string_free(&s);
    // After each free the live snapshot count returns to what the image alone held, so no string
    // mapping outlives its string.
    EXPECT_EQ(task.liveSnapshots(), imageSnapshots);
  }
  crash_nasync_macho_free(&image);
}

}  // namespace
