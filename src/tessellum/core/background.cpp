/*
 * Implements the four background kinds: flat colour, checks, slashes and image. Each updateLayer
 * clears the layer first, then sets a fill colour, a pattern tile or an image on it. Pattern tiles
 * are painted by makeTile from a per-pixel predicate and shared through cachedTile, keyed by type,
 * both colours and the clamped scale. Every copy() goes through copyOf, which copies the concrete
 * class and clears the built-in flag.
 */
#include "tessellum/core/background.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

namespace vl {

namespace {

constexpr int kMaxScreenScale = 8;

// Out-of-range scales are pinned rather than rejected: 0 becomes 1 and 12 becomes 8.
int clampScale(int scale) { return std::clamp(scale, 1, kMaxScreenScale); }

// A square tile of `side` pixels where `on(x, y)` picks the front colour.
template <typename On>
std::shared_ptr<const Image> makeTile(std::int32_t side, Color front, Color back, On on) {
  // Four bytes per pixel in RGBA order, rows top to bottom; side is at least the smallest pattern
  // size because scale is at least 1.
  Data bytes(std::size_t(side) * std::size_t(side) * 4);
  std::uint8_t* p = bytes.data();
  for (std::int32_t y = 0; y < side; ++y) {
    for (std::int32_t x = 0; x < side; ++x, p += 4) {
      const Color c = on(x, y) ? front : back;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  return Image::create(Size{side, side}, std::move(bytes));
}

// Tiles are made once per (kind, colours, scale) and shared: views repaint often (a chooser
// shows dozens of tiles) while the set of patterns in use stays small. Any thread.
template <typename Make>
std::shared_ptr<const Image> cachedTile(std::int64_t kind, Color front, Color back, int scale, Make make) {
  using Key = std::tuple<std::int64_t, std::uint32_t, std::uint32_t, int>;
  constexpr std::size_t kMaxTiles = 64;
  static std::mutex mutex;
  static std::map<Key, std::shared_ptr<const Image>> tiles;
  const Key key{kind, front.word(), back.word(), scale};
  std::lock_guard lock(mutex);
  if (auto it = tiles.find(key); it != tiles.end()) return it->second;
  // When the cache is full it is emptied completely rather than evicting one entry; tiles already
  // handed out stay alive through their shared pointers.
  if (tiles.size() >= kMaxTiles) tiles.clear();
  auto tile = make();
  // A null tile is returned but not cached, so the next call tries to make it again.
  if (tile) tiles.emplace(key, tile);
  return tile;
}

template <typename T>
std::shared_ptr<Background> copyOf(const T& original) {
  auto copy = std::make_shared<T>(original);
  // Copies are never built in, whatever the original was.
  copy->setBuiltIn(false);
  return copy;
}

}  // namespace

std::shared_ptr<MonotoneBackground> MonotoneBackground::init() { return std::make_shared<MonotoneBackground>(); }

std::shared_ptr<MonotoneBackground> MonotoneBackground::initWithName(std::string name, Color color) {
  auto background = init();
  background->setName(std::move(name));
  background->setColor(color);
  return background;
}

std::shared_ptr<Background> MonotoneBackground::copy() const { return copyOf(*this); }

void MonotoneBackground::updateLayer(BackgroundLayer& layer) const {
  layer.clear();
  layer.setFillColor(color_);
}

std::shared_ptr<CheckeredBackground> CheckeredBackground::init() { return std::make_shared<CheckeredBackground>(); }

std::shared_ptr<Background> CheckeredBackground::copy() const { return copyOf(*this); }

std::shared_ptr<const Image> CheckeredBackground::patternTile(int screenScale) const {
  const int scale = clampScale(screenScale);
  const std::int32_t check = kCheckPoints * scale;
  // The maker runs only on a cache miss and synchronously inside cachedTile, so capturing by
  // reference is sound.
  return cachedTile(backgroundType(), color(), backColor(), scale, [&] {
    return makeTile(2 * check, color(), backColor(), [check](std::int32_t x, std::int32_t y) {
      // At scale 2 a check is 16 pixels and the tile is 32 pixels square; pixel (17, 3) gives 1 +
      // 0 = 1, which is odd, so it takes the front colour.
      return ((x / check) + (y / check)) % 2 == 1;
    });
  });
}

void CheckeredBackground::updateLayer(BackgroundLayer& layer) const {
  layer.clear();
  // Clamping here keeps the scale passed to setPattern equal to the scale the tile was made at.
  const int scale = clampScale(layer.screenScale());
  layer.setPattern(patternTile(scale), scale);
}

std::shared_ptr<SlashyBackground> SlashyBackground::init() { return std::make_shared<SlashyBackground>(); }

std::shared_ptr<Background> SlashyBackground::copy() const { return copyOf(*this); }

std::shared_ptr<const Image> SlashyBackground::patternTile(int screenScale) const {
  const std::int32_t scale = clampScale(screenScale);
  const std::int32_t period = (kStripePoints + kGapPoints) * scale;
  const std::int32_t stripe = kStripePoints * scale;
  // Lines of constant x + y rise to the right on a screen whose y grows downwards.
  return cachedTile(backgroundType(), color(), backColor(), scale, [&] {
    // At scale 1 the period is 8 and the stripe is 2: pixel (3, 4) gives 7 mod 8, which is not
    // below 2, so it takes the back colour.
    return makeTile(period, color(), backColor(),
                    [period, stripe](std::int32_t x, std::int32_t y) { return (x + y) % period < stripe; });
  });
}

void SlashyBackground::updateLayer(BackgroundLayer& layer) const {
  layer.clear();
  const int scale = clampScale(layer.screenScale());
  layer.setPattern(patternTile(scale), scale);
}

std::shared_ptr<ImageBackground> ImageBackground::init() { return std::make_shared<ImageBackground>(); }

void ImageBackground::setOptions(std::int64_t options) {
  // An out-of-range value leaves the previous option unchanged.
  if (options >= kStretch && options <= kCover) options_ = options;
}

// Images are immutable, so sharing the image is a deep copy.
std::shared_ptr<Background> ImageBackground::copy() const { return copyOf(*this); }

void ImageBackground::updateLayer(BackgroundLayer& layer) const {
  layer.clear();
  layer.setFillColor(color_);
  // Without an image, only the fill colour shows.
  if (image_) layer.setImage(image_, int(options_), allowSmoothing_);
}

}  // namespace vl
