/*
 * Checks the frame reader against two external tools on real loaded objects: `llvm-dwarfdump`
 * gives each FDE's offset, length, CIE and pc range plus each CIE's fields, and `readelf -wF`
 * gives the table of rules per row. For each FDE the test parses the FDE and its CIE and runs the
 * linear search. It also runs the `.eh_frame_hdr` table lookup, then evaluates the CIE and FDE
 * programs up to each row's pc and compares the resulting state with readelf's cells. A second
 * test damages copies of libc's search table in several ways. It requires that the table never
 * names a wrong FDE and that the combined lookup still finds the right one by scanning.
 */
#include "crash_reporter/async/dwarf_frame_reader.h"

#include <cstring>
#include <iostream>
#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crash_reporter/async/dwarf_cfa_state.h"
#include "crash_reporter/async/elf_image.h"
#include "crash_reporter/testing/loaded_object.h"
#include "crash_reporter/testing/tool_output.h"

namespace {

namespace os = crash::os;
using crash::async::dwarf_cfa_state;
using crash::async::dwarf_frame_reader;
using crash::async::gnu_ehptr_reader;
using crash::testing::findLoadedObject;
using crash::testing::toolLines;
using State64 = dwarf_cfa_state<std::uint64_t, std::int64_t>;

const crash_async_byteorder_t* littleEndian() { return crash_async_byteorder_little_endian(); }

// What llvm-dwarfdump --eh-frame prints of an object's CIEs and FDEs.
struct OracleCie {
  int version = 0;
  std::string augmentation;
  std::uint64_t codeAlign = 0;
  std::int64_t dataAlign = 0;
  std::uint64_t returnRegister = 0;
  std::vector<std::uint8_t> augmentationData;
};
struct OracleFde {
  std::uint64_t offset = 0, length = 0, cie = 0, start = 0, end = 0;
  std::vector<std::pair<std::uint64_t, std::string>> rows;
};
struct Oracle {
  std::map<std::uint64_t, OracleCie> cies;
  std::vector<OracleFde> fdes;
};

// Runs the tool and walks its lines as a small state machine: a CIE header line opens a CIE, an
// FDE header line opens an FDE, and indented row lines attach to the open FDE. Other lines fill
// fields of the open CIE by key. Opening one kind of record closes the other, so CIE keys are
// never read inside an FDE.
Oracle dwarfdump(const std::string& path) {
  Oracle o;
  // The captured group is the CIE record's offset in the section, which is the same number FDE
  // lines print as `cie=`, so `cies.at(f.cie)` finds it.
  const std::regex cie(R"(^([0-9a-f]{8}) [0-9a-f]{8} [0-9a-f]{8} CIE)");
  const std::regex fde(R"(^([0-9a-f]{8}) ([0-9a-f]{8}) [0-9a-f]{8} FDE cie=([0-9a-f]{8}) pc=([0-9a-f]+)\.\.\.([0-9a-f]+))");
  const std::regex row(R"(^  0x([0-9a-f]+): (.*)$)");
  OracleCie* currentCie = nullptr;
  OracleFde* currentFde = nullptr;
  for (const std::string& line : toolLines("llvm-dwarfdump-14 --eh-frame '" + path + "'")) {
    std::smatch m;
    if (std::regex_search(line, m, cie)) {
      // `std::map` nodes do not move on later insertions, so this pointer stays valid while other
      // CIEs are added.
      currentCie = &o.cies[std::stoull(m[1], nullptr, 16)];
      currentFde = nullptr;
    } else if (std::regex_search(line, m, fde)) {
      o.fdes.push_back({std::stoull(m[1], nullptr, 16), std::stoull(m[2], nullptr, 16), std::stoull(m[3], nullptr, 16),
                        std::stoull(m[4], nullptr, 16), std::stoull(m[5], nullptr, 16), {}});
      // `push_back` may reallocate, but the pointer is re-taken after every `push_back`, so it
      // only ever refers to the latest FDE.
      currentFde = &o.fdes.back();
      currentCie = nullptr;
    } else if (currentFde != nullptr && std::regex_search(line, m, row)) {
      currentFde->rows.emplace_back(std::stoull(m[1], nullptr, 16), m[2]);
    } else if (currentCie != nullptr) {
      // Returns the text after the key, e.g. `" 1"` for `"Version: 1"` with key `"Version:"`;
      // `stoi` and `stoull` skip the leading space.
      const auto value = [&](const char* key) { return line.substr(line.find(key) + std::strlen(key)); };
      if (line.find("Version:") != std::string::npos) currentCie->version = std::stoi(value("Version:"));
      if (line.find("Augmentation:") != std::string::npos) {
        const std::string v = value("Augmentation:");
        // Keeps what lies between the first and last quote: `"zR"` becomes `zR`, and `""` gives an
        // empty string, which means no augmentation.
        currentCie->augmentation = v.substr(v.find('"') + 1, v.rfind('"') - v.find('"') - 1);
      }
      // The shorter key `factor:` works for both alignment lines because the `if` has already
      // picked which line this is.
      if (line.find("Code alignment factor:") != std::string::npos) currentCie->codeAlign = std::stoull(value("factor:"));
      if (line.find("Data alignment factor:") != std::string::npos) currentCie->dataAlign = std::stoll(value("factor:"));
      if (line.find("Return address column:") != std::string::npos) currentCie->returnRegister = std::stoull(value("column:"));
      if (line.find("Augmentation data:") != std::string::npos) {
        std::istringstream in(value("data:"));
        std::string byte;
        while (in >> byte) currentCie->augmentationData.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
      }
    }
  }
  return o;
}

// readelf -wF: per FDE (by record offset) the register columns and each row's cells.
struct ReadelfFde {
  std::vector<std::string> columns;  // after LOC and CFA
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> rows;
};

// Results are keyed by FDE record offset, matching `OracleFde::offset`. A `LOC` line names the
// columns, each later line is one row starting with its address, and a blank line ends the FDE.
std::map<std::uint64_t, ReadelfFde> readelfRows(const std::string& path) {
  std::map<std::uint64_t, ReadelfFde> out;
  // The 16-digit middle field matches the 64-bit form of readelf's FDE header.
  const std::regex fde(R"(^([0-9a-f]{8}) [0-9a-f]{16} [0-9a-f]{8} FDE )");
  ReadelfFde* current = nullptr;
  for (const std::string& line : toolLines("readelf -wF '" + path + "'")) {
    std::smatch m;
    if (std::regex_search(line, m, fde)) {
      current = &out[std::stoull(m[1], nullptr, 16)];
      continue;
    }
    if (current == nullptr) continue;
    auto words = crash::testing::splitWords(line);
    if (words.empty()) {
      current = nullptr;
      continue;
    }
    if (words[0] == "LOC") {
      // Skips the `LOC` and `CFA` headings, so `columns[i]` names the cell at `cells[i + 1]`,
      // after the CFA cell.
      current->columns.assign(words.begin() + 2, words.end());
      continue;
    }
    // A register rule prints as "r9 (r9)": keep the number only.
    std::vector<std::string> cells;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!words[i].empty() && words[i][0] == '(') continue;
      cells.push_back(words[i]);
    }
    current->rows.emplace_back(std::stoull(words[0], nullptr, 16), cells);
  }
  return out;
}

