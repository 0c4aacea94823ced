// Animated GIF and PNG import, and the animated PNG writer. The importers read foreign bytes:
// every size is checked against the canvas limits and the frame and pixel budgets before anything
// is allocated, and the frames are appended only once the whole file has decoded (complete or
// nothing).
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>

#include "tessellum/codecs/animated_importers.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/gif_reading.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/image_codecs.h"

namespace vl {

namespace {

using codecs::ByteReader;
using codecs::putBE16;
using codecs::putBE32;

// Delays of 0 or 1 centiseconds are shown at this speed by every common viewer.
constexpr double kShortGifDelay = 0.1;
// Extension records allowed between two images; a hostile file could hold millions.
constexpr int kMaxRecordsBetweenImages = 4096;

// A frame composited on the animation's canvas, ready to become a cel.
// Turns each decoded frame into a cel as it arrives. The decoder's screen-sized picture of the
// frame is let go at once (a cel's canvas keeps only the tiles that hold something), so a small
// file declaring a large screen and many frames never holds all their full pictures at once.
class CelCollector {
 public:
  // False when the frame cannot become a cel.
  bool add(const Image& image, double duration) {
    // A frame the canvas or cel factory refuses makes add return false, and both decoders then
    // stop and fail the whole import.
    auto canvas = Canvas::initWithBitmapImage(image);
    if (!canvas) return false;
    auto cel = Cel::initWithCanvas(std::move(canvas), duration);
    if (!cel) return false;
    cels_.push_back(std::move(cel));
    return true;
  }
  std::size_t size() const { return cels_.size(); }
  bool empty() const { return cels_.empty(); }
  // Appends every cel; false (nothing appended) when there is none.
  bool appendTo(Animation& animation, bool loop) {
    // An import that decoded nothing leaves the animation and its loop flag unchanged.
    if (cels_.empty()) return false;
    // Cels are moved out and the vector is cleared, so a second call finds it empty and returns
    // false.
    for (auto& cel : cels_) animation.basicInsertCel(std::move(cel), std::numeric_limits<std::int64_t>::max());
    cels_.clear();
    // The loop flag is only set once at least one cel has been appended.
    animation.basicSetShouldLoop(loop);
    return true;
  }

 private:
  std::vector<std::shared_ptr<Cel>> cels_;
};

// ---- GIF ----

using codecs::GifHandle;
using codecs::openGif;

// Drains the remaining sub-blocks of an extension. The library sets block to null after the last
// one.
bool skipExtension(GifFileType* gif, GifByteType* block) {
  while (block) {
    if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
  }
  return true;
}

// Counts images up to `stop` without decoding their pixels; -1 for broken data.
int countGifImages(const Data& data, int stop) {
  ByteReader reader(data.data(), data.size());
  GifHandle gif = openGif(reader);
  if (!gif) return -1;
  int images = 0, records = 0;
  // Stopping at `stop` means the two-image check reads at most two images' data, however long the
  // file is.
  while (images < stop) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return -1;
    if (type == TERMINATE_RECORD_TYPE) break;
    // The allowance grows with each image found. With no image yet 4096 records are allowed, and
    // after one image 8192 in all, so a file of endless extensions is not walked.
    if (++records > kMaxRecordsBetweenImages * (images + 1)) return -1;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK || !skipExtension(gif.get(), block)) return -1;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.get()) != GIF_OK) return -1;
      int codeSize = 0;
      GifByteType* block = nullptr;
      // The LZW code blocks are skipped whole without decoding, so no pixel buffer is needed.
      if (DGifGetCode(gif.get(), &codeSize, &block) != GIF_OK) return -1;
      while (block) {
        if (DGifGetCodeNext(gif.get(), &block) != GIF_OK) return -1;
      }
      ++images;
    } else {
      // Any other record type counts as broken data.
      return -1;
    }
  }
  return images;
}

// Values from the latest graphics control extension. They apply to the next image only and are
// reset after it.
struct GifFrameControl {
  int disposal = DISPOSAL_UNSPECIFIED;
  int delay = 0;
  int transparent = NO_TRANSPARENT_COLOR;
};

