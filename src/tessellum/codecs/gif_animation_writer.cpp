// The animated GIF writer, through giflib. Each frame after the first is cut down to the
// rectangle that differs from what a viewer shows before it, with unchanged pixels made
// transparent; when a pixel must become transparent, the frame before it is disposed to the
// background over a rectangle that covers it. The writer replays what a viewer does, so every
// displayed frame equals the thresholded input (up to quantisation).
#include <gif_lib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "tessellum/codecs/c_buffer.h"
#include "tessellum/codecs/formats.h"

namespace vl::codecs {

namespace {

constexpr std::uint8_t kAlphaThreshold = 128;
// Colours per palette; one more index is kept for transparency.
constexpr std::size_t kMaxColors = 255;
// Viewers show shorter delays at their own speed.
constexpr int kMinDelayCentiseconds = 2;
constexpr std::uint32_t kOpaque = 0xff000000u;

struct Box {
  std::int32_t x0, y0, x1, y1;  // half-open; empty when x1 <= x0
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  void add(std::int32_t x, std::int32_t y) {
    if (empty()) {
      *this = {x, y, x + 1, y + 1};
      return;
    }
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
  }
  void add(const Box& other) {
    if (other.empty()) return;
    add(other.x0, other.y0);
    add(other.x1 - 1, other.y1 - 1);
  }
};

// The picture as words: 0 for a transparent pixel, else 0xFF<<24 | blue<<16 | green<<8 | red.
std::vector<std::uint32_t> thresholded(const Image& image) {
  const std::size_t count = std::size_t(image.width()) * std::size_t(image.height());
  std::vector<std::uint32_t> words(count);
  const std::uint8_t* p = image.bytes();
  for (std::size_t i = 0; i < count; ++i, p += 4)
    words[i] = p[3] < kAlphaThreshold ? 0 : kOpaque | std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
  return words;
}

int writeAnimationBytes(GifFileType* gif, const GifByteType* bytes, int count) {
  auto* out = static_cast<CBuffer*>(gif->UserData);
  return count >= 0 && cBufferAppend(out, bytes, std::size_t(count)) ? count : 0;
}

struct MapDeleter {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};
using ColorMap = std::unique_ptr<ColorMapObject, MapDeleter>;

// A palette with its lookup; colours outside it go to the nearest entry.
struct Palette {
  std::vector<std::uint32_t> colors;  // 0x00BBGGRR
  std::unordered_map<std::uint32_t, std::uint8_t> index;

  std::uint8_t lookup(std::uint32_t rgb) {
    const auto found = index.find(rgb);
    if (found != index.end()) return found->second;
    int best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < colors.size(); ++i) {
      long distance = 0;
      for (int axis = 0; axis < 3; ++axis) {
        const long d = long((rgb >> (8 * axis)) & 0xff) - long((colors[i] >> (8 * axis)) & 0xff);
        distance += d * d;
      }
      if (bestDistance < 0 || distance < bestDistance) bestDistance = distance, best = int(i);
    }
    index.emplace(rgb, std::uint8_t(best));
    return std::uint8_t(best);
  }

