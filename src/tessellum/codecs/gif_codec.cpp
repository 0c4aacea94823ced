// GIF through giflib: the first frame read record by record (never the whole file), and a
// one-frame writer with an exact or median-cut palette. giflib reports errors by return codes,
// checked at every call.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "tessellum/codecs/c_buffer.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/gif_reading.h"
#include "tessellum/core/huge_pages.h"

namespace vl::codecs {

namespace {

// A pixel counts as transparent in a GIF below this alpha.
constexpr std::uint8_t kGifAlphaThreshold = 128;
// The most palette entries an image keeps for its colours (one more is left for transparency).
constexpr std::size_t kGifMaxColors = 255;
// Extension blocks skipped before the first image; a hostile file could hold millions.
constexpr int kMaxRecordsBeforeImage = 4096;

}  // namespace

// Reads records only until the first image and decodes that frame alone. A transparent index from
// a graphics control extension before the image is kept.
ImagePtr decodeGIF(const std::uint8_t* bytes, std::size_t size) {
  ByteReader reader(bytes, size);
  GifHandle gif = openGif(reader);
  if (!gif) return nullptr;
  // -1 never equals a palette index (0 to 255), so no pixel is skipped when there is no graphics
  // control extension.
  int transparent = -1;
  try {
    // After kMaxRecordsBeforeImage records without an image the loop ends and the function answers
    // null.
    for (int records = 0; records < kMaxRecordsBeforeImage; ++records) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return nullptr;
      // The file ended before any image, so there is no picture to return.
      if (type == TERMINATE_RECORD_TYPE) return nullptr;
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return nullptr;
        // block[0] is the sub-block length; a graphics control block needs four bytes. When
        // several come before the image, the last one sets `transparent`.
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
          GraphicsControlBlock control{};
          if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
        }
        // Every remaining sub-block must be consumed before the next record type can be read.
        while (block) {
          if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) return nullptr;
        }
        continue;
      }
      if (type != IMAGE_DESC_RECORD_TYPE) return nullptr;
      if (DGifGetImageDesc(gif.get()) != GIF_OK) return nullptr;
      const GifImageDesc& frame = gif->Image;
      // The frame is bounded before anything is allocated; negative offsets would place rows
      // outside the buffer.
      if (frame.Width < 1 || frame.Height < 1 || frame.Width > kMaxSide || frame.Height > kMaxSide ||
          frame.Left < 0 || frame.Top < 0)
        return nullptr;
      // The logical screen; a zero or too small screen grows to hold the frame.
      const Size screen{std::max(gif->SWidth, frame.Left + frame.Width), std::max(gif->SHeight, frame.Top + frame.Height)};
      // Example: SWidth 0, Left 10 and Width 20 give a screen 30 wide.
      if (!isValidCanvasSize(screen)) return nullptr;
      const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
      // The frame's local colour map wins; without it the global one is used, and a frame with
      // neither is refused.
      if (!map || !map->Colors) return nullptr;
      // Checked before the screen-sized buffer is allocated.
      if (!gifDataCanFill(gif.get())) return nullptr;
      Data rgba = detail::largeBuffer(std::size_t(screen.width) * std::size_t(screen.height) * 4);
      std::vector<GifPixelType> line(std::size_t(frame.Width));
      auto storeRow = [&](std::int32_t row) {
        std::uint8_t* out = rgba.data() + (std::size_t(frame.Top + row) * screen.width + frame.Left) * 4;
        for (std::int32_t x = 0; x < frame.Width; ++x, out += 4) {
          const int index = line[std::size_t(x)];
          // Transparent indexes, and indexes past the map (index 7 in a four-colour map), leave
          // the pixel as the buffer already holds it.
          if (index == transparent || index >= map->ColorCount) continue;
          const GifColorType& c = map->Colors[index];
          out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
        }
      };
      if (!readGifRows(gif.get(), line, storeRow)) return nullptr;
      return makeImage(screen, std::move(rgba));
    }
  } catch (const std::bad_alloc&) {
    // Allocation failure is reported and the result is null.
    detail::reportOutOfMemory();
  }
  return nullptr;
}

