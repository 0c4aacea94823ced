/*
 * Palettes are colour lists behind a mutex, with built-in one-bit, eight-bit and greyscale
 * palettes. Recents palettes collect the colours the tools use: they sit in a main-thread registry
 * walked by a single colour-used observer, and each rebuilds its Palette object lazily after a
 * change. A document palette is counted from layer pixels, most-used colours first. Most entries
 * run through guarded(), so an allocation failure gives null, zero or no change instead of an
 * exception.
 */
#include "tessellum/core/palettes/palette.h"

#include <algorithm>
#include <new>
#include <unordered_set>

#include "tessellum/core/canvas.h"
#include "tessellum/core/color.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/tools/tool.h"

namespace vl {

namespace {

// The entry count of both the eight-bit and the greyscale palette.
constexpr int kLevels = 256;

// Every live recents palette, for the colour-used hook. Main thread only.
std::vector<RecentsPalette*>& recentsRegistry() {
  // Raw pointers: each recents palette adds itself when created and removes itself in its
  // destructor.
  static std::vector<RecentsPalette*> registry;
  return registry;
}

}  // namespace

std::shared_ptr<Palette> Palette::initWithColorArray(ColorArray colors, std::string name, bool isSystem) {
  return detail::guarded([&] { return std::make_shared<Palette>(std::move(colors), std::move(name), isSystem); });
}

std::shared_ptr<Palette> Palette::oneBitPalette() {
  return initWithColorArray({Color{0, 0, 0, 255}, Color{255, 255, 255, 255}}, kOneBitName, true);
}

std::shared_ptr<Palette> Palette::eightBitPalette() {
  return detail::guarded([] {
    ColorArray colors;
    colors.colors().reserve(kLevels);
    // Three bits of red, three of green and two of blue, each spread over 0...255.
    for (int i = 0; i < kLevels; ++i) {
      // For example, i = 182 gives r = 5, g = 5, b = 2, so the colour is 182, 182, 170.
      const int r = (i >> 5) & 7, g = (i >> 2) & 7, b = i & 3;
      colors.add(Color{std::uint8_t(r * 255 / 7), std::uint8_t(g * 255 / 7), std::uint8_t(b * 255 / 3), 255});
    }
    return initWithColorArray(std::move(colors), kEightBitName, true);
  });
}

std::shared_ptr<Palette> Palette::grayscalePalette() {
  return detail::guarded([] {
    ColorArray colors;
    colors.colors().reserve(kLevels);
    for (int i = 0; i < kLevels; ++i) colors.add(Color{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 255});
    return initWithColorArray(std::move(colors), kGrayscaleName, true);
  });
}

std::shared_ptr<Palette> Palette::copy() const {
  return detail::guarded([&] {
    // The lock is held while copying, so the colours, name and flag all come from one moment.
    std::lock_guard lock(mutex_);
    return std::make_shared<Palette>(colors_, name_, isSystem_);
  });
}

std::string Palette::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

void Palette::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

bool Palette::isSystemPalette() const {
  std::lock_guard lock(mutex_);
  return isSystem_;
}

void Palette::setIsSystemPalette(bool isSystem) {
  std::lock_guard lock(mutex_);
  isSystem_ = isSystem;
}

std::int64_t Palette::colorCount() const {
  std::lock_guard lock(mutex_);
  return colors_.count();
}

Color Palette::colorAtIndex(std::int64_t index) const {
  std::lock_guard lock(mutex_);
  // An index out of range gives the default Color instead of failing.
  if (index < 0 || index >= colors_.count()) return Color{};
  return colors_.colors()[std::size_t(index)];
}

ColorArray Palette::colors() const {
  std::lock_guard lock(mutex_);
  return colors_;
}

void Palette::addColorWithoutDuplicating(Color color) {
  detail::guarded([&] {
    std::lock_guard lock(mutex_);
    auto& list = colors_.colors();
    // The duplicate check is a linear search, so adding many colours this way costs quadratic
    // time.
    if (std::find(list.begin(), list.end(), color) == list.end()) list.push_back(color);
  });
}

void Palette::addColor(Color color) {
  detail::guarded([&] {
    std::lock_guard lock(mutex_);
    colors_.add(color);
  });
}

void Palette::removeColorAtIndex(std::int64_t index) {
  std::lock_guard lock(mutex_);
  // An index out of range is ignored.
  if (index < 0 || index >= colors_.count()) return;
  colors_.colors().erase(colors_.colors().begin() + index);
}

std::int64_t Palette::removeDuplicateColors() {
  return detail::guarded([&]() -> std::int64_t {
    std::lock_guard lock(mutex_);
    auto& list = colors_.colors();
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(list.size());
    // seen.insert succeeds only the first time a word is met, and the partition is stable, so
    // first appearances keep their order: for example, A, B, A, C becomes A, B, C and 1 is
    // returned.
    const auto kept = std::stable_partition(list.begin(), list.end(), [&](Color c) { return seen.insert(c.word()).second; });
    const auto removed = std::int64_t(list.end() - kept);
    list.erase(kept, list.end());
    return removed;
  });
}

void Palette::sortWithOrder(std::int64_t order) {
  // Orders outside the range are ignored before any lock or allocation.
  if (order < kSortHueAscending || order > kSortBrightnessDescending) return;
  detail::guarded([&] {
    std::lock_guard lock(mutex_);
    auto& list = colors_.colors();
    // The keys are computed once; ColorToHSVColor gives greys hue 0.
    std::vector<std::pair<int, Color>> keyed;
    keyed.reserve(list.size());
    for (Color c : list) {
      const HSVColor hsv = ColorToHSVColor(c);
      int key = 0;
      switch (order) {
        case kSortHueAscending:
        case kSortHueDescending: key = hsv.hue; break;
        case kSortSaturationAscending:
        case kSortSaturationDescending: key = hsv.saturation; break;
        default: key = hsv.value; break;
      }
      keyed.emplace_back(key, c);
    }
    // The orders are treated as ascending/descending pairs, with descending at odd offsets from
    // kSortHueAscending.
    const bool descending = (order - kSortHueAscending) % 2 == 1;
    // The sort is stable, so equal keys keep their previous order; for example, greys, all hue 0,
    // stay in place relative to each other under a hue sort.
    std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
      return descending ? a.first > b.first : a.first < b.first;
    });
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = keyed[i].second;
  });
}

