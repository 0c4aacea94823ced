#include "tessellum/core/tools/flood_fill.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vl::fill {

namespace {

constexpr std::int32_t kSide = Tile::kSide;
static_assert(SelectionMask::kSide == Tile::kSide && Region::kTileSide == Tile::kSide, "tiles line up");

// Bytes of the candidate map: a pixel that matches the seed (and is selected) but that the
// contiguous fill has not reached yet; reached pixels, and in a global fill every match, hold
// Region::kIn.
constexpr std::uint8_t kCandidate = 1;
// Seeds the stack holds before it first grows.
constexpr std::size_t kStackReserve = 4096;

// Transparent pixels compare as one colour.
inline std::uint32_t normalised(std::uint32_t word) { return (word >> 24) == 0 ? 0 : word; }

inline std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

struct Matcher {
  std::uint32_t seed;
  std::int32_t tolerance;

  bool operator()(std::uint32_t word) const {
    const std::uint32_t w = normalised(word);
    if (tolerance == 0) return w == seed;
    for (int shift = 0; shift < 32; shift += 8) {
      const std::int32_t a = std::int32_t((w >> shift) & 0xff), b = std::int32_t((seed >> shift) & 0xff);
      if (std::abs(a - b) > tolerance) return false;
    }
    return true;
  }
};

constexpr std::uint64_t kBytesOfOne = 0x0101010101010101ull;

// The first index in [i, end) whose byte is not `v`, eight bytes at a time.
inline std::int32_t skipForward(const std::uint8_t* row, std::int32_t i, std::int32_t end, std::uint8_t v) {
  const std::uint64_t pattern = kBytesOfOne * v;
  while (i + 8 <= end) {
    std::uint64_t w;
    std::memcpy(&w, row + i, 8);
    if (const std::uint64_t d = w ^ pattern) return i + (__builtin_ctzll(d) >> 3);
    i += 8;
  }
  while (i < end && row[i] == v) ++i;
  return i;
}

// The smallest index j in [begin, i] such that every byte of [j, i) is `v`.
inline std::int32_t skipBackward(const std::uint8_t* row, std::int32_t i, std::int32_t begin, std::uint8_t v) {
  const std::uint64_t pattern = kBytesOfOne * v;
  while (i - 8 >= begin) {
    std::uint64_t w;
    std::memcpy(&w, row + i - 8, 8);
    if (const std::uint64_t d = w ^ pattern) return i - 8 + ((63 - __builtin_clzll(d)) >> 3) + 1;
    i -= 8;
  }
  while (i > begin && row[i - 1] == v) --i;
  return i;
}

// The first index in [i, end) whose byte is `v` (end when none), eight bytes at a time: a byte
// equal to v is a zero byte of w ^ pattern, and the lowest flag of the zero-byte test is exact.
inline std::int32_t findForward(const std::uint8_t* row, std::int32_t i, std::int32_t end, std::uint8_t v) {
  const std::uint64_t pattern = kBytesOfOne * v;
  while (i + 8 <= end) {
    std::uint64_t w;
    std::memcpy(&w, row + i, 8);
    const std::uint64_t x = w ^ pattern;
    if (const std::uint64_t zero = (x - kBytesOfOne) & ~x & (kBytesOfOne << 7)) return i + (__builtin_ctzll(zero) >> 3);
    i += 8;
  }
  while (i < end && row[i] != v) ++i;
  return i;
}

// `tileAt(column, row)`: the source's pixels of one tile as a row pointer and its stride, with an
// identity shared by equal tiles (null data: transparent).
struct TileView {
  const std::uint8_t* data;
  std::size_t stride;
  const void* identity;
};

template <typename TileAt>
class Finder {
 public:
  Finder(Size size, TileAt tileAt, const Options& options, const SelectionMask* selection, Matcher matches)
      : size_(size),
        tileAt_(tileAt),
        options_(options),
        selection_(selection),
        matches_(matches),
        hit_(options.contiguous ? kCandidate : Region::kIn),
        columns_((size.width + kSide - 1) / kSide),
        rows_((size.height + kSide - 1) / kSide),
        width_(std::size_t(size.width)),
        map_(new std::uint8_t[width_ * std::size_t(size.height)]),
        bandReady_(std::size_t(rows_), 0),
        counts_(std::size_t(columns_) * std::size_t(rows_), 0) {}

