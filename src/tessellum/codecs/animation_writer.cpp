/*
 * Turns an animation document into bytes of a chosen format, and exports its frames as numbered
 * still files. For encoded formats, dataForAnimation snapshots each non-skipped cel's canvas,
 * enlarges each by a whole scale, fits every frame to one shared output size and passes timed
 * frames to the GIF, PNG or H.264 encoder. The native type goes straight to the serializer
 * instead. Movies also get the extra nearest-neighbour factor from movieScale, opaque white behind
 * the pixels and even sides. The sequence exporter snapshots frames and checks names on the
 * calling thread, then encodes and writes the files on a global-queue worker, calling the
 * completion at most once.
 */
#include "tessellum/codecs/animation_writer.h"

#include <algorithm>
#include <cstring>

#include "platform/dispatch_queue.h"
#include "platform/file_manager.h"
#include "tessellum/codecs/formats.h"
#include "tessellum/codecs/image_writer.h"
#include "tessellum/core/serializer.h"

namespace vl {

namespace {

enum class AnimationFormat { native, gif, png, quickTime, mpeg4 };

// Compares the type's identifier with each table entry in order; an unmatched type gives nullopt,
// which dataForAnimation treats as unsupported.
std::optional<AnimationFormat> animationFormat(const platform::UTType& type) {
  namespace t = platform::types;
  static constexpr std::pair<const char*, AnimationFormat> kTypes[] = {
      {t::kVeltoAnimation, AnimationFormat::native}, {t::kGIF, AnimationFormat::gif},
      {t::kPNG, AnimationFormat::png},               {t::kQuickTimeMovie, AnimationFormat::quickTime},
      {t::kMPEG4, AnimationFormat::mpeg4},
  };
  for (const auto& [identifier, format] : kTypes)
    if (platform::TypeRegistry::equal(type.identifier, identifier)) return format;
  return std::nullopt;
}

// The picture placed at the top-left of a transparent picture of `size` (or itself when sizes match).
std::shared_ptr<const Image> placedTopLeft(std::shared_ptr<const Image> image, Size size) {
  if (image->size() == size) return image;
  // Zero-filled RGBA at 4 bytes per pixel, so the area beyond the source's rows and columns stays
  // transparent.
  Data out(std::size_t(size.width) * std::size_t(size.height) * 4, 0);
  for (std::int32_t y = 0; y < image->height(); ++y)
    std::memcpy(out.data() + std::size_t(y) * size.width * 4, image->bytes() + std::size_t(y) * image->stride(),
                image->stride());
  return codecs::makeImage(size, std::move(out));
}

// For a movie: over opaque white, enlarged k times (nearest), padded with white to even sides.
std::shared_ptr<const Image> movieFrame(const Image& image, std::int32_t k, Size padded) {
  // Filled with 255, so the even-side padding comes out opaque white.
  Data out(std::size_t(padded.width) * std::size_t(padded.height) * 4, 255);
  const std::size_t stride = std::size_t(padded.width) * 4;
  for (std::int32_t y = 0; y < image.height(); ++y) {
    const std::uint8_t* src = image.bytes() + std::size_t(y) * image.stride();
    // Source row y starts at destination row y*k, and each pixel is written k times across.
    std::uint8_t* first = out.data() + std::size_t(y) * std::size_t(k) * stride;
    std::uint8_t* p = first;
    for (std::int32_t x = 0; x < image.width(); ++x, src += 4) {
      const unsigned a = src[3];
      std::uint8_t pixel[4];
      // Blends the pixel over white with rounding: a black channel at alpha 128 gives (0 + 255*127
      // + 127) / 255 = 127.
      for (int c = 0; c < 3; ++c) pixel[c] = std::uint8_t((src[c] * a + 255 * (255 - a) + 127) / 255);
      pixel[3] = 255;
      for (std::int32_t r = 0; r < k; ++r, p += 4) std::memcpy(p, pixel, 4);
    }
    // Copies the first enlarged row into the next k-1 rows, so each source pixel becomes a k-by-k
    // block.
    for (std::int32_t r = 1; r < k; ++r)
      std::memcpy(first + std::size_t(r) * stride, first, std::size_t(image.width()) * std::size_t(k) * 4);
  }
  return codecs::makeImage(padded, std::move(out));
}

}  // namespace

// Returns the smallest factor that lifts the short side to kMovieMinSide, lowered while the long
// side would exceed kMovieMaxSide, and never less than 1.
std::int32_t movieScale(Size size) {
  // The floor of 1 keeps the division defined for empty sizes.
  const std::int64_t shortSide = std::max(1, std::min(size.width, size.height));
  const std::int64_t longSide = std::max(1, std::max(size.width, size.height));
  // Ceiling division.
  std::int64_t k = (kMovieMinSide + shortSide - 1) / shortSide;
  while (k > 1 && k * longSide > kMovieMaxSide) --k;
  return std::int32_t(std::max<std::int64_t>(k, 1));
}

std::optional<Data> AnimationWriter::dataForAnimation(const AnimationDocumentModel& model, std::int32_t scale,
                                                      const platform::UTType& type) {
  const auto format = animationFormat(type);
  // Unsupported types and scales below 1 produce no data.
  if (!format || scale < 1) return std::nullopt;
  if (*format == AnimationFormat::native) return NSerializer::archivedDataWithAnimationModel(model);
  const auto& animation = model.animation();
  if (!animation) return std::nullopt;
  try {
    // Snapshots first, so that nothing below reads a canvas the main thread is changing.
    struct Snap {
      std::shared_ptr<const Canvas> canvas;
      double duration;
    };
    std::vector<Snap> snaps;
    Size largest{0, 0};
    for (const auto& cel : animation->frames()) {
      if (cel->isSkipped()) continue;
      snaps.push_back({cel->canvas()->canvasForDrawing(), cel->duration()});
      const Size size = snaps.back().canvas->size();
      largest = {std::max(largest.width, size.width), std::max(largest.height, size.height)};
    }
    if (snaps.empty()) return std::nullopt;
    // Each side is computed in 64 bits and clamped to kMaxSide + 1, so an oversized product fits
    // in int32 but stays oversized for the check below.
    const Size output{std::int32_t(std::min<std::int64_t>(std::int64_t(largest.width) * scale, kMaxSide + 1)),
                      std::int32_t(std::min<std::int64_t>(std::int64_t(largest.height) * scale, kMaxSide + 1))};
    if (!isValidCanvasSize(output)) return std::nullopt;

    const bool movie = *format == AnimationFormat::quickTime || *format == AnimationFormat::mpeg4;
    const std::int32_t k = movie ? movieScale(output) : 1;
    // Rounds each side up to even: 7 with k = 2 stays 14, and 5 with k = 1 becomes 6.
    const Size padded{(output.width * k + 1) / 2 * 2, (output.height * k + 1) / 2 * 2};
    std::vector<codecs::TimedFrame> frames;
    frames.reserve(snaps.size());
    for (const Snap& snap : snaps) {
      const auto composite = snap.canvas->createImageRep();
      // A missing composite or a failed enlargement ends the whole export with nullopt.
      const auto enlarged = composite ? scaledByRepeating(*composite, scale) : nullptr;
      if (!enlarged) return std::nullopt;
      // Non-movie frames smaller than the largest cel are placed top-left on a transparent picture
      // of the output size.
      auto image = movie ? movieFrame(*enlarged, k, padded) : placedTopLeft(enlarged, output);
      if (!image) return std::nullopt;
      frames.push_back({std::move(image), snap.duration});
    }
    switch (*format) {
      case AnimationFormat::gif: return codecs::encodeAnimatedGIF(frames, animation->shouldLoop());
      case AnimationFormat::png: return codecs::encodeAnimatedPNG(frames, animation->shouldLoop());
      // The two movie types share one encoder and differ only in its second argument.
      case AnimationFormat::quickTime: return codecs::encodeH264Movie(frames, false);
      case AnimationFormat::mpeg4: return codecs::encodeH264Movie(frames, true);
      // Native was already returned above, so this case falls through to nullopt.
      case AnimationFormat::native: break;
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory anywhere above is reported and yields nullopt rather than propagating.
    detail::reportOutOfMemory();
  }
  return std::nullopt;
}

// Zero-pads the number to the digit count of count (treated as at least 1) and substitutes it for
// each "%f", so "frame%f" with 7 of 120 gives "frame007".
std::string sequenceFileName(const std::string& fileTemplate, std::int64_t number, std::int64_t count) {
  const std::size_t digits = std::to_string(std::max<std::int64_t>(count, 1)).size();
  std::string padded = std::to_string(number);
  if (padded.size() < digits) padded.insert(0, digits - padded.size(), '0');
  std::string name;
  for (std::size_t i = 0; i < fileTemplate.size(); ++i) {
    if (fileTemplate.compare(i, 2, "%f") == 0) {
      name += padded;
      // Skips the 'f' of the matched pair.
      ++i;
    } else {
      name += fileTemplate[i];
    }
  }
  return name;
}

void AnimationSequenceExporter::exportAnimationModel(std::shared_ptr<AnimationDocumentModel> model,
                                                     std::filesystem::path folder, std::string fileTemplate,
                                                     ImageType type, Completion completion) {
  // Error codes: 1 means no frames, 2 means a bad name, and 3 (on the worker) means encoding
  // failed.
  auto fail = [&](long code, const char* text) {
    if (completion) completion(platform::Error{kErrorDomain, code, text, nullptr});
  };
  // Snapshots on the calling thread: the worker never reads a canvas the main thread is changing.
  std::vector<std::shared_ptr<const Canvas>> snapshots;
  if (model && model->animation())
    for (const auto& cel : model->animation()->frames())
      if (!cel->isSkipped()) snapshots.push_back(cel->canvas()->canvasForDrawing());
  // A null model or a model without an animation also ends here with code 1.
  if (snapshots.empty()) return fail(1, kNoFramesText);
  // A name is one file inside the chosen folder, never a path out of it.
  const std::string extension = [&] {
    const auto registered = platform::TypeRegistry::shared().type(type.identifier());
    return registered ? registered->preferredFilenameExtension() : std::string();
  }();
  std::vector<std::string> names;
  for (std::size_t i = 0; i < snapshots.size(); ++i) {
    std::string name = sequenceFileName(fileTemplate, std::int64_t(i) + 1, std::int64_t(snapshots.size()));
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      return fail(2, kBadNameText);
    // A type the registry does not know leaves the name without an extension.
    if (!extension.empty()) name += "." + extension;
    names.push_back(std::move(name));
  }
  // The model is known to be non-null here, because an empty snapshot list has already returned.
  DocumentModelBase::Parts parts{model->exportInfo(), model->mainBackground(), model->alternateBackground(),
                                 model->previewBackground(), model->windowBackground(), model->grid()};
  // The captured lock holds a strong reference to the exporter, when one exists, until the work
  // finishes.
  platform::DispatchQueue::global()->async([self = weak_from_this().lock(), snapshots = std::move(snapshots),
                                            names = std::move(names), parts = std::move(parts),
                                            folder = std::move(folder), type = std::move(type),
                                            completion = std::move(completion)] {
    // Runs on a worker of the global queue.
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
      // A plain canvas sharing the snapshot's tiles, so the still writer sees an ordinary model.
      std::vector<Canvas::LayerRecord> records;
      // Each record shares the snapshot layer's tiles rather than drawing them again.
      for (const auto& layer : snapshots[i]->layers()) records.push_back({layer->properties(), layer->tiles()});
      auto canvas = Canvas::initWithLayers(snapshots[i]->size(), std::move(records), snapshots[i]->indexOfActiveLayer());
      auto frameModel = canvas ? std::make_shared<CanvasDocumentModel>(parts, std::move(canvas)) : nullptr;
      // Each frame is written at scale 1 through the still-image writer.
      const auto bytes = frameModel ? ImageWriter::dataForCanvas(*frameModel, 1, type) : std::nullopt;
      if (!bytes) {
        if (completion) completion(platform::Error{kErrorDomain, 3, kEncodeText, nullptr});
        return;
      }
      // The first failed write stops the loop, and files already written stay in the folder.
      const auto written = platform::FileManager::defaultManager().writeAtomically(folder / names[i], *bytes);
      if (!written) {
        if (completion) completion(written.error());
        return;
      }
    }
    // A nullopt error signals that every file was written.
    if (completion) completion(std::nullopt);
  });
}

}  // namespace vl