std::shared_ptr<RecentsPalette> RecentsPalette::initWithObservationHandler(std::function<bool(const Canvas&)> handler) {
  return detail::guarded([&] {
    // Colours the tools use reach every recents palette; one observer for the life of the
    // process (never removed, so exit does not depend on the order of static destruction). The
    // token lives in static storage, never destroyed and never on the heap, so no leak checker
    // takes it for lost.
    alignas(ColorUsedToken) static unsigned char tokenStorage[sizeof(ColorUsedToken)];
    // The function-local static runs only on the first call, so one observer is added however many
    // recents palettes are made.
    [[maybe_unused]] static const ColorUsedToken* colorUsed = new (tokenStorage) ColorUsedToken(
        addColorUsedObserver([](const Canvas& canvas, Color color) { notifyRecentsPalettesOfColor(canvas, color); }));
    auto recents = std::make_shared<RecentsPalette>(std::move(handler));
    // Registered so that notifyRecentsPalettesOfColor reaches it; the destructor takes it out
    // again.
    recentsRegistry().push_back(recents.get());
    return recents;
  });
}

RecentsPalette::~RecentsPalette() {
  auto& registry = recentsRegistry();
  registry.erase(std::remove(registry.begin(), registry.end(), this), registry.end());
}

std::shared_ptr<Palette> RecentsPalette::palette() {
  // Built on demand from the recent colours and cached until the next change resets it.
  if (!palette_) palette_ = Palette::initWithColorArray(ColorArray(colors_), Palette::kRecentsName, true);
  return palette_;
}

void RecentsPalette::colorWasUsed(const Canvas& canvas, Color color) {
  // The handler decides for each canvas whether a use counts; with no handler nothing is recorded.
  if (!handler_ || !handler_(canvas)) return;
  if (!colors_.empty() && colors_.front() == color) return;  // already the newest: no change
  detail::guarded([&] {
    // A colour already present moves to the front: for example, A, B, C with B used gives B, A, C.
    // The list is then cut to kMaxColors.
    if (auto at = std::find(colors_.begin(), colors_.end(), color); at != colors_.end()) colors_.erase(at);
    colors_.insert(colors_.begin(), color);
    if (colors_.size() > kMaxColors) colors_.resize(kMaxColors);
    // Holders of the previous palette keep it unchanged as a snapshot.
    palette_.reset();  // the next palette() is a new object
  });
}

void notifyRecentsPalettesOfColor(const Canvas& canvas, Color color) {
  // A copy: a handler may release a palette while this runs.
  const std::vector<RecentsPalette*> listeners = recentsRegistry();
  for (RecentsPalette* recents : listeners) {
    const auto& registry = recentsRegistry();
    if (std::find(registry.begin(), registry.end(), recents) != registry.end()) recents->colorWasUsed(canvas, color);
  }
}

