#pragma once
// Animation export: the whole animation as one file (native, GIF, animated PNG, QuickTime or
// MPEG-4 movie), and the animation as a folder of numbered still pictures.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/type_registry.h"
#include "tessellum/codecs/image_type.h"
#include "tessellum/core/document_model.h"

namespace vl {

class AnimationWriter {
 public:
  // The animation in `type`: the native archive (every frame), a GIF, an animated PNG, or an H.264
  // movie. Skipped frames are left out of all but the native archive; each frame is the visible
  // composite enlarged `scale` times, at the top-left of the largest frame. None for another type,
  // scale < 1, an output side above kMaxSide, no frame left, or any failure (never partial bytes).
  // Takes canvasForDrawing() snapshots on the calling thread. Share-writer thread.
  static std::optional<Data> dataForAnimation(const AnimationDocumentModel& model, std::int32_t scale,
                                              const platform::UTType& type);
};

// The movie frame side: each side is enlarged by the smallest integer k with
// k × min(width, height) >= kMovieMinSide, k lowered (to no less than 1) while the long side
// would pass kMovieMaxSide, then padded to even sides.
inline constexpr std::int64_t kMovieMinSide = 256;
inline constexpr std::int64_t kMovieMaxSide = 4096;
std::int32_t movieScale(Size size);

class AnimationSequenceExporter : public std::enable_shared_from_this<AnimationSequenceExporter> {
 public:
  using Completion = std::function<void(std::optional<platform::Error>)>;

  // Writes one file per non-skipped frame into `folder`, named by `fileTemplate` with every "%f"
  // replaced by the 1-based frame number (zero-padded to the digits of the file count) plus the
  // type's extension; each file is the still export of the frame with the model's backgrounds and
  // grid, written atomically. Returns at once; the work runs on a global queue from snapshots
  // taken here. `completion` runs exactly once, on any thread: no error when every file was
  // written, else the first error (files written before it stay). Main thread.
  void exportAnimationModel(std::shared_ptr<AnimationDocumentModel> model, std::filesystem::path folder,
                            std::string fileTemplate, ImageType type, Completion completion);

  // The error texts the completion may carry.
  static constexpr const char* kNoFramesText = "The animation has no frames to export.";
  static constexpr const char* kBadNameText = "The file name must not contain a folder.";
  static constexpr const char* kEncodeText = "The frame could not be encoded.";
};

// The file name of frame `number` (1-based) of `count` files: every "%f" replaced by the
// zero-padded number. Any thread.
std::string sequenceFileName(const std::string& fileTemplate, std::int64_t number, std::int64_t count);

}  // namespace vl
