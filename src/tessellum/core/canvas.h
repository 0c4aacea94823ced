#pragma once
// A canvas: its size, its layers (index 0 at the bottom) and the active one.
//
// A std::shared_mutex guards the structure (size, layer list, tile tables): mutations take it
// exclusively for their commit, snapshots and readers on other threads take it shared. Edits
// are made on the main thread (or, before anyone else sees the canvas, on the document queue);
// canvasForDrawing() snapshots may be read on any thread.
#include <atomic>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "tessellum/core/image.h"
#include "tessellum/core/layer.h"
#include "tessellum/core/selection_mask.h"
#include "tessellum/core/values.h"

namespace platform {
class UndoManager;
}

namespace vl {

class Context;
class ImageFilter;
class MeldConfiguration;
class Palette;
class ScaleAlgorithm;
class ToolState;
struct CanvasEdits;
namespace detail {
struct PixelMap;
}
struct CanvasFilters;
struct LiveFilterSession;

class Canvas : public std::enable_shared_from_this<Canvas> {
 public:
  // The name of the first layer of a new canvas.
  static constexpr const char* kFirstLayerName = "Layer 1";

  struct LayerRecord {
    Layer::Properties properties;
    TileTablePtr tiles;
  };

  // One layer "Layer 1" filled with the colour, active. Null when a side is < 1 or > kMaxSide.
  // Document queue.
  static std::shared_ptr<Canvas> initWithSize(Size size, Color fillColor);
  // A canvas of the image's size whose one layer holds the image. Null above kMaxSide.
  static std::shared_ptr<Canvas> initWithBitmapImage(const Image& image);
  // A one-layer canvas holding the picture file's image (first frame), decoded by the installed
  // ImageCodecs; null without codecs, for an unreadable file or one above kMaxSide. Document queue.
  static std::shared_ptr<Canvas> initWithContentsOfURL(const std::filesystem::path& path);
  // A canvas made of layers whose tile tables all have `size`; null when there is none, a
  // table is null or of another size, or the active index is out of range. Used by the
  // archive reader and by the core's edits.
  static std::shared_ptr<Canvas> initWithLayers(Size size, std::vector<LayerRecord> layers, std::int64_t activeIndex);

  Size size() const;
  // Bottom first; the same layer objects across edits.
  std::vector<std::shared_ptr<Layer>> layers() const;
  std::int64_t countOfLayers() const;
  // Never null while there is a layer.
  std::shared_ptr<Layer> activeLayer() const;
  std::int64_t indexOfActiveLayer() const;
  bool isEqual(const Canvas* other) const { return this == other; }

  // An immutable copy sharing every tile: taken under the shared lock, the same object until the
  // next change. Safe to read on any thread. A snapshot answers itself.
  std::shared_ptr<const Canvas> canvasForDrawing() const;
  bool isSnapshot() const { return snapshot_; }

  // ---- What a save writes. Main thread. ----
  // While a layer shows pixels that are not committed yet (a live filter's preview, a move being
  // dragged, a stroke that edits the layer as it goes), the tiles it held before them are what a
  // save writes: hold them when the transient pixels begin, show the transient pixels with
  // showTransientTiles, release the hold when they end (then either committed as an undo step or
  // gone). A second hold of a layer keeps the first tiles.
  void holdCommittedTiles(const Layer& layer);
  void releaseCommittedTiles(const Layer& layer);
  // Puts transient pixels in a layer, as replaceLayerTiles does. Any other change of a held
  // layer's tiles since the holder last showed its own is a committed edit (a menu command, an
  // undo) made over what the layer showed: from then on that is what a save writes, so the edit
  // is never left out. False for a layer of another canvas or a table of another size.
  bool showTransientTiles(const Layer& layer, TileTablePtr tiles);
  // A canvas of its own holding this one's layers as committed (tiles shared, held tiles in place
  // of transient ones), with the same size and active layer. Null when out of memory.
  std::shared_ptr<Canvas> committedCopy() const;

  // The visible layers composited at canvas size, transparency kept, no background.
  // Main thread, document queue, thumbnail queue.
  std::shared_ptr<const Image> createImageRep() const;

  // ---- Drawing (canvas_render.cpp) ----
  // Composites the canvas pixels under the context's clip into it, each canvas pixel as
  // scaleFactor × scaleFactor user points (nearest), with the stroke in progress over the active
  // layer. Called on a canvasForDrawing() snapshot on the canvas view's tile threads.
  void drawInContext(Context& context, std::int32_t scaleFactor, std::shared_ptr<const MeldConfiguration> meld) const;
  // True: as createImageRep(); false: composited over opaque white. Main thread.
  std::shared_ptr<const Image> createImageRepWithTransparency(bool transparency) const;
  // One of this canvas's layers without opacity or blend mode: native size when the long side
  // fits in maxSide, else scaled down by premultiplied area averaging to a long side of maxSide.
  // Null for a layer of another canvas or maxSide < 1. Layer-thumbnail queue, on a snapshot.
  std::shared_ptr<const Image> renderLayer(const Layer& layer, std::int32_t maxSide) const;
  // The selection; null when nothing is selected.
  std::shared_ptr<const SelectionMask> selectionMask() const;
  // For the core's selection commands and tests: replaces the mask (null or another size clears it).
  void replaceSelectionMask(std::shared_ptr<const SelectionMask> mask);

