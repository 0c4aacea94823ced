/*
 * Exercises the DWARF unwinding code from raw bytes upward: record and pointer parsing in
 * dwarf_frame_reader, gnu_ehptr_reader and the CIE reader, the CFA program interpreter and rule
 * pool of dwarf_cfa_state, the expression evaluator, and apply_state's reading of saved-register
 * slots. Bytes builds little-endian sequences that the tests place in memory objects and hand to
 * the readers. A full step runs in a fixed order: find_fde, crash_async_dwarf_cie_info_init at the
 * FDE's cie_offset, eval_program over the CIE's initial instructions, eval_program over the FDE's
 * instructions on the same state, then apply_state. The last tests step across protected and
 * unmapped pages and over the running program's own __eh_frame.
 */
#include "crash_reporter/async/dwarf_cfa_state.h"

#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "crash_reporter/async/dwarf_expression.h"
#include "crash_reporter/async/dwarf_frame_reader.h"
#include "crash_reporter/async/elf_image.h"
#include "crash_reporter/async/macho.h"
#include "crash_reporter/testing/loaded_object.h"
#include "crash_reporter/testing/macho_builder.h"

namespace {

namespace os = crash::os;
using crash::async::dwarf_cfa_state;
using crash::async::dwarf_frame_reader;
using crash::async::gnu_ehptr_reader;
using crash::testing::LowPages;
using crash::testing::MappedBytes;
using State64 = dwarf_cfa_state<std::uint64_t, std::int64_t>;

// Every reader in these tests gets this byte order, which matches the bytes Bytes writes only on a
// little-endian host.
const crash_async_byteorder_t* le() { return crash_async_byteorder_little_endian(); }

// Little-endian byte sequences for CFI, expressions and sections.
struct Bytes {
  // The bytes in the order they were appended; each builder call appends and returns *this so
  // calls chain.
  std::vector<std::uint8_t> b;
  Bytes& u8(std::uint8_t v) { b.push_back(v); return *this; }
  // u16, u32 and u64 copy the value's own bytes through raw, so the result is in host byte order
  // rather than being converted.
  Bytes& u16(std::uint16_t v) { return raw(&v, 2); }
  Bytes& u32(std::uint32_t v) { return raw(&v, 4); }
  Bytes& u64(std::uint64_t v) { return raw(&v, 8); }
  Bytes& raw(const void* p, std::size_t n) {
    b.insert(b.end(), static_cast<const std::uint8_t*>(p), static_cast<const std::uint8_t*>(p) + n);
    return *this;
  }
  // Seven bits per byte, lowest first, with the high bit set on every byte but the last; for
  // example 300 becomes 0xAC 0x02, since 300 & 0x7F is 0x2C with a continuation bit and 300 >> 7
  // is 2.
  Bytes& uleb(std::uint64_t v) {
    do {
      std::uint8_t byte = v & 0x7F;
      v >>= 7;
      if (v != 0) byte |= 0x80;
      b.push_back(byte);
    } while (v != 0);
    return *this;
  }
  // Relies on the arithmetic right shift of a negative value, so v settles at -1 for negative
  // inputs; it stops once the rest is pure sign and bit 6 of the byte agrees with it, so -8 gives
  // the single byte 0x78.
  Bytes& sleb(std::int64_t v) {
    for (;;) {
      std::uint8_t byte = v & 0x7F;
      v >>= 7;
      const bool done = (v == 0 && (byte & 0x40) == 0) || (v == -1 && (byte & 0x40) != 0);
      if (!done) byte |= 0x80;
      b.push_back(byte);
      if (done) return *this;
    }
  }
  // The terminating NUL is written too, as a CIE augmentation string needs it to mark its end.
  Bytes& str(const char* s) { return raw(s, std::strlen(s) + 1); }
  Bytes& append(const Bytes& other) { b.insert(b.end(), other.b.begin(), other.b.end()); return *this; }
  std::size_t size() const { return b.size(); }
  // Writes through b[at] directly, so the four bytes at `at` must already exist.
  void patch32(std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }
};

// A CIE with "z" + `augmentation`, data alignment -8, return register 16.
Bytes cie(const char* augmentation, const Bytes& augmentationData, const Bytes& instructions, bool debugFrame = false) {
  // The body is the CIE id (0 for __eh_frame, all ones for __debug_frame), version 1, the
  // augmentation string, code alignment 1, data alignment -8 and return column 16.
  Bytes body;
  body.u32(debugFrame ? 0xFFFFFFFF : 0).u8(1).str(augmentation).uleb(1).sleb(-8).uleb(16);
  // Only a 'z' augmentation carries a length-prefixed data block; for any other string
  // `augmentationData` is dropped.
  if (augmentation[0] == 'z') body.uleb(augmentationData.size()).append(augmentationData);
  body.append(instructions);
  Bytes out;
  // The 32-bit length counts the body only, so the next record starts length + 4 bytes after this
  // one.
  out.u32(static_cast<std::uint32_t>(body.size())).append(body);
  return out;
}

// An FDE for [start, start + range) with pc-relative signed 4-byte pointers ("zR" with 0x1B),
// placed at `at` in a section whose CIE is at offset 0.
Bytes fde(std::uint64_t sectionAddress, std::size_t at, std::uint64_t start, std::uint32_t range,
          std::size_t augmentationBytes, const Bytes& instructions) {
  Bytes body;
  // In __eh_frame the CIE pointer is the distance back from this field to the CIE; the field sits
  // 4 bytes into the FDE, so at + 4 leads to offset 0, e.g. an FDE at 0x18 stores 0x1C.
  body.u32(static_cast<std::uint32_t>(at + 4));  // back to the CIE at offset 0
  // The pc-begin field follows the length and CIE pointer, 8 bytes into the FDE; with encoding
  // 0x1B it stores start minus its own address, truncated to 32 bits, so start must lie within a
  // signed 4-byte distance.
  const std::uint64_t field = sectionAddress + at + 8;
  body.u32(static_cast<std::uint32_t>(start - field)).u32(range).uleb(augmentationBytes);
  // Filler the reader has to step over by the augmentation length before the instructions begin.
  for (std::size_t i = 0; i < augmentationBytes; ++i) body.u8(0xEE);
  body.append(instructions);
  Bytes out;
  out.u32(static_cast<std::uint32_t>(body.size())).append(body);
  return out;
}

TEST(DwarfParsing, SectionsAndRecordsEdgeTable) {
  // A section of: CIE "zR", FDE with 8 bytes of augmentation data, zero terminator. Built in
  // two passes since the FDE's pointer is relative to its own address.
  std::vector<std::uint8_t> storage(256, 0);
  // The pc-relative FDE pointer depends on where the section lives, so the storage is allocated
  // before any record is built.
  const std::uint64_t address = reinterpret_cast<std::uint64_t>(storage.data());
  // The CIE's initial instructions are three bytes: def_cfa with register 7 and offset 8.
  const Bytes cieBytes = cie("zR", Bytes().u8(0x1B), Bytes().u8(0x0c).uleb(7).uleb(8));
  const std::uint64_t function = address + 0x10000;  // within reach of a signed 4-byte offset
  // The FDE program is advance_loc 1, then def_cfa_offset 16, three bytes in all.
  const Bytes fdeBytes = fde(address, cieBytes.size(), function, 0x40, 8, Bytes().u8(0x41).u8(0x0e).uleb(16));
  Bytes section = cieBytes;
  // A zero length after the FDE ends the section for the search.
  section.append(fdeBytes).u32(0);
  std::memcpy(storage.data(), section.b.data(), section.size());
  crash_async_mobject_t m;
  ASSERT_EQ(crash_async_mobject_init(&m, os::mach_task_self(), address, section.size(), true), CRASH_E_NONE);

  dwarf_frame_reader reader;
  // The fourth argument is false for __eh_frame layout here and true below for the __debug_frame
  // section.
  reader.init(&m, le(), true, false);
  crash_async_dwarf_fde_info_t info;
  ASSERT_EQ(reader.find_fde(0, function, &info), CRASH_E_NONE);
  EXPECT_EQ(info.pc_start, function);
  EXPECT_EQ(info.pc_end, function + 0x40);
  // Worked offset: the CIE's bytes, then the FDE's length 4, CIE pointer 4, pc begin 4, range 4,
  // augmentation length 1 and the 8 filler bytes.
  EXPECT_EQ(info.instructions_offset, cieBytes.size() + 4 + 4 + 4 + 4 + 1 + 8) << "after the 8 bytes of data";
  EXPECT_EQ(info.instructions_length, 3U);
  // The range is half-open: function + 0x40 is the first address outside it.
  EXPECT_EQ(reader.find_fde(0, function + 0x40, &info), CRASH_E_NOTFOUND) << "the end is not covered";
  EXPECT_EQ(reader.find_fde(0, function - 1, &info), CRASH_E_NOTFOUND);
  crash_async_mobject_free(&m);

  // A first entry of length 0 ends every search.
  MappedBytes empty(Bytes().u32(0).u32(0).b);
  // The same reader object is re-initialised over a new section; the earlier memory object has
  // already been freed.
  reader.init(empty.mobject(), le(), true, false);
  EXPECT_EQ(reader.find_fde(0, function, &info), CRASH_E_NOTFOUND);

  // A "__debug_frame" CIE (id all ones) is skipped by the search; there the CIE pointer is an offset.
  Bytes debug = cie("", Bytes(), Bytes(), true);
  Bytes debugFde;
  // No 'R' augmentation here, so the start and range are read as plain 8-byte values and the CIE
  // pointer is an offset into the section.
  debugFde.u32(0).u64(function).u64(0x10);  // CIE offset 0, absolute start and range
  Bytes debugSection = debug;
  debugSection.u32(static_cast<std::uint32_t>(debugFde.size())).append(debugFde);
  MappedBytes debugMapped(debugSection.b);
  reader.init(debugMapped.mobject(), le(), true, true);
  // function + 4 lies within [function, function + 0x10).
  ASSERT_EQ(reader.find_fde(0, function + 4, &info), CRASH_E_NONE);
  EXPECT_EQ(info.pc_start, function);
}

TEST(DwarfParsing, CieAugmentations) {
  // "zPLR": personality through an indirect pc-relative pointer, then L, then R, in string order.
  // Both in static storage, so a signed 4-byte offset reaches from one to the other.
  static std::uint64_t personality = 0x1234;
  static std::uint8_t storage[128];
  const std::uint64_t address = reinterpret_cast<std::uint64_t>(storage);
  // The personality pointer field sits at: length 4, id 4, version 1, "zPLR\0" 5, caf 1, daf 1, ra 1, len 1, P enc 1.
  const std::size_t field = 4 + 4 + 1 + 5 + 1 + 1 + 1 + 1 + 1;
  // The offset is taken from the personality field's own address, as the pc-relative part of the
  // encoding requires.
  const auto relative = static_cast<std::uint32_t>(reinterpret_cast<std::uint64_t>(&personality) - (address + field));
  // 0x9B is 0x1B with the indirect bit 0x80, so the personality comes from the word the pointer
  // reaches: 0x1234, not the address of `personality`; the two later bytes are the L and R
  // encodings.
  const Bytes zplr = cie("zPLR", Bytes().u8(0x9B).u32(relative).u8(0x1B).u8(0x1B), Bytes().u8(0x0c).uleb(7).uleb(8));
  std::memcpy(storage, zplr.b.data(), zplr.size());
  crash_async_mobject_t m;
  ASSERT_EQ(crash_async_mobject_init(&m, os::mach_task_self(), address, zplr.size(), true), CRASH_E_NONE);
  const gnu_ehptr_reader<std::uint64_t> ptr(le());
  crash_async_dwarf_cie_info_t info;
  ASSERT_EQ(crash_async_dwarf_cie_info_init<std::uint64_t>(&info, &m, le(), &ptr, address), CRASH_E_NONE);
  EXPECT_TRUE(info.eh_augmentation.has_personality_address);
  EXPECT_EQ(info.eh_augmentation.personality_address, 0x1234U);
  EXPECT_EQ(info.eh_augmentation.lsda_encoding, 0x1B);
  EXPECT_EQ(info.eh_augmentation.pointer_encoding, 0x1B);
  EXPECT_EQ(info.data_alignment_factor, -8);
  EXPECT_EQ(info.return_address_register, 16U);
  // The initial instructions are the three bytes of the def_cfa.
  EXPECT_EQ(info.initial_instructions_length, 3U);
  crash_async_mobject_free(&m);

  struct Case {
    const char* augmentation;
    crash_error_t result;
  };
  // A non-'z' augmentation other than the empty string is refused with NOTSUP; the empty string
  // passes because cie() then writes no augmentation data, and an 'S' after "zR" is accepted.
  for (const Case& c : {Case{"eh", CRASH_E_NOTSUP}, Case{"", CRASH_E_NONE}, Case{"zRS", CRASH_E_NONE}}) {
    MappedBytes bytes(cie(c.augmentation, Bytes().u8(0x1B), Bytes()).b);
    EXPECT_EQ(crash_async_dwarf_cie_info_init<std::uint64_t>(&info, bytes.mobject(), le(), &ptr, bytes.address()), c.result)
        << c.augmentation;
  }
}

TEST(DwarfParsing, PointerEncodingsAndLeb128) {
  Bytes b;
  // A pc-relative field holding -16 resolves to its own address minus 16.
  b.u32(static_cast<std::uint32_t>(-16));  // 0: pc-relative field holding -16
  b.u32(0);                                // 4: padding so the aligned read lands on 8
  b.u64(0x1122334455667788);               // 8: aligned word
  // Nine 0x80 bytes carry no value bits, so the tenth byte's 0x01 lands on bit 63.
  b.u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x01);  // 16: ten bytes
  // Here the tenth byte also sets the continuation bit, so the value would run past 64 bits.
  b.u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x81);  // 26
  b.u8(0x7F);                                                                                    // 36: sleb -1
  MappedBytes mapped(b.b);
  const std::uint64_t at = mapped.address();
  gnu_ehptr_reader<std::uint64_t> reader(le());
  std::uint64_t value = 0, size = 0;
  // read takes the object, its base address, the offset inside it and the encoding, and returns
  // the value and the bytes consumed.
  ASSERT_EQ(reader.read(mapped.mobject(), at, 0, 0x1B, &value, &size), CRASH_E_NONE);
  EXPECT_EQ(value, at - 16) << "the field's own address - 16";
  EXPECT_EQ(size, 4U);
  // Text-relative and section-relative encodings fail until their base has been set; encoding 0xFF
  // yields NOTFOUND rather than a value.
  EXPECT_EQ(reader.read(mapped.mobject(), at, 0, 0x20, &value, &size), CRASH_E_NOTSUP) << "no text base";
  EXPECT_EQ(reader.read(mapped.mobject(), at, 0, 0x50, &value, &size), CRASH_E_NOTSUP) << "no section base";
  EXPECT_EQ(reader.read(mapped.mobject(), at, 0, 0xFF, &value, &size), CRASH_E_NOTFOUND);
  EXPECT_EQ(reader.read(mapped.mobject(), at, 0, 0x05, &value, &size), CRASH_E_NOTSUP);
  reader.set_text_base(0x1000);
  // 0x24 is text-relative over an 8-byte unsigned value, so the word at offset 8 is added to the
  // text base 0x1000.
  ASSERT_EQ(reader.read(mapped.mobject(), at, 8, 0x24, &value, &size), CRASH_E_NONE);
  EXPECT_EQ(value, 0x1000 + 0x1122334455667788ULL);
  // Aligned: from offset 1 (an odd section address) the read moves up to 8.
  reader.set_frame_section_base(at, at);
  // With the section base at `at`, offset 1 rounds up to 8, so the read consumes 7 padding bytes
  // and then the 8-byte word.
  ASSERT_EQ(reader.read(mapped.mobject(), at, 1, 0x50, &value, &size), CRASH_E_NONE);
  EXPECT_EQ(value, 0x1122334455667788ULL);
  EXPECT_EQ(size, 7U + 8U) << "the padding counts";
  // Indirect: the result is the address of the word to read.
  static std::uint64_t target = 0xCAFE;
  Bytes indirect;
  indirect.u64(reinterpret_cast<std::uint64_t>(&target));
  MappedBytes indirectMapped(indirect.b);
  // 0x04 alone reads the absolute 8-byte pointer, and the indirect bit then loads the word at that
  // address.
  ASSERT_EQ(reader.read(indirectMapped.mobject(), indirectMapped.address(), 0, 0x80 | 0x04, &value, &size), CRASH_E_NONE);
  EXPECT_EQ(value, 0xCAFEU);

  std::uint64_t u = 0;
  ASSERT_EQ(crash_async_dwarf_read_uleb128(mapped.mobject(), at, 16, &u, &size), CRASH_E_NONE);
  EXPECT_EQ(u, 1ULL << 63);
  EXPECT_EQ(size, 10U);
  // The continuation bit on the tenth byte makes the reader refuse the value with NOTSUP instead
  // of truncating it.
  EXPECT_EQ(crash_async_dwarf_read_uleb128(mapped.mobject(), at, 26, &u, &size), CRASH_E_NOTSUP);
  std::int64_t s = 0;
  ASSERT_EQ(crash_async_dwarf_read_sleb128(mapped.mobject(), at, 36, &s, &size), CRASH_E_NONE);
  EXPECT_EQ(s, -1);
  // Offset 37 is one past the 37 bytes of the object.
  EXPECT_EQ(crash_async_dwarf_read_uleb128(mapped.mobject(), at, 37, &u, &size), CRASH_E_INVAL) << "outside";
  // The task variant reads the same byte straight from the task's memory, with no memory object.
  ASSERT_EQ(crash_async_dwarf_read_task_sleb128(os::mach_task_self(), at, 36, &s, &size), CRASH_E_NONE);
  EXPECT_EQ(s, -1);
}