// Indexed by x86-64 DWARF register number, 0 through 16, where 16 is the return-address column.
// The names are readelf's column headings, so our rules can be matched to its columns by name.
const char* const kX86Names[] = {"rax", "rdx", "rcx", "rbx", "rsi", "rdi", "rbp", "rsp", "r8",
                                 "r9",  "r10", "r11", "r12", "r13", "r14", "r15", "ra"};

// Formats like readelf's offsets: -8 gives `"-8"`, 16 gives `"+16"`, 0 gives `"+0"`.
std::string withSign(std::int64_t v) { return (v < 0 ? "-" : "+") + std::to_string(v < 0 ? -v : v); }

// Our state as readelf's cells for `columns`; "?" for a rule in no column.
std::vector<std::string> formatCells(const State64& state, const std::vector<std::string>& columns) {
  std::vector<std::string> cells;
  const auto cfa = state.get_cfa_rule();
  if (cfa.type == CRASH_DWARF_CFA_RULE_TYPE_EXPRESSION) {
    cells.push_back("exp");
  } else {
    cells.push_back(std::string(cfa.reg < 17 ? kX86Names[cfa.reg] : "?") + withSign(static_cast<std::int64_t>(cfa.offset)));
  }
  std::map<std::string, std::string> rules;
  State64::iterator it(&state);
  std::uint32_t reg;
  crash_dwarf_cfa_reg_rule_t rule;
  std::uint64_t value;
  while (it.next(&reg, &rule, &value)) {
    const auto v = static_cast<std::int64_t>(value);
    std::string text;
    switch (rule) {
      case CRASH_DWARF_CFA_REG_RULE_OFFSET: text = "c" + withSign(v); break;
      case CRASH_DWARF_CFA_REG_RULE_VAL_OFFSET: text = "v" + withSign(v); break;
      // A register rule's value is the other register's number, matching readelf's cell once its
      // parenthesised name has been dropped.
      case CRASH_DWARF_CFA_REG_RULE_REGISTER: text = "r" + std::to_string(value); break;
      case CRASH_DWARF_CFA_REG_RULE_SAME_VALUE: text = "s"; break;
      case CRASH_DWARF_CFA_REG_RULE_EXPRESSION: text = "exp"; break;
      case CRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION: text = "vexp"; break;
    }
    // Registers past the named ones get `r<n>`, which no readelf column matches, so they end up as
    // leftovers.
    rules[reg < 17 ? kX86Names[reg] : "r" + std::to_string(reg)] = text;
  }
  for (const std::string& column : columns) {
    const auto found = rules.find(column);
    cells.push_back(found == rules.end() ? "u" : found->second);
    // Removing each matched rule leaves only rules that readelf shows no column for.
    if (found != rules.end()) rules.erase(found);
  }
  // Only the first leftover is appended. One is enough to make the row comparison fail and name
  // the register.
  if (!rules.empty()) cells.push_back("?" + rules.begin()->first);
  return cells;
}