  // ---- Selection commands (canvas_selection.cpp). Main thread; each change is one undo step. ----
  // Every mask change posts SelectionMaskChanged, then SelectionStatusChanged when hasSelection()
  // flipped. An empty selection is stored as none.
  bool hasSelection() const;
  void selectAll();
  // Remembers the mask for reselect(), then clears it; nothing without a selection.
  void deselect();
  // With no selection the same as selectAll().
  void invertSelection();
  // Puts back the last cleared or replaced mask; nothing when there is none.
  void reselect();
  // A PNG of the active layer's selected pixels (cropped to the selection's bounds, unselected ones
  // transparent; the whole layer without a selection) on the general pasteboard. Nothing without
  // installed codecs.
  void copySelection();
  // The same from the visible composite.
  void copyMergedSelection();
  // A new active layer above the active one holding the pasteboard's image at the selection's
  // origin (or 0, 0); its pixels with alpha > 0 become the selection ("Paste"). For an image
  // larger than the canvas `shouldScaleToFit` decides: true fits it centred, false crops it 1:1.
  void pasteWithHandler(std::function<bool()> shouldScaleToFit);
  // The selected pixels of the active layer become transparent; nothing without a selection.
  void deleteSelection();
  // Copies the selected pixels into a new active layer above the active one.
  void promoteSelection();
  // The canvas becomes the selection's bounding box, every layer cropped, the selection cleared.
  void cropToSelection();
  // Selected pixels of the active layer (the whole layer without a selection) get the colour.
  void fillWithColor(Color color);
  // An inner border `width` pixels wide (clamped to 1...max(w, h)) along the selection's edge.
  void strokeWithColor(Color color, std::int32_t width);
  // The selection's bounding box; empty without a selection.
  Rect selectionBounds() const;
  // For the selection tools: replaces the mask and posts Mask/Status; with an action name also
  // registers one step putting `before` back and remembers `before` for reselect().
  void changeSelection(std::shared_ptr<const SelectionMask> mask);
  void registerSelectionStep(std::shared_ptr<const SelectionMask> before, const char* actionName);
  // Both at once: one step, nothing when the selected pixels stay the same.
  void setSelection(std::shared_ptr<const SelectionMask> mask, const char* actionName);

  // The pending state of a tool on this canvas (a text being typed, a lifted move), else null.
  std::shared_ptr<ToolState> toolState() const { return toolState_; }
  void setToolState(std::shared_ptr<ToolState> state);

  // Later changes register their undo steps there.
  void setUndoManager(std::shared_ptr<platform::UndoManager> undoManager);
  std::shared_ptr<platform::UndoManager> undoManager() const;

  // Edits (canvas_edits.cpp). Main thread. Each registers one undo step when an undo manager is
  // set (activation none), posts its notifications after the lock is released, and refuses
  // out-of-range indexes, foreign layers, removing the last layer and merging the bottom one.
  // Every edit of this canvas (these, the layer setters, the transforms, the selection commands,
  // the filters and scaling) first ends a pending tool state (a text being typed) on the layer
  // active until then (endPendingToolState): the edit reads, copies, merges, moves or removes
  // that layer with the text, and the text is its own step before the edit's.
  void activateLayer(const Layer& layer);
  // A transparent "Layer n" (lowest n not in use) above the active layer, made active.
  std::shared_ptr<Layer> addNewLayer();
  // A copy "<name> Copy" sharing the tiles, above the index, made active.
  void duplicateLayerAtIndex(std::int64_t index);
  void moveLayerAtIndex(std::int64_t from, std::int64_t to);
  // Composites the layer onto the one below with its opacity and blend mode (nothing when hidden).
  void mergeDownLayer(const Layer& layer);
  // Merges a transient layer (one outside any canvas, of this size) into the active layer. The
  // text tool's apply: the one edit that leaves a pending tool state alone.
  void mergeLayer(const Layer& layer);
  void removeLayerAtIndex(std::int64_t index);
  void removeLayer(const Layer& layer);
  // A layer above the active one holding the image at the top-left, made active. When the image
  // is larger than the canvas, `shouldScaleToFit` decides: true fits it (aspect kept, centred,
  // area average), false keeps it 1:1 and crops.
  void pasteLayerWithImage(const Image& image, std::function<bool()> shouldScaleToFit);