// A synthetic x86_64 Mach-O image whose "__eh_frame" holds a CIE and an FDE in the 64-bit
// form, and whose "__DWARF,__debug_frame" holds the same in debug-frame form: the DWARF reader
// finds and applies them through the image's own section lookup.
TEST(DwarfOnMacho, SixtyFourBitRecordsInASyntheticImage) {
  // Pass 1 learns where the sections land; pass 2 writes records that point into "__text".
  const auto build = [](std::uint64_t textAddress, std::uint64_t ehFrameAddress, std::uint64_t debugAddress,
                        crash::testing::MachoBuilder* b) {
    // Builds one section: a 64-bit CIE and FDE then a zero terminator; `debugFrame` picks the
    // __debug_frame id and CIE pointer rules over the __eh_frame ones.
    const auto frame = [&](bool debugFrame, std::uint64_t sectionAddress) {
      Bytes cieBody;
      if (debugFrame) {
        // A debug-frame CIE has an all-ones 8-byte id and an empty augmentation, so no data block
        // follows.
        cieBody.u64(~0ULL).u8(1).str("").uleb(1).sleb(-8).uleb(16);
      } else {
        // An __eh_frame CIE has id 0; "zR" with data 0x04 makes the FDE's pointers plain 8-byte
        // addresses.
        cieBody.u64(0).u8(1).str("zR").uleb(1).sleb(-8).uleb(16).uleb(1).u8(0x04);
      }
      // Initial instructions: CFA is register 7 + 8, and column 16, the return address, is at 1 ×
      // -8 from the CFA.
      cieBody.u8(0x0c).uleb(7).uleb(8).u8(0x80 | 16).uleb(1);
      Bytes out;
      // A 0xFFFFFFFF length escape followed by an 8-byte length marks the 64-bit record form.
      out.u32(0xFFFFFFFF).u64(cieBody.size()).append(cieBody);
      const std::size_t fdeAt = out.size();
      Bytes fdeBody;
      // The CIE pointer: an offset in "__debug_frame", a distance back in "__eh_frame".
      fdeBody.u64(debugFrame ? 0 : fdeAt + 12).u64(textAddress).u64(64);
      // Only the __eh_frame CIE has a 'z', so only its FDE carries an augmentation length, here
      // empty.
      if (!debugFrame) fdeBody.uleb(0);
      fdeBody.u8(0x44).u8(0x0e).uleb(16).u8(0x80 | 6).uleb(2);  // at +4: CFA = rsp + 16, rbp at CFA - 16
      out.u32(0xFFFFFFFF).u64(fdeBody.size()).append(fdeBody).u32(0);
      (void)sectionAddress;
      return out.b;
    };
    b->addSection("__TEXT", "__text", std::vector<std::uint8_t>(64, 0x90));
    b->addSection("__TEXT", "__eh_frame", frame(false, ehFrameAddress));
    b->addSection("__DWARF", "__debug_frame", frame(true, debugAddress));
  };
  std::vector<std::uint8_t> storage(8192, 0);
  const std::uint64_t base = reinterpret_cast<std::uint64_t>(storage.data());
  // The first build uses placeholder addresses to learn where "__text" lands; the second writes
  // the real address into both FDEs.
  crash::testing::MachoBuilder first(true, false, CRASH_CPU_TYPE_X86_64, 3);
  build(0, 0, 0, &first);
  const std::vector<std::uint8_t> sizing = first.build();
  const std::uint64_t text = base + first.sectionAddress("__TEXT", "__text");
  crash::testing::MachoBuilder second(true, false, CRASH_CPU_TYPE_X86_64, 3);
  build(text, 0, 0, &second);
  const std::vector<std::uint8_t> bytes = second.build();
  // Equal sizes mean the second layout matches the first, so the "__text" address taken from the
  // first still holds.
  ASSERT_EQ(bytes.size(), sizing.size());
  ASSERT_LE(bytes.size(), storage.size());
  std::memcpy(storage.data(), bytes.data(), bytes.size());

  crash_async_macho_t image;
  ASSERT_EQ(crash_nasync_macho_init(&image, os::mach_task_self(), "synthetic", base), CRASH_E_NONE);
  // With rsp at stack[0] the CFA is rsp + 16, so CFA - 16 is stack[0] and CFA - 8 is stack[1].
  std::vector<std::uint64_t> stack(8, 0);
  stack[0] = 0xB0B0;  // saved rbp at CFA - 16
  stack[1] = 0x5150;  // return address at CFA - 8
  for (const auto& [segment, section, debugFrame] :
       {std::tuple{"__TEXT", "__eh_frame", false}, std::tuple{"__DWARF", "__debug_frame", true}}) {
    crash_async_mobject_t m;
    ASSERT_EQ(crash_async_macho_map_section(&image, segment, section, &m), CRASH_E_NONE) << section;
    dwarf_frame_reader reader;
    reader.init(&m, le(), true, debugFrame);
    crash_async_dwarf_fde_info_t fde;
    ASSERT_EQ(reader.find_fde(0, text + 8, &fde), CRASH_E_NONE) << section;
    EXPECT_EQ(fde.pc_start, text);
    EXPECT_EQ(fde.pc_end, text + 64);
    const gnu_ehptr_reader<std::uint64_t> ptr(le());
    crash_async_dwarf_cie_info_t cie;
    // The FDE's cie_offset counts from the mapped section's start.
    ASSERT_EQ(crash_async_dwarf_cie_info_init<std::uint64_t>(&cie, &m, le(), &ptr, m.task_address + fde.cie_offset),
              CRASH_E_NONE);
    State64 state;
    // The CIE's initial instructions run first and the FDE's run on the same state, so FDE rules
    // override CIE rules; pc text + 8 lies past the FDE's advance of 4.
    ASSERT_EQ(state.eval_program(&m, text + 8, fde.pc_start, &cie, &ptr, le(), m.task_address,
                                 static_cast<std::int64_t>(cie.initial_instructions_offset), cie.initial_instructions_length),
              CRASH_E_NONE);
    ASSERT_EQ(state.eval_program(&m, text + 8, fde.pc_start, &cie, &ptr, le(), m.task_address,
                                 static_cast<std::int64_t>(fde.instructions_offset), fde.instructions_length),
              CRASH_E_NONE);
    crash_async_thread_state_t current, caller;
    crash_async_thread_state_init(&current, CRASH_CPU_TYPE_X86_64);
    crash_async_thread_state_set_reg(&current, CRASH_REG_SP, reinterpret_cast<std::uint64_t>(stack.data()));
    crash_async_thread_state_set_reg(&current, CRASH_REG_IP, text + 8);
    ASSERT_EQ(state.apply_state(os::mach_task_self(), &cie, &current, le(), &caller), CRASH_E_NONE) << section;
    // CFA is rsp + 16, two words past stack[0].
    EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_SP), reinterpret_cast<std::uint64_t>(stack.data() + 2));
    EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_IP), 0x5150U);
    EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_FP), 0xB0B0U);
    crash_async_mobject_free(&m);
  }
  crash_nasync_macho_free(&image);
}

