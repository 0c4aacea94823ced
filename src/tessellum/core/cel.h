#pragma once
// One frame of an animation: a canvas shown for a duration, possibly skipped in playback.
#include <atomic>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/plist_value.h"

#include "tessellum/core/canvas.h"

namespace vl {

class Cel {
 public:
  static constexpr double kMinDuration = 0.001;  // seconds
  static constexpr double kMaxDuration = 100.0;
  static constexpr double kDefaultDuration = 1.0;

  // Takes the canvas itself (no copy); null for a null canvas. The duration is clamped to
  // kMinDuration...kMaxDuration, NaN gives kDefaultDuration.
  static std::shared_ptr<Cel> initWithCanvas(std::shared_ptr<Canvas> canvas, double seconds);
  // A cel of a new canvas (Canvas::initWithSize); null as that.
  static std::shared_ptr<Cel> initWithSize(Size size, Color color, double seconds);
  static double clampDuration(double seconds);

  const std::shared_ptr<Canvas>& canvas() const { return canvas_; }
  double duration() const { return duration_.load(std::memory_order_relaxed); }
  bool isSkipped() const { return skipped_.load(std::memory_order_relaxed); }
  bool isEqual(const Cel* other) const { return this == other; }

  // The frame on the pasteboard (frame_pasteboard.cpp), under FrameUTIType(): a dictionary
  // holding the version, duration, skipped flag and the canvas as a bare-canvas archive. Empty
  // for another type. Main thread.
  std::optional<platform::plist::Value> pasteboardPropertyListForType(std::string_view typeId) const;
  // A new, equal frame; null for another type id, a dictionary of another shape, an unknown
  // version or canvas bytes the archive reader refuses. The input comes from outside: every
  // length and size is checked before use.
  static std::shared_ptr<Cel> initWithPasteboardPropertyList(const platform::plist::Value& value,
                                                             std::string_view typeId);

  // The storage steps under the animation's frame edits (which register the undo steps), and
  // the archive reader's.
  void basicSetDuration(double seconds) { duration_.store(clampDuration(seconds), std::memory_order_relaxed); }
  void basicSetSkipped(bool skipped) { skipped_.store(skipped, std::memory_order_relaxed); }

  Cel(std::shared_ptr<Canvas> canvas, double seconds) : canvas_(std::move(canvas)), duration_(clampDuration(seconds)) {}

 private:
  std::shared_ptr<Canvas> canvas_;
  // Atomic: a save on a share-writer thread reads them while the main thread edits the frames.
  std::atomic<double> duration_;
  std::atomic<bool> skipped_{false};
};

}  // namespace vl