// The extension is drained here whether or not it is named, so the caller goes straight to the
// next record. The loop-count sub-block is skipped unread, so the name alone makes the import
// loop.
bool isNetscapeLoop(GifFileType* gif, GifByteType* block) {
  // The application identifier block: 11 bytes "NETSCAPE2.0" (or the older "ANIMEXTS1.0").
  const bool named = block && block[0] == 11 &&
                     (std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0 || std::memcmp(block + 1, "ANIMEXTS1.0", 11) == 0);
  if (!skipExtension(gif, block)) return false;
  return named;
}

// Decodes and composites every frame as a viewer displays it. Fails on any library error, an
// empty file, or a file over the frame or pixel budgets.
bool decodeAnimatedGif(const Data& data, CelCollector& frames, bool& loop) {
  ByteReader reader(data.data(), data.size());
  GifHandle gif = openGif(reader);
  if (!gif) return false;
  // The logical screen size becomes every frame's picture size. It is checked against the canvas
  // limits before any buffer is made.
  const Size screen{gif->SWidth, gif->SHeight};
  if (!isValidCanvasSize(screen)) return false;
  // Four bytes per pixel. For example, a 320×240 screen takes 307 200 bytes.
  const std::size_t screenBytes = std::size_t(screen.width) * std::size_t(screen.height) * 4;
  const std::int64_t framePixels = std::int64_t(screen.width) * screen.height;
  // Made at the first image: a header alone must not cost a full screen.
  Data canvas;
  Data saved;
  std::vector<GifPixelType> line;
  GifFrameControl control;
  // Looping stays off unless an application extension with a loop name is seen.
  loop = false;
  int records = 0;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &type) != GIF_OK) return false;
    if (type == TERMINATE_RECORD_TYPE) break;
    // The count restarts at each image, so each gap between images may hold up to 4096 records.
    if (++records > kMaxRecordsBetweenImages) return false;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) return false;
      if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
          control.disposal = gcb.DisposalMode;
          control.delay = gcb.DelayTime;
          control.transparent = gcb.TransparentColor;
        }
      } else if (code == APPLICATION_EXT_FUNC_CODE) {
        if (isNetscapeLoop(gif.get(), block)) loop = true;
        continue;
      }
      if (!skipExtension(gif.get(), block)) return false;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) return false;
    records = 0;
    // Both budgets are checked before the descriptor is read. With a 1000×1000 screen, framePixels
    // is 1 000 000 and the 268 435 456-pixel budget admits 268 frames; the 269th is refused.
    if (std::int64_t(frames.size()) >= kMaxImportedFrames) return false;
    if ((std::int64_t(frames.size()) + 1) * framePixels > kMaxImportedPixels) return false;
    if (DGifGetImageDesc(gif.get()) != GIF_OK) return false;
    const GifImageDesc& desc = gif->Image;
    // Negative offsets and sides beyond kMaxSide are refused. A frame reaching past the screen is
    // allowed and clipped as its rows are stored.
    if (desc.Width < 1 || desc.Height < 1 || desc.Width > kMaxSide || desc.Height > kMaxSide || desc.Left < 0 ||
        desc.Top < 0)
      return false;
    // A local colour map wins over the global one; an image with neither fails.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !map->Colors) return false;
    if (!codecs::gifDataCanFill(gif.get())) return false;
    if (canvas.empty()) canvas.assign(screenBytes, 0);
    // The picture before this frame is kept so it can be restored once this frame has been shown.
    if (control.disposal == DISPOSE_PREVIOUS) saved = canvas;
    // Parts of a frame outside the logical screen are not shown.
    auto storeRow = [&](std::int32_t row) {
      const std::int64_t y = std::int64_t(desc.Top) + row;
      if (y >= screen.height) return;
      for (std::int32_t x = 0; x < desc.Width; ++x) {
        const std::int64_t sx = std::int64_t(desc.Left) + x;
        if (sx >= screen.width) break;
        const int index = line[std::size_t(x)];
        // The transparent index and indices past the map leave the canvas pixel as it was, so
        // earlier frames show through.
        if (index == control.transparent || index >= map->ColorCount) continue;
        const GifColorType& c = map->Colors[index];
        std::uint8_t* out = canvas.data() + (std::size_t(y) * std::size_t(screen.width) + std::size_t(sx)) * 4;
        out[0] = c.Red, out[1] = c.Green, out[2] = c.Blue, out[3] = 255;
      }
    };
    if (!codecs::readGifRows(gif.get(), line, storeRow)) return false;
    // The image gets a copy; the canvas itself keeps building up for the frames that follow.
    auto image = codecs::makeImage(screen, Data(canvas));
    if (!image) return false;
    // The delay is in hundredths of a second. For example, 7 gives 0.07 s, while 0 or 1 become 0.1
    // s.
    const double duration = control.delay <= 1 ? kShortGifDelay : control.delay / 100.0;
    if (!frames.add(*image, duration)) return false;
    if (control.disposal == DISPOSE_BACKGROUND) {
      // Viewers clear to transparent rather than to the background colour.
      for (std::int64_t y = desc.Top; y < std::min<std::int64_t>(screen.height, std::int64_t(desc.Top) + desc.Height); ++y) {
        // x0 and x1 clip the rectangle to the screen width. A frame starting past the right edge
        // gives x0 equal to x1 and clears nothing.
        const std::int64_t x0 = std::min<std::int64_t>(desc.Left, screen.width);
        const std::int64_t x1 = std::min<std::int64_t>(screen.width, std::int64_t(desc.Left) + desc.Width);
        std::memset(canvas.data() + (std::size_t(y) * std::size_t(screen.width) + std::size_t(x0)) * 4, 0,
                    std::size_t(x1 - x0) * 4);
      }
    } else if (control.disposal == DISPOSE_PREVIOUS) {
      // Swapping brings back the saved picture. saved then holds the disposed one, which is
      // overwritten the next time a save is needed.
      canvas.swap(saved);
    }
    // An image without its own graphics control extension gets no transparency, a zero delay and
    // unspecified disposal.
    control = GifFrameControl{};
  }
  // A well-formed file holding no image fails here.
  return !frames.empty();
}