  // ---- Transforms (canvas_transforms.cpp). Main thread; one undo step each. ----
  // Mirror one layer of this canvas about the canvas's centre line ("Flip Layer").
  void flipLayerHorizontally(const Layer& layer);
  void flipLayerVertically(const Layer& layer);
  // Turns one layer counter-clockwise by 90, 180 or 270 degrees (mod 360) about the canvas
  // centre, clipped to the canvas ("Rotate Layer"); other angles do nothing.
  void rotateLayer(const Layer& layer, std::int32_t degrees);
  // Every layer; 90-degree turns swap width and height; the selection is cleared ("Rotate Canvas").
  void rotate90Clockwise();
  void rotate90Counterclockwise();
  void rotate180Degrees();
  // Every layer and the selection mask ("Flip Canvas").
  void flipHorizontally();
  void flipVertically();
  // The visible layers composited into one layer named after the bottom layer ("Flatten").
  void flattenImage();
  // New size (1...kMaxSide), every layer moved by `offset`, the selection cleared ("Resize Canvas").
  void resizeCanvasToSize(Size size, Point offset);

  // For the core's tools: swaps one layer's tile table under the exclusive lock (no undo step, no
  // notification). False for a layer of another canvas or a table of another size.
  bool replaceLayerTiles(const Layer& layer, TileTablePtr tiles);
  // ---- Filters, palettize and scaling (filters/). Main thread. ----
  // The filter on the active layer, kept only inside the selection if there is one; one step
  // "Filter".
  void applyFilter(const ImageFilter& filter);
  // Every pixel with alpha > 0 (inside the selection) becomes the nearest palette colour by RGB
  // distance, keeping its alpha; one step "Palettize". An empty palette does nothing.
  void limitActiveLayerToPalette(const Palette& palette);
  // Live filtering of the active layer: the layer shows previews until one end. False when it
  // is already in progress, `original` is not of the canvas's size or the layer is hidden. The
  // caller ends a pending tool state (endPendingToolState) before it takes `original` from the
  // layer.
  bool beginLiveFilteringOriginalImage(std::shared_ptr<const Image> original);
  // Shows filter(original) within the selection, without undo; requests are coalesced to the
  // latest per main-queue turn and computed on the global queue.
  void applyLiveFilter(const ImageFilter& filter, const Image& original);
  // With a filter: the final pixels as one undo step; with null: the original pixels back.
  void endLiveFilteringAndCommit(const ImageFilter* filter);
  bool isLiveFiltering() const { return liveFilter_ != nullptr; }
  // Ends live filtering in progress as a discard. Every other change, tool mouse-down and undo
  // on this canvas calls it first, so a preview never reaches the document.
  void discardLiveFiltering();
  // Resamples every layer and the selection to `size` (one step "Scale Canvas"); nothing when
  // the algorithm's canScaleCanvas refuses.
  void setCanvasSize(Size size, const ScaleAlgorithm& algorithm);

  // For the core's edits: the structure lock, and the change counter every committed change
  // advances (under the exclusive lock) so that cached snapshots are renewed.
  std::shared_mutex& structureMutex() const { return mutex_; }
  std::uint64_t changeGeneration() const { return generation_.load(std::memory_order_acquire); }
  void noteChangedLocked() { generation_.fetch_add(1, std::memory_order_acq_rel); }

  Canvas(Size size, bool snapshot) : size_(size), snapshot_(snapshot) {}  // use the factories

 private:
  friend struct CanvasEdits;
  struct State;
  State currentState() const;
  // `turns`: a quarter turn, which announces a size change even when the sides are equal.
  void applyState(const State& state, const char* actionName, bool turns = false);
  void transformLayer(const Layer& layer, const detail::PixelMap& map, const char* actionName);
  void transformCanvas(Size size, const detail::PixelMap& map, bool selectionFollows, const char* actionName,
                       bool turns = false);
  friend struct CanvasFilters;

  void adoptLayers(std::vector<std::shared_ptr<Layer>> layers, std::int64_t activeIndex);

  mutable std::shared_mutex mutex_;
  Size size_;
  std::vector<std::shared_ptr<Layer>> layers_;
  std::int64_t activeIndex_ = NotFound;
  const bool snapshot_;
  std::atomic<std::uint64_t> generation_{0};
  // Weak: the document owns its undo manager, whose undo records hold frames and layers (and so
  // this canvas) strongly.
  std::weak_ptr<platform::UndoManager> undoManager_;
  std::shared_ptr<const SelectionMask> selection_;
  // The live filtering in progress, if any. Main thread.
  std::shared_ptr<LiveFilterSession> liveFilter_;
  // What reselect() restores; main thread.
  std::shared_ptr<const SelectionMask> lastSelection_;
  std::shared_ptr<ToolState> toolState_;
  // Layers showing transient pixels: the tiles a save writes for them, and the transient tiles
  // their holder showed last; main thread.
  struct HeldTiles {
    std::weak_ptr<Layer> layer;
    TileTablePtr committed, shown;
  };
  std::vector<HeldTiles> committedTiles_;

  // Guards the cached snapshot; taken before mutex_.
  mutable std::mutex snapshotMutex_;
  mutable std::shared_ptr<const Canvas> snapshotCache_;
  mutable std::uint64_t snapshotGeneration_ = 0;
};

}  // namespace vl
