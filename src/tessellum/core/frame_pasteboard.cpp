/*
 * Declares the frame pasteboard type once, and converts a Cel to and from a dictionary holding a
 * format version, the frame's duration, its skip flag and the archived canvas bytes. Writing
 * snapshots the canvas for drawing and archives it. Reading checks the type identifier, the exact
 * version and each entry's kind before reading the canvas and building a cel. Running out of
 * memory in either direction is reported and gives no value.
 */
#include "tessellum/core/frame_pasteboard.h"

#include <mutex>

#include "tessellum/core/archive.h"
#include "tessellum/core/cel.h"

namespace vl {

namespace {

constexpr std::int64_t kFrameVersion = 1;
constexpr const char* kVersionKey = "VLFrameVersion";
constexpr const char* kDurationKey = "duration";
constexpr const char* kSkippedKey = "skipped";
constexpr const char* kCanvasKey = "canvas";

platform::UTType makeFrameType() {
  platform::UTType type;
  type.identifier = kFrameTypeIdentifier;
  type.conformsTo = {platform::types::kData};
  type.description = "Velto Frame";
  return type;
}

}  // namespace

platform::UTType FrameUTIType() {
  // A function-local static is initialised once even across threads, and call_once registers the
  // type a single time before any caller receives it.
  static const platform::UTType type = makeFrameType();
  static std::once_flag declared;
  std::call_once(declared, [] { platform::TypeRegistry::shared().declare(type); });
  return type;
}

std::optional<platform::plist::Value> Cel::pasteboardPropertyListForType(std::string_view typeId) const {
  if (!platform::TypeRegistry::equal(typeId, kFrameTypeIdentifier)) return std::nullopt;
  try {
    auto snapshot = canvas_->canvasForDrawing();
    if (!snapshot) return std::nullopt;
    auto record = archive::canvasRecord(*snapshot);
    if (!record) return std::nullopt;
    platform::plist::Dict dict;
    dict.set(kVersionKey, kFrameVersion);
    dict.set(kDurationKey, duration());
    dict.set(kSkippedKey, isSkipped());
    dict.set(kCanvasKey, std::move(*record));
    return platform::plist::Value(std::move(dict));
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return std::nullopt;
  }
}

std::shared_ptr<Cel> Cel::initWithPasteboardPropertyList(const platform::plist::Value& value, std::string_view typeId) {
  if (!platform::TypeRegistry::equal(typeId, kFrameTypeIdentifier) || !value.isDict()) return nullptr;
  const auto& dict = value.dict();
  const auto* version = dict.find(kVersionKey);
  const auto* duration = dict.find(kDurationKey);
  const auto* skipped = dict.find(kSkippedKey);
  const auto* canvas = dict.find(kCanvasKey);
  // Only version 1 is read; any other number is refused.
  if (!version || !version->isInteger() || version->integer() != kFrameVersion) return nullptr;
  if (!duration || !duration->isNumber() || !skipped || !skipped->isBoolean() || !canvas || !canvas->isData()) {
    return nullptr;
  }
  try {
    // The archive reader checks every count, size (kMaxSide) and length against the bytes.
    auto frameCanvas = archive::readCanvas(canvas->data());
    if (!frameCanvas) return nullptr;
    // The duration may be stored as a real or an integer, and an integer is converted to seconds
    // as a double.
    const double seconds = duration->isReal() ? duration->real() : double(duration->integer());
    auto cel = initWithCanvas(std::move(frameCanvas), seconds);
    // The skip flag is applied only to a cel that was created.
    if (cel) cel->basicSetSkipped(skipped->boolean());
    return cel;
  } catch (const std::bad_alloc&) {
    detail::reportOutOfMemory();
    return nullptr;
  }
}

}  // namespace vl