// ---- PNG ----

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Frames without a denominator count in hundredths of a second.
constexpr double kDefaultDelayDenominator = 100.0;

// Packs the four letters big-endian, the same way a chunk type is read from the file.
constexpr std::uint32_t chunkType(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
         std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint8_t(name[3]);
}

// data points into the buffer the chunks were read from. It is only valid while that Data lives
// unchanged.
struct Chunk {
  std::uint32_t type;
  const std::uint8_t* data;
  std::uint32_t length;
};

// Every chunk up to IEND, CRCs checked; false for broken data.
bool readChunks(const Data& data, std::vector<Chunk>& chunks) {
  if (data.size() < kPngSignature.size() || !std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin()))
    return false;
  ByteReader reader(data.data(), data.size());
  reader.skip(kPngSignature.size());
  for (;;) {
    // The reader records failure instead of throwing, so length, body and CRC are read first and
    // checked together. Lengths over 2³¹−1 are refused, as the PNG format requires.
    const std::uint32_t length = reader.be32();
    const std::uint8_t* typeAndData = reader.take(std::uint64_t(length) + 4);
    const std::uint32_t crc = reader.be32();
    if (reader.failed() || length > 0x7fffffffu) return false;
    // The CRC covers the type and the data but not the length field.
    if (std::uint32_t(crc32(0, typeAndData, uInt(length) + 4)) != crc) return false;
    const std::uint32_t type = std::uint32_t(typeAndData[0]) << 24 | std::uint32_t(typeAndData[1]) << 16 |
                               std::uint32_t(typeAndData[2]) << 8 | typeAndData[3];
    chunks.push_back({type, typeAndData + 4, length});
    // Chunks after IEND are ignored. A file ending before IEND fails through the reader.
    if (type == chunkType("IEND")) return true;
  }
}