namespace {

// `index` maps every opaque colour of the image to its palette slot, so the writer can look up any
// opaque pixel.
struct Quantized {
  std::vector<std::uint32_t> palette;                    // 0x00BBGGRR
  std::unordered_map<std::uint32_t, std::uint8_t> index;  // colour -> palette index
};

struct ColorCount {
  std::uint32_t rgb;
  std::uint32_t count;
};

// Axis 0 is red, 1 green and 2 blue, matching the 0x00BBGGRR packing.
std::uint8_t channel(std::uint32_t rgb, int axis) { return std::uint8_t(rgb >> (8 * axis)); }

// Median cut: the box with the widest channel range is split at its count-weighted median along
// that channel until there are `maxColors` boxes; each box's colour is its weighted mean.
Quantized quantize(const Image& image, std::size_t maxColors) {
  std::unordered_map<std::uint32_t, std::uint32_t> histogram;
  const std::uint8_t* p = image.bytes();
  const std::size_t count = std::size_t(image.width()) * std::size_t(image.height());
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    // Pixels below the threshold count toward no colour.
    if (p[3] < kGifAlphaThreshold) continue;
    ++histogram[std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16];
  }
  std::vector<ColorCount> colors;
  colors.reserve(histogram.size());
  for (const auto& [rgb, n] : histogram) colors.push_back({rgb, n});
  // Sorting by packed value keeps the palette free of hash-map order, so the same image always
  // gives the same palette.
  std::sort(colors.begin(), colors.end(), [](const ColorCount& a, const ColorCount& b) { return a.rgb < b.rgb; });
  Quantized result;
  // An image with no opaque pixels gives an empty palette.
  if (colors.size() <= maxColors) {
    for (const ColorCount& c : colors) {
      result.index[c.rgb] = std::uint8_t(result.palette.size());
      result.palette.push_back(c.rgb);
    }
    return result;
  }
  struct Box {
    std::size_t begin, end;
    int axis;
    int range;
  };
  // Starting the range at -1 lets a box of one colour still record axis 0 with range 0; on a tie
  // the first axis is kept.
  auto measure = [&](std::size_t begin, std::size_t end) {
    Box box{begin, end, 0, -1};
    for (int axis = 0; axis < 3; ++axis) {
      int lo = 255, hi = 0;
      for (std::size_t i = begin; i < end; ++i) {
        lo = std::min<int>(lo, channel(colors[i].rgb, axis));
        hi = std::max<int>(hi, channel(colors[i].rgb, axis));
      }
      if (hi - lo > box.range) box.axis = axis, box.range = hi - lo;
    }
    return box;
  };
  std::vector<Box> boxes{measure(0, colors.size())};
  while (boxes.size() < maxColors) {
    // A box of one colour ranks as -1, below any box that can be split; when even the widest
    // cannot be split, the loop stops.
    auto widest = std::max_element(boxes.begin(), boxes.end(), [](const Box& a, const Box& b) {
      return (a.end - a.begin > 1 ? a.range : -1) < (b.end - b.begin > 1 ? b.range : -1);
    });
    if (widest->end - widest->begin < 2) break;
    const Box box = *widest;
    // Each box is a contiguous slice of `colors`, so sorting this slice leaves the other boxes
    // intact.
    std::sort(colors.begin() + std::ptrdiff_t(box.begin), colors.begin() + std::ptrdiff_t(box.end),
              [axis = box.axis](const ColorCount& a, const ColorCount& b) {
                return channel(a.rgb, axis) < channel(b.rgb, axis);
              });
    std::uint64_t total = 0, running = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) total += colors[i].count;
    // The split is the first point where the running count reaches half the total, and it stops
    // one before the end, so both halves are non-empty. Counts 5, 1, 1, 1 (total 8) give 5 after
    // the first entry, so the split is {5} and {1, 1, 1}.
    std::size_t split = box.begin + 1;
    for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
      running += colors[i].count;
      split = i + 1;
      if (running * 2 >= total) break;
    }
    *widest = measure(box.begin, split);
    boxes.push_back(measure(split, box.end));
  }
  for (const Box& box : boxes) {
    std::uint64_t sum[3] = {0, 0, 0}, total = 0;
    for (std::size_t i = box.begin; i < box.end; ++i) {
      for (int axis = 0; axis < 3; ++axis) sum[axis] += std::uint64_t(channel(colors[i].rgb, axis)) * colors[i].count;
      total += colors[i].count;
    }
    std::uint32_t mean = 0;
    // A rounded, count-weighted mean; `total` is non-zero because every box holds at least one
    // counted colour. Red 10 counted 3 times and red 20 once: (50 + 2) / 4 = 13.
    for (int axis = 0; axis < 3; ++axis) mean |= std::uint32_t((sum[axis] + total / 2) / total) << (8 * axis);
    const auto slot = std::uint8_t(result.palette.size());
    result.palette.push_back(mean);
    for (std::size_t i = box.begin; i < box.end; ++i) result.index[colors[i].rgb] = slot;
  }
  return result;
}

