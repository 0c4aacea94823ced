/*
 * Checks compact unwind support against fixture dylibs and hand-built sections. Lookups are
 * compared with llvm-objdump text dumps stored beside each fixture, and x86-64 entries are applied
 * to stacks built from each function's disassembled prologue. ARM64 frame, frameless and DWARF
 * entries are tried on a synthetic stack, register permutations are round-tripped for every
 * ordered set, and edge cases run on synthetic "__unwind_info" bytes. MappedUnwindInfo maps the
 * real section; oracleEntries, prologues and parsePrologue turn the side files into expected
 * values.
 */
#include "crash_reporter/async/compact_unwind.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/async/macho.h"
#include "crash_reporter/testing/loaded_object.h"
#include "crash_reporter/testing/macho_fixture_loader.h"
#include "crash_reporter/testing/tool_output.h"
#include "platform/testing/build_path.h"

namespace {

namespace os = crash::os;
using crash::testing::fileLines;
using crash::testing::MappedBytes;
using crash::testing::MachoFixture;

// Side files share this stem plus a suffix: "x86_64" gives CRASH_MACHO_FIXTURE_DIR +
// "/fixture-x86_64.dylib", and its dump is read from that path + ".unwind-info.txt".
std::string fixturePath(const std::string& name) { return std::string(CRASH_MACHO_FIXTURE_DIR) + "/fixture-" + name + ".dylib"; }

// One second-level entry as the dump prints it: the function's offset from the image header and
// its 32-bit encoding.
struct OracleEntry {
  std::uint64_t function;
  std::uint32_t encoding;
};

// llvm-objdump --unwind-info: the second-level entries, and the end of the covered range.
std::vector<OracleEntry> oracleEntries(const std::string& path, std::uint64_t* end) {
  // Entries are appended in file order across all second-level pages, and the lookup test treats
  // them as sorted by function offset.
  std::vector<OracleEntry> entries;
  // `second` matches second-level entries; `top` matches only first-level entries whose page
  // offset is all zeros, so its last match sets `end`, the function offset that bounds the final
  // covered range.
  const std::regex second(R"(\[\d+\]: function offset=0x([0-9a-f]+), encoding\[\d+\]=0x([0-9a-f]+))");
  const std::regex top(R"(\[\d+\]: function offset=0x([0-9a-f]+), 2nd level page offset=0x0+,)");
  for (const std::string& line : fileLines(path + ".unwind-info.txt")) {
    std::smatch m;
    if (std::regex_search(line, m, second)) {
      // Both fields are hex; the encoding is parsed as unsigned long and narrowed to its 32 bits.
      entries.push_back({std::stoull(m[1], nullptr, 16), static_cast<std::uint32_t>(std::stoul(m[2], nullptr, 16))});
    } else if (std::regex_search(line, m, top)) {
      *end = std::stoull(m[1], nullptr, 16);
    }
  }
  return entries;
}

// Holds the loaded fixture, the parsed image and the mapped section together; `ok` is true only
// once the section is mapped, and every test asserts it before using `mobj`.
struct MappedUnwindInfo {
  std::unique_ptr<MachoFixture> fixture;
  crash_async_macho_t image{};
  crash_async_mobject_t mobj{};
  bool ok = false;
  // `fixture` is declared first, so it is loaded before the image is parsed from its header and
  // destroyed after the destructor body has freed the image.
  explicit MappedUnwindInfo(const std::string& path) : fixture(MachoFixture::load(path)) {
    if (fixture == nullptr) return;
    if (crash_nasync_macho_init(&image, os::mach_task_self(), path.c_str(), fixture->header()) != CRASH_E_NONE) return;
    ok = crash_async_macho_map_section(&image, "__TEXT", "__unwind_info", &mobj) == CRASH_E_NONE;
  }
  // The section is freed before the image it was mapped from.
  ~MappedUnwindInfo() {
    if (ok) crash_async_mobject_free(&mobj);
    if (fixture != nullptr) crash_nasync_macho_free(&image);
  }
};

// Each parameter is a fixture name passed to fixturePath.
class CompactFixtures : public ::testing::TestWithParam<const char*> {};

// For every oracle entry, a lookup at the function start and at the midpoint of its range must
// both report that start and that encoding; a pc one below the first function must not be found.
TEST_P(CompactFixtures, LookupMatchesTheOracleForEveryFunction) {
  const std::string path = fixturePath(GetParam());
  MappedUnwindInfo mapped(path);
  ASSERT_TRUE(mapped.ok) << path;
  std::uint64_t end = 0;
  const std::vector<OracleEntry> entries = oracleEntries(path, &end);
  // At least three entries, so lookups cross several neighbouring ranges.
  ASSERT_GE(entries.size(), 3U);
  crash_async_cfe_reader_t reader;
  ASSERT_EQ(crash_async_cfe_reader_init(&reader, &mapped.mobj, crash_async_macho_cpu_type(&mapped.image)), CRASH_E_NONE);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The last entry's range ends at the terminator's function offset.
    const std::uint64_t next = i + 1 < entries.size() ? entries[i + 1].function : end;
    // Midpoint example: function 0x1000 and next 0x1040 give pcs 0x1000 and 0x1020; a range of one
    // byte tests the start twice.
    for (std::uint64_t pc : {entries[i].function, entries[i].function + (next > entries[i].function + 1 ? (next - entries[i].function) / 2 : 0)}) {
      std::uint64_t start = 0;
      std::uint32_t encoding = 0;
      ASSERT_EQ(crash_async_cfe_reader_find_pc(&reader, pc, &start, &encoding), CRASH_E_NONE) << std::hex << pc;
      EXPECT_EQ(start, entries[i].function) << std::hex << pc;
      EXPECT_EQ(encoding, entries[i].encoding) << std::hex << pc;
    }
  }
  std::uint64_t start;
  std::uint32_t encoding;
  // Below the first covered function the lookup must fail rather than fall back to any entry.
  EXPECT_EQ(crash_async_cfe_reader_find_pc(&reader, entries.front().function - 1, &start, &encoding), CRASH_E_NOTFOUND);
  crash_async_cfe_reader_free(&reader);
}