// Tallies printed after each object. `maxPool` is the highest `pool_used()` seen over all
// evaluated rows.
struct Counts {
  int fdes = 0, rows = 0, expressionRows = 0, unsupportedFdes = 0;
  std::size_t maxPool = 0;
  std::set<std::string> augmentations;
};

// The parameter names a loaded object; the empty string stands for the test program itself.
class EhFrames : public ::testing::TestWithParam<const char*> {};

TEST_P(EhFrames, FdesCiesAndRowsMatchLlvmDwarfdump) {
  const crash::testing::LoadedObject obj = findLoadedObject(GetParam());
  ASSERT_NE(obj.header, 0U);
  const Oracle oracle = dwarfdump(obj.path);
  ASSERT_FALSE(oracle.fdes.empty());
  const std::map<std::uint64_t, ReadelfFde> table = readelfRows(obj.path);
  crash_async_elf_image_t image;
  ASSERT_EQ(crash_nasync_elf_init(&image, os::mach_task_self(), obj.path.c_str(), obj.path.c_str(), obj.header),
            CRASH_E_NONE);
  crash_async_mobject_t section;
  ASSERT_EQ(crash_async_elf_map_section(&image, "__TEXT", "__eh_frame", &section), CRASH_E_NONE);
  // Tool offsets are relative to the section start, so `base + f.offset` is the task address of a
  // record.
  const std::uint64_t base = section.task_address;
  dwarf_frame_reader reader;
  ASSERT_EQ(reader.init(&section, littleEndian(), true, false), CRASH_E_NONE);
  crash_async_mobject_t hdr;
  ASSERT_EQ(crash_async_elf_map_section(&image, "__TEXT", "__eh_frame_hdr", &hdr), CRASH_E_NONE);

  Counts counts;
  // Only the program gets a linear search per FDE; the libraries are sampled because each search
  // walks the section from its start.
  const bool everySearch = std::string(GetParam()).empty();
  std::size_t index = 0;
  for (const OracleFde& f : oracle.fdes) {
    crash_async_dwarf_fde_info_t fde;
    ASSERT_EQ(crash_async_dwarf_fde_info_init<std::uint64_t>(&fde, &section, littleEndian(), base + f.offset, false), CRASH_E_NONE);
    // The tool prints addresses as in the file; adding `obj.bias` gives the task addresses that
    // `pc_start` and `pc_end` hold.
    EXPECT_EQ(fde.pc_start, obj.bias + f.start) << std::hex << f.offset;
    EXPECT_EQ(fde.pc_end, obj.bias + f.end) << std::hex << f.offset;
    EXPECT_EQ(fde.cie_offset, f.cie);
    // `fde_offset` is the content start, just past the 4-byte length field the tool's offset
    // points at.
    EXPECT_EQ(fde.fde_offset, f.offset + 4);
    EXPECT_EQ(fde.instructions_offset + fde.instructions_length, f.offset + 4 + f.length) << "instructions end the record";

    // The linear search: every FDE of the program, every 16th of the libraries (each search walks the section).
    if (everySearch || index % 16 == 0) {
      crash_async_dwarf_fde_info_t found;
      ASSERT_EQ(reader.find_fde(0, fde.pc_start, &found), CRASH_E_NONE);
      EXPECT_EQ(found.fde_offset, fde.fde_offset);
      // `pc_end` is exclusive, so the search there must return another FDE, such as the next
      // function's, or none.
      const crash_error_t atEnd = reader.find_fde(0, fde.pc_end, &found);
      EXPECT_TRUE(atEnd != CRASH_E_NONE || found.fde_offset != fde.fde_offset) << "the end is not covered";
      // At the end the table agrees with the scan, a gap before the next function included.
      const std::uint64_t scanned = atEnd == CRASH_E_NONE ? found.fde_offset : 0;
      const crash_error_t viaTable = reader.find_fde_with_table(&hdr, fde.pc_end, &found);
      // The table path must give the same code as the scan, including `CRASH_E_NOTFOUND` when
      // `pc_end` falls in a gap before the next function.
      EXPECT_EQ(viaTable, atEnd) << std::hex << fde.pc_end;
      if (viaTable == CRASH_E_NONE && atEnd == CRASH_E_NONE) EXPECT_EQ(found.fde_offset, scanned);
    }
    ++index;
    // The search table names the same FDE for its first and last byte, for every FDE.
    for (const std::uint64_t pc : {fde.pc_start, fde.pc_end - 1}) {
      crash_async_dwarf_fde_info_t found;
      ASSERT_EQ(reader.find_fde_in_table(&hdr, pc, &found), CRASH_E_NONE) << std::hex << pc;
      EXPECT_EQ(found.fde_offset, fde.fde_offset) << std::hex << pc;
    }

    crash_async_dwarf_cie_info_t cie;
    const gnu_ehptr_reader<std::uint64_t> ptr(littleEndian());
    ASSERT_EQ(crash_async_dwarf_cie_info_init<std::uint64_t>(&cie, &section, littleEndian(), &ptr, base + fde.cie_offset),
              CRASH_E_NONE);
    const OracleCie& oc = oracle.cies.at(f.cie);
    counts.augmentations.insert(oc.augmentation);
    EXPECT_EQ(cie.cie_version, oc.version);
    EXPECT_EQ(cie.has_eh_augmentation, !oc.augmentation.empty());
    EXPECT_EQ(cie.code_alignment_factor, oc.codeAlign);
    EXPECT_EQ(cie.data_alignment_factor, oc.dataAlign);
    EXPECT_EQ(cie.return_address_register, oc.returnRegister);
    // These checks take `R`'s encoding byte as the last augmentation data byte and `L`'s as the
    // one before it, which holds for strings such as `zR`, `zLR` and `zPLR`.
    if (oc.augmentation.find('R') != std::string::npos) {
      EXPECT_EQ(cie.eh_augmentation.pointer_encoding, oc.augmentationData.back());
    }
    if (oc.augmentation.find('L') != std::string::npos) {
      EXPECT_EQ(cie.eh_augmentation.lsda_encoding, oc.augmentationData[oc.augmentationData.size() - 2]);
    }
    EXPECT_EQ(cie.eh_augmentation.signal_frame, oc.augmentation.find('S') != std::string::npos);
    EXPECT_EQ(cie.eh_augmentation.has_personality_address, oc.augmentation.find('P') != std::string::npos);

    ++counts.fdes;
    // Rows: llvm-dwarfdump-14 loses the CFA across DW_CFA_remember_state/restore_state, so the
    // rows are compared with readelf's table; the row addresses of both agree.
    const ReadelfFde& rows = table.at(f.offset);
    // Row addresses from `llvm-dwarfdump`, used only to confirm that both tools list the same
    // rows.
    std::set<std::uint64_t> dumped;
    for (const auto& row : f.rows) dumped.insert(row.first);
    // Programs that use DW_CFA_GNU_args_size anywhere are refused whole (counted).
    {
      State64 whole;
      // The CIE's initial instructions must always evaluate. The FDE's program may fail only with
      // `CRASH_E_NOTSUP`, which is counted rather than treated as an error.
      ASSERT_EQ(whole.eval_program(&section, 0, fde.pc_start, &cie, &ptr, littleEndian(), base,
                                   static_cast<std::int64_t>(cie.initial_instructions_offset),
                                   cie.initial_instructions_length),
                CRASH_E_NONE);
      const crash_error_t err = whole.eval_program(&section, 0, fde.pc_start, &cie, &ptr, littleEndian(), base,
                                                   static_cast<std::int64_t>(fde.instructions_offset),
                                                   fde.instructions_length);
      EXPECT_TRUE(err == CRASH_E_NONE || err == CRASH_E_NOTSUP) << err;
      if (err == CRASH_E_NOTSUP) {
        ++counts.unsupportedFdes;
      }
    }
    // For each readelf row, the CIE program and then the FDE program are run up to that row's pc,
    // so the state holds the rules in force there.
    for (const auto& [address, cells] : rows.rows) {
      EXPECT_EQ(dumped.count(address), 1U) << "both tools list the row " << std::hex << address;
      State64 state;
      // Row addresses are file addresses; `obj.bias` turns them into the task pc that
      // `eval_program` compares against `fde.pc_start`.
      const std::uint64_t pc = obj.bias + address;
      crash_error_t err = state.eval_program(&section, pc, fde.pc_start, &cie, &ptr, littleEndian(), base,
                                             static_cast<std::int64_t>(cie.initial_instructions_offset),
                                             cie.initial_instructions_length);
      if (err == CRASH_E_NONE) {
        err = state.eval_program(&section, pc, fde.pc_start, &cie, &ptr, littleEndian(), base,
                                 static_cast<std::int64_t>(fde.instructions_offset), fde.instructions_length);
      }
      if (err == CRASH_E_NOTSUP) break;  // at or after DW_CFA_GNU_args_size
      ASSERT_EQ(err, CRASH_E_NONE) << std::hex << address;
      counts.maxPool = std::max(counts.maxPool, state.pool_used());
      if (std::find(cells.begin(), cells.end(), "exp") != cells.end()) ++counts.expressionRows;
      EXPECT_EQ(formatCells(state, rows.columns), cells) << GetParam() << " FDE " << std::hex << f.offset << " row "
                                                         << address;
      ++counts.rows;
    }
  }
  crash_async_mobject_free(&hdr);
  crash_async_mobject_free(&section);
  crash_nasync_elf_free(&image);

  std::string kinds;
  for (const std::string& a : counts.augmentations) kinds += " " + a;
  std::cout << "[ counts   ] " << (GetParam()[0] ? GetParam() : "program") << ": " << counts.fdes << " FDEs, "
            << counts.rows << " rows equal (" << counts.expressionRows << " with expressions), " << counts.unsupportedFdes
            << " FDEs with DW_CFA_GNU_args_size (refused with 4), largest pool use " << counts.maxPool << " of 100, CIE kinds"
            << kinds << "\n";
  // A total above the FDE count shows that the comparison reached rows beyond the first one of
  // each function.
  EXPECT_GT(counts.rows, counts.fdes);
  EXPECT_LE(counts.maxPool, crash::async::kDwarfCfaStateMaxRules);
}