  Region run(Point seed) {
    std::int32_t minX = seed.x, maxX = seed.x, minY = seed.y, maxY = seed.y;
    if (!options_.contiguous) {
      bool any = false;
      for (std::int32_t band = 0; band < rows_; ++band) ensureBand(band, true);
      for (std::int32_t y = 0; y < size_.height; ++y) {
        const std::uint8_t* row = rowAt(y);
        const std::int32_t lo = std::int32_t(std::find(row, row + width_, Region::kIn) - row);
        if (lo == size_.width) continue;
        std::int32_t hi = size_.width - 1;
        while (row[hi] != Region::kIn) --hi;
        if (!any) minY = y;
        any = true;
        maxY = y;
        minX = std::min(minX, lo);
        maxX = std::max(maxX, hi);
      }
      return finish(Rect{{minX, minY}, {maxX - minX + 1, maxY - minY + 1}});
    }
    // Scanline fill: each popped seed grows into its whole run, whose neighbours above and below
    // push one seed per candidate run. A row's band is computed before the row is first read.
    std::vector<std::uint64_t> stack;
    stack.reserve(kStackReserve);
    const auto push = [&stack](std::int32_t x, std::int32_t y) {
      stack.push_back(std::uint64_t(std::uint32_t(y)) << 32 | std::uint32_t(x));
    };
    ensureBand(seed.y / kSide, false);
    push(seed.x, seed.y);
    while (!stack.empty()) {
      const std::uint64_t top = stack.back();
      stack.pop_back();
      const auto x = std::int32_t(std::uint32_t(top)), y = std::int32_t(top >> 32);
      std::uint8_t* row = rowAt(y);
      if (row[x] != kCandidate) continue;
      const std::int32_t l = skipBackward(row, x, 0, kCandidate);
      const std::int32_t r = skipForward(row, x + 1, size_.width, kCandidate) - 1;
      std::memset(row + l, Region::kIn, std::size_t(r - l + 1));
      countRun(y, l, r + 1);
      minX = std::min(minX, l);
      maxX = std::max(maxX, r);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
      for (const std::int32_t ny : {y - 1, y + 1}) {
        if (ny < 0 || ny >= size_.height) continue;
        ensureBand(ny / kSide, false);
        const std::uint8_t* next = rowAt(ny);
        for (std::int32_t i = findForward(next, l, r + 1, kCandidate); i <= r;
             i = findForward(next, skipForward(next, i, r + 1, kCandidate), r + 1, kCandidate)) {
          push(i, ny);
        }
      }
    }
    return finish(Rect{{minX, minY}, {maxX - minX + 1, maxY - minY + 1}});
  }

 private:
  std::uint8_t* rowAt(std::int32_t y) { return map_.get() + std::size_t(y) * width_; }

  // Computes the candidate bytes of one band of 64 rows (global fills also count per tile).
  void ensureBand(std::int32_t band, bool count) {
    if (bandReady_[std::size_t(band)]) return;
    computeBand(band, count);
  }

  void computeBand(std::int32_t band, bool count) {
    bandReady_[std::size_t(band)] = 1;
    const std::int32_t y0 = band * kSide, h = std::min(kSide, size_.height - y0);
    const void* lastIdentity = nullptr;
    int lastUniform = -1;  // the last non-transparent tile's answer when it matched all (1) or none (0)
    for (std::int32_t column = 0; column < columns_; ++column) {
      const std::int32_t x0 = column * kSide, w = std::min(kSide, size_.width - x0);
      const TileView tile = tileAt_(column, band);
      std::uint32_t hits = 0;
      int uniform = -1;
      if (!tile.data) {
        uniform = matches_(0) ? 1 : 0;
      } else if (tile.identity == lastIdentity && lastUniform >= 0) {
        uniform = lastUniform;  // a shared tile, already compared
      }
      if (uniform >= 0) {
        for (std::int32_t y = 0; y < h; ++y) std::memset(rowAt(y0 + y) + x0, uniform ? hit_ : 0, std::size_t(w));
        hits = uniform ? std::uint32_t(w * h) : 0;
      } else {
        for (std::int32_t y = 0; y < h; ++y) {
          const std::uint8_t* src = tile.data + std::size_t(y) * tile.stride;
          std::uint8_t* out = rowAt(y0 + y) + x0;
          if (matches_.tolerance == 0) {
            for (std::int32_t i = 0; i < w; ++i) {
              out[i] = std::uint8_t(hit_ * (normalised(load(src + std::size_t(i) * 4)) == matches_.seed));
            }
          } else {
            for (std::int32_t i = 0; i < w; ++i) out[i] = std::uint8_t(hit_ * matches_(load(src + std::size_t(i) * 4)));
          }
          for (std::int32_t i = 0; i < w; ++i) hits += out[i] != 0;
        }
        lastIdentity = tile.identity;
        lastUniform = hits == std::uint32_t(w * h) ? 1 : hits == 0 ? 0 : -1;
      }
      if (selection_) hits = applySelection(column, band, x0, y0, w, h);
      if (count) counts_[std::size_t(band) * std::size_t(columns_) + std::size_t(column)] = hits;
    }
  }