std::uint32_t be32At(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Writes the length, then the type and data, then a CRC over the type and data just appended. This
// is the layout readChunks checks.
void putChunk(Data& out, std::uint32_t type, const std::uint8_t* data, std::size_t length) {
  codecs::putBE32(out, std::uint32_t(length));
  const std::size_t start = out.size();
  codecs::putBE32(out, type);
  if (length) out.insert(out.end(), data, data + length);
  codecs::putBE32(out, std::uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

// One frame as announced by its fcTL chunk: its rectangle, delay fraction, disposal and blending,
// plus pointers into the input for its compressed data.
struct ApngFrame {
  std::uint32_t width, height, x, y;
  std::uint16_t delayNum, delayDen;
  std::uint8_t dispose, blend;
  std::vector<std::pair<const std::uint8_t*, std::size_t>> data;  // the compressed image data, in order
};

// Values as stored in fcTL. The parser refuses anything above the last of each.
enum : std::uint8_t { kDisposeNone = 0, kDisposeBackground = 1, kDisposePrevious = 2 };
enum : std::uint8_t { kBlendSource = 0, kBlendOver = 1 };

bool decodeAnimatedPng(const Data& data, CelCollector& frames, bool& loop) {
  std::vector<Chunk> chunks;
  // IHDR must be the first chunk and exactly 13 bytes.
  if (!readChunks(data, chunks) || chunks.empty() || chunks[0].type != chunkType("IHDR") || chunks[0].length != 13)
    return false;
  const Chunk& ihdr = chunks[0];
  // Clamping to int32 makes a huge stored side fail isValidCanvasSize instead of turning negative.
  const Size screen{std::int32_t(std::min<std::uint32_t>(be32At(ihdr.data), 0x7fffffff)),
                    std::int32_t(std::min<std::uint32_t>(be32At(ihdr.data + 4), 0x7fffffff))};
  if (!isValidCanvasSize(screen)) return false;
  // Chunks every frame's one-frame picture needs besides its data.
  std::vector<const Chunk*> shared;
  std::vector<ApngFrame> apng;
  std::uint32_t expectedFrames = 0, nextSequence = 0;
  // idatDone becomes true once any other chunk follows an IDAT, so the IDAT chunks must be
  // contiguous. defaultIsFrame records an fcTL seen before the image data.
  bool haveControl = false, seenIDAT = false, idatDone = false, defaultIsFrame = false;
  for (const Chunk& chunk : chunks) {
    if (chunk.type == chunkType("acTL")) {
      // Only one acTL is allowed, and only before the image data.
      if (chunk.length != 8 || seenIDAT || haveControl) return false;
      haveControl = true;
      expectedFrames = be32At(chunk.data);
      // A play count of 0 means endless; any other count plays without looping.
      loop = be32At(chunk.data + 4) == 0;
      if (expectedFrames < 1 || expectedFrames > std::uint32_t(kMaxImportedFrames)) return false;
    } else if (chunk.type == chunkType("fcTL")) {
      // fcTL and fdAT share one sequence counter. It must read 0, 1, 2… in file order across both
      // chunk kinds.
      if (!haveControl || chunk.length != 26 || be32At(chunk.data) != nextSequence++) return false;
      if (apng.size() >= expectedFrames) return false;
      const std::uint8_t* p = chunk.data + 4;
      // After the 4-byte sequence number come width, height, x and y (32 bits each), then the
      // delay numerator and denominator (16 bits each), then the dispose and blend bytes.
      ApngFrame frame{be32At(p), be32At(p + 4), be32At(p + 8), be32At(p + 12),
                      std::uint16_t(p[16] << 8 | p[17]), std::uint16_t(p[18] << 8 | p[19]), p[20], p[21], {}};
      // The sums are taken in 64 bits, so x + width cannot wrap before it is compared with the
      // screen.
      if (frame.width < 1 || frame.height < 1 || frame.dispose > kDisposePrevious || frame.blend > kBlendOver ||
          std::uint64_t(frame.x) + frame.width > std::uint64_t(screen.width) ||
          std::uint64_t(frame.y) + frame.height > std::uint64_t(screen.height))
        return false;
      if (!seenIDAT) {
        // The default image, when it is a frame, covers the whole canvas.
        if (frame.x || frame.y || frame.width != std::uint32_t(screen.width) ||
            frame.height != std::uint32_t(screen.height))
          return false;
        defaultIsFrame = true;
      }
      apng.push_back(std::move(frame));
    } else if (chunk.type == chunkType("IDAT")) {
      if (idatDone) return false;
      seenIDAT = true;
      // IDAT only feeds frame 0 when its fcTL came first. Otherwise the default image is not part
      // of the animation and its data is ignored.
      if (defaultIsFrame) apng.front().data.emplace_back(chunk.data, chunk.length);
    } else if (chunk.type == chunkType("fdAT")) {
      // Frame data belongs to a frame announced after the default image.
      if (!seenIDAT || apng.empty() || (defaultIsFrame && apng.size() == 1) || chunk.length < 4 ||
          be32At(chunk.data) != nextSequence++)
        return false;
      // The 4-byte sequence number is stripped, leaving the same compressed data an IDAT would
      // hold.
      apng.back().data.emplace_back(chunk.data + 4, chunk.length - 4);
    } else if (!seenIDAT && (chunk.type == chunkType("PLTE") || chunk.type == chunkType("tRNS"))) {
      // PLTE and tRNS seen before the image data are copied into every frame's one-frame PNG.
      shared.push_back(&chunk);
    }
    if (seenIDAT && chunk.type != chunkType("IDAT")) idatDone = true;
  }
  if (!seenIDAT) return false;
  // The announced count must match the fcTL chunks found exactly.
  if (!haveControl || apng.size() != expectedFrames) return false;
  for (const ApngFrame& frame : apng)
    if (frame.data.empty()) return false;
  const std::int64_t framePixels = std::int64_t(screen.width) * screen.height;
  // Each cel is made from a full-screen picture, so the budget counts the screen, not the frame
  // rectangle. At 512×512 (262 144 pixels), 1024 frames fit.
  if (std::int64_t(apng.size()) * framePixels > kMaxImportedPixels) return false;

  const std::size_t rowBytes = std::size_t(screen.width) * 4;
  // The canvas starts fully transparent.
  Data canvas(rowBytes * std::size_t(screen.height), 0);
  Data saved;
  for (std::size_t i = 0; i < apng.size(); ++i) {
    const ApngFrame& frame = apng[i];
    // Each frame is decoded as a one-frame PNG built from the file's header with the frame's size,
    // the copied palette chunks, the frame's data as IDAT, and IEND.
    Data png(kPngSignature.begin(), kPngSignature.end());
    std::uint8_t header[13];
    std::memcpy(header, ihdr.data, 13);
    // IHDR bytes 0–3 and 4–7 are the big-endian width and height. Bit depth, colour type and the
    // rest stay as the file gave them.
    for (int k = 0; k < 4; ++k) header[k] = std::uint8_t(frame.width >> (24 - 8 * k));
    for (int k = 0; k < 4; ++k) header[4 + k] = std::uint8_t(frame.height >> (24 - 8 * k));
    putChunk(png, chunkType("IHDR"), header, 13);
    for (const Chunk* chunk : shared) putChunk(png, chunk->type, chunk->data, chunk->length);
    for (const auto& [bytes, length] : frame.data) putChunk(png, chunkType("IDAT"), bytes, length);
    putChunk(png, chunkType("IEND"), nullptr, 0);
    // The decoded size must match the fcTL rectangle, which keeps the compositing below inside the
    // canvas.
    const auto pixels = codecs::decodePNG(png.data(), png.size());
    if (!pixels || pixels->width() != std::int32_t(frame.width) || pixels->height() != std::int32_t(frame.height))
      return false;
    // A first frame that asks to be disposed to the previous state goes back to transparent.
    const std::uint8_t dispose = (i == 0 && frame.dispose == kDisposePrevious) ? std::uint8_t(kDisposeBackground) : frame.dispose;
    // The save is taken before drawing, so the restore removes this frame.
    if (dispose == kDisposePrevious) saved = canvas;
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      std::uint8_t* out = canvas.data() + std::size_t(frame.y + y) * rowBytes + std::size_t(frame.x) * 4;
      const std::uint8_t* in = pixels->bytes() + std::size_t(y) * pixels->stride();
      // Source blending replaces the rectangle's pixels, alpha included.
      if (frame.blend == kBlendSource) {
        std::memcpy(out, in, std::size_t(frame.width) * 4);
        continue;
      }
      for (std::uint32_t x = 0; x < frame.width; ++x, out += 4, in += 4) {
        const unsigned sa = in[3];
        // Opaque pixels replace the canvas pixel; fully transparent ones leave it as it was.
        if (sa == 255) {
          std::memcpy(out, in, 4);
        } else if (sa != 0) {
          // Straight-alpha "over".
          const unsigned da = out[3] * (255 - sa) / 255;
          // a is at least sa, which is at least 1 here. For example, sa 128 over an opaque pixel
          // gives da 127 and a 255, and each colour is (in·128 + out·127 + 127) / 255, rounded.
          const unsigned a = sa + da;
          for (int c = 0; c < 3; ++c) out[c] = std::uint8_t((in[c] * sa + out[c] * da + a / 2) / a);
          out[3] = std::uint8_t(a);
        }
      }
    }
    auto image = codecs::makeImage(screen, Data(canvas));
    if (!image) return false;
    // A zero denominator means hundredths, so numerator 7 gives 0.07 s. A stored 3/1000 gives
    // 0.003 s.
    const double den = frame.delayDen == 0 ? kDefaultDelayDenominator : frame.delayDen;
    if (!frames.add(*image, frame.delayNum / den)) return false;
    // Only the frame's rectangle is cleared to transparent.
    if (dispose == kDisposeBackground) {
      for (std::uint32_t y = 0; y < frame.height; ++y)
        std::memset(canvas.data() + std::size_t(frame.y + y) * rowBytes + std::size_t(frame.x) * 4, 0,
                    std::size_t(frame.width) * 4);
    } else if (dispose == kDisposePrevious) {
      canvas.swap(saved);
    }
  }
  // apng is never empty here, because at least one frame was announced and the announced count was
  // matched.
  return true;
}

// The acTL frame count announced before the image data; 0 when there is none or the bytes are
// not a PNG. Reads chunk headers only, `next` giving the following bytes of the file.
template <typename Next>
std::uint32_t announcedPngFrames(Next&& next) {
  // `next(out, n)` copies the next n bytes into out, or skips them when out is null. It returns
  // false when they are not there.
  std::uint8_t head[8];
  if (!next(head, 8) || !std::equal(kPngSignature.begin(), kPngSignature.end(), head)) return 0;
  for (;;) {
    std::uint8_t chunk[8];
    if (!next(chunk, 8)) return 0;
    const std::uint32_t length = be32At(chunk), type = be32At(chunk + 4);
    // acTL must precede the image data, so reaching IDAT or IEND first means a still image.
    if (type == chunkType("IDAT") || type == chunkType("IEND")) return 0;
    if (type == chunkType("acTL")) {
      std::uint8_t body[8];
      return length == 8 && next(body, 8) ? be32At(body) : 0;
    }
    // Skips the chunk's data and its 4-byte CRC.
    if (length > 0x7fffffffu || !next(nullptr, std::size_t(length) + 4)) return 0;
  }
}

}  // namespace

namespace codecs {

std::optional<Data> encodeAnimatedPNG(const std::vector<TimedFrame>& frames, bool loop) {
  // Frames up to this many pixels get zlib's best compression, larger ones its default.
  constexpr std::int64_t kBestCompressionPixels = 1 << 18;
  // Delays go in milliseconds; beyond the 16-bit numerator, in hundredths.
  constexpr std::uint32_t kMaxDelayNumerator = 0xffff;
  if (frames.empty()) return std::nullopt;
  try {
    const Size size = frames.front().image->size();
    // A 512×512 frame is exactly 1<<18 pixels and still gets level 9; a 513×512 frame gets 6.
    const int level = std::int64_t(size.width) * size.height <= kBestCompressionPixels ? 9 : 6;
    Data out(kPngSignature.begin(), kPngSignature.end());
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const Image& image = *frames[i].image;
      // Every frame must match the first frame's size, since only one IHDR is written.
      if (image.size() != size) return std::nullopt;
      // Each frame is encoded as a whole PNG, and its chunks are then taken apart and reused.
      const auto png = encodePNG(image, level, PngColours::rgba);
      std::vector<Chunk> chunks;
      if (!png || !readChunks(*png, chunks) || chunks.empty() || chunks[0].type != chunkType("IHDR")) return std::nullopt;
      // The first frame's IHDR serves the whole file. acTL follows it, with the frame count and a
      // play count of 0 (endless) or 1 (once).
      if (i == 0) {
        putChunk(out, chunks[0].type, chunks[0].data, chunks[0].length);
        Data control;
        putBE32(control, std::uint32_t(frames.size()));
        putBE32(control, loop ? 0 : 1);
        putChunk(out, chunkType("acTL"), control.data(), control.size());
      }
      // For example, 0.25 s becomes 250/1000. 70 s would be 70 000, over 65 535, so it is written
      // as 7000/100.
      std::uint32_t numerator = std::uint32_t(std::lround(frames[i].duration * 1000)), denominator = 1000;
      if (numerator > kMaxDelayNumerator) numerator = std::uint32_t(std::lround(frames[i].duration * 100)), denominator = 100;
      Data control;
      putBE32(control, sequence++);
      putBE32(control, std::uint32_t(size.width));
      putBE32(control, std::uint32_t(size.height));
      putBE32(control, 0);
      putBE32(control, 0);
      putBE16(control, numerator);
      putBE16(control, denominator);
      // Each frame replaces the whole canvas, so neither disposal nor blending matters.
      control.push_back(kDisposeNone);
      control.push_back(kBlendSource);
      putChunk(out, chunkType("fcTL"), control.data(), control.size());
      for (const Chunk& chunk : chunks) {
        if (chunk.type != chunkType("IDAT")) continue;
        // The first frame's data goes out as IDAT, so it is both the default image and frame 0.
        // Later frames use fdAT, each chunk taking the next sequence number after its fcTL.
        if (i == 0) {
          putChunk(out, chunk.type, chunk.data, chunk.length);
        } else {
          Data frameData;
          frameData.reserve(std::size_t(chunk.length) + 4);
          putBE32(frameData, sequence++);
          frameData.insert(frameData.end(), chunk.data, chunk.data + chunk.length);
          putChunk(out, chunkType("fdAT"), frameData.data(), frameData.size());
        }
      }
    }
    putChunk(out, chunkType("IEND"), nullptr, 0);
    return out;
  } catch (const std::bad_alloc&) {
    // Any allocation failure while encoding is reported and yields no data.
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

}  // namespace codecs

bool GifImporter::isFileAnimatedWithData(const Data& data) {
  try {
    // Counting stops at 2, so a long animation is not walked to its end. Broken data gives −1 and
    // reads as not animated.
    return countGifImages(data, 2) >= 2;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return false;
  }
}

bool GifImporter::isFileAnimatedAtURL(const std::filesystem::path& path) {
  // An unreadable file, or one the bounded read refuses, reads as not animated.
  const auto bytes = readFileBounded(path, kMaxImportFileBytes);
  return bytes && isFileAnimatedWithData(*bytes);
}

bool PNGImporter::isDataAnimated(const Data& data) {
  std::size_t offset = 0;
  return announcedPngFrames([&](std::uint8_t* out, std::size_t count) {
           // Comparing against the remaining count cannot overflow, and offset never passes the
           // size.
           if (count > data.size() - offset) return false;
           if (out) std::memcpy(out, data.data() + offset, count);
           offset += count;
           return true;
         }) >= 2;
}

bool PNGImporter::isFileAtURLAnimated(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  return announcedPngFrames([&](std::uint8_t* out, std::size_t count) {
           if (out) return bool(in.read(reinterpret_cast<char*>(out), std::streamsize(count)));
           // A seek past the end does not fail by itself, so the peek checks that bytes remain. A
           // skip ending exactly at the end returns false, and the scan then gives 0.
           return bool(in.seekg(std::streamoff(count), std::ios::cur)) && in.peek() != EOF;
         }) >= 2;
}

bool Animation::importFramesFromAnimatedGIFData(const Data& data) {
  try {
    CelCollector frames;
    bool loop = false;
    // Decoding fills a separate collector, and cels reach the animation only after the whole file
    // has decoded. A failure leaves the animation untouched.
    return decodeAnimatedGif(data, frames, loop) && frames.appendTo(*this, loop);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return false;
  }
}

bool Animation::importFramesFromAnimatedPNGData(const Data& data) {
  try {
    CelCollector frames;
    bool loop = false;
    // Same complete-or-nothing order as the GIF import, with looping taken from acTL.
    return decodeAnimatedPng(data, frames, loop) && frames.appendTo(*this, loop);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return false;
  }
}

}  // namespace vl
