#pragma once
// Notifications the editor's parts exchange on the default centre.

namespace velto {

// No object: the canvas redraws every layer (the text panel posts it after a font, size or style
// change).
inline constexpr const char* kRedrawNotification = "redraw";

}  // namespace velto
