#pragma once
// The drawing core's notification names and user-info keys. Every one is posted on
// platform::NotificationCenter::defaultCenter() with the canvas as object, synchronously inside
// the mutating call on its thread (the main thread), after the canvas lock is released.
//
// User-info values are std::any: kinds, indexes and counts std::int64_t, rectangles through
// valueWithRect, sizes through valueWithSize, the layer as std::shared_ptr<vl::Layer>, the
// refresh flag bool true.
#include <cstdint>

namespace vl {

// A committed change: CanvasLayerKey always; ChangedRectKey when bounded (canvas pixels);
// LayerKey when exactly one layer's pixels changed; ShouldRefreshAllLayersKey when all did.
inline constexpr const char* CanvasChangedNotificationName = "VLCanvasChangedNotificationName";
// Feedback not yet committed (strokes in progress, tool previews): CanvasLayerKey, ChangedRectKey.
inline constexpr const char* CanvasTempChangedNotificationName = "VLCanvasTempChangedNotificationName";
inline constexpr const char* CanvasSizeChangedNotificationName = "VLCanvasSizeChangedNotificationName";
inline constexpr const char* CanvasSelectionStatusChangedNotificationName =
    "VLCanvasSelectionStatusChangedNotificationName";
inline constexpr const char* SelectionMaskChangedNotificationName = "VLSelectionMaskChangedNotificationName";
// SelectionSizeKey while a selection is being drawn; no key when the drag ends.
inline constexpr const char* TransientSelectionChangedNotificationName =
    "VLTransientSelectionChangedNotificationName";
inline constexpr const char* CanvasLayerSelectionDidChangeNotificationName =
    "VLCanvasLayerSelectionDidChangeNotificationName";
// LayerIndexKey: the index of the new layer.
inline constexpr const char* CanvasAddedLayerNotificationName = "VLCanvasAddedLayerNotificationName";
// LayerIndexKey and LayerCountKey, the count before the removal.
inline constexpr const char* CanvasRemovedLayerNotificationName = "VLCanvasRemovedLayerNotificationName";
// The layer array was replaced or reordered.
inline constexpr const char* CanvasSetLayersNotificationName = "VLCanvasSetLayersNotificationName";
// One layer's visibility, opacity, name or blend mode changed, whoever changed it (a panel, a key,
// an undo or a redo): LayerKey. The views that show a layer's properties follow it.
inline constexpr const char* LayerPropertiesChangedNotificationName = "VLLayerPropertiesChangedNotificationName";

inline constexpr const char* CanvasLayerKey = "VLCanvasLayerKey";
inline constexpr const char* ChangedRectKey = "VLChangedRectKey";
inline constexpr const char* LayerKey = "VLLayerKey";
inline constexpr const char* ShouldRefreshAllLayersKey = "VLShouldRefreshAllLayersKey";
inline constexpr const char* SelectionSizeKey = "VLSelectionSizeKey";
inline constexpr const char* LayerIndexKey = "VLLayerIndexKey";
inline constexpr const char* LayerCountKey = "VLLayerCountKey";

// Values of CanvasLayerKey.
inline constexpr std::int64_t kCanvasLayerPixels = 0;
inline constexpr std::int64_t kCanvasLayerPreview = 1;
// Defined for observers; the core never posts it (grid changes go through the editor).
inline constexpr std::int64_t kCanvasLayerGrid = 2;

}  // namespace vl