// Runs `program` as an FDE program over a "zR" CIE with data alignment -8 and code alignment 1.
crash_error_t run(State64* state, const Bytes& program, std::uint64_t pc, std::uint64_t start = 0x1000) {
  // The program stays mapped only for this call, which is all eval_program needs; it runs from
  // offset 0 over its whole length.
  MappedBytes mapped(program.b);
  crash_async_dwarf_cie_info_t cie{};
  // Data alignment -8 makes an operand n mean CFA - 8n; `start` is the location from which the
  // advance instructions count toward `pc`.
  cie.code_alignment_factor = 1;
  cie.data_alignment_factor = -8;
  cie.return_address_register = 30;
  return state->eval_program(mapped.mobject(), pc, start, &cie, nullptr, le(), mapped.address(), 0, program.size());
}

TEST(DwarfCfa, ProgramsEdgeTable) {
  // def_cfa 31/16, lr at CFA-8, fp at CFA-16, applied to an ARM64 frame.
  LowPages stack;
  ASSERT_NE(stack.words(), nullptr);
  // With SP at word 8 and the CFA 16 bytes above it (word 10), CFA - 16 is word 8 and CFA - 8 is
  // word 9.
  stack.words()[8] = 0xF00D;   // CFA - 16
  stack.words()[9] = 0x4444;   // CFA - 8
  State64 state;
  // def_cfa register 31 + 16, register 30 at 1 × -8, register 29 at 2 × -8.
  ASSERT_EQ(run(&state, Bytes().u8(0x0c).uleb(31).uleb(16).u8(0x80 | 30).uleb(1).u8(0x80 | 29).uleb(2), 0x1004),
            CRASH_E_NONE);
  crash_async_thread_state_t current, caller;
  crash_async_thread_state_init(&current, CRASH_CPU_TYPE_ARM64);
  crash_async_thread_state_set_reg(&current, CRASH_REG_SP, stack.at(8));
  crash_async_thread_state_set_reg(&current, CRASH_REG_IP, 0x1004);
  crash_async_dwarf_cie_info_t cie{};
  cie.return_address_register = 30;
  // Return register 30 makes the caller's IP the value restored for the link register.
  ASSERT_EQ(state.apply_state(os::mach_task_self(), &cie, &current, le(), &caller), CRASH_E_NONE);
  EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_SP), stack.at(10));
  EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_ARM64_LR), 0x4444U);
  EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_IP), 0x4444U);
  EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_FP), 0xF00DU);

  // A rule for a floating-point register (DWARF 64) has no thread register: 5.
  ASSERT_EQ(run(&state, Bytes().u8(0x05).uleb(64).uleb(3), 0), CRASH_E_NONE);
  // The rule for a column with no thread register fails the whole step with INVAL rather than
  // being dropped.
  EXPECT_EQ(state.apply_state(os::mach_task_self(), &cie, &current, le(), &caller), CRASH_E_INVAL);

  // An advance past the pc stops before the following rules.
  State64 stops;
  // 0x48 advances by 8 from 0x1000 to 0x1008, past pc 0x1004, so def_cfa_offset 32 never runs and
  // the offset stays 0.
  ASSERT_EQ(run(&stops, Bytes().u8(0x0c).uleb(31).uleb(0).u8(0x48).u8(0x0e).uleb(32), 0x1004), CRASH_E_NONE);
  EXPECT_EQ(stops.get_cfa_rule().offset, 0U);

  // remember, def_cfa_offset, restore leaves the rules as before.
  State64 remembered;
  // def_cfa r7 + 8, r6 at CFA - 16, remember, def_cfa_offset 64, restore; pc 0 with no advance
  // runs the whole program.
  ASSERT_EQ(run(&remembered, Bytes().u8(0x0c).uleb(7).uleb(8).u8(0x80 | 6).uleb(2).u8(0x0a).u8(0x0e).uleb(64).u8(0x0b),
                0),
            CRASH_E_NONE);
  EXPECT_EQ(remembered.get_cfa_rule().reg, 7U);
  EXPECT_EQ(remembered.get_cfa_rule().offset, 8U);
  crash_dwarf_cfa_reg_rule_t rule;
  std::uint64_t value;
  ASSERT_TRUE(remembered.get_register_rule(6, &rule, &value));
  // The stored value is the factored offset, 2 × -8, held as a word.
  EXPECT_EQ(static_cast<std::int64_t>(value), -16);

  struct Case {
    const char* what;
    Bytes program;
    crash_error_t result;
  };
  Bytes sixRemembers;
  sixRemembers.u8(0x0c).uleb(7).uleb(8);
  // With level 0 counted among the 6 levels, the sixth remember_state finds no level left.
  for (int i = 0; i < 6; ++i) sixRemembers.u8(0x0a);
  // Offsets that overflow on scaling by -8 wrap rather than fail; def_cfa_offset with no CFA
  // register yet is INVAL; a register number needing more than 32 bits is NOTSUP; an expression
  // whose length of 5 runs past the one remaining byte is INVAL.
  for (const Case& c : {Case{"sixth nested remember", sixRemembers, CRASH_E_NOMEM},
                        Case{"restore_state at level 0", Bytes().u8(0x0b), CRASH_E_INVAL},
                        Case{"an offset whose scaling overflows wraps", Bytes().u8(0x80 | 6).uleb(INT64_MAX).u8(0x11).uleb(3)
                                                                            .sleb(INT64_MIN), CRASH_E_NONE},
                        Case{"def_cfa_offset before a CFA", Bytes().u8(0x0e).uleb(8), CRASH_E_INVAL},
                        Case{"GNU_args_size", Bytes().u8(0x0c).uleb(7).uleb(8).u8(0x2e).uleb(16), CRASH_E_NOTSUP},
                        Case{"operand past the end", Bytes().u8(0x0c).uleb(7), CRASH_E_INVAL},
                        Case{"register beyond 32 bits", Bytes().u8(0x07).uleb(1ULL << 40), CRASH_E_NOTSUP},
                        Case{"expression past the end", Bytes().u8(0x10).uleb(3).uleb(5).u8(0x30), CRASH_E_INVAL}}) {
    State64 s;
    EXPECT_EQ(run(&s, c.program, 0), c.result) << c.what;
  }
}

