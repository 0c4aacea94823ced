#include "tessellum/core/tools/flood_fill.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vl::fill {

namespace {

constexpr std::int32_t kChunk = Tile::kSide;
static_assert(SelectionMask::kSide == Tile::kSide, "selection and layer tiles line up");

// Bytes of the candidate map: a pixel that matches the seed (and is selected), and one the
// contiguous fill has reached.
constexpr std::uint8_t kCandidate = 1;
constexpr std::uint8_t kReached = 2;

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

// `rowAt(y, x0)`: the source pixels of row y from x0 (a multiple of kChunk) for up to kChunk
// pixels, or null where they are all transparent.
template <typename RowAt>
Region find(Size size, RowAt rowAt, Point seed, const Options& options, const SelectionMask* selection) {
  Region region;
  if (seed.x < 0 || seed.y < 0 || seed.x >= size.width || seed.y >= size.height) return region;
  if (selection && (selection->size() != size || selection->value(seed.x, seed.y) == 0)) return region;
  const std::uint8_t* seedRow = rowAt(seed.y, seed.x / kChunk * kChunk);
  const std::uint32_t seedWord = seedRow ? normalised(load(seedRow + std::size_t(seed.x % kChunk) * 4)) : 0;
  const Matcher matches{seedWord, std::clamp(options.tolerance, 0, 255)};
  const bool transparentMatches = matches(0);

  // Every matching (and selected) pixel, found a tile row at a time.
  const std::size_t width = std::size_t(size.width);
  std::vector<std::uint8_t> map(width * std::size_t(size.height));
  for (std::int32_t y = 0; y < size.height; ++y) {
    std::uint8_t* out = map.data() + std::size_t(y) * width;
    for (std::int32_t x0 = 0; x0 < size.width; x0 += kChunk) {
      const std::int32_t n = std::min(kChunk, size.width - x0);
      const std::uint8_t* src = rowAt(y, x0);
      if (!src) {
        std::memset(out + x0, transparentMatches ? kCandidate : 0, std::size_t(n));
      } else if (options.tolerance == 0) {
        for (std::int32_t i = 0; i < n; ++i) out[x0 + i] = normalised(load(src + std::size_t(i) * 4)) == seedWord;
      } else {
        for (std::int32_t i = 0; i < n; ++i) out[x0 + i] = matches(load(src + std::size_t(i) * 4));
      }
      if (selection) {
        const SelectionMask::MaskTile* tile = selection->tile(x0 / kChunk, y / kChunk);
        const std::uint8_t* sel = tile ? tile->data() + std::size_t(y % kChunk) * kChunk : nullptr;
        for (std::int32_t i = 0; i < n; ++i) {
          if (!sel || sel[i] == 0) out[x0 + i] = 0;
        }
      }
    }
  }

  std::int32_t minX = seed.x, maxX = seed.x, minY = seed.y, maxY = seed.y;
  if (!options.contiguous) {
    bool any = false;
    for (std::int32_t y = 0; y < size.height; ++y) {
      const std::uint8_t* row = map.data() + std::size_t(y) * width;
      const std::uint8_t* first = std::find(row, row + width, kCandidate);
      if (first == row + width) continue;
      const std::int32_t lo = std::int32_t(first - row);
      std::int32_t hi = size.width - 1;
      while (row[hi] != kCandidate) --hi;
      if (!any) minY = y;
      any = true;
      maxY = y;
      minX = std::min(minX, lo);
      maxX = std::max(maxX, hi);
    }
    region.mask = std::move(map);
    region.bounds = Rect{{minX, minY}, {maxX - minX + 1, maxY - minY + 1}};
    return region;
  }

  // Scanline fill over the map: each popped seed grows into its whole run, whose neighbours
  // above and below push one seed per candidate run.
  std::vector<std::pair<std::int32_t, std::int32_t>> stack;
  stack.emplace_back(seed.x, seed.y);
  while (!stack.empty()) {
    const auto [x, y] = stack.back();
    stack.pop_back();
    std::uint8_t* row = map.data() + std::size_t(y) * width;
    if (row[x] != kCandidate) continue;
    std::int32_t l = x, r = x;
    while (l > 0 && row[l - 1] == kCandidate) --l;
    while (r + 1 < size.width && row[r + 1] == kCandidate) ++r;
    std::memset(row + l, kReached, std::size_t(r - l + 1));
    minX = std::min(minX, l);
    maxX = std::max(maxX, r);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    for (const std::int32_t ny : {y - 1, y + 1}) {
      if (ny < 0 || ny >= size.height) continue;
      const std::uint8_t* next = map.data() + std::size_t(ny) * width;
      for (std::int32_t i = l; i <= r; ++i) {
        if (next[i] != kCandidate) continue;
        stack.emplace_back(i, ny);
        while (i <= r && next[i] == kCandidate) ++i;
      }
    }
  }
  // Only the reached pixels stay, as 1.
  for (std::int32_t y = 0; y < size.height; ++y) {
    std::uint8_t* row = map.data() + std::size_t(y) * width;
    if (y < minY || y > maxY) {
      std::memset(row, 0, width);
      continue;
    }
    for (std::size_t i = 0; i < width; ++i) row[i] = row[i] == kReached;
  }
  region.mask = std::move(map);
  region.bounds = Rect{{minX, minY}, {maxX - minX + 1, maxY - minY + 1}};
  return region;
}

}  // namespace

Region findRegion(const TileTable& source, Point seed, const Options& options, const SelectionMask* selection) {
  return find(
      source.size(),
      [&source](std::int32_t y, std::int32_t x0) -> const std::uint8_t* {
        const TilePtr& tile = source.tile(x0 / Tile::kSide, y / Tile::kSide);
        return tile ? tile->row(y % Tile::kSide) : nullptr;
      },
      seed, options, selection);
}

Region findRegion(const Image& source, Point seed, const Options& options, const SelectionMask* selection) {
  return find(
      source.size(),
      [&source](std::int32_t y, std::int32_t x0) -> const std::uint8_t* {
        return source.bytes() + std::size_t(y) * source.stride() + std::size_t(x0) * 4;
      },
      seed, options, selection);
}

}  // namespace vl::fill
