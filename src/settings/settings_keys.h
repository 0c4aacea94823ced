#pragma once
// The user-defaults keys the settings screen writes and the editor reads, and the notifications
// the settings screen posts (no object) when a toggle changes.

namespace velto {

// Booleans, false when absent.
inline constexpr const char* kPencilBlendKey = "PencilBlend";
inline constexpr const char* kShowPreviousFrameOverlayKey = "ShowPreviousFrameOverlay";
inline constexpr const char* kLayersRightSideKey = "LayersRightSide";
// Booleans, true when absent.
inline constexpr const char* kShowToolPreviewOnHoverKey = "ShowToolPreviewOnHover";
inline constexpr const char* kAllowScrollingCanvasWithOneFingerKey = "AllowScrollingCanvasWithOneFinger";
// The integer raw value of ApplePencilDoubleTap, 0 when absent.
inline constexpr const char* kApplePencilDoubleTapKey = "ApplePencilDoubleTap";

inline constexpr const char* kPencilBlendChangedNotification = "PencilBlendChanged";
inline constexpr const char* kShowPreviousFrameOverlayChangedNotification = "ShowPreviousFrameOverlayChanged";
inline constexpr const char* kLayersRightSideChangedNotification = "LayersRightSideChanged";

}  // namespace velto
