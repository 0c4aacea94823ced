#include "tessellum/core/tools/flood_fill.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vl::fill {

namespace {

constexpr std::int32_t kSide = Tile::kSide;
static_assert(SelectionMask::kSide == Tile::kSide && Region::kTileSide == Tile::kSide && kSide == 64,
              "a tile's row is one word of bits, and tiles line up");

// Tiles the stack holds before it first grows.
constexpr std::size_t kStackReserve = 1024;

// Transparent pixels compare as one colour.
inline std::uint32_t normalised(std::uint32_t word) { return (word >> 24) == 0 ? 0 : word; }

inline std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

// The low `n` bits (0...64).
inline std::uint64_t lowBits(std::int32_t n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }

// Without a popcount instruction in the baseline target, std::popcount is a library call.
inline std::int32_t popcount(std::uint64_t w) {
  w -= (w >> 1) & 0x5555555555555555ull;
  w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
  w = (w + (w >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return std::int32_t((w * 0x0101010101010101ull) >> 56);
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

  // Bit i set when pixel i of the `count` (at most 64) pixels at `src` matches.
  std::uint64_t bits(const std::uint8_t* src, std::int32_t count) const {
    std::uint64_t out = 0;
    std::int32_t i = 0;
#if defined(__SSE2__)
    const __m128i seedV = _mm_set1_epi32(std::int32_t(seed));
    const __m128i alpha = _mm_set1_epi32(std::int32_t(0xff000000u));
    const __m128i tol = _mm_set1_epi8(char(std::uint8_t(tolerance)));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
      __m128i e[4];
      for (int k = 0; k < 4; ++k) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + std::size_t(i + 4 * k) * 4));
        v = _mm_andnot_si128(_mm_cmpeq_epi32(_mm_and_si128(v, alpha), zero), v);
        if (tolerance == 0) {
          e[k] = _mm_cmpeq_epi32(v, seedV);
        } else {
          const __m128i distance = _mm_or_si128(_mm_subs_epu8(v, seedV), _mm_subs_epu8(seedV, v));
          e[k] = _mm_cmpeq_epi32(_mm_subs_epu8(distance, tol), zero);
        }
      }
      const __m128i packed = _mm_packs_epi16(_mm_packs_epi32(e[0], e[1]), _mm_packs_epi32(e[2], e[3]));
      out |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(packed))) << i;
    }
#endif
    for (; i < count; ++i) out |= std::uint64_t((*this)(load(src + std::size_t(i) * 4))) << i;
    return out;
  }
};

// The selected pixels (value > 0) of one selection row of 64 bytes.
inline std::uint64_t selectedBits(const std::uint8_t* row) {
#if defined(__SSE2__)
  std::uint64_t unselected = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 * k));
    unselected |= std::uint64_t(std::uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())))) << (16 * k);
  }
  return ~unselected;
#else
  std::uint64_t selected = 0;
  for (int i = 0; i < 64; ++i) selected |= std::uint64_t(row[i] != 0) << i;
  return selected;
#endif
}

// `tileAt(column, row)`: the source's pixels of one tile as a row pointer and its stride, with an
// identity shared by equal tiles (null data: transparent).
struct TileView {
  const std::uint8_t* data;
  std::size_t stride;
  const void* identity;
};

// Works on bits laid out as in Region (a tile's rows are consecutive words, so a step up or down
// stays in the cache line). `in_` holds the matching (and selected) pixels, the region itself of a
// global fill; `candidates_` those of them the contiguous fill has not reached yet, so that its
// region is in_ & ~candidates_ at the end. A band of 64 rows is computed when first read.
template <typename TileAt>
class Finder {
 public:
  Finder(Size size, TileAt tileAt, const Options& options, const SelectionMask* selection, Matcher matches)
      : size_(size),
        tileAt_(tileAt),
        options_(options),
        selection_(selection),
        matches_(matches),
        columns_((size.width + kSide - 1) / kSide),
        rows_((size.height + kSide - 1) / kSide),
        words_(std::size_t(columns_) * std::size_t(rows_) * kSide),
        in_(new std::uint64_t[words_]),
        candidates_(options.contiguous ? new std::uint64_t[words_] : nullptr),
        bandReady_(std::size_t(rows_), 0),
        counts_(std::size_t(columns_) * std::size_t(rows_), 0) {}

