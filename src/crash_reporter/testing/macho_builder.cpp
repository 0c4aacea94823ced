/*
 * Collects segments, sections, symbols and extra load commands, and build() lays out the image in
 * one pass. The header and load commands come first, then the section contents at 16-byte
 * alignment, then __LINKEDIT with the symbol and string tables. File offsets equal virtual
 * addresses, so the addresses computed during layout are also where the bytes are copied. put16,
 * put32 and putWord swap bytes for swapped images, and putWord writes 4 bytes for 32-bit images.
 * build() stores the laid-out segments back, and sectionAddress reads them from there.
 */
#include "crash_reporter/testing/macho_builder.h"

#include <cstring>
#include <stdexcept>

namespace crash::testing {

namespace {
constexpr std::uint64_t kAlign = 16;
// Rounds up to a multiple of 16: 0x21 gives 0x30, and 0x30 stays 0x30.
std::uint64_t alignUp(std::uint64_t v) { return (v + kAlign - 1) & ~(kAlign - 1); }
}  // namespace

MachoBuilder::MachoBuilder(bool is64, bool swapped, std::int32_t cpuType, std::int32_t cpuSubtype)
    : is64_(is64), swapped_(swapped), cpuType_(cpuType), cpuSubtype_(cpuSubtype) {}

void MachoBuilder::addSection(const std::string& segment, const std::string& section, std::vector<std::uint8_t> bytes) {
  for (Segment& s : segments_) {
    if (s.name == segment) {
      s.sections.push_back({section, std::move(bytes)});
      return;
    }
  }
  // Segments keep the order of their first addSection call, and sections keep their order within a
  // segment.
  segments_.push_back({segment, {{section, std::move(bytes)}}});
}

void MachoBuilder::addSymbol(const Symbol& symbol, bool local) { (local ? locals_ : globals_).push_back(symbol); }

void MachoBuilder::put16(std::vector<std::uint8_t>& out, std::uint16_t v) const {
  if (swapped_) v = __builtin_bswap16(v);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + 2);
}

void MachoBuilder::put32(std::vector<std::uint8_t>& out, std::uint32_t v) const {
  if (swapped_) v = __builtin_bswap32(v);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + 4);
}

void MachoBuilder::putWord(std::vector<std::uint8_t>& out, std::uint64_t v) const {
  if (!is64_) {
    put32(out, static_cast<std::uint32_t>(v));
    return;
  }
  if (swapped_) v = __builtin_bswap64(v);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + 8);
}

void MachoBuilder::putName(std::vector<std::uint8_t>& out, const std::string& name) {
  char field[16] = {};
  // Names longer than 16 bytes are cut off, and a name of exactly 16 bytes gets no terminating
  // zero.
  std::memcpy(field, name.data(), name.size() < sizeof(field) ? name.size() : sizeof(field));
  out.insert(out.end(), field, field + sizeof(field));
}

std::uint64_t MachoBuilder::sectionAddress(const std::string& segment, const std::string& section) const {
  for (const Segment& s : segments_) {
    if (s.name != segment) continue;
    for (const Section& sec : s.sections) {
      if (sec.name == section) return sec.address;
    }
  }
  throw std::runtime_error("no section " + segment + "," + section);
}

