// The canvas's transforms: layer flips and turns, canvas turns and flips, flatten and resize. Each
// builds the new tile tables outside the lock, swaps them in under the exclusive lock, registers
// one undo step that swaps the old state back, and posts its notifications after the lock.
// Main thread only; the main thread is the canvas's only writer, so it reads the structure it
// is about to change without taking the lock.
#include <algorithm>
#include <cstring>

#include "platform/notification_center.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/guarded.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/render.h"
#include "tessellum/core/tools/tool.h"
#include "tessellum/core/tools/tool_support.h"

namespace vl {

namespace detail {

// Where a new pixel (x, y) takes its colour from: (xx·x + xy·y + x0, yx·x + yy·y + y0) in the old
// picture. Every transform here (quarter turns, flips, moves) is such an integer map; 64-bit, so
// that far moves stay outside instead of wrapping.
struct PixelMap {
  std::int64_t xx, xy, x0, yx, yy, y0;

  // The source pixel, or false when it lies outside `from`.
  bool source(std::int32_t x, std::int32_t y, Size from, std::size_t* index) const {
    const std::int64_t sx = xx * x + xy * y + x0, sy = yx * x + yy * y + y0;
    if (sx < 0 || sy < 0 || sx >= from.width || sy >= from.height) return false;
    *index = std::size_t(sy) * std::size_t(from.width) + std::size_t(sx);
    return true;
  }
};

}  // namespace detail

namespace {

using detail::PixelMap;

constexpr const char* kFlipLayerAction = "Flip Layer";
constexpr const char* kRotateLayerAction = "Rotate Layer";
constexpr const char* kRotateCanvasAction = "Rotate Canvas";
constexpr const char* kFlipCanvasAction = "Flip Canvas";
constexpr const char* kFlattenAction = "Flatten";
constexpr const char* kResizeAction = "Resize Canvas";
constexpr std::int32_t kFullTurn = 360;

std::int32_t floorHalf(std::int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

PixelMap flipX(Size s) { return {-1, 0, s.width - 1, 0, 1, 0}; }
PixelMap flipY(Size s) { return {1, 0, 0, 0, -1, s.height - 1}; }
PixelMap halfTurn(Size s) { return {-1, 0, s.width - 1, 0, -1, s.height - 1}; }

// A table of `size` whose pixel (x, y) is `source`'s pixel at map(x, y), transparent where the
// map points outside it. A wholly transparent source stays transparent without any copying.
TileTablePtr remapped(const TileTable& source, Size size, const PixelMap& map) {
  const bool empty = std::all_of(source.tiles().begin(), source.tiles().end(), [](const TilePtr& t) { return !t; });
  if (empty) return TileTable::create(size);
  const Size from = source.size();
  Data pixels(std::size_t(from.width) * std::size_t(from.height) * 4);
  source.copyRows(0, from.height, pixels.data());
  Data out(std::size_t(size.width) * std::size_t(size.height) * 4);
  // In 64 × 64 blocks: a quarter turn reads the source down its columns, which a row-order walk
  // of the whole picture would turn into a cache miss per pixel.
  constexpr std::int32_t kBlock = Tile::kSide;
  for (std::int32_t by = 0; by < size.height; by += kBlock) {
    for (std::int32_t bx = 0; bx < size.width; bx += kBlock) {
      const std::int32_t ey = std::min(size.height, by + kBlock), ex = std::min(size.width, bx + kBlock);
      for (std::int32_t y = by; y < ey; ++y) {
        std::uint8_t* d = out.data() + (std::size_t(y) * std::size_t(size.width) + std::size_t(bx)) * 4;
        for (std::int32_t x = bx; x < ex; ++x, d += 4) {
          std::size_t index;
          if (map.source(x, y, from, &index)) std::memcpy(d, pixels.data() + index * 4, 4);
        }
      }
    }
  }
  auto image = Image::create(size, std::move(out));
  return image ? TileTable::fromImage(*image) : nullptr;
}

std::shared_ptr<const SelectionMask> remappedMask(const SelectionMask& mask, Size size, const PixelMap& map) {
  const Size from = mask.size();
  std::vector<std::uint8_t> values(std::size_t(size.width) * std::size_t(size.height));
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      std::size_t index;
      if (!map.source(x, y, from, &index)) continue;
      values[std::size_t(y) * std::size_t(size.width) + std::size_t(x)] =
          mask.value(std::int32_t(index % std::size_t(from.width)), std::int32_t(index / std::size_t(from.width)));
    }
  }
  return SelectionMask::fromValues(size, values);
}

// What a canvas-wide transform does with the selection.
enum class SelectionRule { Clear, Follow };

// Every layer of `state` (and, when it follows, the selection) remapped to `size`; false, the
// state untouched, on failure.
template <typename State>
bool remapState(State& state, Size size, const PixelMap& map, SelectionRule rule) {
  std::vector<TileTablePtr> tables;
  for (const auto& table : state.tiles) {
    auto next = remapped(*table, size, map);
    if (!next) return false;
    tables.push_back(std::move(next));
  }
  std::shared_ptr<const SelectionMask> selection;
  if (rule == SelectionRule::Follow && state.selection) {
    selection = remappedMask(*state.selection, size, map);
    if (!selection) return false;
  }
  state.tiles = std::move(tables);
  state.selection = std::move(selection);
  state.size = size;
  return true;
}

void postTransform(const Canvas& canvas, const char* name, platform::UserInfo info = {}) {
  platform::NotificationCenter::defaultCenter().post(name, &canvas, std::move(info));
}

}  // namespace