  Region run(Point seed) {
    if (!options_.contiguous) {
      std::int32_t minX = seed.x, maxX = seed.x, minY = seed.y, maxY = seed.y;
      bool any = false;
      for (std::int32_t band = 0; band < rows_; ++band) ensureBand(band);
      for (std::int32_t y = 0; y < size_.height; ++y) {
        const std::uint64_t* row = inRow(y);
        std::int32_t lo = 0;
        while (lo < columns_ && row[std::size_t(lo) * kSide] == 0) ++lo;
        if (lo == columns_) continue;
        std::int32_t hi = columns_ - 1;
        while (row[std::size_t(hi) * kSide] == 0) --hi;
        if (!any) minY = y;
        any = true;
        maxY = y;
        minX = std::min(minX, lo * kSide + std::countr_zero(row[std::size_t(lo) * kSide]));
        maxX = std::max(maxX, hi * kSide + 63 - std::countl_zero(row[std::size_t(hi) * kSide]));
      }
      return finish(Rect{{minX, minY}, {maxX - minX + 1, maxY - minY + 1}});
    }
    // Tile by tile: a tile waits in the stack with the rows of it that a neighbour's growth may
    // seed. Working on a tile takes its lowest such row, seeds it from the reached pixels above,
    // below and across the tile's sides, grows the seeds into their whole runs within the row at
    // once, and marks the rows (in this tile or a neighbouring one) whose candidates the new bits
    // touch, until no row of the tile is marked.
    ensureBand(seed.y / kSide);
    pending_.assign(counts_.size(), 0);
    stack_.reserve(kStackReserve);
    const std::size_t seedTile = std::size_t(seed.y / kSide) * std::size_t(columns_) + std::size_t(seed.x / kSide);
    pending_[seedTile] = 1ull << (seed.y % kSide);
    settle(seedTile, seed.y % kSide, 1ull << (seed.x % kSide));
    while (!stack_.empty()) {
      const std::size_t tile = stack_.back();
      stack_.pop_back();
      settle(tile, -1, 0);
    }
    // The region: what matched less what is still a candidate, counted and bounded per tile.
    std::int32_t minX = size_.width, maxX = -1, minY = size_.height, maxY = -1;
    for (std::int32_t band = 0; band < rows_; ++band) {
      if (!bandReady_[std::size_t(band)]) continue;
      for (std::int32_t column = 0; column < columns_; ++column) {
        const std::size_t first = (std::size_t(band) * std::size_t(columns_) + std::size_t(column)) * kSide;
        std::uint32_t count = 0;
        std::uint64_t any = 0;
        std::int32_t top = kSide, bottom = -1;
        for (std::int32_t y = 0; y < kSide; ++y) {
          const std::uint64_t w = in_[first + std::size_t(y)] &= ~candidates_[first + std::size_t(y)];
          if (w == 0) continue;
          count += std::uint32_t(popcount(w));
          any |= w;
          top = std::min(top, y);
          bottom = y;
        }
        counts_[std::size_t(band) * std::size_t(columns_) + std::size_t(column)] = count;
        if (count == 0) continue;
        minX = std::min(minX, column * kSide + std::countr_zero(any));
        maxX = std::max(maxX, column * kSide + 63 - std::countl_zero(any));
        minY = std::min(minY, band * kSide + top);
        maxY = std::max(maxY, band * kSide + bottom);
      }
    }
    return finish(Rect{{minX, minY}, {maxX - minX + 1, maxY - minY + 1}});
  }

