// Sprite sheets: the frames of an animation laid out on one picture, and a picture cut back into
// frames.
#include <algorithm>
#include <cstring>

#include "platform/error.h"
#include "tessellum/codecs/codecs.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/image_writer.h"
#include "tessellum/core/animation.h"
#include "tessellum/core/image_codecs.h"

namespace vl {

namespace {

// kUnreadable reuses Animation's public code, while the other two codes are fixed at 2 and 3.
enum SlicerError : long { kUnreadable = Animation::kSpriteSheetUnreadable, kBadTile = 2, kTooManyFrames = 3 };

// A null `error` is allowed, and the failure then goes unreported.
void setError(platform::Error* error, SlicerError code, const char* text) {
  if (error) *error = platform::Error{kErrorDomain, code, text, nullptr};
}

// The tile must lie inside the image. Only the alpha byte of each 4-byte pixel is read.
bool fullyTransparent(const Image& image, std::int64_t x0, std::int64_t y0, Size tile) {
  for (std::int64_t y = y0; y < y0 + tile.height; ++y) {
    const std::uint8_t* p = image.bytes() + std::size_t(y) * image.stride() + std::size_t(x0) * 4;
    for (std::int32_t x = 0; x < tile.width; ++x, p += 4)
      if (p[3] != 0) return false;
  }
  return true;
}

}  // namespace

// Every cell takes the largest frame width and height times `scale`. Frames fill the cells left to
// right and top to bottom, and a smaller frame sits at the top-left of its cell. The rest of the
// cell and the gaps stay transparent zero bytes.
std::shared_ptr<const Image> Animation::createSpriteSheetWithFrameMargin(std::int32_t margin, std::int32_t rowSpacing,
                                                                         std::int64_t maxFramesPerRow,
                                                                         std::int32_t scale) const {
  // A scale below 1 would give empty or negative sizes.
  if (scale < 1) return nullptr;
  try {
    std::vector<std::shared_ptr<const Canvas>> snapshots;
    std::int64_t cellWidth = 0, cellHeight = 0;
    for (const auto& cel : frames()) {
      if (cel->isSkipped()) continue;
      // Each frame is taken as a snapshot, so later edits to the frames cannot change what is
      // drawn.
      snapshots.push_back(cel->canvas()->canvasForDrawing());
      const Size size = snapshots.back()->size();
      cellWidth = std::max<std::int64_t>(cellWidth, size.width);
      cellHeight = std::max<std::int64_t>(cellHeight, size.height);
    }
    const std::int64_t count = std::int64_t(snapshots.size());
    // When every frame is skipped, the result is null.
    if (count == 0) return nullptr;
    // Sizes in 64 bits: a large scale must give null, not a wrapped size.
    cellWidth *= scale, cellHeight *= scale;
    // A negative margin or row spacing counts as 0.
    const std::int64_t gapX = std::max(margin, 0), gapY = std::max(rowSpacing, 0);
    // For example, 7 frames with at most 3 per row give 3 columns and (7 + 2) / 3 = 3 rows. A
    // limit of 0 or less puts all frames on one row.
    const std::int64_t columns = maxFramesPerRow <= 0 ? count : std::min(count, maxFramesPerRow);
    const std::int64_t rows = (count + columns - 1) / columns;
    // There are gaps between cells only, none at the edges: 3 columns of 32 with a gap of 2 give 3
    // * 32 + 2 * 2 = 100.
    const std::int64_t width = columns * cellWidth + (columns - 1) * gapX;
    const std::int64_t height = rows * cellHeight + (rows - 1) * gapY;
    // The limits are checked before anything is allocated. Width is tested first, so the product
    // cannot overflow 64 bits.
    if (width > kMaxSheetSide || height > kMaxSheetSide || width * height > kMaxSheetPixels) return nullptr;

    // Zero-filled, so gaps and any cell space a smaller frame leaves empty are transparent.
    Data sheet(std::size_t(width) * std::size_t(height) * 4, 0);
    const std::size_t sheetStride = std::size_t(width) * 4;
    for (std::int64_t index = 0; index < count; ++index) {
      const auto composite = snapshots[std::size_t(index)]->createImageRep();
      if (!composite) return nullptr;
      const std::int64_t left = (index % columns) * (cellWidth + gapX);
      const std::int64_t top = (index / columns) * (cellHeight + gapY);
      // A frame is copied at most to the unscaled cell size, so it never spills into the next
      // cell.
      const std::int32_t w = std::min<std::int32_t>(composite->width(), std::int32_t(cellWidth / scale));
      const std::int32_t h = std::min<std::int32_t>(composite->height(), std::int32_t(cellHeight / scale));
      for (std::int32_t y = 0; y < h; ++y) {
        // Source row y starts at sheet row top + y * scale.
        std::uint8_t* first = sheet.data() + std::size_t(top + std::int64_t(y) * scale) * sheetStride + std::size_t(left) * 4;
        const std::uint8_t* src = composite->bytes() + std::size_t(y) * composite->stride();
        if (scale == 1) {
          std::memcpy(first, src, std::size_t(w) * 4);
          continue;
        }
        std::uint8_t* out = first;
        // Each source pixel is repeated `scale` times across the first output row.
        for (std::int32_t x = 0; x < w; ++x, src += 4)
          for (std::int32_t k = 0; k < scale; ++k, out += 4) std::memcpy(out, src, 4);
        // The widened row is then copied into the next scale - 1 sheet rows, which makes each
        // pixel a scale x scale block.
        for (std::int32_t k = 1; k < scale; ++k)
          std::memcpy(first + std::size_t(k) * sheetStride, first, std::size_t(w) * std::size_t(scale) * 4);
      }
    }
    return codecs::makeImage(Size{std::int32_t(width), std::int32_t(height)}, std::move(sheet));
  } catch (const std::bad_alloc&) {
    // Running out of memory is reported and gives null; other exceptions pass through.
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::optional<std::vector<std::shared_ptr<Cel>>> Animation::animationFramesFromSpriteSheetAtURL(
    const std::filesystem::path& path, Size tile, std::int32_t spacing, double duration, platform::Error* error) {
  // Bad arguments are rejected before the file is read.
  if (tile.width < 1 || tile.height < 1 || spacing < 0) {
    setError(error, kBadTile, "The tile size must be at least 1 pixel and the spacing 0 or more.");
    return std::nullopt;
  }
  const auto bytes = readFileBounded(path, kMaxImportFileBytes);
  const auto image = bytes ? decodeImageData(*bytes) : nullptr;
  if (!image || !isValidCanvasSize(image->size())) {
    setError(error, kUnreadable, "The file could not be read as an image.");
    return std::nullopt;
  }
  // Complete tiles only: spacing lies between tiles, not after the last one.
  auto fit = [&](std::int64_t side, std::int64_t tileSide) -> std::int64_t {
    // Example: side 100, tile 16 and spacing 4 give (100 - 16) / 20 + 1 = 5 tiles, at 0, 20, 40,
    // 60 and 80, the last ending at 96.
    return side < tileSide ? 0 : (side - tileSide) / (tileSide + spacing) + 1;
  };
  const std::int64_t columns = fit(image->width(), tile.width), rows = fit(image->height(), tile.height);
  // The frame count is checked in 64 bits before reserve, so a tiny tile on a large image fails
  // here instead of allocating.
  if (columns * rows > kMaxSlicedFrames) {
    setError(error, kTooManyFrames, "The sprite sheet would produce more than 10000 frames.");
    return std::nullopt;
  }
  try {
    struct Origin {
      std::int64_t x, y;
    };
    std::vector<Origin> origins;
    origins.reserve(std::size_t(columns * rows));
    // Origins are in row-major order, which is also the frame order.
    for (std::int64_t r = 0; r < rows; ++r)
      for (std::int64_t c = 0; c < columns; ++c)
        origins.push_back({c * (tile.width + spacing), r * (tile.height + spacing)});
    while (!origins.empty() && fullyTransparent(*image, origins.back().x, origins.back().y, tile)) origins.pop_back();

    std::vector<std::shared_ptr<Cel>> cels;
    cels.reserve(origins.size());
    const std::size_t rowBytes = std::size_t(tile.width) * 4;
    for (const Origin& origin : origins) {
      // Each tile is copied row by row into its own tightly packed buffer, because the image's
      // stride can differ from the tile width.
      Data pixels(rowBytes * std::size_t(tile.height));
      for (std::int32_t y = 0; y < tile.height; ++y)
        std::memcpy(pixels.data() + std::size_t(y) * rowBytes,
                    image->bytes() + std::size_t(origin.y + y) * image->stride() + std::size_t(origin.x) * 4, rowBytes);
      const auto piece = codecs::makeImage(tile, std::move(pixels));
      auto canvas = piece ? Canvas::initWithBitmapImage(*piece) : nullptr;
      auto cel = canvas ? Cel::initWithCanvas(std::move(canvas), duration) : nullptr;
      // A single failed frame fails the whole import, and no partial list is returned.
      if (!cel) {
        setError(error, kUnreadable, "The file could not be read as an image.");
        return std::nullopt;
      }
      cels.push_back(std::move(cel));
    }
    return cels;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    setError(error, kUnreadable, "The file could not be read as an image.");
    return std::nullopt;
  }
}

}  // namespace vl