// The parts of a canvas a transform replaces; layers keep their identity.
struct Canvas::State {
  Size size;
  std::vector<std::shared_ptr<Layer>> layers;
  std::vector<Layer::Properties> properties;
  std::vector<TileTablePtr> tiles;
  std::int64_t activeIndex = NotFound;
  std::shared_ptr<const SelectionMask> selection;
};

Canvas::State Canvas::currentState() const {
  State state{size_, layers_, {}, {}, activeIndex_, selection_};
  for (const auto& layer : layers_) {
    state.properties.push_back(layer->properties_);
    state.tiles.push_back(layer->tiles_);
  }
  return state;
}

void Canvas::applyState(const State& target, const char* actionName, bool turns) {
  State old = currentState();
  {
    std::unique_lock lock(mutex_);
    for (const auto& layer : layers_) {
      if (std::find(target.layers.begin(), target.layers.end(), layer) == target.layers.end()) layer->canvas_.reset();
    }
    size_ = target.size;
    layers_ = target.layers;
    for (std::size_t i = 0; i < layers_.size(); ++i) {
      layers_[i]->properties_ = target.properties[i];
      layers_[i]->tiles_ = target.tiles[i];
      layers_[i]->canvas_ = weak_from_this();
    }
    activeIndex_ = target.activeIndex;
    selection_ = target.selection;
    noteChangedLocked();
  }
  std::weak_ptr<Canvas> weakCanvas = weak_from_this();
  registerUndoStep(this, undoManager(), actionName, [weakCanvas, old, actionName, turns](platform::UndoManager& um) {
    auto c = weakCanvas.lock();
    if (!c) return um.failCurrentAction();
    c->applyState(old, actionName, turns);
  });
  if (turns || old.size != target.size) postTransform(*this, CanvasSizeChangedNotificationName);
  if (old.layers != target.layers) {
    postTransform(*this, CanvasSetLayersNotificationName);
    if (old.layers[std::size_t(old.activeIndex)] != target.layers[std::size_t(target.activeIndex)]) {
      postTransform(*this, CanvasLayerSelectionDidChangeNotificationName);
    }
  }
  postTransform(*this, CanvasChangedNotificationName, {{CanvasLayerKey, kCanvasLayerPixels}, {ShouldRefreshAllLayersKey, true}});
  if (old.selection != target.selection) postTransform(*this, SelectionMaskChangedNotificationName);
  if (bool(old.selection) != bool(target.selection)) postTransform(*this, CanvasSelectionStatusChangedNotificationName);
}

bool Canvas::replaceLayerTiles(const Layer& layer, TileTablePtr tiles) {
  if (!tiles || tiles->size() != size_) return false;
  const auto it = std::find_if(layers_.begin(), layers_.end(), [&](const auto& l) { return l.get() == &layer; });
  if (it == layers_.end()) return false;
  std::unique_lock lock(mutex_);
  (*it)->tiles_ = std::move(tiles);
  noteChangedLocked();
  return true;
}