 private:
  // Row y's word of tile column 0; word(row, i) is that of column i.
  std::size_t rowOffset(std::int32_t y) const {
    return std::size_t(y / kSide) * std::size_t(columns_) * kSide + std::size_t(y % kSide);
  }
  std::uint64_t* inRow(std::int32_t y) { return in_.get() + rowOffset(y); }
  std::uint64_t* candidateRow(std::int32_t y) { return candidates_.get() + rowOffset(y); }
  static std::uint64_t& word(std::uint64_t* row, std::int32_t column) { return row[std::size_t(column) * kSide]; }
  static std::uint64_t word(const std::uint64_t* row, std::int32_t column) { return row[std::size_t(column) * kSide]; }

  // The runs of set bits of `open` that hold a bit of `seeds` (a subset of `open`; none when it
  // is empty): upwards by the carry of open + seeds, downwards by doubling shifts.
  static std::uint64_t runsThrough(std::uint64_t open, std::uint64_t seeds) {
    const std::uint64_t up = (((open + seeds) ^ open ^ seeds) | seeds) & open;
    std::uint64_t down = seeds, pass = open;
    down |= pass & (down >> 1), pass &= pass >> 1;
    down |= pass & (down >> 2), pass &= pass >> 2;
    down |= pass & (down >> 4), pass &= pass >> 4;
    down |= pass & (down >> 8), pass &= pass >> 8;
    down |= pass & (down >> 16), pass &= pass >> 16;
    down |= pass & (down >> 32);
    return up | down;
  }

  // The reached pixels of row `y` of a tile's words.
  static std::uint64_t reached(const std::uint64_t* in, const std::uint64_t* candidates, std::int32_t y) {
    return in[y] & ~candidates[y];
  }

  // Marks rows of tile `tile` to be seeded again, putting the tile in the stack if it was not.
  void mark(std::size_t tile, std::uint64_t rows) {
    if (pending_[tile] == 0) stack_.push_back(std::uint32_t(tile));
    pending_[tile] |= rows;
  }

  // Works on tile `tile` (band-major index) until none of its rows is marked; row `seedRow` also
  // takes `seeds`.
  void settle(std::size_t tile, std::int32_t seedRow, std::uint64_t seeds) {
    static constexpr std::uint64_t kNothing[kSide] = {};
    const auto band = std::int32_t(tile / std::size_t(columns_)), column = std::int32_t(tile % std::size_t(columns_));
    const std::size_t up = tile - std::size_t(columns_), down = tile + std::size_t(columns_);
    std::uint64_t* in = in_.get() + tile * kSide;
    std::uint64_t* cand = candidates_.get() + tile * kSide;
    const std::uint64_t* inLeft = column > 0 ? in - kSide : kNothing;
    const std::uint64_t* candLeft = column > 0 ? cand - kSide : kNothing;
    const std::uint64_t* inRight = column + 1 < columns_ ? in + kSide : kNothing;
    const std::uint64_t* candRight = column + 1 < columns_ ? cand + kSide : kNothing;
    // The neighbours above and below change only while they are worked on, not during this.
    const std::uint64_t top = band > 0 && bandReady_[std::size_t(band - 1)]
                                  ? reached(in_.get() + up * kSide, candidates_.get() + up * kSide, kSide - 1)
                                  : 0;
    const std::uint64_t bottom = band + 1 < rows_ && bandReady_[std::size_t(band + 1)]
                                     ? reached(in_.get() + down * kSide, candidates_.get() + down * kSide, 0)
                                     : 0;
    std::uint64_t rows = pending_[tile];
    pending_[tile] = 0;
    while (rows != 0) {
      const auto y = std::int32_t(std::countr_zero(rows));
      rows &= rows - 1;
      const std::uint64_t open = cand[y];
      if (open == 0) continue;
      std::uint64_t from = (y > 0 ? reached(in, cand, y - 1) : top) | (y < kSide - 1 ? reached(in, cand, y + 1) : bottom) |
                           reached(inLeft, candLeft, y) >> 63 | reached(inRight, candRight, y) << 63;
      if (y == seedRow) from |= seeds;
      from &= open;
      if (from == 0) continue;
      const std::uint64_t grown = runsThrough(open, from);
      cand[y] = open & ~grown;
      if (y > 0) {
        if ((cand[y - 1] & grown) != 0) rows |= 1ull << (y - 1);
      } else if (band > 0) {
        ensureBand(band - 1);
        if ((candidates_[up * kSide + kSide - 1] & grown) != 0) mark(up, 1ull << (kSide - 1));
      }
      if (y < kSide - 1) {
        if ((cand[y + 1] & grown) != 0) rows |= 1ull << (y + 1);
      } else if (band + 1 < rows_) {
        ensureBand(band + 1);
        if ((candidates_[down * kSide] & grown) != 0) mark(down, 1);
      }
      if ((grown & candLeft[y] >> 63 & 1) != 0) mark(tile - 1, 1ull << y);
      if ((grown >> 63 & candRight[y]) != 0) mark(tile + 1, 1ull << y);
    }
  }