  // Clears the unselected pixels of one tile; answers the candidates left.
  std::uint32_t applySelection(std::int32_t column, std::int32_t band, std::int32_t x0, std::int32_t y0, std::int32_t w,
                               std::int32_t h) {
    const SelectionMask::MaskTile* tile = selection_->tile(column, band);
    std::uint32_t hits = 0;
    for (std::int32_t y = 0; y < h; ++y) {
      std::uint8_t* out = rowAt(y0 + y) + x0;
      if (!tile) {
        std::memset(out, 0, std::size_t(w));
        continue;
      }
      const std::uint8_t* sel = tile->data() + std::size_t(y) * kSide;
      for (std::int32_t i = 0; i < w; ++i) {
        if (sel[i] == 0) out[i] = 0;
        hits += out[i] != 0;
      }
    }
    return hits;
  }

  // Adds the run [x0, x1) of row y to the tile counts.
  void countRun(std::int32_t y, std::int32_t x0, std::int32_t x1) {
    std::uint32_t* counts = counts_.data() + std::size_t(y / kSide) * std::size_t(columns_);
    while (x0 < x1) {
      const std::int32_t end = std::min(x1, (x0 / kSide + 1) * kSide);
      counts[x0 / kSide] += std::uint32_t(end - x0);
      x0 = end;
    }
  }

  Region finish(Rect bounds) {
    Region region;
    region.mask = std::move(map_);
    region.tileCounts = std::move(counts_);
    region.tileColumns = columns_;
    region.size = size_;
    region.bounds = bounds;
    return region;
  }

  Size size_;
  TileAt tileAt_;
  Options options_;
  const SelectionMask* selection_;
  Matcher matches_;
  std::uint8_t hit_;
  std::int32_t columns_, rows_;
  std::size_t width_;
  // Uninitialised: a band's bytes are written before they are read (a zeroed buffer would cost a
  // page fault per 4 KiB of canvas even for a one-pixel fill).
  std::unique_ptr<std::uint8_t[]> map_;
  std::vector<std::uint8_t> bandReady_;
  std::vector<std::uint32_t> counts_;
};

template <typename TileAt>
Region find(Size size, TileAt tileAt, Point seed, const Options& options, const SelectionMask* selection) {
  if (seed.x < 0 || seed.y < 0 || seed.x >= size.width || seed.y >= size.height) return {};
  if (selection && (selection->size() != size || selection->value(seed.x, seed.y) == 0)) return {};
  const TileView seedTile = tileAt(seed.x / kSide, seed.y / kSide);
  const std::uint32_t seedWord =
      seedTile.data ? normalised(load(seedTile.data + std::size_t(seed.y % kSide) * seedTile.stride +
                                      std::size_t(seed.x % kSide) * 4))
                    : 0;
  Finder<TileAt> finder(size, tileAt, options, selection, Matcher{seedWord, std::clamp(options.tolerance, 0, 255)});
  return finder.run(seed);
}

}  // namespace

Region findRegion(const TileTable& source, Point seed, const Options& options, const SelectionMask* selection) {
  return find(
      source.size(),
      [&source](std::int32_t column, std::int32_t row) {
        const TilePtr& tile = source.tile(column, row);
        return tile ? TileView{tile->bytes.data(), Tile::kStride, tile.get()} : TileView{nullptr, 0, nullptr};
      },
      seed, options, selection);
}

Region findRegion(const Image& source, Point seed, const Options& options, const SelectionMask* selection) {
  return find(
      source.size(),
      [&source](std::int32_t column, std::int32_t row) {
        const std::uint8_t* data = source.bytes() + std::size_t(row) * kSide * source.stride() + std::size_t(column) * kSide * 4;
        return TileView{data, source.stride(), data};
      },
      seed, options, selection);
}

}  // namespace vl::fill