namespace {

// One layer's new table as one step: the tiles that differ go in, the old ones make the undo.
void commitLayerTable(Canvas& canvas, const std::shared_ptr<Layer>& layer, const TileTable& table, const char* action) {
  const TileTable& old = *layer->tiles();
  TileDiff diff;
  for (std::int32_t row = 0; row < table.rows(); ++row) {
    for (std::int32_t column = 0; column < table.columns(); ++column) {
      if (table.tile(column, row) != old.tile(column, row)) diff.push_back({column, row, table.tile(column, row)});
    }
  }
  // Even a transform that changes nothing (a symmetric picture) is the step the user asked for.
  const Rect all{{0, 0}, canvas.size()};
  if (diff.empty()) {
    tools::registerTilesStep(canvas, layer, {}, all, action);
    tools::postLayerChanged(canvas, layer, all);
    return;
  }
  tools::commitTiles(canvas, layer, diff, all, action);
}

std::shared_ptr<Layer> layerOf(const Canvas& canvas, const Layer& layer) {
  for (const auto& l : canvas.layers()) {
    if (l.get() == &layer) return l;
  }
  return nullptr;
}

}  // namespace

void Canvas::transformLayer(const Layer& layer, const PixelMap& map, const char* actionName) {
  endPendingToolState(*this);
  detail::guarded([&] {
    auto self = layerOf(*this, layer);
    if (!self) return;
    if (auto table = remapped(*self->tiles_, size_, map)) commitLayerTable(*this, self, *table, actionName);
  });
}

void Canvas::flipLayerHorizontally(const Layer& layer) { transformLayer(layer, flipX(size_), kFlipLayerAction); }

void Canvas::flipLayerVertically(const Layer& layer) { transformLayer(layer, flipY(size_), kFlipLayerAction); }

void Canvas::rotateLayer(const Layer& layer, std::int32_t degrees) {
  const std::int32_t turn = ((degrees % kFullTurn) + kFullTurn) % kFullTurn;
  const std::int32_t w = size_.width, h = size_.height;
  // Counter-clockwise on screen (y down): the pixel at (x, y) goes to
  //   90:  (y + ⌊(w − h)/2⌋, ⌊(w + h)/2⌋ − 1 − x)
  //   270: (⌊(w + h)/2⌋ − 1 − y, x + ⌊(h − w)/2⌋)
  // so that with an odd difference of the sides positions round toward the top-left; the maps
  // are the inverses, from each new pixel to its source.
  const std::int64_t across = floorHalf(w + h), shiftX = floorHalf(w - h), shiftY = floorHalf(h - w);
  if (turn == 90) transformLayer(layer, PixelMap{0, -1, across - 1, 1, 0, -shiftX}, kRotateLayerAction);
  if (turn == 180) transformLayer(layer, halfTurn(size_), kRotateLayerAction);
  if (turn == 270) transformLayer(layer, PixelMap{0, 1, -shiftY, -1, 0, across - 1}, kRotateLayerAction);
}

void Canvas::transformCanvas(Size size, const PixelMap& map, bool selectionFollows, const char* actionName,
                             bool turns) {
  endPendingToolState(*this);
  detail::guarded([&] {
    State next = currentState();
    if (remapState(next, size, map, selectionFollows ? SelectionRule::Follow : SelectionRule::Clear)) {
      applyState(next, actionName, turns);
    }
  });
}

void Canvas::rotate90Clockwise() {
  transformCanvas({size_.height, size_.width}, PixelMap{0, 1, 0, -1, 0, size_.height - 1}, false, kRotateCanvasAction,
                  true);
}

void Canvas::rotate90Counterclockwise() {
  transformCanvas({size_.height, size_.width}, PixelMap{0, -1, size_.width - 1, 1, 0, 0}, false, kRotateCanvasAction,
                  true);
}

void Canvas::rotate180Degrees() { transformCanvas(size_, halfTurn(size_), false, kRotateCanvasAction); }

void Canvas::flipHorizontally() { transformCanvas(size_, flipX(size_), true, kFlipCanvasAction); }

void Canvas::flipVertically() { transformCanvas(size_, flipY(size_), true, kFlipCanvasAction); }

void Canvas::flattenImage() {
  endPendingToolState(*this);
  detail::guarded([&] {
    auto image = compositeLayers(size_, layers_);
    if (!image) return;
    auto tiles = TileTable::fromImage(*image);
    if (!tiles) return;
    Layer::Properties properties;
    properties.name = layers_.front()->name();
    auto flat = Layer::create(std::move(properties), std::move(tiles));
    if (!flat) return;
    State next = currentState();
    next.layers = {flat};
    next.properties = {flat->properties_};
    next.tiles = {flat->tiles_};
    next.activeIndex = 0;
    applyState(next, kFlattenAction);
  });
}

void Canvas::resizeCanvasToSize(Size size, Point offset) {
  if (!isValidCanvasSize(size)) return;
  transformCanvas(size, PixelMap{1, 0, -std::int64_t{offset.x}, 0, 1, -std::int64_t{offset.y}}, false, kResizeAction);
}

}  // namespace vl