  void ensureBand(std::int32_t band) {
    if (bandReady_[std::size_t(band)]) return;
    computeBand(band);
  }

  // The matching bits of one band of 64 rows (also the candidates of a contiguous fill); a global
  // fill counts them per tile.
  void computeBand(std::int32_t band) {
    bandReady_[std::size_t(band)] = 1;
    const std::int32_t y0 = band * kSide, h = std::min(kSide, size_.height - y0);
    const void* lastIdentity = nullptr;
    int lastUniform = -1;  // the last non-transparent tile's answer when it matched all (1) or none (0)
    for (std::int32_t column = 0; column < columns_; ++column) {
      const std::int32_t x0 = column * kSide, w = std::min(kSide, size_.width - x0);
      const std::uint64_t valid = lowBits(w);
      const TileView tile = tileAt_(column, band);
      const std::size_t first = (std::size_t(band) * std::size_t(columns_) + std::size_t(column)) * kSide;
      std::uint64_t* out = in_.get() + first;
      std::uint32_t hits = 0;
      int uniform = -1;
      if (!tile.data) {
        uniform = matches_(0) ? 1 : 0;
      } else if (tile.identity == lastIdentity && lastUniform >= 0) {
        uniform = lastUniform;  // a shared tile, already compared
      }
      if (uniform >= 0) {
        std::fill(out, out + h, uniform ? valid : 0);
        hits = uniform ? std::uint32_t(w * h) : 0;
      } else {
        for (std::int32_t y = 0; y < h; ++y) {
          out[y] = matches_.bits(tile.data + std::size_t(y) * tile.stride, w);
          hits += std::uint32_t(popcount(out[y]));
        }
        lastIdentity = tile.identity;
        lastUniform = hits == std::uint32_t(w * h) ? 1 : hits == 0 ? 0 : -1;
      }
      std::fill(out + h, out + kSide, 0);
      if (selection_) hits = applySelection(column, band, h, out);
      if (options_.contiguous) {
        std::copy(out, out + kSide, candidates_.get() + first);
      } else {
        counts_[std::size_t(band) * std::size_t(columns_) + std::size_t(column)] = hits;
      }
    }
  }

  // Clears the unselected pixels of one tile's rows; answers the pixels left.
  std::uint32_t applySelection(std::int32_t column, std::int32_t band, std::int32_t h, std::uint64_t* out) {
    const SelectionMask::MaskTile* tile = selection_->tile(column, band);
    std::uint32_t hits = 0;
    for (std::int32_t y = 0; y < h; ++y) {
      out[y] = tile ? out[y] & selectedBits(tile->data() + std::size_t(y) * kSide) : 0;
      hits += std::uint32_t(popcount(out[y]));
    }
    return hits;
  }

  Region finish(Rect bounds) {
    Region region;
    region.bits = std::move(in_);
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
  std::int32_t columns_, rows_;
  std::size_t words_;
  // Uninitialised: a band's words are written before they are read.
  std::unique_ptr<std::uint64_t[]> in_;
  std::unique_ptr<std::uint64_t[]> candidates_;
  std::vector<std::uint8_t> bandReady_;
  std::vector<std::uint32_t> counts_;
  // The contiguous fill's tiles waiting, and per tile the rows of it to seed again.
  std::vector<std::uint32_t> stack_;
  std::vector<std::uint64_t> pending_;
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
