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
#include "tessellum/core/tools/tool_support.h"

namespace vl {

namespace {

constexpr const char* kFlipLayerAction = "Flip Layer";
constexpr const char* kRotateLayerAction = "Rotate Layer";
constexpr const char* kRotateCanvasAction = "Rotate Canvas";
constexpr const char* kFlipCanvasAction = "Flip Canvas";
constexpr const char* kFlattenAction = "Flatten";
constexpr const char* kResizeAction = "Resize Canvas";
constexpr std::int32_t kFullTurn = 360;

std::int32_t floorHalf(std::int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// A table of `size` whose pixel (x, y) is `source`'s pixel at map(x, y), transparent where the
// map points outside it. A wholly transparent source stays transparent without any copying.
template <typename Map>
TileTablePtr remapped(const TileTable& source, Size size, Map map) {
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
          const Point p = map(x, y);
          if (p.x < 0 || p.y < 0 || p.x >= from.width || p.y >= from.height) continue;
          std::memcpy(d, pixels.data() + (std::size_t(p.y) * std::size_t(from.width) + std::size_t(p.x)) * 4, 4);
        }
      }
    }
  }
  auto image = Image::create(size, std::move(out));
  return image ? TileTable::fromImage(*image) : nullptr;
}

template <typename Map>
std::shared_ptr<const SelectionMask> remappedMask(const SelectionMask& mask, Size size, Map map) {
  const Size from = mask.size();
  std::vector<std::uint8_t> values(std::size_t(size.width) * std::size_t(size.height));
  for (std::int32_t y = 0; y < size.height; ++y) {
    for (std::int32_t x = 0; x < size.width; ++x) {
      const Point p = map(x, y);
      if (p.x < 0 || p.y < 0 || p.x >= from.width || p.y >= from.height) continue;
      values[std::size_t(y) * std::size_t(size.width) + std::size_t(x)] = mask.value(p.x, p.y);
    }
  }
  return SelectionMask::fromValues(size, values);
}