TEST(DwarfCfa, PoolIsSharedAndBounded) {
  State64 state;
  // One entry per register fills the whole pool of 100 at level 0.
  for (std::uint32_t r = 0; r < 100; ++r) ASSERT_TRUE(state.set_register(r, CRASH_DWARF_CFA_REG_RULE_OFFSET, r));
  EXPECT_FALSE(state.set_register(100, CRASH_DWARF_CFA_REG_RULE_OFFSET, 0)) << "all 100 entries in use";
  // A register that already has a rule is overwritten in its chain entry.
  EXPECT_TRUE(state.set_register(5, CRASH_DWARF_CFA_REG_RULE_SAME_VALUE, 0)) << "replacing takes no entry";
  EXPECT_EQ(state.get_register_count(), 100);
  // The freed entry goes to the free list, so register 100 below reuses it.
  state.remove_register(5);
  EXPECT_EQ(state.get_register_count(), 99);
  EXPECT_TRUE(state.set_register(100, CRASH_DWARF_CFA_REG_RULE_OFFSET, 0));
  // push_state copies the current level's rules into new entries, and all 100 are taken.
  EXPECT_FALSE(state.push_state()) << "a copy of 100 rules does not fit";
}

// Evaluates `expression` for an x86-64 frame whose rsp is `rsp`.
crash_error_t evaluate(const Bytes& expression, std::uint64_t* result, std::uint64_t rsp = 0x7000) {
  MappedBytes mapped(expression.b);
  crash_async_thread_state_t state;
  crash_async_thread_state_init(&state, CRASH_CPU_TYPE_X86_64);
  // Only rsp is set, so breg7 reads it and other registers hold whatever init gave them.
  crash_async_thread_state_set_reg(&state, CRASH_X86_64_RSP, rsp);
  return crash_async_dwarf_expression_eval<std::uint64_t, std::int64_t>(mapped.mobject(), os::mach_task_self(), &state,
                                                                        le(), mapped.address(), 0, expression.size(),
                                                                        nullptr, 0, result);
}