namespace {

// Counts colours in an open-addressing table (a node per colour would dominate the time on
// noisy layers with millions of colours). Key 0 (transparent black) is never counted.
class ColorCounter {
 public:
  // One counted colour: its word, the order it first appeared in (used to break ties) and its
  // pixel count.
  struct Slot {
    std::uint32_t word = 0;
    std::uint32_t first = 0;  // appearance order
    std::uint64_t count = 0;
  };

  ColorCounter() : slots_(kInitialSlots) {}

  // The slot of `word` (not 0), made on first sight in appearance order.
  Slot& slot(std::uint32_t word) {
    // Linear probing; the table size is always a power of two (1024, then doubled), so masking
    // wraps the index.
    for (std::size_t i = hash(word);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.word == word) return s;
      if (s.word == 0) {
        // The table grows before it would pass three quarters full: with 1024 slots and 768 used,
        // the next new colour gives 769 × 4 = 3076 > 3072, which grows the table.
        if ((used_ + 1) * 4 > slots_.size() * 3) {
          grow();
          // The probe restarts because the index it found belongs to the old table size.
          return slot(word);
        }
        s.word = word;
        s.first = std::uint32_t(used_++);
        return s;
      }
    }
  }
  const std::vector<Slot>& slots() const { return slots_; }
  std::size_t size() const { return used_; }

 private:
  static constexpr std::size_t kInitialSlots = 1024;
  std::size_t hash(std::uint32_t word) const {
    // Multiplies by a 64-bit constant and keeps the high 32 bits, masked to the table size.
    return std::size_t((std::uint64_t(word) * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{});
    // Slots are reinserted whole, so counts and appearance order survive the growth.
    for (const Slot& s : old) {
      if (s.word == 0) continue;
      std::size_t i = hash(s.word);
      while (slots_[i].word != 0) i = (i + 1) & (slots_.size() - 1);
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace

std::shared_ptr<Palette> FrequencyPaletteForLayers(const std::vector<std::shared_ptr<Layer>>& layers) {
  return detail::guarded([&]() -> std::shared_ptr<Palette> {
    ColorCounter counter;
    for (const auto& layer : layers) {
      if (!layer) continue;
      const TileTablePtr tiles = layer->tiles();
      const Size size = tiles->size();
      for (std::int32_t y = 0; y < size.height; ++y) {
        // Each canvas row maps to one row of tiles and an offset inside those tiles.
        const std::int32_t tileRow = y / Tile::kSide, inTile = y % Tile::kSide;
        for (std::int32_t column = 0; column < tiles->columns(); ++column) {
          const TilePtr& tile = tiles->tile(column, tileRow);
          // A null tile adds nothing to the count.
          if (!tile) continue;
          // The last column of tiles may reach past the canvas width; only pixels inside the width
          // are counted.
          const std::int32_t width = std::min(Tile::kSide, size.width - column * Tile::kSide);
          const std::uint8_t* p = tile->row(inTile);
          // Runs of one colour are common in pixel art: they cost one lookup.
          std::uint32_t runWord = 0;
          ColorCounter::Slot* run = nullptr;
          for (std::int32_t x = 0; x < width; ++x, p += 4) {
            // A pixel with alpha 0 is left out whatever its colour channels hold.
            if (p[3] == 0) continue;  // so a counted word is never 0
            const std::uint32_t word = Color{p[0], p[1], p[2], p[3]}.word();
            if (!run || word != runWord) {
              // run is used only until the next slot() call, which may grow the table and move the
              // slots; that call always replaces run.
              run = &counter.slot(word);
              runWord = word;
            }
            ++run->count;
          }
        }
      }
    }
    // Layers with no pixel of nonzero alpha give null rather than an empty palette.
    if (counter.size() == 0) return nullptr;
    std::vector<ColorCounter::Slot> sorted;
    sorted.reserve(counter.size());
    for (const auto& s : counter.slots()) {
      if (s.word != 0) sorted.push_back(s);
    }
    const std::size_t kept = std::min(sorted.size(), kMaxDocumentColors);
    // Only the first kept entries are ordered: most used first, with ties broken by first
    // appearance. For example, A:5, B:5, C:9, with A seen before B, gives C, A, B.
    std::partial_sort(sorted.begin(), sorted.begin() + std::ptrdiff_t(kept), sorted.end(), [](const auto& a, const auto& b) {
      return a.count != b.count ? a.count > b.count : a.first < b.first;
    });
    ColorArray colors;
    for (std::size_t i = 0; i < kept; ++i) colors.add(Color::fromWord(sorted[i].word));
    // The document palette is marked as not a system palette.
    return Palette::initWithColorArray(std::move(colors), Palette::kDocumentName, false);
  });
}

}  // namespace vl
