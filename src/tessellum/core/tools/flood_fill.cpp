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

// Seeds the stack holds before it first grows.
constexpr std::size_t kStackReserve = 4096;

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
    std::int32_t minX = seed.x, maxX = seed.x, minY = seed.y, maxY = seed.y;
    if (!options_.contiguous) {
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
    // Scanline fill: each popped seed grows into its whole run, whose neighbours above and below
    // push one seed per candidate run. A row's band is computed before the row is first read.
    std::vector<std::uint64_t> stack;
    stack.reserve(kStackReserve);
    ensureBand(seed.y / kSide);
    stack.push_back(std::uint64_t(std::uint32_t(seed.y)) << 32 | std::uint32_t(seed.x));
    while (!stack.empty()) {
      const std::uint64_t top = stack.back();
      stack.pop_back();
      const auto x = std::int32_t(std::uint32_t(top)), y = std::int32_t(top >> 32);
      std::uint64_t* cand = candidateRow(y);
      if ((word(cand, x / kSide) >> (x % kSide) & 1) == 0) continue;  // reached since it was pushed
      // [l, r): the run of candidates through x.
      std::int32_t i = x / kSide;
      std::uint64_t w = ~word(cand, i) & (~0ull << (x % kSide));
      while (w == 0 && ++i < columns_) w = ~word(cand, i);
      const std::int32_t r = i < columns_ ? i * kSide + std::countr_zero(w) : size_.width;
      i = x / kSide;
      w = ~word(cand, i) & lowBits(x % kSide);
      while (w == 0 && i > 0) w = ~word(cand, --i);
      const std::int32_t l = w == 0 ? 0 : i * kSide + kSide - std::countl_zero(w);
      for (i = l / kSide; i <= (r - 1) / kSide; ++i) word(cand, i) &= ~rangeBits(i, l, r);
      minX = std::min(minX, l);
      maxX = std::max(maxX, r - 1);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
      for (const std::int32_t ny : {y - 1, y + 1}) {
        if (ny < 0 || ny >= size_.height) continue;
        if (ny / kSide != y / kSide) ensureBand(ny / kSide);
        // One seed at the start of every candidate run inside [l, r).
        const std::uint64_t* next = candidateRow(ny);
        std::uint64_t carry = 0;
        for (i = l / kSide; i <= (r - 1) / kSide; ++i) {
          const std::uint64_t m = word(next, i) & rangeBits(i, l, r);
          std::uint64_t starts = m & ~(m << 1 | carry);
          carry = m >> 63;
          for (; starts != 0; starts &= starts - 1) {
            stack.push_back(std::uint64_t(std::uint32_t(ny)) << 32 | std::uint32_t(i * kSide + std::countr_zero(starts)));
          }
        }
      }
    }
    // The region: what matched less what is still a candidate, counted per tile.
    for (std::int32_t band = 0; band < rows_; ++band) {
      if (!bandReady_[std::size_t(band)]) continue;
      for (std::int32_t column = 0; column < columns_; ++column) {
        const std::size_t first = (std::size_t(band) * std::size_t(columns_) + std::size_t(column)) * kSide;
        std::uint32_t count = 0;
        for (std::size_t k = first; k < first + kSide; ++k) count += std::uint32_t(popcount(in_[k] &= ~candidates_[k]));
        counts_[std::size_t(band) * std::size_t(columns_) + std::size_t(column)] = count;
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

  // The bits of word `word` that lie in [l, r).
  static std::uint64_t rangeBits(std::int32_t word, std::int32_t l, std::int32_t r) {
    const std::int32_t base = word * kSide;
    return (l > base ? ~0ull << (l - base) : ~0ull) & lowBits(r - base);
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