TEST(DwarfExpression, EvaluationTable) {
  Bytes pushes;
  // 101 lit0 pushes, one more than the evaluator's stack takes.
  for (int i = 0; i < 101; ++i) pushes.u8(0x30);
  static const std::uint64_t word = 0xFEEDFACE;
  Bytes deref;
  // const8u with the word's address, then deref reads it.
  deref.u8(0x0e).u64(reinterpret_cast<std::uint64_t>(&word)).u8(0x06);
  struct Case {
    const char* what;
    Bytes expression;
    crash_error_t result;
    std::uint64_t value;
  };
  // Worked results: 5 - 3 = 2; 0 - 1 wraps to all ones, and lt against 1 gives 1 because the
  // compare is signed; bra pops 1 and jumps over the one-byte lit15 to lit2; rot on 1 2 3 leaves 2
  // on top; const1s 0xF0 is -16 and shra by 2 gives -4; a skip of 0xfffd goes 3 back from the end
  // of its 3-byte op onto itself.
  for (const Case& c : {Case{"lit5 lit3 minus", Bytes().u8(0x35).u8(0x33).u8(0x1c), CRASH_E_NONE, 2},
                        Case{"lit0 lit1 minus lit1 lt", Bytes().u8(0x30).u8(0x31).u8(0x1c).u8(0x31).u8(0x2d), CRASH_E_NONE, 1},
                        Case{"lit1 lit0 div", Bytes().u8(0x31).u8(0x30).u8(0x1b), CRASH_E_INVAL, 0},
                        Case{"empty stack at the end", Bytes().u8(0x96), CRASH_E_INVAL, 0},
                        Case{"pick beyond the depth", Bytes().u8(0x31).u8(0x15).u8(1), CRASH_E_INVAL, 0},
                        Case{"a 101st push", pushes, CRASH_E_INTERNAL, 0},
                        Case{"skip out of range", Bytes().u8(0x31).u8(0x2f).u16(100), CRASH_E_INVAL, 0},
                        Case{"a skip back to itself ends", Bytes().u8(0x31).u8(0x2f).u16(0xfffd), CRASH_E_INVAL, 0},
                        Case{"regx", Bytes().u8(0x90).uleb(1), CRASH_E_NOTSUP, 0},
                        Case{"deref of an unmapped address", Bytes().u8(0x30).u8(0x06), CRASH_E_NOTFOUND, 0},
                        Case{"deref", deref, CRASH_E_NONE, 0xFEEDFACE},
                        Case{"breg7 + 16 reads rsp", Bytes().u8(0x77).sleb(16), CRASH_E_NONE, 0x7010},
                        Case{"bra taken", Bytes().u8(0x31).u8(0x28).u16(1).u8(0x3f).u8(0x32), CRASH_E_NONE, 2},
                        Case{"rot", Bytes().u8(0x31).u8(0x32).u8(0x33).u8(0x17), CRASH_E_NONE, 2},
                        Case{"shra", Bytes().u8(0x09).u8(0xF0).u8(0x32).u8(0x26), CRASH_E_NONE, static_cast<std::uint64_t>(-4)},
                        Case{"dup on empty", Bytes().u8(0x12), CRASH_E_INVAL, 0},
                        Case{"drop of empty", Bytes().u8(0x13), CRASH_E_INVAL, 0},
                        Case{"pop of empty", Bytes().u8(0x1f), CRASH_E_INTERNAL, 0},
                        Case{"opcode below 0x06", Bytes().u8(0x03), CRASH_E_NOTSUP, 0},
                        Case{"breg of an unknown register", Bytes().u8(0x92).uleb(40).sleb(0), CRASH_E_NOTSUP, 0}}) {
    std::uint64_t result = 0;
    // Dup and drop on an empty stack report INVAL, while the operator in "pop of empty" reports
    // INTERNAL.
    EXPECT_EQ(evaluate(c.expression, &result), c.result) << c.what;
    if (c.result == CRASH_E_NONE) {
      EXPECT_EQ(result, c.value) << c.what;
    }
  }
}