std::vector<std::uint8_t> MachoBuilder::build() {
  // Segments in order: __TEXT (holding header and commands), the others, then __LINKEDIT.
  std::vector<Segment> segments;
  if (withText_) {
    Segment text{"__TEXT", {}};
    for (Segment& s : segments_) {
      // If the caller added a __TEXT, it supplies the sections. Otherwise an empty __TEXT is used,
      // and it still spans the header and commands.
      if (s.name == "__TEXT") text = s;
    }
    segments.push_back(text);
  }
  for (Segment& s : segments_) {
    if (s.name != "__TEXT") segments.push_back(s);
  }
  const bool haveSymbols = !locals_.empty() || !globals_.empty();
  segments.push_back({"__LINKEDIT", {}});

  const std::size_t headerSize = is64_ ? 32 : 28;
  const std::size_t segCmd = is64_ ? 72 : 56;
  const std::size_t sectRec = is64_ ? 80 : 68;
  std::size_t commandsSize = 0;
  // Example for a 64-bit image with one __TEXT section and nothing else: __TEXT takes 72 + 80 and
  // __LINKEDIT 72, so commandsSize is 224 and the first section starts at alignUp(32 + 224) = 256.
  for (const Segment& s : segments) commandsSize += segCmd + sectRec * s.sections.size();
  if (haveSymbols) commandsSize += 24 + (withDysymtab_ ? 80 : 0);
  if (uuid_) commandsSize += 24;
  for (const auto& raw : rawCommands_) commandsSize += raw.size();

  // Lay out section contents.
  std::uint64_t at = alignUp(headerSize + commandsSize);
  // Every segment except the last, __LINKEDIT, is laid out here. Continuing the example, a 5-byte
  // section at 256 moves at to alignUp(261) = 272, and __TEXT spans 0 to 272.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    Segment& s = segments[i];
    s.vmaddr = (i == 0 && withText_) ? 0 : at;
    for (Section& sec : s.sections) {
      sec.address = at;
      at = alignUp(at + sec.bytes.size());
    }
    s.vmsize = at - s.vmaddr;
  }
  // __LINKEDIT: symbols (locals, then globals) and strings.
  Segment& linkedit = segments.back();
  linkedit.vmaddr = at;
  // The string table opens with a space and a zero, so the first name sits at offset 2. These two
  // bytes are written even when there are no symbols.
  std::vector<std::uint8_t> strings{' ', 0};
  std::vector<std::uint8_t> symtab;
  std::vector<Symbol> all = locals_;
  all.insert(all.end(), globals_.begin(), globals_.end());
  for (const Symbol& sym : all) {
    // Each entry holds a string offset, type, section, desc and a value of 4 or 8 bytes, so it
    // takes 12 bytes in 32-bit images and 16 in 64-bit ones.
    put32(symtab, static_cast<std::uint32_t>(strings.size()));
    strings.insert(strings.end(), sym.name.begin(), sym.name.end());
    strings.push_back(0);
    symtab.push_back(sym.type);
    symtab.push_back(sym.sect);
    put16(symtab, sym.desc);
    putWord(symtab, sym.value);
  }
  const std::uint64_t symoff = at;
  const std::uint64_t stroff = symoff + symtab.size();
  linkedit.vmsize = symtab.size() + strings.size();
  const std::uint64_t total = stroff + strings.size();

  std::vector<std::uint8_t> out;
  put32(out, magicOverride_ ? *magicOverride_ : (is64_ ? 0xFEEDFACF : 0xFEEDFACE));
  // put32 has already swapped the override for a swapped image, so it is written over again in
  // native order to keep its bytes exactly as given.
  if (magicOverride_ && swapped_) {
    // A raw magic is written as given.
    const std::uint32_t m = *magicOverride_;
    std::memcpy(out.data(), &m, 4);
  }
  put32(out, static_cast<std::uint32_t>(cpuType_));
  put32(out, static_cast<std::uint32_t>(cpuSubtype_));
  put32(out, 6);  // MH_DYLIB
  // This count must match what the loops below emit: one command per segment, a symtab command
  // plus a dysymtab command when enabled, the UUID command, and each raw command.
  std::uint32_t ncmds = static_cast<std::uint32_t>(segments.size() + (haveSymbols ? (withDysymtab_ ? 2 : 1) : 0) +
                                                   (uuid_ ? 1 : 0) + rawCommands_.size());
  put32(out, ncmds);
  put32(out, static_cast<std::uint32_t>(commandsSize));
  put32(out, 0);
  if (is64_) put32(out, 0);

  for (const Segment& s : segments) {
    put32(out, is64_ ? 0x19 : 0x1);
    put32(out, static_cast<std::uint32_t>(segCmd + sectRec * s.sections.size()));
    putName(out, s.name);
    putWord(out, s.vmaddr);
    putWord(out, s.vmsize);
    putWord(out, s.vmaddr);  // fileoff == vmaddr
    putWord(out, s.vmsize);
    put32(out, 7);
    put32(out, 5);
    put32(out, static_cast<std::uint32_t>(s.sections.size()));
    put32(out, 0);
    for (const Section& sec : s.sections) {
      putName(out, sec.name);
      putName(out, s.name);
      putWord(out, sec.address);
      putWord(out, sec.bytes.size());
      put32(out, static_cast<std::uint32_t>(sec.address));
      for (int i = 0; i < 7; ++i) put32(out, 0);  // align, reloff, nreloc, flags, reserved1..3
      // Seven zero words complete the 80-byte 64-bit record. The 32-bit record is 68 bytes (16 +
      // 16 + 4 + 4 + 4 + 6 * 4), so one word is taken back.
      if (!is64_) out.resize(out.size() - 4);      // 32-bit records have two reserved words
    }
  }
  if (haveSymbols) {
    put32(out, 0x2);
    put32(out, 24);
    put32(out, static_cast<std::uint32_t>(symoff));
    put32(out, static_cast<std::uint32_t>(all.size()));
    put32(out, static_cast<std::uint32_t>(stroff));
    put32(out, static_cast<std::uint32_t>(strings.size()));
    if (withDysymtab_) {
      put32(out, 0xB);
      put32(out, 80);
      // Locals take indices from 0 and the globals follow them, which is the order the symbols
      // were written in. The 14 zero words fill out the 80-byte command.
      put32(out, 0);
      put32(out, static_cast<std::uint32_t>(locals_.size()));
      put32(out, static_cast<std::uint32_t>(locals_.size()));
      put32(out, static_cast<std::uint32_t>(globals_.size()));
      for (int i = 0; i < 14; ++i) put32(out, 0);
    }
  }
  if (uuid_) {
    put32(out, 0x1B);
    put32(out, 24);
    out.insert(out.end(), uuid_->begin(), uuid_->end());
  }
  for (const auto& raw : rawCommands_) out.insert(out.end(), raw.begin(), raw.end());

  // Zero-fills the image up to its full size so that section, symbol and string bytes can be
  // copied to their offsets.
  out.resize(total, 0);
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    for (const Section& sec : segments[i].sections) {
      if (!sec.bytes.empty()) std::memcpy(out.data() + sec.address, sec.bytes.data(), sec.bytes.size());
    }
  }
  if (!symtab.empty()) std::memcpy(out.data() + symoff, symtab.data(), symtab.size());
  std::memcpy(out.data() + stroff, strings.data(), strings.size());
  // The stored segments leave out __LINKEDIT and now carry their addresses.
  segments_ = std::vector<Segment>(segments.begin(), segments.end() - 1);
  return out;
}

}  // namespace crash::testing
