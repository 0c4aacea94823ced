/*
 * Builds canvases and serves their read-side views. Every factory validates its input and funnels
 * into initWithLayers, which wraps each tile table in a Layer and links the layers back to the new
 * canvas. Readers take the shared lock. canvasForDrawing caches one immutable snapshot per change
 * generation. Held committed tiles record what each layer held before transient pixels were shown,
 * so committedCopy can write those tiles in place of the transient ones.
 */
#include "tessellum/core/canvas.h"

#include "tessellum/core/render.h"
#include "tessellum/core/tools/tool.h"

namespace vl {

std::shared_ptr<Canvas> Canvas::initWithSize(Size size, Color fillColor) {
  if (!isValidCanvasSize(size)) return nullptr;
  try {
    // The single layer is active at index 0; a bad_alloc while filling the table yields null
    // instead of propagating.
    return initWithLayers(size, {LayerRecord{{kFirstLayerName}, TileTable::filled(size, fillColor)}}, 0);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<Canvas> Canvas::initWithBitmapImage(const Image& image) {
  if (!isValidCanvasSize(image.size())) return nullptr;
  try {
    return initWithLayers(image.size(), {LayerRecord{{kFirstLayerName}, TileTable::fromImage(image)}}, 0);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<Canvas> Canvas::initWithLayers(Size size, std::vector<LayerRecord> records, std::int64_t activeIndex) {
  if (!isValidCanvasSize(size) || records.empty()) return nullptr;
  if (activeIndex < 0 || activeIndex >= std::int64_t(records.size())) return nullptr;
  try {
    std::vector<std::shared_ptr<Layer>> layers;
    layers.reserve(records.size());
    for (LayerRecord& record : records) {
      // One null or mismatched table rejects the whole canvas, so a partly built canvas is never
      // returned.
      if (!record.tiles || record.tiles->size() != size) return nullptr;
      auto layer = Layer::create(std::move(record.properties), std::move(record.tiles));
      if (!layer) return nullptr;
      layers.push_back(std::move(layer));
    }
    // The canvas must already be owned by a shared_ptr before adoptLayers, because weak_from_this
    // is empty during construction.
    auto canvas = std::make_shared<Canvas>(size, false);
    canvas->adoptLayers(std::move(layers), activeIndex);
    return canvas;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

void Canvas::adoptLayers(std::vector<std::shared_ptr<Layer>> layers, std::int64_t activeIndex) {
  // Each layer's back pointer is what later edits use to tell this canvas's layers from foreign
  // ones.
  for (const auto& layer : layers) layer->canvas_ = weak_from_this();
  layers_ = std::move(layers);
  activeIndex_ = activeIndex;
}

Size Canvas::size() const {
  std::shared_lock lock(mutex_);
  return size_;
}

std::vector<std::shared_ptr<Layer>> Canvas::layers() const {
  std::shared_lock lock(mutex_);
  return layers_;
}

std::int64_t Canvas::countOfLayers() const {
  std::shared_lock lock(mutex_);
  return std::int64_t(layers_.size());
}

std::shared_ptr<Layer> Canvas::activeLayer() const {
  std::shared_lock lock(mutex_);
  // activeIndex_ starts as NotFound, so a canvas without adopted layers answers null here.
  if (activeIndex_ < 0 || activeIndex_ >= std::int64_t(layers_.size())) return nullptr;
  return layers_[std::size_t(activeIndex_)];
}

std::int64_t Canvas::indexOfActiveLayer() const {
  std::shared_lock lock(mutex_);
  return activeIndex_;
}

void Canvas::holdCommittedTiles(const Layer& layer) {
  // Runs without the lock because committedTiles_ is main-thread only; an existing hold returns
  // early, so a second hold keeps the tiles from before the first one.
  for (const HeldTiles& held : committedTiles_) {
    if (held.layer.lock().get() == &layer) return;
  }
  std::shared_lock lock(mutex_);
  for (const auto& own : layers_) {
    // A layer of another canvas finds no match and is not held; committed and shown both start as
    // the current table.
    if (own.get() == &layer) committedTiles_.push_back({own, own->tiles_, own->tiles_});
  }
}

void Canvas::releaseCommittedTiles(const Layer& layer) {
  // Entries whose layer has been destroyed are dropped as well.
  std::erase_if(committedTiles_, [&](const HeldTiles& held) {
    auto owner = held.layer.lock();
    return !owner || owner.get() == &layer;
  });
}

bool Canvas::showTransientTiles(const Layer& layer, TileTablePtr tiles) {
  for (HeldTiles& held : committedTiles_) {
    if (held.layer.lock().get() != &layer) continue;
    // Someone else replaced the tiles the holder showed: that edit was committed over them.
    if (layer.tiles_ != held.shown) held.committed = layer.tiles_;
    if (!replaceLayerTiles(layer, tiles)) return false;
    // shown only advances when the replacement succeeded, so a refused table leaves the comparison
    // basis unchanged.
    held.shown = std::move(tiles);
    return true;
  }
  return replaceLayerTiles(layer, std::move(tiles));
}

std::shared_ptr<Canvas> Canvas::committedCopy() const {
  try {
    std::vector<LayerRecord> records;
    std::int64_t active = 0;
    Size size;
    {
      std::shared_lock lock(mutex_);
      size = size_;
      active = activeIndex_;
      records.reserve(layers_.size());
      for (const auto& layer : layers_) {
        TileTablePtr tiles = layer->tiles_;
        for (const HeldTiles& held : committedTiles_) {
          // A layer that no longer shows what its holder showed last holds a committed edit made
          // since: it is written as it is.
          if (held.layer.lock() == layer && layer->tiles_ == held.shown && held.committed &&
              held.committed->size() == size) {
            tiles = held.committed;
          }
        }
        records.push_back({layer->properties_, std::move(tiles)});
      }
    }
    // initWithLayers builds fresh Layer objects sharing the tile tables, so the copy is detached
    // from this canvas.
    return initWithLayers(size, std::move(records), active);
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<const Canvas> Canvas::canvasForDrawing() const {
  if (snapshot_) return shared_from_this();
  try {
    // snapshotMutex_ is locked before mutex_, matching the documented order.
    std::lock_guard cacheLock(snapshotMutex_);
    std::shared_lock lock(mutex_);
    const std::uint64_t generation = changeGeneration();
    // The generation is read under the shared lock, so no commit can advance it while the layers
    // are copied.
    if (snapshotCache_ && snapshotGeneration_ == generation) return snapshotCache_;
    // Pointer copies only: the snapshot's layers share the live layers' tile tables.
    std::vector<std::shared_ptr<Layer>> layers;
    layers.reserve(layers_.size());
    for (const auto& layer : layers_) layers.push_back(std::make_shared<Layer>(layer->properties_, layer->tiles_));
    auto snapshot = std::make_shared<Canvas>(size_, true);
    snapshot->adoptLayers(std::move(layers), activeIndex_);
    snapshot->selection_ = selection_;
    snapshotCache_ = snapshot;
    snapshotGeneration_ = generation;
    return snapshot;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

std::shared_ptr<const Image> Canvas::createImageRep() const {
  auto snapshot = canvasForDrawing();
  if (!snapshot) return nullptr;
  // The snapshot is immutable: composite without holding any lock.
  return compositeLayers(snapshot->size_, snapshot->layers_);
}

void Canvas::setToolState(std::shared_ptr<ToolState> state) {
  toolState_ = std::move(state);
  // A null state only clears the field; only a non-null state is noted as pending.
  if (toolState_) detail::notePendingToolState(*this);
}

void Canvas::setUndoManager(std::shared_ptr<platform::UndoManager> undoManager) {
  std::unique_lock lock(mutex_);
  undoManager_ = std::move(undoManager);
}

std::shared_ptr<platform::UndoManager> Canvas::undoManager() const {
  std::shared_lock lock(mutex_);
  // Null once the document has released its undo manager.
  return undoManager_.lock();
}

}  // namespace vl