// A walk keeps a copy of the stack across its steps, filled by one checked read and refilled
// when a step's slots fall outside it. Where a copy meets a protected or unmapped page, each slot
// is read on its own: readable slots still unwind, an unreadable one fails the step with the
// read's error, nothing faults, and a copy that could only be read in part is never used. Both
// read paths (the kernel copy and the pipe fallback), each step with and without a copy.
TEST(DwarfCfa, StepWindowMeetsUnreadablePages) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Five pages: readable, readable, PROT_NONE, readable, unmapped.
  void* mapping = ::mmap(nullptr, 5 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  auto* bytes = static_cast<std::uint8_t*>(mapping);
  const auto first = reinterpret_cast<std::uint64_t>(bytes);
  // Each word of the first four pages holds 0xA5 in its top byte and its own offset below, so
  // wordAt can predict any read.
  for (std::size_t o = 0; o + 8 <= 4 * page; o += 8) {
    const std::uint64_t word = 0xA500000000000000ULL | o;
    std::memcpy(bytes + o, &word, 8);
  }
  // Pages 2 and 4 (from 0) become PROT_NONE and unmapped, after being filled while still writable.
  ASSERT_EQ(::mprotect(bytes + 2 * page, page, PROT_NONE), 0);
  ASSERT_EQ(::munmap(bytes + 4 * page, page), 0);
  auto wordAt = [&](std::uint64_t address) { return 0xA500000000000000ULL | (address - first); };
  // The single steps start one page in: readable, PROT_NONE, readable, unmapped from there.
  const std::uint64_t base = first + page;

  // x86-64 DWARF columns and the thread registers they restore.
  constexpr std::uint32_t kRa = 16, kRbp = 6, kRbx = 3, kR12 = 12;
  struct Slot {
    std::uint32_t column;
    crash_regnum_t reg;
    std::int64_t offset;  // from the CFA
  };
  const std::vector<Slot> raAndRbp = {{kRa, CRASH_REG_IP, -8}, {kRbp, CRASH_REG_FP, -16}};
  // One step; its result is checked against the words themselves.
  auto step = [&](std::uint64_t cfa, const std::vector<Slot>& slots, crash_async_stack_cache_t* stack) {
    State64 state;
    state.set_cfa_register(7, 0x40);
    for (const Slot& slot : slots) {
      EXPECT_TRUE(state.set_register(slot.column, CRASH_DWARF_CFA_REG_RULE_OFFSET, static_cast<std::uint64_t>(slot.offset)));
    }
    crash_async_thread_state_t current, caller;
    crash_async_thread_state_init(&current, CRASH_CPU_TYPE_X86_64);
    crash_async_thread_state_set_reg(&current, CRASH_REG_SP, cfa - 0x40);
    crash_async_thread_state_set_reg(&current, CRASH_REG_IP, 0x1004);
    crash_async_dwarf_cie_info_t cie{};
    cie.return_address_register = kRa;
    // `stack` may be null, in which case each slot is read from the task.
    const crash_error_t err = state.apply_state(os::mach_task_self(), &cie, &current, le(), &caller, stack);
    if (err != CRASH_E_NONE) return err;
    EXPECT_EQ(crash_async_thread_state_get_reg(&caller, CRASH_REG_SP), cfa);
    for (const Slot& slot : slots) {
      // The address wraps modulo 2^64 for the CFA near the top of the address space.
      const std::uint64_t address = cfa + static_cast<std::uint64_t>(slot.offset);
      EXPECT_EQ(crash_async_thread_state_get_reg(&caller, slot.reg), wordAt(address)) << "column " << slot.column;
    }
    return err;
  };

  // Case layout: "spanning" puts RA at the start of page 3 and rbp at the last word of page 1,
  // around page 2; the last case's rbp slot at UINT64_MAX - 3 would need bytes past the address
  // space's end.
  const std::int64_t p = static_cast<std::int64_t>(page);
  struct Case {
    const char* name;
    std::uint64_t cfa;
    std::vector<Slot> slots;
    crash_error_t expected;
  } cases[] = {
      {"inside one page", base + 0x100,
       {{kRa, CRASH_REG_IP, -8}, {kRbp, CRASH_REG_FP, -16}, {kRbx, CRASH_X86_64_RBX, -24}, {kR12, CRASH_X86_64_R8 + 4, -32}},
       CRASH_E_NONE},
      {"ending at the protected page", base + page, raAndRbp, CRASH_E_NONE},
      {"starting after the protected page", base + 2 * page + 16, raAndRbp, CRASH_E_NONE},
      {"spanning the protected page, every slot readable", base + 2 * page + 8,
       {{kRa, CRASH_REG_IP, -8}, {kRbp, CRASH_REG_FP, -p - 16}}, CRASH_E_NONE},
      {"wider than the copy", base + 0x800, {{kRa, CRASH_REG_IP, -8}, {kRbx, CRASH_X86_64_RBX, -p - 8}}, CRASH_E_NONE},
      {"a slot on the protected page", base + page + 16, {{kRa, CRASH_REG_IP, -8}, {kRbp, CRASH_REG_FP, -24}},
       CRASH_E_ACCESS},
      {"a slot on the unmapped page", base + 3 * page + 8, raAndRbp, CRASH_E_NOTFOUND},
      {"the CFA itself on the protected page", base + page + 0x200, {{kRa, CRASH_REG_IP, -8}}, CRASH_E_ACCESS},
      {"a wild CFA in the null page", 0x18, raAndRbp, CRASH_E_NOTFOUND},
      {"a slot wrapping past the address space's end", UINT64_MAX - 3, {{kRa, CRASH_REG_IP, -8}, {kRbp, CRASH_REG_FP, 0}},
       CRASH_E_NOTFOUND},
  };

  // One walk's steps through one copy, outwards from the first page (offsets from it). `from` and
  // `to` are what the copy holds afterwards (both 0: nothing); `copies` counts its checked reads.
  const std::uint64_t k = kCrashAsyncStackCacheBytes;
  // Traced with k equal to a page: the first fill starts at the lowest slot, 0xF0; the step at 2 *
  // page - 0xF0 has slots outside that copy, and a copy from 2 * page - 0x100 would reach page 2,
  // so the refill stops at 2 * page and the count goes from 1 to 3.
  struct WalkStep {
    const char* name;
    std::uint64_t cfa;
    crash_error_t expected;
    std::uint64_t from, to;
    std::uint32_t copies;
  } walk[] = {
      {"first fill", 0x100, CRASH_E_NONE, 0xF0, 0xF0 + k, 1},
      {"reused by the next step", 0x400, CRASH_E_NONE, 0xF0, 0xF0 + k, 1},
      {"reused up to its last word", 0xF0 + k, CRASH_E_NONE, 0xF0, 0xF0 + k, 1},
      // A full copy would reach the protected page: the refill stops at the page's end.
      {"refilled at a page edge", 2 * page - 0x100 + 16, CRASH_E_NONE, 2 * page - 0x100, 2 * page, 3},
      {"reused up to the page edge", 2 * page, CRASH_E_NONE, 2 * page - 0x100, 2 * page, 3},
      {"a slot on the protected page", 2 * page + 16, CRASH_E_ACCESS, 0, 0, 4},
      {"a readable page after it", 3 * page + 16, CRASH_E_NONE, 3 * page, 3 * page + k, 5},
      {"a slot on the unmapped page", 4 * page + 8, CRASH_E_NOTFOUND, 0, 0, 6},
  };

  // Every case runs through both read paths and, within each, with and without a stack copy.
  for (const bool pipe : {false, true}) {
    os::set_force_pipe_fallback_for_testing(pipe);
    for (const Case& c : cases) {
      for (const bool copy : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (pipe ? " (pipe)" : "") + (copy ? " (stack copy)" : ""));
        crash_async_stack_cache_t stack;
        crash_async_stack_cache_init(&stack, os::mach_task_self());
        EXPECT_EQ(step(c.cfa, c.slots, copy ? &stack : nullptr), c.expected);
      }
    }
    // The walk's offsets assume the copy is one page long.
    if (page != k) continue;
    crash_async_stack_cache_t stack;
    crash_async_stack_cache_init(&stack, os::mach_task_self());
    for (const WalkStep& s : walk) {
      SCOPED_TRACE(std::string(s.name) + (pipe ? " (pipe)" : ""));
      // The walk offsets count from the first page, and the copy persists across steps, so each
      // step sees what the last left.
      EXPECT_EQ(step(first + s.cfa, raAndRbp, &stack), s.expected);
      EXPECT_EQ(stack.copies, s.copies);
      EXPECT_EQ(stack.length, s.to - s.from);
      if (s.to != 0) EXPECT_EQ(stack.base, first + s.from);
    }
  }
  // Reset so later tests use the normal read path.
  os::set_force_pipe_fallback_for_testing(false);
  ::munmap(bytes, 4 * page);
}

