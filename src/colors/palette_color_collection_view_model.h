#pragma once
// The model behind a palette's colour grid: the palette shown, one stably identified entry per
// colour (a colour that occurs several times gets one identity per occurrence) and the four edits
// of the grid. Each edit that changes the palette announces the change, sends its usage event and
// saves the palette through the palette store, on the calling (main) thread, so the store writes
// the saves in the order of the edits and the last save holds the last state. Main thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/observable.h"
#include "tessellum/core/values.h"

namespace vl {
class Palette;
}

namespace velto {

class PaletteCollectionViewController;

// What the palette library does for a grid it opened.
class PaletteCollectionViewControllerDelegate {
 public:
  virtual ~PaletteCollectionViewControllerDelegate() = default;
  // Each time the grid is about to appear: a grid showing the recents palette gets the latest one.
  virtual void updateRecentsPalette(PaletteCollectionViewController& controller) = 0;
  // The colour of a swatch the user clicked.
  virtual void forwardPickedColor(vl::Color color) = 0;
};

// One entry of the grid.
struct ColorWrapper {
  vl::Color color;
  std::int64_t index = 0;       // position in the palette
  std::int64_t occurrence = 1;  // how many entries up to this one hold this colour

  // "occurrence-r-g-b-a" in decimal; the position is not part of it.
  std::string id() const;
  bool operator==(const ColorWrapper&) const = default;
};

// The order values of the sort menu.
enum PaletteSortOrder : std::int64_t {
  kSortHueAscending = 120,
  kSortHueDescending = 121,
  kSortSaturationAscending = 122,
  kSortSaturationDescending = 123,
  kSortBrightnessAscending = 124,
  kSortBrightnessDescending = 125,
};

class PaletteColorCollectionViewModel : public platform::Observable {
 public:
  // Does not look at the palette's contents.
  explicit PaletteColorCollectionViewModel(std::shared_ptr<vl::Palette> palette);

  // Writing it announces a change. The edits change this object in place.
  platform::Published<std::shared_ptr<vl::Palette>> palette;

  std::shared_ptr<PaletteCollectionViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PaletteCollectionViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  // Computed anew on each read, in palette order.
  std::vector<ColorWrapper> wrappedColors() const;

  // Adds the colour unless the palette holds it already (then nothing at all happens).
  void addColor(vl::Color color);
  // `index` comes from a swatch of the current wrappedColors.
  void deleteColor(std::int64_t index);
  // The number of entries the palette reports as removed; announces, reports and saves also for 0.
  std::int64_t removeDuplicates();
  // One of PaletteSortOrder's values.
  void sortColors(std::int64_t order);

 private:
  void changed(const char* event);

  std::weak_ptr<PaletteCollectionViewControllerDelegate> delegate_;
};

}  // namespace velto
