// Build tool: writes the palette installed on first run, "PICO-8", as a native palette archive.
// Usage: make_bundled_palette <output file>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "tessellum/core/palettes/palette.h"
#include "tessellum/core/serializer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_bundled_palette <output file>\n";
    return 2;
  }
  // The sixteen colours of the fantasy console's palette, in their usual order, all opaque.
  const unsigned colors[] = {0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7, 0xFFF1E8,
                             0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA};
  vl::ColorArray array;
  for (unsigned rgb : colors) {
    array.add(vl::Color{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb), 255});
  }
  auto palette = vl::Palette::initWithColorArray(std::move(array), "PICO-8", false);
  auto data = vl::NSerializer::archivedDataWithPalette(*palette);
  if (!data) {
    std::cerr << "make_bundled_palette: the palette could not be archived\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
  out.close();
  if (!out) {
    std::cerr << "make_bundled_palette: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
