#pragma once
// Synthetic Mach-O images for tests: what no tool here produces (32-bit and byte-swapped images,
// broken load commands, chosen symbol tables). The image is laid out with virtual addresses
// equal to file offsets and "__TEXT" at 0, so placing the bytes at address A gives slide A.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crash::testing {

class MachoBuilder {
 public:
  struct Symbol {
    std::string name;
    std::uint8_t type;  // n_type, e.g. 0x0F (global, section-defined), 0x0E (local)
    std::uint8_t sect;
    std::uint16_t desc;
    std::uint64_t value;  // virtual address
  };

  MachoBuilder(bool is64, bool swapped, std::int32_t cpuType, std::int32_t cpuSubtype);

  // "__TEXT" comes first unless left out; its first section's bytes follow the load commands.
  void withoutText() { withText_ = false; }
  // A section of a segment (the segment is made on first use, in order of first use).
  // Returns the section's virtual address as laid out by build().
  void addSection(const std::string& segment, const std::string& section, std::vector<std::uint8_t> bytes);
  void addSymbol(const Symbol& symbol, bool local);
  void setUuid(const std::array<std::uint8_t, 16>& uuid) { uuid_ = uuid; }
  // A load command appended verbatim after the others (its size field is what the bytes say).
  void addRawCommand(std::vector<std::uint8_t> bytes) { rawCommands_.push_back(std::move(bytes)); }
  void setMagic(std::uint32_t magic) { magicOverride_ = magic; }
  // Without LC_DYSYMTAB the reader searches the whole table.
  void withoutDysymtab() { withDysymtab_ = false; }

  std::vector<std::uint8_t> build();
  // Valid after build(): where a section was placed.
  std::uint64_t sectionAddress(const std::string& segment, const std::string& section) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t address = 0;
  };
  struct Segment {
    std::string name;
    std::vector<Section> sections;
    std::uint64_t vmaddr = 0, vmsize = 0;
  };
  void put16(std::vector<std::uint8_t>& out, std::uint16_t v) const;
  void put32(std::vector<std::uint8_t>& out, std::uint32_t v) const;
  void putWord(std::vector<std::uint8_t>& out, std::uint64_t v) const;
  static void putName(std::vector<std::uint8_t>& out, const std::string& name);

  bool is64_;
  bool swapped_;
  std::int32_t cpuType_;
  std::int32_t cpuSubtype_;
  bool withText_ = true;
  bool withDysymtab_ = true;
  std::optional<std::uint32_t> magicOverride_;
  std::vector<Segment> segments_;
  std::vector<Symbol> locals_;
  std::vector<Symbol> globals_;
  std::optional<std::array<std::uint8_t, 16>> uuid_;
  std::vector<std::vector<std::uint8_t>> rawCommands_;
};

}  // namespace crash::testing