// A live step: from a state captured in captureHere (built with frame pointers), the program's
// own CFI gives the caller's pc and the CFA. The step runs inside the capture's callback, while
// captureHere's frame is still on the stack.
struct LiveStep {
  // The memory object over the program's __eh_frame that the step reads.
  crash_async_mobject_t* section = nullptr;
  crash_error_t result = CRASH_E_UNKNOWN;
  crash_async_thread_state_t caller{};
  // The return address and frame address captureHere records, for comparison with the unwound
  // state.
  std::uint64_t returnAddress = 0;
  std::uint64_t frameAddress = 0;
};

crash_error_t stepFromCapture(crash_async_thread_state_t* state, void* context) {
  // Runs on the capturing thread's stack, below captureHere's frame.
  auto* step = static_cast<LiveStep*>(context);
  // The captured pc lies inside captureHere, so find_fde locates captureHere's own FDE.
  const std::uint64_t pc = crash_async_thread_state_get_reg(state, CRASH_REG_IP);
  dwarf_frame_reader reader;
  reader.init(step->section, le(), true, false);
  crash_async_dwarf_fde_info_t fde;
  if ((step->result = reader.find_fde(0, pc, &fde)) != CRASH_E_NONE) return step->result;
  const gnu_ehptr_reader<std::uint64_t> ptr(le());
  crash_async_dwarf_cie_info_t cie;
  const std::uint64_t base = step->section->task_address;
  if ((step->result = crash_async_dwarf_cie_info_init<std::uint64_t>(&cie, step->section, le(), &ptr,
                                                                     base + fde.cie_offset)) != CRASH_E_NONE) {
    return step->result;
  }
  State64 rules;
  if ((step->result = rules.eval_program(step->section, pc, fde.pc_start, &cie, &ptr, le(), base,
                                         static_cast<std::int64_t>(cie.initial_instructions_offset),
                                         cie.initial_instructions_length)) != CRASH_E_NONE ||
      (step->result = rules.eval_program(step->section, pc, fde.pc_start, &cie, &ptr, le(), base,
                                         static_cast<std::int64_t>(fde.instructions_offset),
                                         fde.instructions_length)) != CRASH_E_NONE) {
    return step->result;
  }
  // No stack copy is passed, so each saved slot is read from the task while captureHere's frame is
  // still on the stack.
  step->result = rules.apply_state(os::mach_task_self(), &cie, state, le(), &step->caller);
  return step->result;
}