// Tests are named by index because "x86_64-omitfp" contains a hyphen, which gtest rejects in
// parameter names.
INSTANTIATE_TEST_SUITE_P(Fixtures, CompactFixtures, ::testing::Values("arm64", "x86_64", "x86_64-omitfp"),
                         [](const auto& info) { return std::to_string(info.index); });

// A stack laid out by running a function's prologue (from llvm-objdump -d) on marker values:
// every register starts as 0x1000 + its number, the return address is kReturn.
constexpr std::uint64_t kReturn = 0xABCDEF0123;

// The leading part of an x86-64 prologue: pushed register names, the byte count of a `subq $N,
// %rsp`, and whether `movq %rsp, %rbp` was seen.
struct Prologue {
  std::vector<std::string> pushed;  // in push order
  std::uint64_t sub = 0;
  bool framePointer = false;
};

// Splits the disassembly at label lines (unindented, ending in ':') and keeps at most the first 8
// lines after each label, keyed by the label text without its colon.
std::map<std::string, std::vector<std::string>> prologues(const std::string& path) {
  std::map<std::string, std::vector<std::string>> out;
  std::string current;
  for (const std::string& line : fileLines(path + ".disassembly.txt")) {
    if (!line.empty() && line.back() == ':' && line[0] != ' ') {
      current = line.substr(0, line.size() - 1);
      continue;
    }
    // Lines before the first label are dropped; a label with no following lines gets no key.
    if (!current.empty() && out[current].size() < 8) out[current].push_back(line);
  }
  return out;
}

// Stops at the first line that is none of the three forms, so only the leading prologue counts;
// when several subq lines match, the last one wins.
Prologue parsePrologue(const std::vector<std::string>& lines) {
  Prologue p;
  const std::regex push(R"(pushq\s+%(\w+))");
  const std::regex sub(R"(subq\s+\$(\d+), %rsp)");
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, push)) {
      p.pushed.push_back(m[1]);
    } else if (std::regex_search(line, m, sub)) {
      p.sub = std::stoull(m[1]);
    } else if (line.find("movq\t%rsp, %rbp") != std::string::npos) {
      p.framePointer = true;
    } else {
      break;
    }
  }
  return p;
}

// Callee-saved registers by name; any other push (alignment) is not restored.
crash_regnum_t x86Register(const std::string& name) {
  static const std::map<std::string, crash_regnum_t> names = {
      {"rbx", CRASH_X86_64_RBX}, {"rbp", CRASH_X86_64_RBP}, {"r12", 13}, {"r13", 14}, {"r14", 15}, {"r15", 16}};
  const auto it = names.find(name);
  return it == names.end() ? CRASH_X86_64_RAX : it->second;
}

