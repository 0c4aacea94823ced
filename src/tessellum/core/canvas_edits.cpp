// The canvas's layer edits and the layer property setters: each commits under the canvas's
// exclusive lock, registers one undo step and posts its notifications after the lock is
// released. Main thread only; the main thread is the canvas's only writer, so it reads the
// structure it is about to change without taking the lock.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>

#include "platform/notification_center.h"
#include "platform/undo_manager.h"
#include "tessellum/core/canvas.h"
#include "tessellum/core/edit_support.h"
#include "tessellum/core/notifications.h"
#include "tessellum/core/blend.h"
#include "tessellum/core/tools/tool.h"

namespace vl {

namespace {

constexpr const char* kAddLayerAction = "Add Layer";
constexpr const char* kDuplicateLayerAction = "Duplicate Layer";
constexpr const char* kMoveLayerAction = "Move Layer";
constexpr const char* kMergeDownAction = "Merge Down";
constexpr const char* kDeleteLayerAction = "Delete Layer";
constexpr const char* kPasteLayerAction = "Paste Layer";
constexpr const char* kTextAction = "Text";
constexpr const char* kVisibilityAction = "Layer Visibility";
constexpr const char* kOpacityAction = "Layer Opacity";
constexpr const char* kRenameAction = "Rename Layer";
constexpr const char* kBlendModeAction = "Blend Mode";
constexpr const char* kLayerNamePrefix = "Layer ";
constexpr const char* kCopySuffix = " Copy";

// The last opacity step registered, so that the next set on the same layer can join it while
// nothing else was registered in between (a slider drag is one step). Main thread.
struct OpacityRun {
  const platform::UndoManager* undoManager = nullptr;
  const Layer* layer = nullptr;
};
OpacityRun gOpacityRun;

// "Layer n" with the lowest n no layer is named.
std::string unusedLayerName(const std::vector<std::shared_ptr<Layer>>& layers) {
  std::set<std::string> names;
  for (const auto& layer : layers) names.insert(layer->name());
  std::int64_t n = 1;
  while (names.count(kLayerNamePrefix + std::to_string(n))) ++n;
  return kLayerNamePrefix + std::to_string(n);
}

void post(const Canvas& canvas, const char* name, platform::UserInfo info = {}) {
  platform::NotificationCenter::defaultCenter().post(name, &canvas, std::move(info));
}

// CanvasChanged with kind 0, optionally bounded and naming the one layer whose pixels changed.
void postChanged(const Canvas& canvas, const std::shared_ptr<Layer>& layer = nullptr, std::optional<Rect> rect = {}) {
  platform::UserInfo info{{CanvasLayerKey, kCanvasLayerPixels}};
  if (rect) info.emplace(ChangedRectKey, valueWithRect(*rect));
  if (layer) info.emplace(LayerKey, layer);
  post(canvas, CanvasChangedNotificationName, std::move(info));
}

void postAdded(const Canvas& canvas, std::int64_t index) {
  post(canvas, CanvasAddedLayerNotificationName, {{LayerIndexKey, index}});
}

void postRemoved(const Canvas& canvas, std::int64_t index, std::int64_t countBefore) {
  post(canvas, CanvasRemovedLayerNotificationName, {{LayerIndexKey, index}, {LayerCountKey, countBefore}});
}

void postActiveChanged(const Canvas& canvas) { post(canvas, CanvasLayerSelectionDidChangeNotificationName); }

// A tile of `lower` (null: transparent) with `upper` composited over it through the compositor's
// kernels, with the upper layer's opacity factor and blend mode.
TilePtr blendTile(const TilePtr& lower, const Tile& upper, std::uint32_t opacity, std::int32_t mode) {
  auto out = std::make_shared<Tile>();
  std::array<std::uint16_t, std::size_t(Tile::kSide) * 4> acc;
  for (std::int32_t y = 0; y < Tile::kSide; ++y) {
    acc.fill(0);
    if (lower) blend::compositeRow(acc.data(), lower->row(y), Tile::kSide, blend::kOne, kBlendNormal);
    blend::compositeRow(acc.data(), upper.row(y), Tile::kSide, opacity, mode);
    blend::resolveRow(out->row(y), acc.data(), Tile::kSide);
  }
  return out;
}

// The tiles of `lower` that change when `upper` is composited onto it, and the canvas rectangle
// they cover (clipped to the size). Only tiles `upper` holds pixels in are touched.
TileDiff compositeDiff(const TileTable& lower, const TileTable& upper, std::uint32_t opacity, std::int32_t mode,
                       Rect* bounds) {
  TileDiff diff;
  Rect covered;
  if (opacity == 0) return diff;
  for (std::int32_t row = 0; row < upper.rows(); ++row) {
    for (std::int32_t column = 0; column < upper.columns(); ++column) {
      const TilePtr& tile = upper.tile(column, row);
      if (!tile) continue;
      diff.push_back({column, row, blendTile(lower.tile(column, row), *tile, opacity, mode)});
      covered = covered.unite(Rect{{column * Tile::kSide, row * Tile::kSide}, {Tile::kSide, Tile::kSide}});
    }
  }
  if (bounds) *bounds = covered.intersect(Rect{{0, 0}, lower.size()});
  return diff;
}

}  // namespace

std::shared_ptr<const Image> scaledByAreaAverage(const Image& image, Size target) {
  if (!Image::isValidSize(target)) return nullptr;
  const std::int32_t sw = image.width(), sh = image.height();
  const std::size_t stride = std::size_t(target.width) * 4;
  Data out(stride * std::size_t(target.height));
  const double fx = double(sw) / target.width, fy = double(sh) / target.height;
  for (std::int32_t y = 0; y < target.height; ++y) {
    const double y0 = y * fy, y1 = (y + 1) * fy;
    for (std::int32_t x = 0; x < target.width; ++x) {
      const double x0 = x * fx, x1 = (x + 1) * fx;
      // Premultiplied sums, each source pixel weighted by the area it shares with this one.
      double r = 0, g = 0, b = 0, a = 0, area = 0;
      for (std::int32_t sy = std::int32_t(y0); sy < sh && sy < y1; ++sy) {
        const double wy = std::min<double>(sy + 1, y1) - std::max<double>(sy, y0);
        for (std::int32_t sx = std::int32_t(x0); sx < sw && sx < x1; ++sx) {
          const double w = wy * (std::min<double>(sx + 1, x1) - std::max<double>(sx, x0));
          const Color c = image.pixel(sx, sy);
          const double wa = w * c.a;
          r += wa * c.r;
          g += wa * c.g;
          b += wa * c.b;
          a += wa;
          area += w;
        }
      }
      std::uint8_t* d = out.data() + std::size_t(y) * stride + std::size_t(x) * 4;
      if (a > 0) {
        d[0] = std::uint8_t(std::lround(r / a));
        d[1] = std::uint8_t(std::lround(g / a));
        d[2] = std::uint8_t(std::lround(b / a));
      }
      d[3] = area > 0 ? std::uint8_t(std::lround(a / area)) : 0;
    }
  }
  return Image::create(target, std::move(out));
}

namespace {

// A table of `size` holding `image` with its top-left at `origin`; what falls outside is cut.
TileTablePtr tableWithImage(Size size, const Image& image, Point origin) {
  const std::int32_t columns = TileTable::tilesAcross(size.width), rows = TileTable::tilesAcross(size.height);
  std::vector<TilePtr> tiles(std::size_t(columns) * std::size_t(rows));
  const Rect placed = Rect{origin, image.size()}.intersect(Rect{{0, 0}, size});
  if (placed.isEmpty()) return TileTable::fromTiles(size, std::move(tiles));
  for (std::int32_t row = std::int32_t(placed.minY() / Tile::kSide); row * Tile::kSide < placed.maxY(); ++row) {
    for (std::int32_t column = std::int32_t(placed.minX() / Tile::kSide); column * Tile::kSide < placed.maxX();
         ++column) {
      const Rect tileRect{{column * Tile::kSide, row * Tile::kSide}, {Tile::kSide, Tile::kSide}};
      const Rect part = tileRect.intersect(placed);
      if (part.isEmpty()) continue;
      auto tile = std::make_shared<Tile>();
      for (std::int64_t y = part.minY(); y < part.maxY(); ++y) {
        for (std::int64_t x = part.minX(); x < part.maxX(); ++x) {
          const Color c = image.pixel(std::int32_t(x - origin.x), std::int32_t(y - origin.y));
          std::uint8_t* d = tile->row(std::int32_t(y - tileRect.minY())) + std::size_t(x - tileRect.minX()) * 4;
          d[0] = c.r;
          d[1] = c.g;
          d[2] = c.b;
          d[3] = c.a;
        }
      }
      if (TileTable::isTransparent(*tile, Tile::kSide, Tile::kSide)) continue;
      tiles[std::size_t(row) * std::size_t(columns) + std::size_t(column)] = std::move(tile);
    }
  }
  return TileTable::fromTiles(size, std::move(tiles));
}

}  // namespace

std::pair<TileTablePtr, TileDiff> applyTileDiff(const TileTable& table, const TileDiff& diff) {
  std::vector<TilePtr> tiles = table.tiles();
  TileDiff inverse;
  inverse.reserve(diff.size());
  for (const TilePatch& patch : diff) {
    TilePtr& slot = tiles[std::size_t(patch.row) * std::size_t(table.columns()) + std::size_t(patch.column)];
    inverse.push_back({patch.column, patch.row, slot});
    slot = patch.tile;
  }
  return {TileTable::fromTiles(table.size(), std::move(tiles)), std::move(inverse)};
}

void registerUndoStep(const void* target, const std::shared_ptr<platform::UndoManager>& undoManager,
                      const char* actionName, std::function<void(platform::UndoManager&)> undo) {
  if (!undoManager || !undoManager->isUndoRegistrationEnabled()) return;
  std::weak_ptr<platform::UndoManager> weakManager = undoManager;
  undoManager->beginUndoGrouping();
  undoManager->registerUndo(target, [weakManager, undo = std::move(undo)] {
    if (auto manager = weakManager.lock()) undo(*manager);
  });
  // While undoing or redoing the manager names the step it builds itself.
  if (!undoManager->isUndoing() && !undoManager->isRedoing()) undoManager->setActionName(actionName);
  undoManager->endUndoGrouping();
  gOpacityRun = {};
}

// The storage steps behind the public edits, with access to both classes' fields. Main thread.
struct CanvasEdits {
  static std::int64_t indexOf(const Canvas& canvas, const Layer* layer) {
    for (std::size_t i = 0; i < canvas.layers_.size(); ++i) {
      if (canvas.layers_[i].get() == layer) return std::int64_t(i);
    }
    return NotFound;
  }

