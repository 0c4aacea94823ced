#pragma once
// Readers and writers of the foreign palette files: GIMP text palettes, Adobe colour tables,
// JASC-PAL text palettes and RIFF palettes.
//
// The bytes come from other applications: every reader refuses input over kMaxPaletteFileBytes
// or with more than kMaxPaletteColors colours, checks each count against the bytes there are,
// and gives null on any fault. Readers give palettes with an empty name (the importer names them
// after the file) unless the format carries one. Readers run on any thread; writers read the
// palette through its lock and so run on any thread too.
#include <cstddef>
#include <memory>
#include <optional>

#include "tessellum/core/palettes/palette.h"

namespace vl {

constexpr std::size_t kMaxPaletteFileBytes = std::size_t{1} << 20;
constexpr std::size_t kMaxPaletteColors = 65536;

// "GIMP Palette", then header lines ("Name: …" names the palette; "Columns: …" and others are
// skipped), then rows "r g b [label]"; '#' starts a comment line. Alpha 255.
class GPLReader {
 public:
  std::shared_ptr<Palette> paletteWithData(const Data& data) const;
};
// The header, "Name: <name>", "Columns: 0", "#", then "%3d %3d %3d\t#RRGGBB" per colour; alpha
// is dropped.
class GPLWriter {
 public:
  std::optional<Data> dataForPalette(const Palette& palette) const;
};

// 768 bytes of 256 RGB entries, optionally followed by a big-endian colour count and
// transparent index (772 bytes; that entry gets alpha 0).
class OSACTReader {
 public:
  std::shared_ptr<Palette> paletteWithData(const Data& data) const;
};
// 772 bytes: the entries padded with black, the count, and the index of the first colour with
// alpha 0 (0xFFFF when there is none). None above 256 colours.
class OSACTWriter {
 public:
  std::optional<Data> dataForPalette(const Palette& palette) const;
};

// "JASC-PAL", "0100", the count, then that many "r g b" rows; LF or CRLF line ends.
class OSJASCPALReader {
 public:
  std::shared_ptr<Palette> paletteWithData(const Data& data) const;
};
// The same with CRLF line ends; alpha is dropped.
class OSJASCPALWriter {
 public:
  std::optional<Data> dataForPalette(const Palette& palette) const;
};

// "RIFF" size "PAL " and a "data" chunk holding version 0x0300, the count and "r g b flags"
// entries (little-endian). Other chunks are skipped.
class OSPALReader {
 public:
  std::shared_ptr<Palette> paletteWithData(const Data& data) const;
};
// The same layout with flags 0; none above 65 535 colours.
class OSPALWriter {
 public:
  std::optional<Data> dataForPalette(const Palette& palette) const;
};

}  // namespace vl