// For every frame-based, frameless-immediate or frameless-indirect entry that has a symbol, builds
// the stack the prologue leaves and checks that applying the entry restores the caller's sp, its
// return address and every pushed callee-saved register's marker.
TEST(CompactApply, X86_64ModesOnStacksFromTheFixturePrologues) {
  int applied = 0;
  std::map<int, int> modes;
  for (const char* name : {"x86_64", "x86_64-omitfp"}) {
    const std::string path = fixturePath(name);
    MappedUnwindInfo mapped(path);
    ASSERT_TRUE(mapped.ok);
    std::uint64_t end = 0;
    const auto entries = oracleEntries(path, &end);
    std::map<std::uint64_t, std::string> symbols;
    // nm lines: 16 hex digits of value, three separator and type characters, then the name at
    // column 19; lines starting with a space carry no value and are skipped.
    for (const std::string& line : fileLines(path + ".nm.txt")) {
      if (line.size() > 19 && line[0] != ' ') symbols[std::stoull(line.substr(0, 16), nullptr, 16)] = line.substr(19);
    }
    const auto code = prologues(path);
    for (const OracleEntry& e : entries) {
      // The mode sits in bits 24 to 27: encoding 0x02000000 gives mode 2. Modes 1 to 3 are kept;
      // DWARF and the rest are skipped.
      const int mode = static_cast<int>((e.encoding >> 24) & 0xF);
      if (mode < 1 || mode > 3 || symbols.count(e.function) == 0) continue;
      const Prologue p = parsePrologue(code.at(symbols.at(e.function)));
      std::vector<std::uint64_t> stack(1024, 0);
      const std::uint64_t top = reinterpret_cast<std::uint64_t>(stack.data() + stack.size());
      // Sized for the sub, the pushes and the return address, with 64 spare bytes; entry is 32
      // bytes below the buffer's end. Example: pushed {rbp}, sub 0 gives 80 bytes, entry at
      // data+48, return address at data+40, saved rbp and sp at data+32.
      std::vector<std::uint8_t> frame(p.sub + 8 * (p.pushed.size() + 1) + 64, 0);  // below the call
      // The caller's sp at the call is `entry`; the call pushes the return address.
      const std::uint64_t entry = reinterpret_cast<std::uint64_t>(frame.data() + frame.size() - 32);
      std::uint64_t sp = entry - 8;
      std::memcpy(reinterpret_cast<void*>(sp), &kReturn, 8);
      std::uint64_t rbp = 0;
      for (const std::string& reg : p.pushed) {
        sp -= 8;
        const std::uint64_t marker = 0x1000 + x86Register(reg);
        std::memcpy(reinterpret_cast<void*>(sp), &marker, 8);
        // rbp is the saved-rbp slot, which is what `movq %rsp, %rbp` leaves in rbp right after the
        // push.
        if (reg == "rbp" && p.framePointer) rbp = sp;
      }
      sp -= p.sub;
      (void)top;

      crash_async_thread_state_t current;
      ASSERT_EQ(crash_async_thread_state_init(&current, CRASH_CPU_TYPE_X86_64), CRASH_E_NONE);
      crash_async_thread_state_set_reg(&current, CRASH_REG_SP, sp);
      // A pc 16 bytes into the function, in the fixture as loaded in this process, so apply reads
      // the frame buffer through the own task.
      crash_async_thread_state_set_reg(&current, CRASH_REG_IP, mapped.fixture->header() + e.function + 16);
      if (p.framePointer) crash_async_thread_state_set_reg(&current, CRASH_REG_FP, rbp);
      crash_async_cfe_entry_t entryRecord;
      ASSERT_EQ(crash_async_cfe_entry_init(&entryRecord, CRASH_CPU_TYPE_X86_64, e.encoding), CRASH_E_NONE);
      crash_async_thread_state_t caller;
      ASSERT_EQ(crash_async_cfe_entry_apply(os::mach_task_self(), mapped.fixture->header() + e.function, &current,
                                            &entryRecord, &caller),
                CRASH_E_NONE)
          << symbols.at(e.function);
      // The caller's sp is the one before the call, above the return address slot.
      EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_SP), entry) << symbols.at(e.function);
      EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_IP), kReturn) << symbols.at(e.function);
      for (const std::string& reg : p.pushed) {
        const crash_regnum_t r = x86Register(reg);
        if (r == CRASH_X86_64_RAX) continue;
        ASSERT_TRUE(crash_async_thread_state_has_reg(&caller, r)) << symbols.at(e.function) << " " << reg;
        EXPECT_EQ(crash_async_thread_state_get_reg(&caller, r), 0x1000 + r) << symbols.at(e.function) << " " << reg;
      }
      ++modes[mode];
      ++applied;
    }
  }
  // Across both fixtures each of the three modes must have been applied at least once.
  EXPECT_GE(modes[1], 1);
  EXPECT_GE(modes[2], 1);
  EXPECT_GE(modes[3], 1);
}