  static std::shared_ptr<Layer> find(const Canvas& canvas, const Layer* layer) {
    const std::int64_t i = indexOf(canvas, layer);
    return i == NotFound ? nullptr : canvas.layers_[std::size_t(i)];
  }

  // Puts `layer` in at `index`; posts Added, LayerSelectionDidChange (when the active layer
  // changed) and Changed naming it. Undone by removing it again.
  static void insertLayer(Canvas& canvas, std::shared_ptr<Layer> layer, std::int64_t index, bool activate,
                          const char* actionName) {
    if (!layer || index < 0 || index > std::int64_t(canvas.layers_.size())) return;
    // What a tool keeps pending between gestures (a text being typed) belongs to the layer active
    // now: it ends there before another layer becomes active, also in an undo or redo asked of the
    // manager directly, without the core's helpers ending it first.
    if (activate) endPendingToolState(canvas);
    canvas.discardLiveFiltering();
    if (layer->canvas_.lock()) return;  // already in a canvas
    bool activeChanged = false;
    const auto previousActive = canvas.layers_[std::size_t(canvas.activeIndex_)];
    {
      std::unique_lock lock(canvas.mutex_);
      canvas.layers_.insert(canvas.layers_.begin() + index, layer);
      layer->canvas_ = canvas.weak_from_this();
      if (activate) canvas.activeIndex_ = index;
      else if (canvas.activeIndex_ >= index) ++canvas.activeIndex_;
      activeChanged = canvas.layers_[std::size_t(canvas.activeIndex_)] != previousActive;
      canvas.noteChangedLocked();
    }
    std::weak_ptr<Canvas> weakCanvas = canvas.weak_from_this();
    registerUndoStep(&canvas, canvas.undoManager(), actionName,
                     [weakCanvas, layer, previousActive, actionName](platform::UndoManager& um) {
                       auto c = weakCanvas.lock();
                       const std::int64_t at = c ? indexOf(*c, layer.get()) : NotFound;
                       if (at == NotFound || c->layers_.size() < 2) return um.failCurrentAction();
                       remove(*c, at, previousActive.get(), actionName);
                     });
    postAdded(canvas, index);
    if (activeChanged) postActiveChanged(canvas);
    postChanged(canvas, layer);
  }

