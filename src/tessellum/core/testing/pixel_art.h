#pragma once
// Small layers written as rows of characters, one character a pixel, for readable pixel tests.
#include <map>
#include <string>
#include <vector>

#include "tessellum/core/layer.h"
#include "tessellum/core/selection_mask.h"

namespace vl::testing {

using Palette = std::map<char, Color>;

// The table of the art (all rows as long as the first); every character must be in the palette.
TileTablePtr tableFromArt(const std::vector<std::string>& art, const Palette& palette);
// The layer's pixels as art; '?' for a colour the palette lacks.
std::vector<std::string> artOf(const Layer& layer, const Palette& palette);

// A selection mask from rows of '#' (selected) and anything else (not).
std::shared_ptr<const SelectionMask> maskFromArt(const std::vector<std::string>& art);
// The mask (none = nothing selected) at `size` as rows of '#' and '.'.
std::vector<std::string> artOfMask(const std::shared_ptr<const SelectionMask>& mask, Size size);

}  // namespace vl::testing
