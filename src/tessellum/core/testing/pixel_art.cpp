/*
 * Converts between rows of characters and layer pixels or selection masks, so tests can write
 * expected pictures as text and compare against them.
 */
#include "tessellum/core/testing/pixel_art.h"

namespace vl::testing {

// Width is the first row's length and height is the row count, so {"ab","ba"} gives a 2×2 image of
// 16 bytes. palette.at throws std::out_of_range for a character missing from the palette.
TileTablePtr tableFromArt(const std::vector<std::string>& art, const Palette& palette) {
  Data bytes;
  for (const std::string& row : art) {
    for (char ch : row) {
      const Color c = palette.at(ch);
      bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
    }
  }
  auto image = Image::create({std::int32_t(art.at(0).size()), std::int32_t(art.size())}, std::move(bytes));
  return image ? TileTable::fromImage(*image) : nullptr;
}

std::vector<std::string> artOf(const Layer& layer, const Palette& palette) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < layer.size().height; ++y) {
    std::string row;
    for (std::int32_t x = 0; x < layer.size().width; ++x) {
      const Color c = layer.pixel(x, y);
      char ch = '?';
      // The loop never stops early, so when two characters share a colour, the one last in key
      // order is shown.
      for (const auto& [key, value] : palette) {
        if (value == c) ch = key;
      }
      row += ch;
    }
    rows.push_back(row);
  }
  return rows;
}

std::shared_ptr<const SelectionMask> maskFromArt(const std::vector<std::string>& art) {
  std::vector<std::uint8_t> values;
  for (const std::string& row : art) {
    for (char ch : row) values.push_back(ch == '#' ? 255 : 0);
  }
  return SelectionMask::fromValues({std::int32_t(art[0].size()), std::int32_t(art.size())}, values);
}

std::vector<std::string> artOfMask(const std::shared_ptr<const SelectionMask>& mask, Size size) {
  std::vector<std::string> rows;
  for (std::int32_t y = 0; y < size.height; ++y) {
    std::string row;
    // A null mask prints every pixel as '.', and any nonzero value counts as selected.
    for (std::int32_t x = 0; x < size.width; ++x) row += mask && mask->value(x, y) ? '#' : '.';
    rows.push_back(row);
  }
  return rows;
}

}  // namespace vl::testing