// noinline keeps a frame of its own with a real return address, which is what the live step
// unwinds.
__attribute__((noinline)) void captureHere(LiveStep* step) {
  crash_async_thread_state_current(stepFromCapture, step);
  // Recorded after the capture returns; these are the values the step's caller state must match.
  step->returnAddress = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
  step->frameAddress = reinterpret_cast<std::uint64_t>(__builtin_frame_address(0));
  // The empty asm with a memory clobber is a compiler barrier: memory writes before it are not
  // moved past it.
  asm volatile("" ::: "memory");
}

TEST(DwarfCfa, LiveStepMatchesTheCompiler) {
  const crash::testing::LoadedObject program = crash::testing::findLoadedObject("");
  crash_async_elf_image_t image;
  ASSERT_EQ(crash_nasync_elf_init(&image, os::mach_task_self(), program.path.c_str(), program.path.c_str(), program.header),
            CRASH_E_NONE);
  crash_async_mobject_t section;
  ASSERT_EQ(crash_async_elf_map_section(&image, "__TEXT", "__eh_frame", &section), CRASH_E_NONE);
  LiveStep step;
  step.section = &section;
  captureHere(&step);
  ASSERT_EQ(step.result, CRASH_E_NONE);
  EXPECT_EQ(crash_async_thread_state_get_reg(&step.caller, CRASH_REG_IP), step.returnAddress);
  // The CFA lies 16 bytes above the frame address, past the saved frame pointer and the return
  // address.
  EXPECT_EQ(crash_async_thread_state_get_reg(&step.caller, CRASH_REG_SP), step.frameAddress + 16);
  crash_async_mobject_free(&section);
  crash_nasync_elf_free(&image);
}

}  // namespace