  // Takes out the layer at `index` (never the last one); the active layer becomes `nextActive`
  // when given (an undo puts back the layer that was active), else stays, or when it was the
  // removed one becomes the layer below it (or the new bottom). Posts Removed,
  // LayerSelectionDidChange when the active layer changed, and Changed. Undone by inserting it
  // back.
  static void remove(Canvas& canvas, std::int64_t index, const Layer* nextActive, const char* actionName) {
    canvas.discardLiveFiltering();
    const auto countBefore = std::int64_t(canvas.layers_.size());
    if (index < 0 || index >= countBefore || countBefore < 2) return;
    // A text being typed ends first, as its own step (an undo has ended it already).
    endPendingToolState(canvas);
    auto layer = canvas.layers_[std::size_t(index)];
    const bool wasActive = canvas.activeIndex_ == index;
    bool activeChanged = wasActive;
    {
      std::unique_lock lock(canvas.mutex_);
      const Layer* previousActive = canvas.layers_[std::size_t(canvas.activeIndex_)].get();
      canvas.layers_.erase(canvas.layers_.begin() + index);
      layer->canvas_.reset();
      if (canvas.activeIndex_ > index || (wasActive && index > 0)) --canvas.activeIndex_;
      if (const std::int64_t wanted = nextActive ? indexOf(canvas, nextActive) : NotFound; wanted != NotFound) {
        canvas.activeIndex_ = wanted;
      }
      activeChanged = canvas.layers_[std::size_t(canvas.activeIndex_)].get() != previousActive;
      canvas.noteChangedLocked();
    }
    std::weak_ptr<Canvas> weakCanvas = canvas.weak_from_this();
    registerUndoStep(&canvas, canvas.undoManager(), actionName,
                     [weakCanvas, layer, index, wasActive, actionName](platform::UndoManager& um) {
                       auto c = weakCanvas.lock();
                       if (!c || layer->canvas() || index > c->countOfLayers()) return um.failCurrentAction();
                       insertLayer(*c, layer, index, wasActive, actionName);
                     });
    postRemoved(canvas, index, countBefore);
    if (activeChanged) postActiveChanged(canvas);
    postChanged(canvas);
  }

