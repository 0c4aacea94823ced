// Fuzz target: pasteboard bytes under the frame type, read as a property list and then as a
// frame, never fault; whatever frame they give copies to a property list that reads back equal.
#include <cstdint>
#include <cstdlib>

#include "platform/property_list.h"
#include "tessellum/core/cel.h"
#include "tessellum/core/frame_pasteboard.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = platform::plist::decode({data, size});
  if (!value) return 0;
  auto cel = vl::Cel::initWithPasteboardPropertyList(*value, vl::kFrameTypeIdentifier);
  if (!cel) return 0;
  auto again = cel->pasteboardPropertyListForType(vl::kFrameTypeIdentifier);
  if (!again) std::abort();
  auto reread = vl::Cel::initWithPasteboardPropertyList(*again, vl::kFrameTypeIdentifier);
  if (!reread || reread->pasteboardPropertyListForType(vl::kFrameTypeIdentifier) != again) std::abort();
  return 0;
}
