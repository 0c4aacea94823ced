#pragma once
// Test helpers for the drawing core and the modules above it: small pictures and models with
// every field away from its default, and deep comparisons.
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "tessellum/core/document_model.h"

namespace vl::testing {

// An image whose every pixel differs from its neighbours (seeded), with some transparent pixels.
std::shared_ptr<const Image> patternImage(Size size, std::uint32_t seed);
std::shared_ptr<const Image> solidImage(Size size, Color color);

// Three layers of `size`: "" (hidden), "Ébauche ✏️" (opacity 37.5, blend 26, active), "Top".
std::shared_ptr<Canvas> threeLayerCanvas(Size size);
// A grid away from every default.
Grid unusualGrid();
// Main checkered (named, custom colours), alternate monotone, preview image (with an image,
// options cover, no smoothing), window slashy.
struct BackgroundSet {
  std::shared_ptr<Background> main, alternate, preview, window;
};
BackgroundSet allBackgroundKinds();

std::shared_ptr<CanvasDocumentModel> richCanvasModel(Size size);
// Three frames: durations 0.001, 100 and 2.5, the second skipped, loop off.
std::shared_ptr<AnimationDocumentModel> richAnimationModel(Size size);

// Deep comparisons (every field, every pixel) as gtest assertions.
::testing::AssertionResult sameCanvas(const Canvas& expected, const Canvas& actual);
::testing::AssertionResult sameBackground(const Background* expected, const Background* actual);
::testing::AssertionResult sameModel(const CanvasDocumentModel& expected, const CanvasDocumentModel& actual);
::testing::AssertionResult sameModel(const AnimationDocumentModel& expected, const AnimationDocumentModel& actual);

}  // namespace vl::testing