void post(const Canvas& canvas, const char* name, platform::UserInfo info = {}) {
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

void Canvas::applyState(const State& target, const char* actionName) {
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
  registerUndoStep(this, undoManager(), actionName, [weakCanvas, old, actionName](platform::UndoManager& um) {
    auto c = weakCanvas.lock();
    if (!c) return um.failCurrentAction();
    c->applyState(old, actionName);
  });
  if (old.size != target.size) post(*this, CanvasSizeChangedNotificationName);
  if (old.layers != target.layers) {
    post(*this, CanvasSetLayersNotificationName);
    if (old.layers[std::size_t(old.activeIndex)] != target.layers[std::size_t(target.activeIndex)]) {
      post(*this, CanvasLayerSelectionDidChangeNotificationName);
    }
  }
  post(*this, CanvasChangedNotificationName, {{CanvasLayerKey, kCanvasLayerPixels}, {ShouldRefreshAllLayersKey, true}});
  if (old.selection != target.selection) post(*this, SelectionMaskChangedNotificationName);
  if (bool(old.selection) != bool(target.selection)) post(*this, CanvasSelectionStatusChangedNotificationName);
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

void Canvas::flipLayerHorizontally(const Layer& layer) {
  detail::guarded([&] {
    auto self = layerOf(*this, layer);
    if (!self) return;
    const Size s = size_;
    auto table = remapped(*self->tiles_, s, [s](std::int32_t x, std::int32_t y) { return Point{s.width - 1 - x, y}; });
    if (table) commitLayerTable(*this, self, *table, kFlipLayerAction);
  });
}

void Canvas::flipLayerVertically(const Layer& layer) {
  detail::guarded([&] {
    auto self = layerOf(*this, layer);
    if (!self) return;
    const Size s = size_;
    auto table = remapped(*self->tiles_, s, [s](std::int32_t x, std::int32_t y) { return Point{x, s.height - 1 - y}; });
    if (table) commitLayerTable(*this, self, *table, kFlipLayerAction);
  });
}

void Canvas::rotateLayer(const Layer& layer, std::int32_t degrees) {
  const std::int32_t turn = ((degrees % kFullTurn) + kFullTurn) % kFullTurn;
  if (turn != 90 && turn != 180 && turn != 270) return;
  detail::guarded([&] {
    auto self = layerOf(*this, layer);
    if (!self) return;
    const std::int32_t w = size_.width, h = size_.height;
    // Counter-clockwise on screen (y down): the pixel at (x, y) goes to
    //   90:  (y + ⌊(w − h)/2⌋, ⌊(w + h)/2⌋ − 1 − x)
    //   270: (⌊(w + h)/2⌋ − 1 − y, x + ⌊(h − w)/2⌋)
    // so that with an odd difference of the sides positions round toward the top-left; these are
    // the inverses, from each new pixel to its source.
    const std::int32_t across = floorHalf(w + h), shiftX = floorHalf(w - h), shiftY = floorHalf(h - w);
    TileTablePtr table;
    if (turn == 90) {
      table = remapped(*self->tiles_, size_,
                       [=](std::int32_t x, std::int32_t y) { return Point{across - 1 - y, x - shiftX}; });
    } else if (turn == 270) {
      table = remapped(*self->tiles_, size_,
                       [=](std::int32_t x, std::int32_t y) { return Point{y - shiftY, across - 1 - x}; });
    } else {
      table = remapped(*self->tiles_, size_, [=](std::int32_t x, std::int32_t y) { return Point{w - 1 - x, h - 1 - y}; });
    }
    if (table) commitLayerTable(*this, self, *table, kRotateLayerAction);
  });
}

namespace {

// Replaces every table with its remapping (new pixel → old pixel); false, nothing replaced, on failure.
template <typename Map>
bool remapAll(std::vector<TileTablePtr>* tables, Size size, Map map) {
  std::vector<TileTablePtr> out;
  for (const auto& table : *tables) {
    auto next = remapped(*table, size, map);
    if (!next) return false;
    out.push_back(std::move(next));
  }
  *tables = std::move(out);
  return true;
}

}  // namespace

void Canvas::rotate90Clockwise() {
  detail::guarded([&] {
    State next = currentState();
    const std::int32_t h = size_.height;
    next.size = Size{size_.height, size_.width};
    if (!remapAll(&next.tiles, next.size, [h](std::int32_t x, std::int32_t y) { return Point{y, h - 1 - x}; })) {
      return;
    }
    next.selection = nullptr;
    applyState(next, kRotateCanvasAction);
  });
}

void Canvas::rotate90Counterclockwise() {
  detail::guarded([&] {
    State next = currentState();
    const std::int32_t w = size_.width;
    next.size = Size{size_.height, size_.width};
    if (!remapAll(&next.tiles, next.size, [w](std::int32_t x, std::int32_t y) { return Point{w - 1 - y, x}; })) {
      return;
    }
    next.selection = nullptr;
    applyState(next, kRotateCanvasAction);
  });
}

void Canvas::rotate180Degrees() {
  detail::guarded([&] {
    State next = currentState();
    const Size s = size_;
    if (!remapAll(&next.tiles, s, [s](std::int32_t x, std::int32_t y) { return Point{s.width - 1 - x, s.height - 1 - y}; })) {
      return;
    }
    next.selection = nullptr;
    applyState(next, kRotateCanvasAction);
  });
}

void Canvas::flipHorizontally() {
  detail::guarded([&] {
    State next = currentState();
    const Size s = size_;
    const auto map = [s](std::int32_t x, std::int32_t y) { return Point{s.width - 1 - x, y}; };
    if (!remapAll(&next.tiles, s, map)) return;
    if (next.selection) next.selection = remappedMask(*next.selection, s, map);
    applyState(next, kFlipCanvasAction);
  });
}

void Canvas::flipVertically() {
  detail::guarded([&] {
    State next = currentState();
    const Size s = size_;
    const auto map = [s](std::int32_t x, std::int32_t y) { return Point{x, s.height - 1 - y}; };
    if (!remapAll(&next.tiles, s, map)) return;
    if (next.selection) next.selection = remappedMask(*next.selection, s, map);
    applyState(next, kFlipCanvasAction);
  });
}

void Canvas::flattenImage() {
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
  detail::guarded([&] {
    State next = currentState();
    next.size = size;
    const std::int64_t dx = offset.x, dy = offset.y;
    const auto map = [dx, dy](std::int32_t x, std::int32_t y) {
      const std::int64_t sx = x - dx, sy = y - dy;
      // Far outside in 64 bits stays outside in 32.
      const auto narrow = [](std::int64_t v) { return std::int32_t(std::clamp<std::int64_t>(v, -1, kMaxSide)); };
      return Point{narrow(sx), narrow(sy)};
    };
    if (!remapAll(&next.tiles, size, map)) return;
    next.selection = nullptr;
    applyState(next, kResizeAction);
  });
}

}  // namespace vl
