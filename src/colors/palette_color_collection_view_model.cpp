/*
 * Builds the grid's entries from one copy of the palette's colours and applies the four edits to
 * the shown palette in place. Each edit that applies goes through changed, which announces the
 * change, sends the event and hands the palette to the store's save. No edit runs when no palette
 * is shown.
 */
#include "colors/palette_color_collection_view_model.h"

#include <unordered_map>

#include "colors/palettes_manager.h"
#include "documents/telemetry.h"
#include "tessellum/core/palettes/palette.h"

namespace velto {

// Entries with the same colour differ only by occurrence, so a red at positions 0 and 2 gives
// "1-255-0-0-255" and "2-255-0-0-255". Leaving out the index keeps an entry's id when a sort only
// moves it.
std::string ColorWrapper::id() const {
  return std::to_string(occurrence) + "-" + std::to_string(color.r) + "-" + std::to_string(color.g) + "-" +
         std::to_string(color.b) + "-" + std::to_string(color.a);
}

PaletteColorCollectionViewModel::PaletteColorCollectionViewModel(std::shared_ptr<vl::Palette> palette)
    : palette(*this, std::move(palette)) {}

std::vector<ColorWrapper> PaletteColorCollectionViewModel::wrappedColors() const {
  std::vector<ColorWrapper> wrapped;
  const auto& shown = palette.get();
  if (!shown) return wrapped;
  // One consistent copy of the entries rather than a locked read per entry.
  const auto colors = shown->colors().colors();
  wrapped.reserve(colors.size());
  std::unordered_map<vl::Color, std::int64_t> seen;
  seen.reserve(colors.size());
  for (std::size_t i = 0; i < colors.size(); ++i) {
    // operator[] inserts 0 for a colour not seen yet, so the pre-increment gives 1 for its first
    // entry and counts up for each repeat; {red, blue, red} gives occurrences 1, 1, 2.
    const std::int64_t occurrence = ++seen[colors[i]];
    wrapped.push_back(ColorWrapper{colors[i], static_cast<std::int64_t>(i), occurrence});
  }
  return wrapped;
}

void PaletteColorCollectionViewModel::addColor(vl::Color color) {
  const auto& shown = palette.get();
  if (!shown) return;
  const auto before = shown->colorCount();
  shown->addColorWithoutDuplicating(color);
  // An unchanged count means the colour was already there, so there is no announcement, event or
  // save.
  if (shown->colorCount() == before) return;
  changed("AddPaletteColor");
}

void PaletteColorCollectionViewModel::deleteColor(std::int64_t index) {
  const auto& shown = palette.get();
  // An index out of range, as from a swatch of an older read, does nothing.
  if (!shown || index < 0 || index >= shown->colorCount()) return;
  shown->removeColorAtIndex(index);
  changed("DeletePaletteColor");
}

std::int64_t PaletteColorCollectionViewModel::removeDuplicates() {
  const auto& shown = palette.get();
  if (!shown) return 0;
  const auto removed = shown->removeDuplicateColors();
  changed("RemoveDuplicatePaletteColors");
  return removed;
}

void PaletteColorCollectionViewModel::sortColors(std::int64_t order) {
  const auto& shown = palette.get();
  if (!shown) return;
  shown->sortWithOrder(order);
  changed("SortPaletteColors");
}

void PaletteColorCollectionViewModel::changed(const char* event) {
  objectWillChange();
  Analytics::trackEvent(event);
  // The store takes the palette's archive during the call and writes the saves in call order.
  PalettesManager::shared().savePalette(palette.get());
}

}  // namespace velto