// giflib's output callback: it appends to the CBuffer in UserData, and answering 0 on failure
// reports a short write to giflib.
int writeToBuffer(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<CBuffer*>(gif->UserData);
  return count >= 0 && cBufferAppend(out, bytes, std::size_t(count)) ? count : 0;
}

}  // namespace

// Empty on allocation failure, and also for an image without opaque pixels.
std::vector<std::uint32_t> gifPalette(const Image& image, std::size_t maxColors) {
  try {
    return quantize(image, maxColors).palette;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return {};
  }
}

std::optional<Data> encodeGIF(const Image& image) {
  CBuffer out = kEmptyCBuffer;
  struct Cleanup {
    CBuffer* out;
    ColorMapObject* map = nullptr;
    ~Cleanup() {
      // The return's cBufferTake runs before this destructor, so the buffer is freed only after
      // the result is taken.
      cBufferFree(out);
      if (map) GifFreeMapObject(map);
    }
  } cleanup{&out};
  try {
    const Quantized quantized = quantize(image, kGifMaxColors);
    const std::uint8_t* p = image.bytes();
    const std::size_t pixelCount = std::size_t(image.width()) * std::size_t(image.height());
    bool hasTransparency = false;
    for (std::size_t i = 0; i < pixelCount && !hasTransparency; ++i) hasTransparency = p[i * 4 + 3] < kGifAlphaThreshold;
    // The slot just after the colours; with at most 255 colours it stays at most 255.
    const int transparentIndex = hasTransparency ? int(quantized.palette.size()) : -1;
    const std::size_t used = quantized.palette.size() + (hasTransparency ? 1 : 0);
    // The smallest power of two, at least 2, that holds colours and transparency: 5 colours plus
    // transparency need 6, so the map has 8 entries.
    int mapSize = 2;
    while (std::size_t(mapSize) < used) mapSize *= 2;
    std::vector<GifColorType> colors(std::size_t(mapSize), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < quantized.palette.size(); ++i) {
      const std::uint32_t c = quantized.palette[i];
      colors[i] = GifColorType{GifByteType(c), GifByteType(c >> 8), GifByteType(c >> 16)};
    }
    cleanup.map = GifMakeMapObject(mapSize, colors.data());
    if (!cleanup.map) return std::nullopt;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, writeToBuffer, &error);
    if (!gif) return std::nullopt;
    // From here every failure still closes the file (which frees giflib's own state).
    bool ok = true;
    // `true` asks giflib for GIF89, which the graphics control extension needs.
    EGifSetGifVersion(gif, true);
    ok = EGifPutScreenDesc(gif, image.width(), image.height(), 8, 0, cleanup.map) == GIF_OK;
    if (ok && hasTransparency) {
      GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, transparentIndex};
      GifByteType block[4];
      EGifGCBToExtension(&control, block);
      ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) == GIF_OK;
    }
    // A null local map makes the frame use the screen's global map.
    ok = ok && EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
    std::vector<GifPixelType> line(std::size_t(image.width()));
    for (std::int32_t y = 0; ok && y < image.height(); ++y) {
      const std::uint8_t* row = image.bytes() + std::size_t(y) * image.stride();
      for (std::int32_t x = 0; x < image.width(); ++x, row += 4) {
        // at() always finds the colour, because quantize indexed every pixel at or above the same
        // threshold.
        line[std::size_t(x)] = row[3] < kGifAlphaThreshold
                                   ? GifPixelType(transparentIndex)
                                   : quantized.index.at(std::uint32_t(row[0]) | std::uint32_t(row[1]) << 8 |
                                                        std::uint32_t(row[2]) << 16);
      }
      ok = EGifPutLine(gif, line.data(), image.width()) == GIF_OK;
    }
    // The file is closed even after a failed call, which frees giflib's own state.
    if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
    if (!ok) return std::nullopt;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
  return cBufferTake(&out);
}

}  // namespace vl::codecs