// ARM64 entries on a synthetic stack in the own task.
using Arm64Stack = crash::testing::LowPages;

// A frame record at word 40 (saved fp, then saved lr above it) with x28, x27, x20 and x19 stored
// in the four words below it, each holding its register number, and sp at word 10.
TEST(CompactApply, Arm64FrameAndFramelessEntries) {
  Arm64Stack s;
  ASSERT_NE(s.words(), nullptr);
  const std::size_t fpIndex = 40;
  s.words()[fpIndex] = 0xF00D;      // saved fp
  s.words()[fpIndex + 1] = 0x4000;  // saved lr
  s.words()[fpIndex - 4] = 28;      // x28
  s.words()[fpIndex - 3] = 27;      // x27
  s.words()[fpIndex - 2] = 20;      // x20
  s.words()[fpIndex - 1] = 19;      // x19
  crash_async_thread_state_t current;
  ASSERT_EQ(crash_async_thread_state_init(&current, CRASH_CPU_TYPE_ARM64), CRASH_E_NONE);
  crash_async_thread_state_set_reg(&current, CRASH_REG_FP, s.at(fpIndex));
  crash_async_thread_state_set_reg(&current, CRASH_REG_SP, s.at(10));
  crash_async_thread_state_set_reg(&current, CRASH_REG_IP, 0x5000);

  struct Case {
    std::uint32_t encoding;
    std::vector<std::pair<crash_regnum_t, std::uint64_t>> restored;
  };
  // 0x04000000 is frame mode with no saved pairs; 0x04000011 also sets bits 0 and 4, the x19/x20
  // and x27/x28 pairs, read from fp-8, fp-16, fp-24 and fp-32.
  for (const Case& c : {Case{0x04000000, {}},
                        Case{0x04000011, {{CRASH_ARM64_X0 + 28, 28}, {CRASH_ARM64_X0 + 27, 27},
                                          {CRASH_ARM64_X0 + 20, 20}, {CRASH_ARM64_X0 + 19, 19}}}}) {
    crash_async_cfe_entry_t e;
    ASSERT_EQ(crash_async_cfe_entry_init(&e, CRASH_CPU_TYPE_ARM64, c.encoding), CRASH_E_NONE);
    // Four restored registers give stack_offset -32; none gives 0.
    EXPECT_EQ(e.stack_offset, -8 * static_cast<std::int64_t>(c.restored.size()));
    crash_async_thread_state_t caller;
    ASSERT_EQ(crash_async_cfe_entry_apply(os::mach_task_self(), 0x5000, &current, &e, &caller), CRASH_E_NONE);
    // Frame mode pops the fp/lr pair: caller sp is fp+16, fp and pc come from the two saved words.
    EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_SP), s.at(fpIndex) + 16);
    EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_FP), 0xF00DU);
    EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_IP), 0x4000U);
    for (const auto& [reg, value] : c.restored) EXPECT_EQ(crash_async_thread_state_get_reg(&caller, reg), value);
  }

  // Frameless, stack size 2 (units of 16): sp moves up 32, pc from lr.
  crash_async_cfe_entry_t frameless;
  // Stack size field in bits 12 to 23: 0x002000 >> 12 is 2, times 16 gives 32 bytes.
  ASSERT_EQ(crash_async_cfe_entry_init(&frameless, CRASH_CPU_TYPE_ARM64, 0x02002000), CRASH_E_NONE);
  crash_async_thread_state_t caller;
  // The frameless case takes the caller's pc from lr, and `current` doesn't hold one yet.
  EXPECT_EQ(crash_async_cfe_entry_apply(os::mach_task_self(), 0x5000, &current, &frameless, &caller), CRASH_E_NOTFOUND)
      << "no valid lr";
  crash_async_thread_state_set_reg(&current, CRASH_ARM64_LR, 0x6000);
  ASSERT_EQ(crash_async_cfe_entry_apply(os::mach_task_self(), 0x5000, &current, &frameless, &caller), CRASH_E_NONE);
  EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_SP), s.at(10) + 32);
  EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_IP), 0x6000U);

  // DWARF mode decodes to type 4, which cannot be applied here.
  crash_async_cfe_entry_t dwarf;
  ASSERT_EQ(crash_async_cfe_entry_init(&dwarf, CRASH_CPU_TYPE_ARM64, 0x03000123), CRASH_E_NONE);
  EXPECT_EQ(crash_async_cfe_entry_type(&dwarf), CRASH_ASYNC_CFE_TYPE_DWARF);
  // For DWARF entries stack_offset carries the encoding's low 24 bits, 0x123 here.
  EXPECT_EQ(crash_async_cfe_entry_stack_offset(&dwarf), 0x123);
  EXPECT_EQ(crash_async_cfe_entry_apply(os::mach_task_self(), 0x5000, &current, &dwarf, &caller), CRASH_E_NOTSUP);
  crash_async_cfe_entry_t none;
  // On ARM64, modes 1 and 5 are rejected at decode; on x86-64, a saved-register field of 7 is
  // invalid input.
  EXPECT_EQ(crash_async_cfe_entry_init(&none, CRASH_CPU_TYPE_ARM64, 0x01000000), CRASH_E_NOTSUP);
  EXPECT_EQ(crash_async_cfe_entry_init(&none, CRASH_CPU_TYPE_ARM64, 0x05000000), CRASH_E_NOTSUP);
  EXPECT_EQ(crash_async_cfe_entry_init(&none, CRASH_CPU_TYPE_X86_64, 0x01000007), CRASH_E_INVAL) << "register field 7";
}