  // The giflib colour map: the colours, then the transparent slot, padded to a power of two.
  ColorMap makeMap() const {
    int size = 2;
    while (std::size_t(size) < colors.size() + 1) size *= 2;
    std::vector<GifColorType> entries(std::size_t(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < colors.size(); ++i)
      entries[i] = GifColorType{GifByteType(colors[i]), GifByteType(colors[i] >> 8), GifByteType(colors[i] >> 16)};
    return ColorMap(GifMakeMapObject(size, entries.data()));
  }
};

Palette exactPalette(const std::unordered_set<std::uint32_t>& rgbs) {
  Palette palette;
  palette.colors.assign(rgbs.begin(), rgbs.end());
  std::sort(palette.colors.begin(), palette.colors.end());
  for (std::size_t i = 0; i < palette.colors.size(); ++i) palette.index[palette.colors[i]] = std::uint8_t(i);
  return palette;
}

int delayCentiseconds(double seconds) {
  // Through whole milliseconds, so that 0.155 s gives 16 and not 15 (0.155 is just below in binary).
  const long milliseconds = std::lround(seconds * 1000);
  return std::max<int>(kMinDelayCentiseconds, int((milliseconds + 5) / 10));
}

}  // namespace

std::optional<Data> encodeAnimatedGIF(const std::vector<TimedFrame>& frames, bool loop) {
  if (frames.empty()) return std::nullopt;
  const Size size = frames.front().image->size();
  for (const TimedFrame& frame : frames)
    if (!frame.image || frame.image->size() != size) return std::nullopt;
  CBuffer out = kEmptyCBuffer;
  struct Cleanup {
    CBuffer* out;
    GifFileType* gif = nullptr;
    ~Cleanup() {
      if (gif) {
        int error = 0;
        EGifCloseFile(gif, &error);
      }
      cBufferFree(out);
    }
  } cleanup{&out};
  try {
    const std::size_t pixelCount = std::size_t(size.width) * std::size_t(size.height);
    // One palette for the whole file when every opaque colour of every frame fits.
    std::unordered_set<std::uint32_t> all;
    for (const TimedFrame& frame : frames) {
      const std::uint8_t* p = frame.image->bytes();
      for (std::size_t i = 0; i < pixelCount && all.size() <= kMaxColors; ++i, p += 4)
        if (p[3] >= kAlphaThreshold) all.insert(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16);
      if (all.size() > kMaxColors) break;
    }
    const bool shared = all.size() <= kMaxColors;
    Palette globalPalette;
    ColorMap globalMap;
    if (shared) {
      globalPalette = exactPalette(all);
      globalMap = globalPalette.makeMap();
      if (!globalMap) return std::nullopt;
    }

    int error = 0;
    cleanup.gif = EGifOpen(&out, writeAnimationBytes, &error);
    if (!cleanup.gif) return std::nullopt;
    GifFileType* gif = cleanup.gif;
    EGifSetGifVersion(gif, true);
    if (EGifPutScreenDesc(gif, size.width, size.height, 8, 0, globalMap.get()) != GIF_OK) return std::nullopt;
    if (loop) {
      static const GifByteType kName[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
      static const GifByteType kForever[] = {1, 0, 0};  // sub-block 1: loop count 0 = forever
      if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK ||
          EGifPutExtensionBlock(gif, sizeof kName, kName) != GIF_OK ||
          EGifPutExtensionBlock(gif, sizeof kForever, kForever) != GIF_OK || EGifPutExtensionTrailer(gif) != GIF_OK)
        return std::nullopt;
    }

    // What a viewer shows before the next frame is drawn (after the previous frame's disposal).
    std::vector<std::uint32_t> base(pixelCount, 0);
    std::vector<std::uint32_t> current = thresholded(*frames[0].image), next;
    std::vector<GifPixelType> line;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (i + 1 < frames.size()) next = thresholded(*frames[i + 1].image);
      Box box{0, 0, 0, 0};
      if (i == 0) {
        box = {0, 0, size.width, size.height};
      } else {
        for (std::int32_t y = 0; y < size.height; ++y)
          for (std::int32_t x = 0; x < size.width; ++x)
            if (base[std::size_t(y) * size.width + x] != current[std::size_t(y) * size.width + x]) box.add(x, y);
      }
      // Pixels shown now that the next frame needs transparent: clear them by disposing of this
      // frame to the background over a rectangle that holds them.
      Box clear{0, 0, 0, 0};
      if (i + 1 < frames.size()) {
        for (std::int32_t y = 0; y < size.height; ++y)
          for (std::int32_t x = 0; x < size.width; ++x) {
            const std::size_t k = std::size_t(y) * size.width + x;
            if (current[k] != 0 && next[k] == 0) clear.add(x, y);
          }
      }
      box.add(clear);
      if (box.empty()) box = {0, 0, 1, 1};  // a frame equal to the last one still takes its time

      Palette localPalette;
      ColorMap localMap;
      Palette* palette = &globalPalette;
      if (!shared) {
        std::unordered_set<std::uint32_t> used;
        for (std::int32_t y = box.y0; y < box.y1 && used.size() <= kMaxColors; ++y)
          for (std::int32_t x = box.x0; x < box.x1; ++x) {
            const std::size_t k = std::size_t(y) * size.width + x;
            if (current[k] != 0 && current[k] != base[k]) used.insert(current[k] & ~kOpaque);
          }
        if (used.size() <= kMaxColors) {
          localPalette = exactPalette(used);
        } else {
          // Median cut over the pixels this frame writes.
          const Size boxSize{box.x1 - box.x0, box.y1 - box.y0};
          Data pixels(std::size_t(boxSize.width) * std::size_t(boxSize.height) * 4, 0);
          for (std::int32_t y = box.y0; y < box.y1; ++y)
            for (std::int32_t x = box.x0; x < box.x1; ++x) {
              const std::size_t k = std::size_t(y) * size.width + x;
              if (current[k] == 0 || current[k] == base[k]) continue;
              std::memcpy(pixels.data() + (std::size_t(y - box.y0) * boxSize.width + (x - box.x0)) * 4, &current[k], 4);
            }
          const auto sample = makeImage(boxSize, std::move(pixels));
          if (!sample) return std::nullopt;
          localPalette.colors = gifPalette(*sample, kMaxColors);
          if (localPalette.colors.empty()) return std::nullopt;
        }
        localMap = localPalette.makeMap();
        if (!localMap) return std::nullopt;
        palette = &localPalette;
      }
      const int transparentIndex = int(palette->colors.size());

      GraphicsControlBlock control{clear.empty() ? DISPOSE_DO_NOT : DISPOSE_BACKGROUND, false,
                                   delayCentiseconds(frames[i].duration), transparentIndex};
      GifByteType block[4];
      EGifGCBToExtension(&control, block);
      if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, block) != GIF_OK) return std::nullopt;
      const std::int32_t width = box.x1 - box.x0;
      if (EGifPutImageDesc(gif, box.x0, box.y0, width, box.y1 - box.y0, false, localMap.get()) != GIF_OK)
        return std::nullopt;
      line.assign(std::size_t(width), 0);
      for (std::int32_t y = box.y0; y < box.y1; ++y) {
        for (std::int32_t x = box.x0; x < box.x1; ++x) {
          const std::size_t k = std::size_t(y) * size.width + x;
          // Transparent pixels show the (cleared) base; unchanged ones show it too.
          line[std::size_t(x - box.x0)] = current[k] == 0 || current[k] == base[k]
                                              ? GifPixelType(transparentIndex)
                                              : palette->lookup(current[k] & ~kOpaque);
        }
        if (EGifPutLine(gif, line.data(), width) != GIF_OK) return std::nullopt;
      }
      // Replay the viewer: the frame is shown, then disposed of.
      base = current;
      if (!clear.empty())
        for (std::int32_t y = box.y0; y < box.y1; ++y)
          std::fill_n(base.begin() + std::ptrdiff_t(std::size_t(y) * size.width + box.x0), width, 0u);
      current.swap(next);
    }
    cleanup.gif = nullptr;
    if (EGifCloseFile(gif, &error) != GIF_OK) return std::nullopt;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
  return cBufferTake(&out);
}

}  // namespace vl::codecs