  // Replaces one layer's tiles; posts Changed with the rectangle and the layer. Undone by
  // swapping the old tiles back.
  static void swapTiles(Canvas& canvas, const std::shared_ptr<Layer>& layer, const TileDiff& diff, Rect rect,
                        const char* actionName) {
    TileDiff inverse;
    canvas.discardLiveFiltering();
    {
      auto [table, undoDiff] = applyTileDiff(*layer->tiles_, diff);
      inverse = std::move(undoDiff);
      std::unique_lock lock(canvas.mutex_);
      layer->tiles_ = std::move(table);
      canvas.noteChangedLocked();
    }
    std::weak_ptr<Canvas> weakCanvas = canvas.weak_from_this();
    registerUndoStep(&canvas, canvas.undoManager(), actionName,
                     [weakCanvas, layer, inverse, rect, actionName](platform::UndoManager& um) {
                       auto c = weakCanvas.lock();
                       if (!c || indexOf(*c, layer.get()) == NotFound) return um.failCurrentAction();
                       swapTiles(*c, layer, inverse, rect, actionName);
                     });
    postChanged(canvas, layer, rect);
  }

  // The undo of a merge down: the merged layer back at `index` and the lower layer's tiles
  // restored. Redone by merging down again.
  static void unmergeDown(Canvas& canvas, const std::shared_ptr<Layer>& upper, std::int64_t index,
                          const std::shared_ptr<Layer>& lower, const TileDiff& lowerTiles, bool activate) {
    canvas.discardLiveFiltering();
    bool activeChanged = false;
    {
      auto [table, unused] = applyTileDiff(*lower->tiles_, lowerTiles);
      std::unique_lock lock(canvas.mutex_);
      const Layer* previousActive = canvas.layers_[std::size_t(canvas.activeIndex_)].get();
      lower->tiles_ = std::move(table);
      canvas.layers_.insert(canvas.layers_.begin() + index, upper);
      upper->canvas_ = canvas.weak_from_this();
      if (activate) canvas.activeIndex_ = index;
      else if (canvas.activeIndex_ >= index) ++canvas.activeIndex_;
      activeChanged = canvas.layers_[std::size_t(canvas.activeIndex_)].get() != previousActive;
      canvas.noteChangedLocked();
    }
    std::weak_ptr<Canvas> weakCanvas = canvas.weak_from_this();
    registerUndoStep(&canvas, canvas.undoManager(), kMergeDownAction, [weakCanvas, upper](platform::UndoManager& um) {
      auto c = weakCanvas.lock();
      if (!c || indexOf(*c, upper.get()) <= 0) return um.failCurrentAction();
      c->mergeDownLayer(*upper);
    });
    postAdded(canvas, index);
    if (activeChanged) postActiveChanged(canvas);
    postChanged(canvas, lower);
  }

