#pragma once
// The application's own pasteboard of frames: a frame copied from one animation pastes into any
// animation of the process, also after its document was closed. Separate from the general
// clipboard. The pasteboard calls are thread-safe; these functions run on main.
#include <cstddef>
#include <memory>

#include "platform/pasteboard.h"
#include "platform/property_list.h"
#include "tessellum/core/cel.h"

namespace velto {

// "com.Kestrin.MobileVelto", made once for the process.
platform::Pasteboard& veltoPasteboard();

bool canPasteFrame(const platform::Pasteboard& pasteboard);
// Puts the frame's property list, binary-encoded, on the pasteboard, replacing every item. False
// (the pasteboard unchanged) when the frame cannot be encoded or its bytes exceed `limit` (by
// default what the reader accepts, so a copied frame can always come back). A text being typed on
// the frame is applied first, so that the copy holds it.
bool copyFrame(platform::Pasteboard& pasteboard, const vl::Cel& cel,
               std::size_t limit = platform::plist::kMaxInputBytes);
// A new frame with its own canvas; null when there is none or the bytes are not a frame.
std::shared_ptr<vl::Cel> pasteFrame(const platform::Pasteboard& pasteboard);

}  // namespace velto