// Walks every ordered choice of n distinct numbers from 1 to 6 and checks that decode inverts
// encode.
TEST(CompactPermutation, DecodeInvertsEncodeForEverySet) {
  int sets = 0;
  for (std::uint32_t n = 1; n <= 6; ++n) {
    // Every ordered choice of n distinct numbers from 1..6.
    std::vector<std::uint32_t> all = {1, 2, 3, 4, 5, 6};
    std::vector<bool> pick(6, false);
    // n trues first is the greatest arrangement, since true sorts above false, so prev_permutation
    // visits all C(6, n) subsets.
    std::fill(pick.begin(), pick.begin() + n, true);
    do {
      std::vector<std::uint32_t> chosen;
      for (std::size_t i = 0; i < 6; ++i) {
        // `chosen` is built in ascending order, so next_permutation from it visits all n! orders.
        if (pick[i]) chosen.push_back(all[i]);
      }
      do {
        std::uint32_t out[6] = {};
        ASSERT_EQ(crash_async_cfe_register_decode(crash_async_cfe_register_encode(chosen.data(), n), n, out), CRASH_E_NONE);
        EXPECT_EQ(std::vector<std::uint32_t>(out, out + n), chosen);
        ++sets;
      } while (std::next_permutation(chosen.begin(), chosen.end()));
    } while (std::prev_permutation(pick.begin(), pick.end()));
  }
  // 6!/(6-n)! for n from 1 to 6, 1956 sets in all, every one of which fits in 10 bits (at most 720
  // per n).
  EXPECT_EQ(sets, 6 + 30 + 120 + 360 + 720 + 720);
  std::uint32_t out[7];
  // Seven registers exceed the count the permutation covers.
  EXPECT_EQ(crash_async_cfe_register_decode(0, 7, out), CRASH_E_INVAL);
}