  // Layer properties: a transient layer just changes; a layer of a canvas changes under the
  // lock, registers `undo` (unless it joins an opacity run), posts Changed unless silent, then
  // LayerPropertiesChanged, for undo and redo as for the change.
  static void setProperties(Layer& layer, Layer::Properties properties, const char* actionName, bool notify,
                            std::function<void(Layer&)> undo) {
    auto canvas = layer.canvas_.lock();
    if (!canvas) {
      layer.properties_ = std::move(properties);
      return;
    }
    auto self = find(*canvas, &layer);
    if (!self || layer.properties_ == properties) return;
    endPendingToolState(*canvas);
    canvas->discardLiveFiltering();
    {
      std::unique_lock lock(canvas->mutex_);
      layer.properties_ = std::move(properties);
      canvas->noteChangedLocked();
    }
    auto undoManager = canvas->undoManager();
    const bool opacity = actionName == std::string_view(kOpacityAction);
    const bool joinsRun = opacity && undoManager && gOpacityRun.undoManager == undoManager.get() &&
                          gOpacityRun.layer == &layer && !undoManager->isUndoing() && !undoManager->isRedoing() &&
                          !undoManager->canRedo() && undoManager->undoActionName() == kOpacityAction;
    if (!joinsRun) {
      registerUndoStep(canvas.get(), undoManager, actionName, [self, undo](platform::UndoManager& um) {
        if (!self->canvas()) return um.failCurrentAction();
        undo(*self);
      });
      if (opacity && undoManager && !undoManager->isUndoing() && !undoManager->isRedoing()) {
        gOpacityRun = {undoManager.get(), &layer};
      }
    }
    if (notify) postChanged(*canvas);
    post(*canvas, LayerPropertiesChangedNotificationName, {{LayerKey, self}});
  }
};

void Canvas::activateLayer(const Layer& layer) {
  const std::int64_t index = CanvasEdits::indexOf(*this, &layer);
  if (index == NotFound || index == activeIndex_) return;
  endPendingToolState(*this);
  discardLiveFiltering();
  {
    std::unique_lock lock(mutex_);
    activeIndex_ = index;
    noteChangedLocked();
  }
  postActiveChanged(*this);
}

std::shared_ptr<Layer> Canvas::addNewLayer() {
  endPendingToolState(*this);
  try {
    auto layer = Layer::create({unusedLayerName(layers_)}, TileTable::create(size_));
    if (!layer) return nullptr;
    CanvasEdits::insertLayer(*this, layer, activeIndex_ + 1, true, kAddLayerAction);
    return layer;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

void Canvas::duplicateLayerAtIndex(std::int64_t index) {
  if (index < 0 || index >= std::int64_t(layers_.size())) return;
  // The copy holds what the layer shows, the text being typed on it included.
  endPendingToolState(*this);
  try {
    const Layer& source = *layers_[std::size_t(index)];
    Layer::Properties properties = source.properties_;
    properties.name += kCopySuffix;
    auto copy = Layer::create(std::move(properties), source.tiles_);
    if (copy) CanvasEdits::insertLayer(*this, copy, index + 1, true, kDuplicateLayerAction);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
  }
}

void Canvas::moveLayerAtIndex(std::int64_t from, std::int64_t to) {
  const auto count = std::int64_t(layers_.size());
  if (from < 0 || from >= count || to < 0 || to >= count || from == to) return;
  endPendingToolState(*this);
  discardLiveFiltering();
  {
    std::unique_lock lock(mutex_);
    const auto active = layers_[std::size_t(activeIndex_)];
    auto layer = layers_[std::size_t(from)];
    layers_.erase(layers_.begin() + from);
    layers_.insert(layers_.begin() + to, std::move(layer));
    activeIndex_ = CanvasEdits::indexOf(*this, active.get());
    noteChangedLocked();
  }
  std::weak_ptr<Canvas> weakCanvas = weak_from_this();
  const Layer* moved = layers_[std::size_t(to)].get();
  registerUndoStep(this, undoManager(), kMoveLayerAction, [weakCanvas, from, to, moved](platform::UndoManager& um) {
    auto c = weakCanvas.lock();
    if (!c || CanvasEdits::indexOf(*c, moved) != to || from >= c->countOfLayers()) return um.failCurrentAction();
    c->moveLayerAtIndex(to, from);
  });
  post(*this, CanvasSetLayersNotificationName);
  postChanged(*this);
}

void Canvas::mergeDownLayer(const Layer& layer) {
  const std::int64_t index = CanvasEdits::indexOf(*this, &layer);
  if (index <= 0) return;  // foreign or bottom: nothing below to merge into
  // A text being typed on the upper layer is part of it, merged with its opacity and blend mode.
  endPendingToolState(*this);
  discardLiveFiltering();
  try {
    auto upper = layers_[std::size_t(index)];
    auto lower = layers_[std::size_t(index - 1)];
    // A hidden layer adds nothing.
    const std::uint32_t opacity = upper->visible() ? blend::opacityFactor(upper->opacity()) : 0;
    TileDiff diff = compositeDiff(*lower->tiles_, *upper->tiles_, opacity, upper->blendMode(), nullptr);
    auto [table, inverse] = applyTileDiff(*lower->tiles_, diff);
    const auto countBefore = std::int64_t(layers_.size());
    const bool wasActive = activeIndex_ == index;
    {
      std::unique_lock lock(mutex_);
      lower->tiles_ = std::move(table);
      layers_.erase(layers_.begin() + index);
      upper->canvas_.reset();
      if (activeIndex_ >= index) --activeIndex_;
      noteChangedLocked();
    }
    std::weak_ptr<Canvas> weakCanvas = weak_from_this();
    registerUndoStep(this, undoManager(), kMergeDownAction,
                     [weakCanvas, upper, lower, index, inverse = std::move(inverse), wasActive](platform::UndoManager& um) {
                       auto c = weakCanvas.lock();
                       if (!c || CanvasEdits::indexOf(*c, lower.get()) != index - 1 || upper->canvas()) {
                         return um.failCurrentAction();
                       }
                       CanvasEdits::unmergeDown(*c, upper, index, lower, inverse, wasActive);
                     });
    postRemoved(*this, index, countBefore);
    postChanged(*this, lower);
    if (wasActive) postActiveChanged(*this);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
  }
}

void Canvas::mergeLayer(const Layer& layer) {
  auto active = activeLayer();
  if (!active || layer.canvas() || layer.size() != size_) return;
  try {
    Rect rect;
    TileDiff diff =
        compositeDiff(*active->tiles_, *layer.tiles_, blend::opacityFactor(layer.opacity()), kBlendNormal, &rect);
    if (diff.empty()) return;
    CanvasEdits::swapTiles(*this, active, diff, rect, kTextAction);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
  }
}

void Canvas::removeLayerAtIndex(std::int64_t index) { CanvasEdits::remove(*this, index, nullptr, kDeleteLayerAction); }

void Canvas::removeLayer(const Layer& layer) {
  const std::int64_t index = CanvasEdits::indexOf(*this, &layer);
  if (index != NotFound) removeLayerAtIndex(index);
}

void Canvas::pasteLayerWithImage(const Image& image, std::function<bool()> shouldScaleToFit) {
  endPendingToolState(*this);
  try {
    const Size canvasSize = size_;
    std::shared_ptr<const Image> scaled;
    const Image* placed = &image;
    Point origin{0, 0};
    if (image.width() > canvasSize.width || image.height() > canvasSize.height) {
      if (shouldScaleToFit && shouldScaleToFit()) {
        const double scale = std::min(double(canvasSize.width) / image.width(), double(canvasSize.height) / image.height());
        const Size fitted{std::clamp(std::int32_t(std::lround(image.width() * scale)), 1, canvasSize.width),
                          std::clamp(std::int32_t(std::lround(image.height() * scale)), 1, canvasSize.height)};
        scaled = scaledByAreaAverage(image, fitted);
        if (!scaled) return;
        placed = scaled.get();
        origin = {(canvasSize.width - fitted.width) / 2, (canvasSize.height - fitted.height) / 2};
      }
    }
    auto tiles = tableWithImage(canvasSize, *placed, origin);
    auto layer = Layer::create({unusedLayerName(layers_)}, std::move(tiles));
    if (layer) CanvasEdits::insertLayer(*this, layer, activeIndex_ + 1, true, kPasteLayerAction);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
  }
}

void Layer::setVisible(bool visible) {
  Properties p = properties_;
  p.visible = visible;
  const bool old = properties_.visible;
  CanvasEdits::setProperties(*this, std::move(p), kVisibilityAction, true, [old](Layer& l) { l.setVisible(old); });
}

void Layer::setOpacity(double opacity) {
  if (std::isnan(opacity)) return;
  Properties p = properties_;
  p.opacity = std::clamp(opacity, 0.0, kMaxOpacity);
  const double old = properties_.opacity;
  CanvasEdits::setProperties(*this, std::move(p), kOpacityAction, true, [old](Layer& l) { l.setOpacity(old); });
}

void Layer::setName(std::string name) {
  Properties p = properties_;
  p.name = std::move(name);
  std::string old = properties_.name;
  CanvasEdits::setProperties(*this, std::move(p), kRenameAction, false, [old](Layer& l) { l.setName(old); });
}

void Layer::setBlendMode(std::int32_t blendMode) {
  if (!isKnownBlendMode(blendMode)) return;
  Properties p = properties_;
  p.blendMode = blendMode;
  const std::int32_t old = properties_.blendMode;
  CanvasEdits::setProperties(*this, std::move(p), kBlendModeAction, true, [old](Layer& l) { l.setBlendMode(old); });
}

}  // namespace vl
