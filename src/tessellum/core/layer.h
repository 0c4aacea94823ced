#pragma once
// One layer of a canvas: its properties and its tile table. A layer's fields change only under
// its canvas's exclusive lock; snapshots read them under the shared lock.
#include <cstdint>
#include <memory>
#include <string>

#include "tessellum/core/tile.h"
#include "tessellum/core/values.h"

namespace vl {

class Canvas;
struct CanvasEdits;

class Layer {
 public:
  static constexpr double kMaxOpacity = 100.0;

  struct Properties {
    std::string name;  // may be empty
    bool visible = true;
    double opacity = kMaxOpacity;  // 0...100
    std::int32_t blendMode = 0;
    bool operator==(const Properties&) const = default;
  };

  // A layer with the properties and pixels (null tiles are refused); the opacity is clamped to
  // 0...100, NaN becomes 100.
  static std::shared_ptr<Layer> create(Properties properties, TileTablePtr tiles);

  const std::string& name() const { return properties_.name; }
  bool visible() const { return properties_.visible; }
  double opacity() const { return properties_.opacity; }
  std::int32_t blendMode() const { return properties_.blendMode; }
  const Properties& properties() const { return properties_; }

  // Setters (canvas_edits.cpp). Main thread. On a layer of a canvas each is one undo step of that
  // canvas (consecutive opacity sets on one layer coalesce) and posts CanvasChanged with kind 0
  // (not for the name, which draws nothing), then LayerPropertiesChanged; a transient layer just
  // changes.
  void setVisible(bool visible);
  // Clamped to 0...100; NaN is ignored.
  void setOpacity(double opacity);
  void setName(std::string name);
  // The platform's blend-mode numbers (0...15, 26, 27); other values are ignored.
  void setBlendMode(std::int32_t blendMode);

  // The canvas holding the layer; null once it is gone or for a layer not yet in one.
  std::shared_ptr<Canvas> canvas() const { return canvas_.lock(); }
  const TileTablePtr& tiles() const { return tiles_; }
  Size size() const { return tiles_->size(); }
  Color pixel(std::int32_t x, std::int32_t y) const { return tiles_->pixel(x, y); }
  bool isEqual(const Layer* other) const { return this == other; }
  // The layer's own pixels at canvas size, ignoring opacity, blend mode and visibility.
  std::shared_ptr<const Image> createQuickImage() const;

  Layer(Properties properties, TileTablePtr tiles) : properties_(std::move(properties)), tiles_(std::move(tiles)) {}

 private:
  friend class Canvas;
  friend struct CanvasEdits;
  friend struct CanvasFilters;

  Properties properties_;
  TileTablePtr tiles_;
  std::weak_ptr<Canvas> canvas_;
};

}  // namespace vl
