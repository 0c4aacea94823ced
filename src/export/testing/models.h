/*
 * Builds small document models for the export page tests. The vector overload makes one cel per
 * spec from a pattern image seeded 1, 2, 3 and so on in spec order, sets each cel's size, skip
 * flag and duration, and wraps the cels in an animation. The count overload repeats one spec, so
 * every frame shares one size and one skip flag. The canvas model holds a three-layer canvas. Both
 * models take default export info, the fixture's background kinds and an empty grid.
 */
#pragma once
// Test helpers of the export pages: small documents with distinct frames, built in the test.
#include <memory>
#include <vector>

#include "tessellum/core/animation.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/document_model.h"
#include "tessellum/core/testing/fixtures.h"

namespace velto::testing {

// Defaults: a 16x16 frame that is not skipped and lasts 0.1.
struct FrameSpec {
  vl::Size size{16, 16};
  bool skipped = false;
  double duration = 0.1;
};

// One frame per spec, each a distinct pattern (seeded by its index).
inline std::shared_ptr<vl::AnimationDocumentModel> animationModel(const std::vector<FrameSpec>& specs) {
  std::vector<std::shared_ptr<vl::Cel>> cels;
  // The seed moves on with every spec, skipped ones included, so frames of equal size still get
  // different pixels.
  std::uint32_t seed = 1;
  for (const FrameSpec& spec : specs) {
    auto cel = vl::Cel::initWithCanvas(vl::Canvas::initWithBitmapImage(*vl::testing::patternImage(spec.size, seed++)),
                                       spec.duration);
    cel->basicSetSkipped(spec.skipped);
    cels.push_back(cel);
  }
  auto animation = vl::Animation::initWithFrames(cels);
  // The fixture's set of background kinds fills the main, alternate, preview and window slots.
  const auto b = vl::testing::allBackgroundKinds();
  return vl::AnimationDocumentModel::initWithExportInfo(vl::ImageExportInfo{}, b.main, b.alternate, b.preview, b.window,
                                                        vl::Grid{}, animation);
}

inline std::shared_ptr<vl::CanvasDocumentModel> canvasModel(vl::Size size) {
  const auto b = vl::testing::allBackgroundKinds();
  return vl::CanvasDocumentModel::initWithExportInfo(vl::ImageExportInfo{}, b.main, b.alternate, b.preview, b.window,
                                                     vl::Grid{}, vl::testing::threeLayerCanvas(size));
}

// `count` frames of `size`.
inline std::shared_ptr<vl::AnimationDocumentModel> animationModel(int count, vl::Size size, bool skipped = false) {
  // count is cast to size_t for the vector, so a negative count would wrap to a huge size.
  return animationModel(std::vector<FrameSpec>(static_cast<std::size_t>(count), FrameSpec{size, skipped, 0.1}));
}

}  // namespace velto::testing
