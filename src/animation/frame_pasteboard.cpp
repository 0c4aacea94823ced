/*
 * Moves frames (cels) through a named pasteboard under the frame type identifier. copyFrame turns
 * a cel's property list into binary plist bytes and stores them. pasteFrame reads those bytes,
 * decodes them and rebuilds a cel. canPasteFrame only checks whether that type is present.
 */
#include "animation/frame_pasteboard.h"

#include <span>

#include "tessellum/core/canvas.h"
#include "tessellum/core/frame_pasteboard.h"
#include "tessellum/core/tools/tool.h"

namespace velto {
namespace {

constexpr const char* kPasteboardName = "com.Kestrin.MobileVelto";

std::string frameType() { return vl::FrameUTIType().identifier; }

}  // namespace

platform::Pasteboard& veltoPasteboard() {
  // A function-local static is created on the first call and then reused for the rest of the
  // process.
  static const std::shared_ptr<platform::Pasteboard> pasteboard = platform::Pasteboard::withName(kPasteboardName, true);
  return *pasteboard;
}

bool canPasteFrame(const platform::Pasteboard& pasteboard) { return pasteboard.containsTypes({frameType()}); }

bool copyFrame(platform::Pasteboard& pasteboard, const vl::Cel& cel, std::size_t limit) {
  // The copy holds what the frame shows, a text being typed on it included.
  if (const auto& canvas = cel.canvas()) vl::endPendingToolState(*canvas);
  const std::string type = frameType();
  const auto list = cel.pasteboardPropertyListForType(type);
  if (!list) return false;
  auto bytes = platform::plist::encodeBinary(*list);
  if (!bytes) return false;
  // Every check comes before setData, so a failed copy leaves the pasteboard's current contents in
  // place.
  if (bytes->size() > limit) return false;
  pasteboard.setData(std::move(*bytes), type);
  return true;
}

std::shared_ptr<vl::Cel> pasteFrame(const platform::Pasteboard& pasteboard) {
  const std::string type = frameType();
  const auto bytes = pasteboard.sharedData(type);  // read in place: a frame can be tens of megabytes
  if (!bytes) return nullptr;
  const auto value = platform::plist::decode(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
  if (!value) return nullptr;
  return vl::Cel::initWithPasteboardPropertyList(*value, type);
}

}  // namespace velto
