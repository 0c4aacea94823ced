#pragma once
// Small layers written as rows of characters, one character a pixel, for readable pixel tests.
#include <map>
#include <string>
#include <vector>

#include "tessellum/core/layer.h"

namespace vl::testing {

using Palette = std::map<char, Color>;

// The table of the art (all rows as long as the first); every character must be in the palette.
TileTablePtr tableFromArt(const std::vector<std::string>& art, const Palette& palette);
// The layer's pixels as art; '?' for a colour the palette lacks.
std::vector<std::string> artOf(const Layer& layer, const Palette& palette);

}  // namespace vl::testing
