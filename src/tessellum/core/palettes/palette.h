#pragma once
// Colour palettes: the colour picker's lists of colours, the built-in system palettes, the
// recents palette fed by drawing and the document palette counted from a canvas's layers.
//
// A Palette is a reference object that the main thread edits while the palette store copies and
// archives it on the document queue; every member takes the palette's own mutex, so each copy
// or archive sees one consistent state. Members are safe on any thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessellum/core/values.h"

namespace vl {

class Canvas;
class Layer;

// A list of colours passed by value; plain init is empty.
class ColorArray {
 public:
  ColorArray() = default;
  ColorArray(std::vector<Color> colors) : colors_(std::move(colors)) {}  // NOLINT: a wrapper
  ColorArray(std::initializer_list<Color> colors) : colors_(colors) {}

  std::int64_t count() const { return std::int64_t(colors_.size()); }
  const std::vector<Color>& colors() const& { return colors_; }
  std::vector<Color>& colors() & { return colors_; }
  // By value on a temporary, so that `palette.colors().colors()` never dangles.
  std::vector<Color> colors() && { return std::move(colors_); }
  void add(Color color) { colors_.push_back(color); }
  bool operator==(const ColorArray&) const = default;

 private:
  std::vector<Color> colors_;
};

class Palette {
 public:
  // Sort orders of sortWithOrder.
  static constexpr std::int64_t kSortHueAscending = 120;
  static constexpr std::int64_t kSortHueDescending = 121;
  static constexpr std::int64_t kSortSaturationAscending = 122;
  static constexpr std::int64_t kSortSaturationDescending = 123;
  static constexpr std::int64_t kSortBrightnessAscending = 124;
  static constexpr std::int64_t kSortBrightnessDescending = 125;

  // The names of the built-in palettes.
  static constexpr const char* kEightBitName = "8-bit";
  static constexpr const char* kGrayscaleName = "Grayscale";
  static constexpr const char* kOneBitName = "1-bit";
  static constexpr const char* kRecentsName = "Recents";
  static constexpr const char* kDocumentName = "Document";

  static std::shared_ptr<Palette> initWithColorArray(ColorArray colors, std::string name, bool isSystem);
  // Each call makes a new object with the system flag set: black and white; 256 colours of
  // 3-3-2 bits of red, green and blue; 256 greys from black to white.
  static std::shared_ptr<Palette> oneBitPalette();
  static std::shared_ptr<Palette> eightBitPalette();
  static std::shared_ptr<Palette> grayscalePalette();

  // A deep copy (name and system flag included) of one consistent state.
  std::shared_ptr<Palette> copy() const;

  std::string name() const;
  void setName(std::string name);
  bool isSystemPalette() const;
  void setIsSystemPalette(bool isSystem);

  std::int64_t colorCount() const;
  // Transparent black out of range.
  Color colorAtIndex(std::int64_t index) const;
  // Every colour, in order, as one consistent copy.
  ColorArray colors() const;
  // Appends unless a colour equal in all four channels is present.
  void addColorWithoutDuplicating(Color color);
  // Appends, duplicates allowed.
  void addColor(Color color);
  // Out of range: nothing.
  void removeColorAtIndex(std::int64_t index);
  // Keeps the first occurrence of each colour; the number removed.
  std::int64_t removeDuplicateColors();
  // A stable sort on hue, saturation or brightness (greys count as hue 0); other orders do
  // nothing.
  void sortWithOrder(std::int64_t order);

  Palette(ColorArray colors, std::string name, bool isSystem)
      : colors_(std::move(colors)), name_(std::move(name)), isSystem_(isSystem) {}  // use the factories
  Palette(const Palette&) = delete;
  Palette& operator=(const Palette&) = delete;

 private:
  mutable std::mutex mutex_;
  ColorArray colors_;
  std::string name_;
  bool isSystem_ = false;
};

// The recently used colours of one document: the last kMaxColors distinct colours drawn with,
// newest first. Main thread.
class RecentsPalette {
 public:
  static constexpr std::size_t kMaxColors = 32;

  // `isDocumentCanvas` tells whether a canvas that drew belongs to the document this palette
  // serves; colours used on other canvases are ignored. The palette subscribes to the drawing
  // core's colour-used hook for as long as it lives.
  static std::shared_ptr<RecentsPalette> initWithObservationHandler(std::function<bool(const Canvas&)> isDocumentCanvas);
  ~RecentsPalette();

  // Named "Recents", system flag set (so the user cannot edit it); a new object after every
  // change, the same object otherwise.
  std::shared_ptr<Palette> palette();

  // What the hook calls: `color` was just committed on `canvas`. Moves a colour already present
  // to the front. Main thread.
  void colorWasUsed(const Canvas& canvas, Color color);

  explicit RecentsPalette(std::function<bool(const Canvas&)> handler) : handler_(std::move(handler)) {}

 private:
  std::function<bool(const Canvas&)> handler_;
  std::vector<Color> colors_;
  std::shared_ptr<Palette> palette_;
  std::function<void()> unsubscribe_;
};

// The colour-used hook's stand-in until the painting tools report colours themselves: every
// live RecentsPalette hears the colours passed here. Main thread.
void notifyRecentsPalettesOfColor(const Canvas& canvas, Color color);

// The distinct colours with alpha > 0 of the layers' pixels, most frequent first (ties by
// first appearance, bottom layer first, rows top to bottom), at most kMaxDocumentColors, named
// "Document"; null when there is no such colour. Main thread.
constexpr std::size_t kMaxDocumentColors = 256;
std::shared_ptr<Palette> FrequencyPaletteForLayers(const std::vector<std::shared_ptr<Layer>>& layers);

}  // namespace vl