// Test names are `program` for the empty parameter and the index for the libraries.
INSTANTIATE_TEST_SUITE_P(Objects, EhFrames, ::testing::Values("", "libc.so", "libstdc++"),
                         [](const auto& info) { return std::string(info.param).empty() ? std::string("program")
                                                                                        : std::to_string(info.index); });


// A damaged search table is never trusted past its checks: the lookup falls back to the scan and
// still finds the FDE that covers the pc.
TEST(EhFrameHdr, DamagedTableFallsBackToTheScan) {
  const crash::testing::LoadedObject obj = findLoadedObject("libc.so");
  ASSERT_NE(obj.header, 0U);
  crash_async_elf_image_t image;
  ASSERT_EQ(crash_nasync_elf_init(&image, os::mach_task_self(), obj.path.c_str(), obj.path.c_str(), obj.header),
            CRASH_E_NONE);
  crash_async_mobject_t section, hdr;
  ASSERT_EQ(crash_async_elf_map_section(&image, "__TEXT", "__eh_frame", &section), CRASH_E_NONE);
  ASSERT_EQ(crash_async_elf_map_section(&image, "__TEXT", "__eh_frame_hdr", &hdr), CRASH_E_NONE);
  dwarf_frame_reader reader;
  ASSERT_EQ(reader.init(&section, littleEndian(), true, false), CRASH_E_NONE);
  // A local view of the whole table, read to pick a pc and to make the damaged copies.
  const auto* original = static_cast<const std::uint8_t*>(crash_async_mobject_remap_address(&hdr, hdr.task_address, 0, hdr.length));
  ASSERT_NE(original, nullptr);
  std::uint32_t count;
  // Header layout: byte 0 is the version, bytes 1 to 3 are the encodings of the frame pointer, the
  // count and the table, bytes 4 to 7 are the frame pointer, bytes 8 to 11 are the count, and
  // 8-byte entries start at byte 12.
  std::memcpy(&count, original + 8, 4);  // glibc's table: pcrel sdata4 eh_frame_ptr, udata4 count
  ASSERT_EQ(original[1], 0x1B);
  ASSERT_EQ(original[2], 0x03);
  ASSERT_GT(count, 16U);
  // A pc a few bytes into the function of an entry a third into the table.
  std::int32_t start;
  // Reads the initial-location field of entry `count / 3`, a 4-byte value relative to the table's
  // start.
  std::memcpy(&start, original + 12 + (count / 3) * 8, 4);
  // Sign extension keeps negative offsets negative: a start of -0x1000 gives a pc 0x1000 below the
  // table, plus 4.
  const std::uint64_t pc = hdr.task_address + static_cast<std::uint64_t>(static_cast<std::int64_t>(start)) + 4;
  crash_async_dwarf_fde_info_t expected;
  // The linear scan gives the reference answer that every lookup below must match.
  ASSERT_EQ(reader.find_fde(0, pc, &expected), CRASH_E_NONE);

  using Damage = void (*)(std::vector<std::uint8_t>&, std::uint32_t);
  // Each damage edits a fresh copy, so only one fault is present per run.
  const std::pair<const char*, Damage> damages[] = {
      {"wrong version", [](std::vector<std::uint8_t>& t, std::uint32_t) { t[0] = 2; }},
      {"unsupported table encoding", [](std::vector<std::uint8_t>& t, std::uint32_t) { t[3] = 0x04; }},
      {"count past the section", [](std::vector<std::uint8_t>& t, std::uint32_t) {
         // With this count the entries would run far past the table's end, so the bounds check
         // must reject it.
         const std::uint32_t huge = 0x7FFFFFFF;
         std::memcpy(t.data() + 8, &huge, 4);
       }},
      {"entries reversed", [](std::vector<std::uint8_t>& t, std::uint32_t n) {
         // Swapping entry `i` with entry `n-1-i` reverses the order, breaking the sort the binary
         // search relies on.
         for (std::uint32_t i = 0; i < n / 2; ++i) {
           std::swap_ranges(t.begin() + 12 + i * 8, t.begin() + 12 + i * 8 + 8, t.begin() + 12 + (n - 1 - i) * 8);
         }
       }},
      {"fde pointers out of range", [](std::vector<std::uint8_t>& t, std::uint32_t n) {
         // Every FDE pointer now lands far outside the frame section.
         for (std::uint32_t i = 0; i < n; ++i) {
           const std::int32_t far = 0x7FFFFFF0;
           std::memcpy(t.data() + 12 + i * 8 + 4, &far, 4);
         }
       }},
      {"starts shifted", [](std::vector<std::uint8_t>& t, std::uint32_t n) {
         // Each entry's start now differs from its FDE's real start, so the start check must
         // refuse any candidate.
         for (std::uint32_t i = 0; i < n; ++i) {
           std::int32_t v;
           std::memcpy(&v, t.data() + 12 + i * 8, 4);
           v += 0x40;
           std::memcpy(t.data() + 12 + i * 8, &v, 4);
         }
       }},
  };
  for (const auto& [name, damage] : damages) {
    std::vector<std::uint8_t> copy(original, original + hdr.length);
    damage(copy, count);
    // `slide` is chosen so that `address + slide` equals `hdr.task_address`. The copy is then read
    // as if it sat at the real table's task address, and data-relative entries resolve to the same
    // places.
    crash_async_mobject_t view = hdr;
    view.address = reinterpret_cast<std::uintptr_t>(copy.data());
    view.slide = static_cast<std::int64_t>(hdr.task_address - view.address);
    crash_async_dwarf_fde_info_t found{};
    const crash_error_t fromTable = reader.find_fde_in_table(&view, pc, &found);
    // Some damage may still pass the table's checks for this pc, but any answer the table gives
    // must be the FDE that covers it.
    if (fromTable == CRASH_E_NONE) {
      EXPECT_EQ(found.fde_offset, expected.fde_offset) << name << ": a table answer must cover the pc";
    }
    found = {};
    // Whatever the table answers, the combined lookup must end at the scan's FDE.
    ASSERT_EQ(reader.find_fde_with_table(&view, pc, &found), CRASH_E_NONE) << name;
    EXPECT_EQ(found.fde_offset, expected.fde_offset) << name;
  }
  {
    crash_async_dwarf_fde_info_t found{};
    // A control run: the undamaged table must answer by itself, without the fallback.
    ASSERT_EQ(reader.find_fde_in_table(&hdr, pc, &found), CRASH_E_NONE) << "the intact table is used";
    EXPECT_EQ(found.fde_offset, expected.fde_offset);
  }
  crash_async_mobject_free(&hdr);
  crash_async_mobject_free(&section);
  crash_nasync_elf_free(&image);
}

}  // namespace