// Synthetic "__unwind_info" sections.
class UnwindInfoBytes {
 public:
  // Values are appended in host byte order.
  void put32(std::uint32_t v) { bytes_.insert(bytes_.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 4); }
  void put16(std::uint16_t v) { bytes_.insert(bytes_.end(), reinterpret_cast<std::uint8_t*>(&v), reinterpret_cast<std::uint8_t*>(&v) + 2); }
  std::vector<std::uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Header, one common encoding, index of [first-level entries..., terminator], then pages.
std::vector<std::uint8_t> unwindInfo(bool regular, bool terminatorOnly) {
  UnwindInfoBytes u;
  const std::uint32_t commonOffset = 28, indexOffset = 32;
  const std::uint32_t indexCount = terminatorOnly ? 1 : 2;
  const std::uint32_t pageOffset = indexOffset + indexCount * 12;
  for (std::uint32_t v : {1U, commonOffset, 1U, indexOffset, 0U, indexOffset, indexCount}) u.put32(v);
  u.put32(0x04000001);  // common encoding 0
  if (!terminatorOnly) {
    u.put32(0x1000); u.put32(pageOffset); u.put32(0);
  }
  u.put32(0x3000); u.put32(0); u.put32(0);  // terminator
  // With only the terminator there is no covered function and no page.
  if (terminatorOnly) return u.bytes();
  if (regular) {
    // Regular page: kind 2, entries at +8, three (function, encoding) pairs of 8 bytes each.
    u.put32(2); u.put16(8); u.put16(3);
    for (std::uint32_t f : {0x1000U, 0x1100U, 0x1800U}) { u.put32(f); u.put32(0x04000000 + f); }
  } else {
    // Compressed: entries at +12, then two own encodings.
    u.put32(3); u.put16(12); u.put16(3); u.put16(24); u.put16(2);
    // Entry 0: 0x1000 + 0, index 0 selects common encoding 0x04000001.
    u.put32(0x000000 | (0U << 24));          // common encoding 0 at 0x1000
    u.put32(0x000200 | (1U << 24));          // index == common count: first own encoding
    // Entry 2: 0x1000 + 0x400 gives 0x1400; index 2 minus one common encoding selects own encoding
    // 1, 0x02001000.
    u.put32(0x000400 | (2U << 24));          // second own encoding
    u.put32(0x02000000); u.put32(0x02001000);
  }
  return u.bytes();
}

// Each case builds its own section; pcs are function offsets of the same kind the section stores.
TEST(CompactLookup, EdgeTable) {
  struct Case {
    const char* what;
    bool regular, terminatorOnly;
    std::uint64_t pc;
    crash_error_t result;
    std::uint64_t start;
    std::uint32_t encoding;
  };
  // 0x2FFF lies below the terminator's 0x3000, so it still belongs to the last compressed entry at
  // 0x1400.
  for (const Case& c : {Case{"terminator only", false, true, 0x1000, CRASH_E_NOTFOUND, 0, 0},
                        Case{"below the first function", false, false, 0xFFF, CRASH_E_NOTFOUND, 0, 0},
                        Case{"compressed, common encoding", false, false, 0x1004, CRASH_E_NONE, 0x1000, 0x04000001},
                        Case{"index == common count", false, false, 0x1200, CRASH_E_NONE, 0x1200, 0x02000000},
                        Case{"above the last entry", false, false, 0x2FFF, CRASH_E_NONE, 0x1400, 0x02001000},
                        Case{"regular page", true, false, 0x1150, CRASH_E_NONE, 0x1100, 0x04001100},
                        Case{"regular page, last", true, false, 0x1900, CRASH_E_NONE, 0x1800, 0x04001800}}) {
    MappedBytes s(unwindInfo(c.regular, c.terminatorOnly));
    crash_async_cfe_reader_t reader;
    ASSERT_EQ(crash_async_cfe_reader_init(&reader, s.mobject(), CRASH_CPU_TYPE_ARM64), CRASH_E_NONE) << c.what;
    std::uint64_t start = 0;
    std::uint32_t encoding = 0;
    EXPECT_EQ(crash_async_cfe_reader_find_pc(&reader, c.pc, &start, &encoding), c.result) << c.what;
    if (c.result == CRASH_E_NONE) {
      EXPECT_EQ(start, c.start) << c.what;
      EXPECT_EQ(encoding, c.encoding) << c.what;
    }
  }
  MappedBytes s(unwindInfo(true, false));
  crash_async_cfe_reader_t reader;
  // A 32-bit ARM cpu type is refused when the reader is set up.
  EXPECT_EQ(crash_async_cfe_reader_init(&reader, s.mobject(), CRASH_CPU_TYPE_ARM), CRASH_E_NOTSUP);
}

}  // namespace
