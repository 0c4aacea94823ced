#pragma once
// The flood fill and the eyedropper: tools that read the canvas at one point. Main thread.
#include <memory>

#include "tessellum/core/tools/flood_fill.h"
#include "tessellum/core/tools/tool.h"

namespace vl {

class Layer;

// How the flood fill and the magic wand match pixels against the one clicked.
class RegionMatching {
 public:
  static constexpr std::int32_t kMinTolerance = 0, kMaxTolerance = 255;
  static constexpr std::int32_t kSampleActiveLayer = 0, kSampleMerged = 1;

  // The largest channel difference over RGBA that still matches; clamped to 0...255.
  void setTolerance(std::int32_t tolerance);
  std::int32_t tolerance() const { return tolerance_; }
  // True: the 4-connected region of the point; false: every matching pixel.
  void setContiguous(bool contiguous) { contiguous_ = contiguous; }
  bool contiguous() const { return contiguous_; }
  // Compare against the active layer (0) or the visible layers merged (1); other values ignored.
  void setSamplingMode(std::int32_t mode);
  std::int32_t samplingMode() const { return samplingMode_; }
  bool allowsSamplingModeChanges() const { return true; }

 protected:
  // The matching region of the point in the active layer's tiles or the merged picture, limited
  // to `selection` when given; no mask when there is nothing to match against.
  fill::Region matchingRegion(const Canvas& canvas, const Layer& layer, Point point, const SelectionMask* selection) const;

 private:
  std::int32_t tolerance_ = kMinTolerance;
  bool contiguous_ = true;
  std::int32_t samplingMode_ = kSampleActiveLayer;
};

class FillTool : public Tool, public RegionMatching {
 public:
  std::string name() const override { return "Flood Fill"; }

  // Fills and commits at once ("Fill"): the region's pixels of the active layer, inside the
  // selection, become the colour. False for a point outside the canvas or a layer that cannot be
  // drawn on; a fill that changes nothing posts and registers nothing.
  bool mouseDownAt(Point point, Canvas& canvas) override;
};

class EyedropperToolDelegate {
 public:
  virtual ~EyedropperToolDelegate() = default;
  // `button` is always 0.
  virtual void eyedropperToolDidPickColor(Color color, std::int32_t button) = 0;
};

class EyedropperTool : public Tool {
 public:
  static constexpr std::int32_t kSourceActiveLayer = 0, kSourceComposite = 1;

  std::string name() const override { return "Eyedropper"; }

  // The active layer's own pixel (0) or the visible layers composited (1, the default); other
  // values are ignored.
  void setColorSource(std::int32_t source);
  std::int32_t colorSource() const { return source_; }
  // Held weakly.
  void setDelegate(std::weak_ptr<EyedropperToolDelegate> delegate) { delegate_ = std::move(delegate); }

  // Picks the colour under the point; false outside the canvas. Changes nothing.
  bool mouseDownAt(Point point, Canvas& canvas) override;
  void mouseDraggedFrom(Point from, Point to, Canvas& canvas) override;

 private:
  bool pick(Point point, const Canvas& canvas);

  std::int32_t source_ = kSourceComposite;
  std::weak_ptr<EyedropperToolDelegate> delegate_;
};

}  // namespace vl
